/*
 * Turns the run requests of the package, the analysis runner and the view into RunModelInit
 * values, and shows the run dialog on them. The RunInitFrom functions only copy and adjust fields:
 * pass counts are raised to at least 1, and optional settings are written only when the request
 * switches them on, so otherwise the model's own defaults stay. Dialog opening goes through
 * OpenRunDialog, which settles the document path last.
 */
#include "app/RunDialogOpeners.h"

#include "document/OrvoVuvezaDoc.h"
#include "job/ui/LayerPreviewDlg.h"
#include "platform/Text.h"

namespace {

// The finishing passes every run source can ask for: at least one pass.
void EnablePolish(RunModelInit& init, int32_t passes, double finalZ) {
    init.polishEnabled = true;
    init.polishPassCount = std::max(1, passes);
    init.polishFinalZ = finalZ;
}

}  // namespace

RunModelInit RunInitFromPackage(PackageRunRequest& r) {
    RunModelInit init;
    init.layerCount = r.layerTotal;
    init.passCount = std::max(1, r.hatchCount);
    init.replay = r.context;
    init.resume = r.checkpoint;
    // Leaves the request without its source, so one request can start only one run.
    init.externalSource = std::move(r.source);
    init.cleanLayers = r.cleanLayers;
    if (r.cleanPassSet) init.cleanZOffset = r.cleanZOffsetMm;
    if (r.polishSet) EnablePolish(init, r.polishPasses, r.polishZFinalMm);
    // Layers above the main ones are dot layers.
    init.dotLayerStart = r.dotLayerFrom < r.layerTotal ? r.dotLayerFrom : 0;
    return init;
}

RunModelInit RunInitFromPreview(const settings::LayerPreviewRequest& r) {
    RunModelInit init;
    init.folder = r.folder;
    init.layerCount = r.layerCount;
    init.passCount = std::max(1, r.passCount);
    init.resume = r.start;
    for (const settings::RunPartEntry& p : r.parts) init.parts.emplace_back(p.folder, p.name);
    init.resumePart = r.startPart;
    if (r.hasRunOptions) {
        init.mainPen = r.mainPen;
        init.cleanLayers = r.cleanLayers;
        if (r.cleanEnabled) init.cleanZOffset = r.cleanZOffset;
        if (r.polish) EnablePolish(init, r.polishPasses, r.polishZ);
        // With 12 layers of which 10 are main ones, dot layers start at 10; with equal counts the
        // default start stays.
        if (r.totalLayers > 0 && r.layerCount > r.totalLayers) init.dotLayerStart = r.totalLayers;
    }
    return init;
}

RunModelInit RunInitFromView(const ViewRunRequest& r, const ResumeCheckpoint& start) {
    RunModelInit init;
    init.folder = r.folder;
    init.layerCount = r.layerCount;
    init.passCount = std::max(1, r.passCount);
    init.resume = start;
    init.documentPath = r.jobDocument;
    init.dotLayerStart = r.dotLayerStart;
    init.cleanLayers = r.cleanLayers;
    if (r.cleanEnabled) init.cleanZOffset = r.cleanZOffset;
    // The pass count itself is the switch here: 0 leaves polishing off instead of being raised to
    // 1.
    if (r.polishPasses > 0) EnablePolish(init, r.polishPasses, r.polishZ);
    return init;
}

std::string RunDocumentPath(COrvoVuvezaDoc* doc) {
    if (!doc || doc->GetPathName().empty()) return {};
    std::string path = plat::WideToUtf8(doc->GetPathName());
    std::string doubled;
    // Going byte by byte is sound in UTF-8, where no byte of a multi-byte character equals a
    // backslash: C:\a becomes C:\\a.
    for (char c : path) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return doubled;
}

void OpenRunDialog(wxWindow* parent, RunModelInit init, COrvoVuvezaDoc* doc) {
    // A resumed job names its own document, which need not be the open one.
    if (init.documentPath.empty()) init.documentPath = RunDocumentPath(doc);
    RunLayerPreviewDialog(parent, std::move(init));
}

void OpenRunDialogOnFolder(wxWindow* parent, const std::wstring& folder, int32_t layers,
                           int32_t hatches, const ReplayStepContext& context, COrvoVuvezaDoc* doc) {
    RunModelInit init;
    init.folder = folder;
    init.layerCount = layers;
    init.passCount = std::max(1, hatches);
    init.replay = context;
    // The document path is still empty here, so the run records the path of `doc`, if it has one.
    OpenRunDialog(parent, std::move(init), doc);
}
