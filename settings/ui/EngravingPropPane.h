#pragma once
// The engraving property pane (pane id 32856): the recipe combo (1617),
// the tab and command buttons (1610, 1611, 1618 to 1621) and the property
// grid, over an EngravingPaneModel that holds every decision.
//
// The frame docks the pane, hands it the selection (SetSelectedPart,
// RefreshRecipeSelection, SetActiveRecipe, ClearSelection, OnDocumentClosed)
// and tells it how to refresh the file view and the selection status.
#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>

#include "document/ui/FramePanes.h"
#include "settings/AnalysisRunner.h"
#include "settings/EngravingPaneModel.h"
#include "settings/ui/EngravingProgressDlg.h"

class wxButton;
class wxComboBox;
class wxToggleButton;

namespace settings::ui {

class CEngravingPropGrid;

// The size of a pane button that shows its label whole, with room around it.
wxSize LabelButtonSize(const wxButton& button);

// What the pane asks of the frame; unset hooks do nothing.
struct EngravingPaneFrameHooks {
    std::function<void(COrvoVuvezaDoc&)> refreshFileView;
    std::function<void()> updateSelectionStatus;
};

class CEngravingPropPane : public wxPanel,
                           public IEngravingPane,
                           public IEngravingPaneView,
                           public IEngravingPaneServices {
public:
    // The pane's id in the frame (above the range of wx window ids, so the
    // window itself takes an automatic id and is found by this number).
    static constexpr int kPaneId = 32856;
    enum : int {
        ID_TAB_SLICING = 1610,
        ID_TAB_PLAN = 1611,
        ID_COMBO = 1617,
        ID_IMPORT = 1618,
        ID_EXPORT = 1619,
        ID_SET_DEFAULT = 1620,
        ID_ALIGN_BOTTOM = 1621,
    };

    explicit CEngravingPropPane(wxWindow* parent, wxWindowID id = wxID_ANY);
    ~CEngravingPropPane() override;

    EngravingPaneModel& Model() { return model_; }
    void SetFrameHooks(EngravingPaneFrameHooks hooks) { hooks_ = std::move(hooks); }

    // IEngravingPane: the frame's selection routing (forwarded to the model,
    // which keeps the node's id, never the node).
    void ClearSelection() override { model_.ClearSelection(); }
    void SetSelectedPart(bool hasTexture, bool refresh, COrvoVuvezaDoc& doc,
                         SceneNode& node) override;
    void RefreshRecipeSelection(const std::vector<int32_t>& partIds, COrvoVuvezaDoc& doc) override {
        model_.RefreshRecipeSelection(partIds, &doc);
    }
    void OnDocumentClosed(COrvoVuvezaDoc& doc) override { model_.OnDocumentClosed(&doc); }
    bool ShowsParts(const COrvoVuvezaDoc& doc, const std::vector<int32_t>& partIds) override {
        return model_.ShowsParts(&doc, partIds);
    }
    void DocumentChanged(COrvoVuvezaDoc& doc) override { model_.OnDocumentChanged(&doc); }
    int32_t SliceMode() override { return model_.sliceMode; }
    const COrvoVuvezaDoc* SliceModeDocument() override;
    void ApplySliceModeFromFile(int32_t mode) override { model_.ApplySliceModeFromFile(mode); }
    void FollowDocument(COrvoVuvezaDoc& doc) override { model_.FollowDocument(&doc); }
    // The analysis runner (the view's run commands).
    void RunTextureAnalysis(COrvoVuvezaDoc* doc, int32_t nodeId) override {
        runner_.RunTextureAnalysis(doc, nodeId);
    }
    void Run3DForming(COrvoVuvezaDoc* doc, int32_t nodeId) override {
        runner_.Run3DForming(doc, nodeId);
    }
    void RunPartsBatch(const std::vector<int32_t>& partIds, COrvoVuvezaDoc* doc) override {
        runner_.RunPartsBatch(partIds, doc);
    }
    void OpenMultiPartRun(bool resume) override { runner_.OpenMultiPartRun(resume); }
    std::wstring OutputFolder() override { return runner_.outputDir; }
    int32_t AnalysisMode() override { return model_.run.analysisMode; }
    EngravingLastResult LastAnalysis() override {
        return {model_.run.lastLayers, runner_.lastPassCount, runner_.lastDotLayers};
    }
    bool CollectParams(EngravingParams& out, int32_t mode, bool quiet) override {
        return model_.CollectParams(out, mode, quiet);
    }
    AnalysisRunner& Runner() { return runner_; }
    WxAnalysisRunnerHost& RunnerHost() { return runnerHost_; }
    // The file view's recipe entry (empty name: leave recipe edit mode).
    void SetActiveRecipe(const std::wstring& name, COrvoVuvezaDoc* doc, int tab) {
        model_.SetActiveRecipe(name, doc, tab);
    }

    wxComboBox* Combo() const { return combo_; }
    CEngravingPropGrid* Grid() const { return grid_; }

    // IEngravingPaneView
    void ComboChanged() override;
    void TabButtonsChanged() override;
    // IEngravingPaneServices
    void RefreshFileView(COrvoVuvezaDoc& doc) override;
    void UpdateSelectionStatus() override;
    bool LeftMouseDown() override;
    std::optional<std::vector<RecipePick>> PickSystemRecipes(const std::vector<std::wstring>& names,
                                                             bool single) override;
    std::optional<std::wstring> AskExportName(const std::wstring& defaultName,
                                              const std::vector<std::wstring>& names) override;

private:
    void OnUpdateUi(wxUpdateUIEvent& e);
    void OnCommand(wxCommandEvent& e);
    // Creates or picks the recipe typed in the combo: on Enter, and when the
    // combo loses the focus. Over several parts only Enter assigns a typed
    // recipe name to them.
    void AcceptComboText(bool enter = false);

    EngravingPaneModel model_;
    AnalysisRunner runner_{model_};
    WxAnalysisRunnerHost runnerHost_;
    EngravingPaneFrameHooks hooks_;
    wxComboBox* combo_ = nullptr;
    wxToggleButton* tabSlicing_ = nullptr;
    wxToggleButton* tabPlan_ = nullptr;
    CEngravingPropGrid* grid_ = nullptr;
    wxTimer zRangeTimer_;  // follows a moved part every 200 ms
    bool syncingCombo_ = false;
    bool acceptingComboText_ = false;
};

// Creates the pane as a child of `parent` (the frame's notebook or the frame).
CEngravingPropPane* CreateEngravingPropPane(wxWindow* parent);
// The frame's factory: the pane in its left notebook, reaching the file view
// and the selection status through `frame`.
FramePaneParts<IEngravingPane> MakeEngravingPane(wxWindow* parent, IViewFrame& frame);

}  // namespace settings::ui
