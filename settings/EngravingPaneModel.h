#pragma once
// The engraving property pane without its window: what is shown (nothing,
// one part, several parts, or a named recipe of a document), the recipe
// combo's items, the slicing and plan tabs as grid rows, and the cycle that
// writes every accepted edit at once into the recipe it came from. The pane
// also owns the analysis slice mode (0 texture, 1 3D forming) and the working
// default parameters kept in the profile.
//
// Parts are held by document and node id and looked up with FindNode on
// every use, so a change of the node table never leaves a stale pointer.
// Questions and messages go through plat::MessageBox. UI thread only.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "document/RecipeRecord.h"
#include "settings/EngravingRows.h"
#include "settings/PartZRange.h"
#include "settings/PropGridModel.h"

class COrvoVuvezaDoc;
class SceneModel;
struct SceneNode;
struct EngravingParams;

namespace settings {

// One recipe chosen in the system-recipe pick dialog.
struct RecipePick {
    std::wstring systemName;
    std::wstring localName;
};

// What the pane needs of the frame and of its dialogs. Defaults: nothing
// happens, dialogs are cancelled, the mouse is up.
class IEngravingPaneServices {
public:
    virtual ~IEngravingPaneServices() = default;
    virtual void RefreshFileView(COrvoVuvezaDoc& /*doc*/) {}
    virtual void UpdateSelectionStatus() {}
    // The left mouse button is held (a part may be being dragged).
    virtual bool LeftMouseDown() { return false; }
    // The system-recipe pick dialog; nothing when cancelled.
    virtual std::optional<std::vector<RecipePick>> PickSystemRecipes(
        const std::vector<std::wstring>& /*names*/, bool /*single*/) {
        return std::nullopt;
    }
    // The export dialog: the chosen name, or nothing when cancelled.
    virtual std::optional<std::wstring> AskExportName(const std::wstring& /*defaultName*/,
                                                      const std::vector<std::wstring>& /*names*/) {
        return std::nullopt;
    }
};

// What the pane's window shows besides the grid.
class IEngravingPaneView {
public:
    virtual ~IEngravingPaneView() = default;
    virtual void ComboChanged() {}       // items, selection or edit text
    virtual void TabButtonsChanged() {}  // pressed states
};

// The analysis runner's state as far as the pane's own operations read it.
struct PaneRunState {
    bool analysisRunning = false;
    bool batchActive = false;
    std::wstring batchPartFolder;
    int32_t lastLayers = -1;
    const COrvoVuvezaDoc* lastDoc = nullptr;
    int32_t lastNodeId = -1;
    int32_t analysisMode = 0;  // EngravingPane/Mode
};

class EngravingPaneModel {
public:
    EngravingPaneModel();

    void SetServices(IEngravingPaneServices* s) { services_ = s ? s : &noServices_; }
    void SetView(IEngravingPaneView* v) { view_ = v ? v : &noView_; }

    // Creation: slice mode from EngravingPropPane/SliceMode, working
    // defaults from the profile (normalised and written back).
    void Create();
    // The window goes: leaves recipe edit mode, then commits the grid.
    void Destroy();

    // --- Display state ----------------------------------------------------
    bool hasPart = false;
    bool partHasTexture = false, partFlag = false;
    COrvoVuvezaDoc* shownDoc = nullptr;
    COrvoVuvezaDoc* activeDoc = nullptr;  // the active document window's (null: none)
    int32_t shownNodeId = -1;
    bool multiSelection = false;
    std::vector<int32_t> selectedIds;
    bool recipeEditMode = false;
    std::wstring recipeEditName;
    COrvoVuvezaDoc* recipeEditDoc = nullptr;
    int currentTab = 0;  // 0 slicing, 1 plan
    int sliceMode = 0;   // 0 texture, 1 3D forming
    SlicingParams workingSlicing;
    PlanParams workingPlan;
    PaneRunState run;
    PropGridModel grid;

    // The recipe combo: its items, the selected item (-1 none) and its text.
    std::vector<std::wstring> comboItems;
    int comboSel = -1;
    std::wstring comboText;

    SceneNode* ShownNode() const;

    // --- Selection entry points -------------------------------------------
    void SetSelectedPart(bool hasTexture, bool flag, COrvoVuvezaDoc* doc, int32_t nodeId);
    void RefreshRecipeSelection(const std::vector<int32_t>& ids, COrvoVuvezaDoc* doc);
    void ClearSelection();
    void SetActiveRecipe(const std::wstring& name, COrvoVuvezaDoc* doc, int tab);
    void OnDocumentClosed(COrvoVuvezaDoc* doc);

    // --- Slice mode -------------------------------------------------------
    // The operator's choice: recorded in the document whose part is shown,
    // else in the active one (`markModified` marks it modified).
    void SetSliceMode(int mode, bool markModified);
    // The mode a project being opened records; that document holds it
    // already, so no other document's record changes.
    void ApplySliceModeFromFile(int64_t mode);
    // `doc`'s window became active: the mode follows the one the document
    // records, so the ribbon and the grid show the active document's mode; a
    // document that records none (a new one) takes the mode in use as its
    // own. A running analysis or batch keeps its mode.
    void FollowDocument(COrvoVuvezaDoc* doc);

    // --- Grid cycle -------------------------------------------------------
    void CommitGrid();
    void RebuildGrid();
    void GetCurrentSlicing(SlicingParams& out) const;
    void GetCurrentPlan(PlanParams& out) const;
    void OnTabSlicing();
    void OnTabPlan();
    // An edit of a row arrived (the row's value already holds the new value).
    void OnPropertyChanged(int rowId);
    void ReadSlicingGrid(SlicingParams& s);
    void ReadPlanGrid(PlanParams& p) const;
    void UpdatePlanEnables();
    void OnSetAsDefault();
    // (zTop, zBottom) as the Z rows show them; texture mode measures.
    void MeasurePartZRange(double& zTop, double& zBottom);
    // Idle: follows a moved part in texture mode.
    void RefreshMeasuredZRange();
    // The Z rows show and accept the shown part's range (MeasurePartZRange).
    void ShowPartZRange();
    // Whether the pane shows exactly the selected parts `ids` of `doc` (an
    // empty list: whether it shows no part).
    bool ShowsParts(const COrvoVuvezaDoc* doc, const std::vector<int32_t>& ids) const;
    // `doc` changed (an edit, undo, redo or a replayed step): the Z rows show
    // the shown part's range as the document now has it.
    void OnDocumentChanged(const COrvoVuvezaDoc* doc);
    const PartZRangeCache& ZRangeCache() const { return measured_; }

    // --- Command states ---------------------------------------------------
    bool CanImport() const { return hasPart; }
    bool CanExport() const { return hasPart || (recipeEditMode && recipeEditDoc); }
    bool CanSetAsDefault() const { return CanExport() && currentTab < 2; }
    bool CanAlignBottom() const {
        return hasPart && !multiSelection && !recipeEditMode && currentTab == 0;
    }

    // --- Recipe combo -----------------------------------------------------
    void OnRecipeComboSelChange(int index);
    void OnRecipeComboKillFocus(const std::wstring& text);
    // Enter in the combo: over several parts a typed recipe name is assigned
    // to all of them as if picked from the list; otherwise as a focus loss.
    void OnRecipeComboEnter(const std::wstring& text);

    // --- Import, export, align bottom ---------------------------------------
    void OnImportRecipes();
    void ImportSystemRecipes(bool single, bool assign);
    void OnExportRecipe();
    void OnAlignBottom();
    bool AlignBottomToWorktable(double* shift);

    // --- Analysis parameters ----------------------------------------------
    // The checked record for an analysis; quiet asks nothing and shows nothing.
    // On false, `explained` (when given) tells whether the operator already
    // saw why: a refusal message, or a question they answered with a stop.
    bool CollectParams(EngravingParams& out, int mode, bool quiet, bool* explained = nullptr);
    // The analysis runner started or ended a run: the window refreshes its
    // buttons and the grid's enabled state.
    void RefreshRunControls() { view_->TabButtonsChanged(); }

private:
    // Switches to mode `m` (profile, log, grid) and records it in `record`
    // (null: in no document).
    void SwitchSliceMode(int m, COrvoVuvezaDoc* record, bool markModified);
    SceneModel* ShownScene() const;
    RecipeRecord* FindCurrentRecipe() const;      // with the first-recipe fallback
    RecipeRecord* FindExactTargetRecipe() const;  // store target, by exact name
    void StoreSlicingIntoRecipe(const SlicingParams& s);
    void StorePlanIntoRecipe(const PlanParams& p);
    void MarkRecipeChange(COrvoVuvezaDoc& doc);
    void FillCombo(COrvoVuvezaDoc* doc);
    void SelectComboText(const std::wstring& name);
    void PutComboBackOnPart();
    void BuildSlicingGrid(const SlicingParams& s);
    void BuildLayerRows();
    void BuildPlanGrid(const PlanParams& p, const SlicingParams& s);
    void RefreshEstimatedLayers();
    void SuggestLayerCount(double range);
    // Refuses with a message: restores the row and selects it.
    void Refuse(GridRow* row, const std::wstring& message, bool selectRow);
    bool CheckTextEdit(GridRow* row);
    void ApplyRecipeToSelection(const std::wstring& name);

    // Where the grid's values came from: the document and recipe (empty name:
    // the working defaults) and that recipe's JSON text when the grid was
    // built or last committed, and each text row's text as built. A commit
    // writes only into that recipe and only while it still holds those
    // values; anything else means the grid is stale (an undo, an import over
    // it, another assignment) and it is rebuilt instead, so one recipe never
    // takes another's values. A row whose text is unchanged keeps the
    // recipe's own value, not its rounded display.
    struct GridSource {
        bool valid = false;
        const COrvoVuvezaDoc* doc = nullptr;
        std::wstring name;
        std::string json;
    };
    GridSource SourceOfShownValues() const;
    bool GridIsStale() const;
    void NoteGridSource();
    void KeepUnchangedRows(const SlicingParams& fromS, const PlanParams& fromP, SlicingParams& s,
                           PlanParams& p) const;
    // One undo step per operator action, taken before its first change.
    void TakeUndoStep(COrvoVuvezaDoc& doc);
    struct UndoScope {
        explicit UndoScope(EngravingPaneModel& m) : m_(m), outer_(m.inEdit_) {
            if (!outer_) {
                m.inEdit_ = true;
                m.undoTakenInEdit_ = false;
            }
        }
        ~UndoScope() {
            if (!outer_) m_.inEdit_ = false;
        }
        UndoScope(const UndoScope&) = delete;
        UndoScope& operator=(const UndoScope&) = delete;
        EngravingPaneModel& m_;
        bool outer_;
    };
    // True when row `rowId` still shows the text the grid was built with.
    bool TextAsBuilt(int rowId) const;
    GridSource gridSource_;
    std::vector<std::pair<int, std::wstring>> builtTexts_;
    bool inEdit_ = false, undoTakenInEdit_ = false;

    IEngravingPaneServices noServices_;
    IEngravingPaneServices* services_ = &noServices_;
    IEngravingPaneView noView_;
    IEngravingPaneView* view_ = &noView_;
    PartZRangeCache measured_;
    std::wstring lastQuietRefusal_;  // see CollectParams
    // The steps of one CollectParams call and the values they build up.
    class ParamCollection;
};

// "<local application data>/OrvoVuveza/temp", created with its parents;
// empty when the folder is unknown.
std::wstring GetTempOutputDir();

}  // namespace settings
