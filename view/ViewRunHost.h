#pragma once
// The view's side of the run commands: what settings::RunCommands asks of
// the view, the main frame and the engraving pane, answered through the
// view's IViewFrame.
#include "settings/RunCommands.h"

class COrvoVuvezaView;

class COrvoVuvezaView::RunHost : public settings::IRunCommandHost {
public:
    explicit RunHost(COrvoVuvezaView& view) : v_(view) {}
    bool HasMainWindow() override;
    bool ViewReady() override;
    COrvoVuvezaDoc* ViewDocument() override;
    std::wstring ActiveDocumentPath() override;
    std::wstring PaneOutputFolder() override;
    int32_t SliceMode() override;
    settings::PaneAnalysis LastAnalysis() override;
    bool CollectParams(EngravingParams& out, int32_t sliceMode) override;
    void OpenMultiPartRun(bool resume) override;
    void OpenRunDialog(const settings::RunDialogArgs& args, const ResumeCheckpoint& start) override;
    void BatchTextureAnalysis() override;
    void FormingRun() override;

private:
    COrvoVuvezaView& v_;
};
