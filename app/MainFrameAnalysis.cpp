// What the frame does for the view's texture and analysis commands: the
// texture mapping dialog over the document's view, and the engraving pane's
// runner and parameters.
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/RunDialogOpeners.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "settings/FormingSelection.h"
#include "settings/TextureDlgModel.h"
#include "settings/ui/EngravingAnalysisDlg.h"
#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/TextureMappingDlg.h"

namespace {

// The texture dialog's applier: undo snapshot on the document, the texture
// applied by the document's view (display and depth grid together).
class ViewTextureApplier : public settings::ITextureApplier {
public:
    ViewTextureApplier(COrvoVuvezaDoc& doc, IDocView& view) : doc_(doc), view_(view) {}
    void PushUndo() override { doc_.PushUndo(); }
    bool ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params) override {
        return view_.ApplyNodeTexture(nodeId, params, true);
    }
    const SceneNode* Node(int32_t nodeId) const override {
        const SceneModel* scene = doc_.Scene();
        return scene ? scene->FindNode(nodeId) : nullptr;
    }

private:
    COrvoVuvezaDoc& doc_;
    IDocView& view_;
};

settings::ui::CEngravingPropPane* PropPane(IEngravingPane* pane) {
    return dynamic_cast<settings::ui::CEngravingPropPane*>(pane);
}

}  // namespace

bool CMainFrame::OpenTextureMappingDialog(wxWindow* parent, COrvoVuvezaDoc& doc, int32_t nodeId) {
    CChildFrame* child = ChildOf(doc);
    SceneNode* node = doc.Scene() ? doc.Scene()->FindNode(nodeId) : nullptr;
    if (!child || !child->View() || !node) return false;
    if (plat::RefuseModalDialog(L"貼圖設定")) return false;
    ViewTextureApplier applier(doc, *child->View());
    const TextureMappingParams params = node->texture;  // the dialog edits its own copy
    settings::ui::CTextureMappingDlg dialog(parent ? parent : this, applier, nodeId, node,
                                            node->name, params);
    // Without a position a window manager may put the dialog in a corner of
    // the screen, away from the part it edits.
    dialog.CentreOnParent();
    dialog.ShowModal();
    RefreshPropertiesPane(&doc);
    return true;
}

bool CMainFrame::OpenEngravingAnalysisDialog(wxWindow* parent, COrvoVuvezaDoc& doc, int32_t nodeId,
                                             bool presetSwitch, int32_t presetMode) {
    if (!doc.Scene() || !doc.Scene()->FindNode(nodeId)) return false;
    if (plat::RefuseModalDialog(L"深雕設定")) return false;
    // The dialog hands its result to the run dialog through the engraving
    // pane's runner host, as the pane's own analyses do.
    static settings::IAnalysisRunnerHost noHost;
    auto* pane = PropPane(engraving_.pane);
    settings::IAnalysisRunnerHost& host =
        pane ? static_cast<settings::IAnalysisRunnerHost&>(pane->RunnerHost()) : noHost;
    settings::ui::ShowEngravingAnalysisDlg(parent ? parent : this, &doc, nodeId, presetSwitch,
                                           presetMode, host);
    RefreshPropertiesPane(&doc);
    return true;
}

void CMainFrame::SetSliceMode(int32_t mode, bool notify) {
    if (auto* pane = PropPane(engraving_.pane)) pane->Model().SetSliceMode(mode, notify);
}

void CMainFrame::ClearSelection() {
    if (engraving_.pane) engraving_.pane->ClearSelection();
}

void CMainFrame::RunTextureAnalysis(COrvoVuvezaDoc* doc, int32_t nodeId) {
    if (engraving_.pane) engraving_.pane->RunTextureAnalysis(doc, nodeId);
}

void CMainFrame::Run3DForming(COrvoVuvezaDoc* doc, int32_t nodeId) {
    if (!engraving_.pane) return;
    // One part is analysed: the operator learns which before the output
    // folder is cleared, and may go back to select another.
    const std::wstring ask =
        doc && doc->Scene() ? settings::FormingLeftOutQuestion(*doc->Scene(), nodeId) : L"";
    if (!ask.empty() &&
        plat::MessageBox(ask, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK)
        return;
    engraving_.pane->Run3DForming(doc, nodeId);
}

void CMainFrame::RunPartsBatch(const std::vector<int32_t>& partIds, COrvoVuvezaDoc* doc) {
    if (engraving_.pane) engraving_.pane->RunPartsBatch(partIds, doc);
}
