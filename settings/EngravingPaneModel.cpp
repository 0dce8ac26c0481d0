// What the engraving pane shows and the cycle between its grid and the
// document's recipes: selection entry points, current recipe, commit and
// store, tabs, slice mode and the stored defaults.
#include "settings/EngravingPaneModel.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "document/OrvoVuvezaDoc.h"
#include "document/ShapeBoxCache.h"
#include "log/OrvoLogService.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingDefaults.h"
#include "settings/RecipeRanges.h"

namespace settings {

// Keeps the pane's grid rows in step with the recipe of the shown part or of a recipe opened for
// editing, with working copies of the defaults for when neither applies. The selection calls
// settle which document, node and recipe count; RebuildGrid then fills the rows and NoteGridSource
// remembers what they were built from. CommitGrid goes the other way: it reads the rows, puts back
// the exact values of untouched ones and stores the result, unless the recipe has changed since
// the rows were noted. So rows are committed before a tab or recipe switch and noted again after a
// build or store. An undo step comes before the change it covers, and pointers into the scene are
// looked up again after it.
EngravingPaneModel::EngravingPaneModel() = default;

void EngravingPaneModel::Create() {
    currentTab = 0;
    sliceMode = plat::Profile::Instance().GetInt(L"EngravingPropPane", L"SliceMode", 0);
    // The batch must exist before the two loads, because each load writes its values straight back
    // to the profile.
    const plat::Profile::WriteBatch batch;
    workingSlicing = LoadSlicingDefaults(run.analysisMode);
    workingPlan = LoadPlanDefaults();
}

// Edit mode ends before the commit, so with no part shown the changed rows land in the working
// copies and not in the recipe that was open. A shown part's recipe still receives them.
void EngravingPaneModel::Destroy() {
    recipeEditMode = false;
    recipeEditDoc = nullptr;
    CommitGrid();
}

SceneModel* EngravingPaneModel::ShownScene() const {
    return shownDoc ? shownDoc->Scene() : nullptr;
}

// Looked up by id on each call, so callers can ask again after an undo step and need not hold a
// node pointer across it.
SceneNode* EngravingPaneModel::ShownNode() const {
    SceneModel* scene = ShownScene();
    return scene ? scene->FindNode(shownNodeId) : nullptr;
}

// The recipe to show. A shown part whose recipe name is unknown gets the first record of the
// collection, or null when there is none; the recipe opened for editing counts only when no part
// is shown.
RecipeRecord* EngravingPaneModel::FindCurrentRecipe() const {
    if (SceneNode* node = ShownNode()) {
        RecipeCollection& rc = ShownScene()->recipes;
        if (RecipeRecord* r = rc.Find(node->mfgRecipeId)) return r;
        return rc.recipes.empty() ? nullptr : &rc.recipes.begin()->second;
    }
    if (recipeEditMode && recipeEditDoc && recipeEditDoc->Scene())
        return recipeEditDoc->Scene()->recipes.Find(recipeEditName);
    return nullptr;
}

RecipeRecord* EngravingPaneModel::FindExactTargetRecipe() const {
    if (SceneNode* node = ShownNode())
        if (RecipeRecord* r = ShownScene()->recipes.Find(node->mfgRecipeId)) return r;
    if (recipeEditMode && recipeEditDoc && recipeEditDoc->Scene())
        return recipeEditDoc->Scene()->recipes.Find(recipeEditName);
    return nullptr;
}

void EngravingPaneModel::GetCurrentSlicing(SlicingParams& out) const {
    // The working copy is the answer only when no recipe is found; a found recipe replaces it
    // whole.
    out = workingSlicing;
    if (const RecipeRecord* r = FindCurrentRecipe()) out = r->slicing;
}

void EngravingPaneModel::GetCurrentPlan(PlanParams& out) const {
    out = workingPlan;
    if (const RecipeRecord* r = FindCurrentRecipe()) out = r->plan;
}

void EngravingPaneModel::MarkRecipeChange(COrvoVuvezaDoc& doc) {
    doc.SetModifiedFlag(true);
    if (SceneModel* scene = doc.Scene()) ++scene->revision;
}

// The document whose recipe is the store target (the one FindExactTargetRecipe found).
static COrvoVuvezaDoc* TargetDoc(const EngravingPaneModel& m) {
    // Must choose in the same order as FindExactTargetRecipe, or the undo step and the modified
    // flag would go to another document than the changed recipe. The store methods dereference the
    // result, which holds because they call this only after a recipe was found.
    if (m.ShownNode()) {
        if (m.shownDoc->Scene()->recipes.Find(m.ShownNode()->mfgRecipeId)) return m.shownDoc;
    }
    return m.recipeEditDoc;
}

// Call this before changing anything, so that the step holds the old state. While inEdit_ is set
// only the first call pushes, so a commit that moves the Z range and also changes the recipe is
// undone in one go.
void EngravingPaneModel::TakeUndoStep(COrvoVuvezaDoc& doc) {
    if (inEdit_ && undoTakenInEdit_) return;
    doc.PushUndo();
    if (inEdit_) undoTakenInEdit_ = true;
}

void EngravingPaneModel::StoreSlicingIntoRecipe(const SlicingParams& s) {
    RecipeRecord* r = FindExactTargetRecipe();
    if (!r) {
        workingSlicing = s;
        return;
    }
    RecipeRecord next = *r;
    next.slicing = s;
    // The JSON texts decide whether anything changed: equal texts mean no undo step and no
    // modified flag.
    if (RecipeToJson(next) != RecipeToJson(*r)) {
        COrvoVuvezaDoc& doc = *TargetDoc(*this);
        TakeUndoStep(doc);
        // Found again, since the pointer from before the undo step is not relied on.
        r = FindExactTargetRecipe();
        r->slicing = s;
        MarkRecipeChange(doc);
        return;
    }
    r->slicing = s;
}

void EngravingPaneModel::StorePlanIntoRecipe(const PlanParams& p) {
    // The density row stands on the plan tab but its value belongs to the slicing parameters, so
    // this store may write both halves of the recipe. A stored 12.3456 shown as 12.346 stays
    // 12.3456 until the row's text changes.
    const GridRow* dot = grid.Find(kDotDensity);
    // The density row shows 3 decimals: unchanged, it keeps the stored value.
    const bool dotTyped =
        dot && std::find(builtTexts_.begin(), builtTexts_.end(),
                         std::make_pair(int(kDotDensity), dot->value.text)) == builtTexts_.end();
    RecipeRecord* r = FindExactTargetRecipe();
    if (!r) {
        workingPlan = p;
        if (dotTyped) {
            workingSlicing.dotDensity = GetPropDouble(dot, workingSlicing.dotDensity);
            SaveDotDensity(workingSlicing.dotDensity);
        }
        return;
    }
    // Plan and density go into one copy and are compared together, so changing both takes a single
    // undo step.
    RecipeRecord next = *r;
    next.plan = p;
    if (dotTyped) next.slicing.dotDensity = GetPropDouble(dot, r->slicing.dotDensity);
    if (RecipeToJson(next) != RecipeToJson(*r)) {
        COrvoVuvezaDoc& doc = *TargetDoc(*this);
        TakeUndoStep(doc);
        r = FindExactTargetRecipe();
        *r = next;
        // A typed density also becomes the stored default in the profile, as it does above when
        // there is no recipe.
        if (dotTyped) SaveDotDensity(r->slicing.dotDensity);
        MarkRecipeChange(doc);
        return;
    }
    *r = next;
}

EngravingPaneModel::GridSource EngravingPaneModel::SourceOfShownValues() const {
    GridSource src;
    src.valid = true;
    if (const RecipeRecord* r = FindExactTargetRecipe()) {
        src.doc = TargetDoc(*this);
        src.name = r->name;
        src.json = RecipeToJson(*r);
    }
    return src;
}

// True when the rows no longer belong to the recipe a commit would write to: another document,
// another name, or the same recipe with other contents, as after an undo. A grid whose source was
// not noted is not stale.
bool EngravingPaneModel::GridIsStale() const {
    if (!gridSource_.valid) return false;
    const GridSource now = SourceOfShownValues();
    // The working defaults are no recipe: they may take any grid's values
    // (a part removed under the pane leaves its edits there).
    if (!now.doc) return false;
    return now.doc != gridSource_.doc || now.name != gridSource_.name ||
           now.json != gridSource_.json;
}

// Run this after each build and each store. Without it after a store, the recipe's new JSON would
// differ from the remembered one and the next commit would be dropped as stale. Only text rows are
// remembered; other rows carry no rounded text to protect.
void EngravingPaneModel::NoteGridSource() {
    gridSource_ = SourceOfShownValues();
    builtTexts_.clear();
    for (const GridRow& row : grid.Rows())
        if (row.kind == RowKind::Text && !row.value.isBool)
            builtTexts_.emplace_back(row.id, row.value.text);
}

bool EngravingPaneModel::TextAsBuilt(int rowId) const {
    const GridRow* row = grid.Find(rowId);
    return row && !row->value.isBool &&
           std::find(builtTexts_.begin(), builtTexts_.end(),
                     std::make_pair(rowId, row->value.text)) != builtTexts_.end();
}

// Undoes the rounding of display texts: a row that still has its built text gets the exact source
// value back in place of the one parsed from the row. Text typed back to what it was counts as
// unchanged too.
void EngravingPaneModel::KeepUnchangedRows(const SlicingParams& fromS, const PlanParams& fromP,
                                           SlicingParams& s, PlanParams& p) const {
    for (const auto& [id, text] : builtTexts_) {
        const GridRow* row = grid.Find(id);
        if (row && !row->value.isBool && row->value.text == text)
            CopyRowValue(id, fromS, fromP, s, p);
    }
}

// With several parts selected the rows show only the first part's recipe, so nothing is written.
void EngravingPaneModel::CommitGrid() {
    if (multiSelection) return;
    // Values shown for another recipe, or for this one before it changed,
    // are not written anywhere.
    if (GridIsStale()) return;
    // Editing a named recipe must not alter the working copies; only the one called "default"
    // feeds them.
    const bool keepWorking = recipeEditMode && recipeEditName != L"default";
    // The row lookup proves that the plan rows are really in the grid; a cleared grid would
    // otherwise be read as values.
    if (currentTab == 1 && grid.Find(kMainPen)) {
        PlanParams p;
        GetCurrentPlan(p);
        const PlanParams before = p;
        // KeepUnchangedRows takes both parameter kinds; the empty slicing pair only absorbs rows
        // that are not plan values.
        SlicingParams unusedS, unusedFrom;
        // The rows are read first and the exact values put back over them; the other way round the
        // rounded texts would win.
        ReadPlanGrid(p);
        KeepUnchangedRows(unusedFrom, before, unusedS, p);
        StorePlanIntoRecipe(p);
        NoteGridSource();
        if (keepWorking) return;
        workingPlan = p;
        if (const GridRow* dot = grid.Find(kDotDensity))
            workingSlicing.dotDensity = GetPropDouble(dot, workingSlicing.dotDensity);
    } else if (currentTab == 0 && grid.Find(kLayers)) {
        SlicingParams s;
        GetCurrentSlicing(s);
        const SlicingParams before = s;
        SceneNode* node = ShownNode();
        const bool remember = node && grid.Find(kZStart) && grid.Find(kZEnd);
        // Remembered because ReadSlicingGrid can write the Z rows into the part itself, not only
        // into s.
        const double oldTop = node ? node->zTop : 0, oldBottom = node ? node->zBottom : 0;
        ReadSlicingGrid(s);
        PlanParams unusedP, unusedFrom;
        KeepUnchangedRows(before, unusedFrom, s, unusedP);
        node = ShownNode();
        // A Z row left as it was built keeps the part's exact value: read
        // back from its text of 3 decimals it would move an imported part's
        // range by a fraction of a micrometre, an edit (and an undo step
        // that restores nothing) whenever the part's row is chosen.
        if (remember && node) {
            if (TextAsBuilt(kZStart)) node->zTop = oldTop;
            if (TextAsBuilt(kZEnd)) node->zBottom = oldBottom;
        }
        if (remember && node &&
            (std::abs(node->zTop - oldTop) > 1e-9 || std::abs(node->zBottom - oldBottom) > 1e-9)) {
            // The Z rows moved the part's range: an undo step of its own
            // edit, taken with the range as it was.
            const double newTop = node->zTop, newBottom = node->zBottom;
            // The old range goes back for the moment of the undo step. With a bottom moved from -5
            // to -3, the node is set to -5, the step is taken, and the node then gets -3, so undo
            // returns to -5.
            node->zTop = oldTop;
            node->zBottom = oldBottom;
            TakeUndoStep(*shownDoc);
            // The node is looked up again after the undo step before the new range is written to
            // it.
            node = ShownNode();
            node->zTop = newTop;
            node->zBottom = newBottom;
            shownDoc->SetModifiedFlag(true);
        }
        StoreSlicingIntoRecipe(s);
        NoteGridSource();
        if (keepWorking) return;
        workingSlicing = s;
    }
}

// A shown part comes before a recipe opened for editing. If either is there but its recipe is not
// found, the rows show the working copies.
void EngravingPaneModel::RebuildGrid() {
    SlicingParams s = workingSlicing;
    PlanParams p = workingPlan;
    if (ShownNode()) {
        if (const RecipeRecord* r = FindCurrentRecipe()) {
            s = r->slicing;
            p = r->plan;
        }
    } else if (recipeEditMode && recipeEditDoc) {
        if (const RecipeRecord* r = FindCurrentRecipe()) {
            s = r->slicing;
            p = r->plan;
        }
    } else {
        // With nothing to show, the source is reset along with the rows, so a later commit finds
        // neither a source to compare nor rows to read.
        grid.Clear();
        gridSource_ = GridSource();
        builtTexts_.clear();
        grid.View().GridRebuilt();
        return;
    }
    if (currentTab == 0)
        BuildSlicingGrid(s);
    else if (currentTab == 1)
        BuildPlanGrid(p, s);
    // Has to follow the build, because it records the texts the rows now have.
    NoteGridSource();
}

void EngravingPaneModel::OnTabSlicing() {
    // Committed while currentTab still names the old tab, since CommitGrid picks the rows to read
    // by it.
    CommitGrid();
    currentTab = 0;
    view_->TabButtonsChanged();
    RebuildGrid();
}

void EngravingPaneModel::OnTabPlan() {
    CommitGrid();
    currentTab = 1;
    view_->TabButtonsChanged();
    RebuildGrid();
}

// --- Slice mode ---------------------------------------------------------------

void EngravingPaneModel::SetSliceMode(int mode, bool markModified) {
    // Any mode other than 1 counts as 0.
    const int m = mode == 1 ? 1 : 0;
    // With no part shown the choice is the active document's; the mode it
    // holds already is no change of it.
    COrvoVuvezaDoc* record = shownDoc;
    if (!record && activeDoc && activeDoc->Scene()) {
        record = activeDoc;
        if (activeDoc->Scene()->analysisMode == m) markModified = false;
    }
    SwitchSliceMode(m, record, markModified);
}

void EngravingPaneModel::SwitchSliceMode(int m, COrvoVuvezaDoc* record, bool markModified) {
    // The same mode is skipped only when its row is in the grid. Without that row the call goes
    // on, so the record still receives the mode.
    if (sliceMode == m && grid.Find(kAnalysisMode)) return;
    sliceMode = m;
    plat::Profile::Instance().WriteInt(L"EngravingPropPane", L"SliceMode", m);
    const std::wstring msg =
        plat::FormatWin(Str(45080).c_str(), Str(m == 1 ? 43181 : 42084).c_str());
    OrvoLogService::Instance().Op("PropPane", "SliceMode", true, msg.c_str(),
                                  plat::CFormat("{\"mode\":%d}", m).c_str());
    if (record && record->Scene()) {
        record->Scene()->analysisMode = m;
        if (markModified) record->SetModifiedFlag(true);
    }
    if (currentTab == 1) {
        // The plan rows are built anew from the current recipe or working copies, not from what
        // the rows hold.
        PlanParams p;
        SlicingParams s;
        GetCurrentPlan(p);
        GetCurrentSlicing(s);
        BuildPlanGrid(p, s);
        NoteGridSource();
    } else if (currentTab == 0) {
        if (GridRow* row = grid.Find(kAnalysisMode)) {
            // The accepted value moves along, or a later refused edit would bring back the old
            // mode's text.
            row->value = GridValue::Text(Str(m == 1 ? 43181 : 43180));
            row->accepted = row->value;
            BuildLayerRows();
            NoteGridSource();
            grid.View().GridRebuilt();
        }
    }
}

void EngravingPaneModel::ApplySliceModeFromFile(int64_t mode) {
    // A mode outside 0 and 1, one already in use, or one arriving during an analysis or batch is
    // ignored. No document is passed on below, so none is marked modified.
    if (mode < 0 || mode > 1 || run.analysisRunning || run.batchActive || mode == sliceMode) return;
    const int m = static_cast<int>(mode);
    const std::wstring msg =
        plat::FormatWin(Str(45081).c_str(), Str(m == 1 ? 43181 : 43180).c_str());
    OrvoLogService::Instance().Op("PropPane", "SliceModeFromFile", true, msg.c_str(),
                                  plat::CFormat("{\"fileMode\":%d}", m).c_str());
    SwitchSliceMode(m, nullptr, false);
}

void EngravingPaneModel::FollowDocument(COrvoVuvezaDoc* doc) {
    // The active document is noted even during a run; only the mode switch is left out then.
    activeDoc = doc;
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    if (!scene || run.analysisRunning || run.batchActive) return;
    if (scene->analysisMode != 0 && scene->analysisMode != 1) {
        // Nothing chosen for it yet: the mode in use, as its project would
        // record it; no change of the document's own.
        scene->analysisMode = sliceMode;
        return;
    }
    if (scene->analysisMode != sliceMode) SwitchSliceMode(scene->analysisMode, nullptr, false);
}

// --- Selection entry points ----------------------------------------------------

void EngravingPaneModel::FillCombo(COrvoVuvezaDoc* doc) {
    comboItems.clear();
    if (doc && doc->Scene()) {
        for (const auto& [key, record] : doc->Scene()->recipes.recipes)
            comboItems.push_back(plat::Utf8ToWide(key));
        // One entry from the string table follows the recipe names, so the list is one longer than
        // the collection.
        comboItems.push_back(Str(43139));
    }
}

// The combo box's exact-string search ignores case.
static int FindComboItem(const std::vector<std::wstring>& items, const std::wstring& name) {
    // Only ASCII letters are folded: "Gold" finds "gold". The first match wins, and -1 means none.
    const std::wstring want = plat::AsciiLower(name);
    for (size_t i = 0; i < items.size(); ++i)
        if (plat::AsciiLower(items[i]) == want) return static_cast<int>(i);
    return -1;
}

// A name missing from the list is still shown as the combo's text, with no item selected.
void EngravingPaneModel::SelectComboText(const std::wstring& name) {
    comboSel = FindComboItem(comboItems, name);
    comboText = comboSel >= 0 ? comboItems[comboSel] : name;
}

void EngravingPaneModel::SetSelectedPart(bool hasTexture, bool flag, COrvoVuvezaDoc* doc,
                                         int32_t nodeId) {
    // The last run's layer count is kept only while the same part of the same document is selected
    // again.
    if (doc != run.lastDoc || nodeId != run.lastNodeId) run.lastLayers = -1;
    multiSelection = false;
    selectedIds.clear();
    hasPart = true;
    partHasTexture = hasTexture;
    partFlag = flag;
    shownDoc = doc;
    shownNodeId = nodeId;
    // The document and node id must be set by now, since ShownNode and RebuildGrid find the part
    // through them. A node that cannot be found leaves the combo empty.
    FillCombo(ShownNode() ? doc : nullptr);
    comboSel = -1;
    comboText.clear();
    if (const SceneNode* node = ShownNode()) {
        comboSel = FindComboItem(comboItems, node->mfgRecipeId);
        if (comboSel < 0 && !comboItems.empty()) comboSel = 0;
        if (comboSel >= 0) comboText = comboItems[comboSel];
    }
    view_->ComboChanged();
    RebuildGrid();
    view_->TabButtonsChanged();
    grid.enabled = true;
    grid.View().Redraw();
}

void EngravingPaneModel::RefreshRecipeSelection(const std::vector<int32_t>& ids,
                                                COrvoVuvezaDoc* doc) {
    // A running batch shows the part it analyses (its questions and the
    // alignment act on that part); the batch shows the selection again
    // when it ends.
    if (run.batchActive) return;
    if (!doc || !doc->Scene()) {
        ClearSelection();
        return;
    }
    SceneModel& scene = *doc->Scene();
    std::vector<int32_t> parts;
    // Ids that are gone or are not parts drop out here, so the count that picks between none, one
    // and several is of real parts.
    for (int32_t id : ids) {
        const SceneNode* n = scene.FindNode(id);
        if (n && n->IsPart()) parts.push_back(id);
    }
    if (parts.empty()) {
        ClearSelection();
        return;
    }
    if (parts.size() == 1) {
        const SceneNode* n = scene.FindNode(parts[0]);
        SetSelectedPart(!n->texture.texturePath.empty(), true, doc, parts[0]);
        return;
    }
    multiSelection = true;
    selectedIds = parts;
    hasPart = true;
    partHasTexture = false;
    partFlag = true;
    shownDoc = doc;
    // The first part stands for the whole selection: its recipe fills the grid, which is disabled
    // below and which CommitGrid does not read.
    shownNodeId = parts[0];
    run.lastLayers = -1;

    std::vector<std::pair<std::wstring, int>> usage;
    for (int32_t id : parts) {
        const SceneNode* n = scene.FindNode(id);
        // Parts without a recipe name are counted under "default".
        const std::wstring name = n->mfgRecipeId.empty() ? L"default" : n->mfgRecipeId;
        auto it =
            std::find_if(usage.begin(), usage.end(), [&](auto& u) { return u.first == name; });
        if (it == usage.end())
            usage.emplace_back(name, 1);
        else
            ++it->second;
    }
    FillCombo(doc);
    if (usage.size() == 1) {
        comboSel = FindComboItem(comboItems, usage[0].first);
        if (comboSel < 0) comboSel = comboItems.empty() ? -1 : 0;
    } else {
        // Mixed recipes get a summary item in front of the list. Two parts on A and one on B give
        // "A×2" and "B×1", joined in the order first met. It shifts the recipe items by one and
        // matches no recipe position.
        std::wstring joined;
        for (size_t i = 0; i < usage.size(); ++i) {
            if (i) joined += Str(45593);
            joined += plat::FormatWin(L"%s\u00D7%d", usage[i].first.c_str(), usage[i].second);
        }
        comboItems.insert(comboItems.begin(), plat::FormatWin(Str(44173).c_str(), joined.c_str()));
        comboSel = 0;
    }
    comboText = comboSel >= 0 ? comboItems[comboSel] : std::wstring();
    view_->ComboChanged();
    RebuildGrid();
    view_->TabButtonsChanged();
    grid.enabled = false;
    grid.View().Redraw();
}

// Drops the rows without committing them. The document pointers are cleared before the rows and
// the view are touched, so this also serves a document that is closing.
void EngravingPaneModel::ClearSelection() {
    hasPart = false;
    partHasTexture = partFlag = false;
    shownDoc = nullptr;
    shownNodeId = -1;
    multiSelection = false;
    selectedIds.clear();
    run.lastLayers = -1;
    measured_.Forget();
    ClearShapeBoxCache();
    recipeEditMode = false;
    recipeEditDoc = nullptr;
    recipeEditName.clear();
    grid.Clear();
    gridSource_ = GridSource();
    builtTexts_.clear();
    grid.View().GridRebuilt();
    comboItems.clear();
    comboSel = -1;
    comboText.clear();
    view_->ComboChanged();
    view_->TabButtonsChanged();
    grid.enabled = false;
    grid.View().Redraw();
}

void EngravingPaneModel::SetActiveRecipe(const std::wstring& name, COrvoVuvezaDoc* doc, int tab) {
    // Goes first, while recipeEditName still names the recipe that the rows belong to. An empty
    // new name then ends edit mode and returns to the slicing tab.
    CommitGrid();
    recipeEditName = name;
    recipeEditMode = !name.empty();
    recipeEditDoc = recipeEditMode ? doc : nullptr;
    // Showing a recipe changes no recipe: the working defaults hold the
    // values of whatever was edited last, which are not this recipe's.
    currentTab = recipeEditMode ? tab : 0;
    view_->TabButtonsChanged();
    RebuildGrid();
}

void EngravingPaneModel::OnDocumentClosed(COrvoVuvezaDoc* doc) {
    if (!doc) return;
    if (doc == activeDoc) activeDoc = nullptr;
    if (doc == shownDoc) {
        ClearSelection();
        return;
    }
    if (doc == recipeEditDoc) {
        // Edit state is cleared before the rebuild, which would otherwise look for the recipe in
        // the closing document.
        recipeEditMode = false;
        recipeEditDoc = nullptr;
        recipeEditName.clear();
        currentTab = 0;
        view_->TabButtonsChanged();
        RebuildGrid();
    }
    if (doc == run.lastDoc) run.lastDoc = nullptr;
}

// --- Set as default ------------------------------------------------------------

void EngravingPaneModel::OnSetAsDefault() {
    if (currentTab == 0) {
        // The starting values matter for whatever the rows do not cover: the edited recipe's if
        // one is open, else the working copy's.
        SlicingParams s = workingSlicing;
        if (recipeEditMode && recipeEditDoc && recipeEditDoc->Scene())
            if (const RecipeRecord* r = recipeEditDoc->Scene()->recipes.Find(recipeEditName))
                s = r->slicing;
        ReadSlicingGrid(s);
        SaveSlicingDefaults(s, run.analysisMode);
        workingSlicing = s;
        plat::MessageBox(Str(43144), plat::MB_ICONINFORMATION);
    } else if (currentTab == 1) {
        PlanParams p;
        ReadPlanGrid(p);
        SavePlanDefaults(p);
        // The density is stored with the slicing defaults, so the plan tab saves that set too,
        // with only this one value changed.
        if (const GridRow* dot = grid.Find(kDotDensity)) {
            SlicingParams s = workingSlicing;
            s.dotDensity = GetPropDouble(dot, workingSlicing.dotDensity);
            SaveSlicingDefaults(s, run.analysisMode);
            workingSlicing = s;
        }
        plat::MessageBox(Str(43145), plat::MB_ICONINFORMATION);
    }
}

std::wstring GetTempOutputDir() {
    const plat::fs::path local = plat::LocalDataDir();
    if (local.empty()) return std::wstring();
    const plat::fs::path dir = local / "OrvoVuveza" / "temp";
    std::error_code ec;
    // A failure goes into ec and is not thrown; the path is returned either way. An empty string
    // means only that there is no local data folder.
    plat::fs::create_directories(dir, ec);
    return plat::FromPath(dir);
}

}  // namespace settings
