// The view's texture and analysis commands: the texture mapping dialog of
// the selected part and the analyses of the selected parts (dialogs one
// part after the other, the engraving pane's runner for the batch and the
// 3D-forming run).
#include <Standard_Failure.hxx>

#include <wx/utils.h>

#include <new>

#include <filesystem>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "job/ResumeCheckpoint.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingPaneModel.h"
#include "view/AnalysisWalks.h"
#include "view/NodeTexture.h"
#include "view/NodeTextureApply.h"
#include "view/OrvoVuvezaView.h"

namespace {

// Ids 32841 and 32851 start the same texture analysis and share one enable rule, so both have to
// be kept in every switch that names one of them.
enum : uint32_t {
    kCmdTextureMapping = 32840,
    kCmdTextureAnalysis = 32841,
    kCmdTextureAnalysisToo = 32851,
    kCmdFormingAnalysis = 32852,
    kCmdAnalysisDialog = 32853,
    kCmdBatchAnalysis = 32858,
    kCmdFormingRun = 32859,
};

void Info(uint32_t textId) {
    plat::MessageBox(LoadResString(textId), plat::MB_OK | plat::MB_ICONINFORMATION);
}

// The current document's batch results lie in the runner's folder: a
// single-part analysis would clear them.
bool ManifestOfThisDocument(const COrvoVuvezaDoc& doc, const SceneModel& scene) {
    const std::wstring folder = settings::GetTempOutputDir();
    // Without an output folder there are no batch results to lose, so the answer is false and the
    // user is not asked.
    if (folder.empty()) return false;
    std::error_code ec;
    // The error_code overload makes an unreadable path count as no manifest instead of throwing.
    if (!std::filesystem::is_regular_file(plat::ToPath(folder) / "parts_manifest.json", ec))
        return false;
    SourceIdentity stored;
    // A manifest whose source block cannot be read counts as not belonging to this document.
    if (!ReadMetaSourceBlock(folder, L"parts_manifest.json", stored)) return false;
    return SourceIdentityMatches(stored,
                                 BuildSourceIdentity(scene, doc.GetPathName(), doc.GetTitle()));
}

}  // namespace

// Maps a picture onto one part and returns whether that worked; an OCCT failure or lack of memory
// comes back as false, not as an exception. With refresh false the caller has to redraw and update
// the panes itself.
bool COrvoVuvezaView::ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params,
                                       bool refresh) {
    if (!controller_ || controller_->context.IsNull()) return false;
    bool ok = false;
    try {
        OCC_CATCH_SIGNALS
        wxBusyCursor busy;  // an atlas or a mapping of a large part takes a while
        ok = ApplyNodeTextureToView(*controller_, doc_, nodeId, params);
    } catch (const Standard_Failure&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        // Whatever stopped the mapping, the grid is not this record's.
        SceneModel* scene = Scene();
        // The flag is set only when the node's own record has an enabled picture; a node that is
        // gone or has no picture is left as it is.
        if (SceneNode* node = scene ? scene->FindNode(nodeId) : nullptr)
            if (node->texture.enabled && !node->texture.texturePath.empty())
                node->texture.gridDirty = true;
    }
    // This runs after a failure too, so the file view and the status line are brought up to date
    // either way.
    if (refresh) {
        controller_->Redraw();
        frame_->RefreshFileView(doc_);
        frame_->UpdateSelectionStatus(doc_);
    }
    return ok;
}

// Fills scene and returns true, or shows message 45391 and returns false, so a handler can simply
// return without a message of its own.
bool COrvoVuvezaView::CommandScene(SceneModel*& scene) {
    scene = Scene();
    if (scene) return true;
    Info(45391);
    return false;
}

// Returns whether the id was recognised, not whether the command did anything: a handler that
// refuses still counts as handled. An id not listed here goes to the run commands first and to the
// display commands only if those decline it.
bool COrvoVuvezaView::OnViewCommand(uint32_t id) {
    switch (id) {
        case kCmdTextureMapping:
            OnTextureMapping();
            return true;
        case kCmdTextureAnalysis:
        case kCmdTextureAnalysisToo:
            OnTextureAnalysis();
            return true;
        case kCmdFormingAnalysis:
            On3DFormingAnalysis();
            return true;
        case kCmdAnalysisDialog:
            OnAnalysisDialog();
            return true;
        case kCmdBatchAnalysis:
            OnBatchTextureAnalysis();
            return true;
        case kCmdFormingRun:
            On3DFormingRun();
            return true;
        default:
            return OnRunCommand(id) || OnDisplayCommand(id);
    }
}

// Exactly one selected part is required; the handler checks the count again and explains a refusal
// with a message.
bool COrvoVuvezaView::TextureMappingEnabled() const {
    const SceneModel* scene = Scene();
    return ready_ && scene && viewcmd::SelectedPartIds(*scene).size() == 1;
}

bool COrvoVuvezaView::RuleEnabled(uint32_t id) const {
    const SceneModel* scene = Scene();
    if (!ready_ || !scene) return false;
    switch (id) {
        case kCmdTextureAnalysis:
        case kCmdTextureAnalysisToo:
            return viewcmd::AnyVisibleTexturedSelectedPart(*scene);
        case kCmdBatchAnalysis:
            return !scene->nodes.empty() && viewcmd::AnyVisibleSelectedPartWithPicture(*scene);
        // The forming analysis and the forming run land here: they need a visible selected part
        // but no picture.
        default:
            return viewcmd::AnyVisibleSelectedPart(*scene);
    }
}

bool COrvoVuvezaView::OnUpdateViewCommand(uint32_t id, plat::CommandState& state) {
    switch (id) {
        case kCmdTextureMapping:
            state.enabled = TextureMappingEnabled();
            return true;
        case kCmdTextureAnalysis:
        case kCmdTextureAnalysisToo:
        case kCmdFormingAnalysis:
        case kCmdBatchAnalysis:
        case kCmdFormingRun:
            state.enabled = RuleEnabled(id);
            return true;
        case kCmdAnalysisDialog:
            // Takes the enable rule of the command that the pane's current mode leads to, the same
            // one OnAnalysisDialog sends. HasMainFrame has to come first, as frame_ is used right
            // after it.
            state.enabled =
                HasMainFrame() &&
                RuleEnabled(viewcmd::AnalysisDialogCommand(frame_->EngravingAnalysisMode()));
            return true;
        default:
            return OnUpdateRunCommand(id, state) || OnUpdateDisplayCommand(id, state);
    }
}

void COrvoVuvezaView::OnTextureMapping() {
    if (!ready_ || !controller_) return;
    SceneModel* scene = nullptr;
    if (!CommandScene(scene)) return;
    // None, one and several selected parts are told apart: the dialog takes a single part, so none
    // gives message 45392 and several give 45393 with their number.
    const std::vector<int32_t> ids = viewcmd::SelectedPartIds(*scene);
    if (ids.empty()) return Info(45392);
    if (ids.size() > 1) {
        plat::MessageBox(plat::FormatWin(LoadResString(45393), static_cast<int>(ids.size())),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
        return;
    }
    frame_->OpenTextureMappingDialog(this, *doc_, ids.front());
}

void COrvoVuvezaView::OnTextureAnalysis() {
    if (!ready_ || !controller_) return;
    SceneModel* scene = nullptr;
    if (!CommandScene(scene)) return;
    const viewcmd::TextureAnalysisTargets targets = viewcmd::CollectTextureAnalysisTargets(*scene);
    if (targets.ids.empty()) return Info(targets.groupSelected ? 45394 : 45395);
    // Brings a part's depth grid up to date before its dialog opens. It looks the node up anew by
    // id on each call, since a dialog shown for an earlier part may have changed the scene.
    auto prepare = [this](int32_t id) {
        SceneModel* s = Scene();
        SceneNode* node = s ? s->FindNode(id) : nullptr;
        if (!node) return false;
        try {
            OCC_CATCH_SIGNALS
            wxBusyCursor busy;
            return PrepareNodeDepthGrid(node);
        } catch (const Standard_Failure&) {
        } catch (const std::bad_alloc&) {
        }
        // Reached only after an exception: the grid may be half built, so it is marked for
        // rebuilding.
        node->texture.gridDirty = true;
        return false;
    };
    if (targets.ids.size() == 1) {
        const int32_t id = *targets.ids.begin();
        if (prepare(id))
            frame_->OpenEngravingAnalysisDialog(this, *doc_, id, false, 0);
        else
            plat::MessageBox(LoadResString(45396), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    const std::wstring ask =
        plat::FormatWin(LoadResString(45397), static_cast<int>(targets.ids.size()));
    if (plat::MessageBox(ask, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    // In a run over several parts one whose grid cannot be prepared is passed over without a
    // message, while a single part gets the warning above.
    for (int32_t id : targets.ids) {
        // A dialog may have changed the scene: a part gone since is passed over.
        if (prepare(id)) frame_->OpenEngravingAnalysisDialog(this, *doc_, id, false, 0);
    }
}

// Opens the forming dialogs one after the other, with a question first when there is more than one
// part. Unlike the texture analysis, no depth grid is prepared here.
void COrvoVuvezaView::On3DFormingAnalysis() {
    if (!ready_ || !controller_) return;
    SceneModel* scene = nullptr;
    if (!CommandScene(scene)) return;
    if (scene->nodes.empty()) return Info(45398);
    const std::vector<int32_t> list = viewcmd::CollectFormingTargets(*scene);
    if (list.empty()) return Info(45398);
    if (list.size() > 1) {
        const std::wstring ask =
            plat::FormatWin(LoadResString(45399), static_cast<int>(list.size()));
        if (plat::MessageBox(ask, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    }
    for (int32_t id : list) {
        // The scene is fetched again on each pass, because the dialog before may have removed
        // parts or the scene itself.
        SceneModel* s = Scene();
        if (s && s->FindNode(id)) frame_->OpenEngravingAnalysisDialog(this, *doc_, id, true, 1);
    }
}

// Translates the pane's mode into a command id and sends it through OnViewCommand again. That id
// must never be kCmdAnalysisDialog, or the two would call each other without end.
void COrvoVuvezaView::OnAnalysisDialog() {
    if (!HasMainFrame()) return;
    OnViewCommand(viewcmd::AnalysisDialogCommand(frame_->EngravingAnalysisMode()));
}

void COrvoVuvezaView::OnBatchTextureAnalysis() {
    if (!ready_ || !controller_) return;
    SceneModel* scene = nullptr;
    if (!CommandScene(scene)) return;
    const viewcmd::BatchPartCollector batch = viewcmd::CollectBatchParts(*scene);
    if (!HasMainFrame()) return;
    if (batch.parts.empty()) return Info(45400);

    // A single part takes the plain analysis instead of the batch, after up to two warnings;
    // cancelling either one leaves everything as it was.
    if (batch.parts.size() == 1) {
        const SceneNode* node = scene->FindNode(batch.parts.front());
        if (!node) return;
        if (viewcmd::WarrantsOverlapWarning(node->depthGrid) &&
            plat::MessageBox(plat::FormatWin(LoadResString(44170), node->name.c_str()),
                             plat::MB_OKCANCEL | plat::MB_ICONWARNING) != plat::IDOK)
            return;
        // Asked only when the results on disk belong to this document, as those are the ones the
        // run would cost the user.
        if (ManifestOfThisDocument(*doc_, *scene) &&
            plat::MessageBox(LoadResString(44168), plat::MB_OKCANCEL | plat::MB_ICONWARNING) !=
                plat::IDOK)
            return;
        frame_->RunTextureAnalysis(doc_, node->id);
        return;
    }

    // Parts with missing pictures stop the whole batch; it does not run on with the rest.
    if (!batch.missingNames.empty()) {
        plat::MessageBox(plat::FormatWin(LoadResString(44160),
                                         viewcmd::MissingPartsText(batch.missingNames).c_str()),
                         plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    std::wstring list;
    int32_t position = 0;
    // The position goes up only for parts that are found, so the numbers in the list have no gaps.
    for (int32_t id : batch.parts)
        if (const SceneNode* n = scene->FindNode(id))
            list += viewcmd::BatchPartLine(++position, *n);
    const std::wstring notes = viewcmd::BatchNotesText(*scene, batch);
    const std::wstring ask = plat::FormatWin(
        LoadResString(44161), static_cast<int>(batch.parts.size()), list.c_str(), notes.c_str());
    if (plat::MessageBox(ask, plat::MB_OKCANCEL | plat::MB_ICONQUESTION) != plat::IDOK) return;
    frame_->RunPartsBatch(batch.parts, doc_);
}

// Runs one part only: the first visible selected one, even when more are selected. A negative id
// means there is none.
void COrvoVuvezaView::On3DFormingRun() {
    if (!ready_ || !controller_) return;
    SceneModel* scene = nullptr;
    if (!CommandScene(scene)) return;
    const int32_t id = viewcmd::FirstVisibleSelectedPart(*scene);
    if (id < 0) return Info(45398);
    if (HasMainFrame()) frame_->Run3DForming(doc_, id);
}
