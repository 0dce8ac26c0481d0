#pragma once
// Where the program opens the run dialog: on a verified slice package, on an
// analysis result handed over by the analysis runner, and on a recorded run
// the replay reopens. Each turns its request into the run model's start
// values and shows the dialog modally.
#include <string>

#include "app/PackagePlayback.h"
#include "job/RunModel.h"
#include "replay/state/ReplayStepContext.h"
#include "document/ui/ViewFrame.h"
#include "settings/AnalysisRunner.h"

class wxWindow;
class COrvoVuvezaDoc;

// The run values of a package request; the request's source moves into them.
RunModelInit RunInitFromPackage(PackageRunRequest& request);
// The run values of the analysis runner's hand-over (one result or a batch).
RunModelInit RunInitFromPreview(const settings::LayerPreviewRequest& request);
// The run values of the view's resume and run-from-start commands.
RunModelInit RunInitFromView(const ViewRunRequest& request, const ResumeCheckpoint& start);
// The document path a run records (UTF-8, backslashes doubled); empty without one.
std::string RunDocumentPath(COrvoVuvezaDoc* doc);

// Shows the dialog modally over `parent`; a run without a document of its
// own (`init.documentPath` empty) records `doc`'s.
void OpenRunDialog(wxWindow* parent, RunModelInit init, COrvoVuvezaDoc* doc);
// The replay's reopening of a recorded run on an output folder.
void OpenRunDialogOnFolder(wxWindow* parent, const std::wstring& folder, int32_t layers,
                           int32_t hatches, const ReplayStepContext& context, COrvoVuvezaDoc* doc);
