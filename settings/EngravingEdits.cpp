// Edits in the engraving pane: the grid's change handler with its checks and
// suggestions, the recipe combo's decisions, and the Z range the slicing tab
// shows for the part.
#include <algorithm>
#include <cmath>

#include "document/OrvoVuvezaDoc.h"
#include "engraving/toolkit/LayerCount.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingPaneModel.h"
#include "settings/RecipeRanges.h"

namespace settings {

namespace {

bool IsPenSeparator(char c) {
    return c == '\t' || c == ' ' || c == ',' || c == ';';
}

// True when the text holds at least one integer (an optional sign and digits).
bool PenTextHasNumber(const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsPenSeparator(t[i])) continue;
        size_t j = i;
        if (t[j] == '+' || t[j] == '-') ++j;
        if (j < t.size() && t[j] >= '0' && t[j] <= '9') return true;
    }
    return false;
}

bool StartsWithImportMark(const std::wstring& t) {
    return !t.empty() && t[0] == L'\uFF0B';  // "＋"
}

std::wstring Trimmed(const std::wstring& t) {
    size_t a = 0, b = t.size();
    while (a < b && (t[a] == L' ' || t[a] == L'\t')) ++a;
    while (b > a && (t[b - 1] == L' ' || t[b - 1] == L'\t')) --b;
    return t.substr(a, b - a);
}

// The refusal of a typed number beyond its row's range, naming the range.
std::wstring RangeRefusal(const GridRow& row, double v, double lo, double hi) {
    return plat::FormatWin(Str(45670).c_str(), row.label.c_str(), plat::FormatReadableW(v).c_str(),
                           plat::FormatReadableW(lo).c_str(), plat::FormatReadableW(hi).c_str());
}

// The range check of a typed number, the one the stored defaults and the
// system settings get: the whole text (blanks around it aside) must be a
// decimal number of the row's kind ("5,5", "12abc", "0x10", "inf" and "５"
// are not) within the row's range (the layer count's depends on the slice
// mode). Empty when accepted; `value` then holds the number.
std::wstring NumericRefusal(const GridRow& row, int sliceMode, double& value) {
    const std::optional<RowRange> range = FindRowRange(row.id, sliceMode);
    if (!range) return {};
    const RowRange& c = *range;
    const syscfg::SettingRule rule = RowRule(c, 0, L"");
    double v = 0;
    switch (syscfg::CheckText(rule, row.value.text, v)) {
        case syscfg::TextCheck::Ok:
            value = v;
            return {};
        case syscfg::TextCheck::Empty:
        case syscfg::TextCheck::NotANumber:
            return plat::FormatWin(Str(43336).c_str(), row.label.c_str());
        case syscfg::TextCheck::NotWhole:
            return plat::FormatWin(Str(45960).c_str(), row.label.c_str());
        case syscfg::TextCheck::Below:
            // The layer rows' questions refuse 0 and below with words of their own.
            if (c.rule == RangeRule::UpperOnly) {
                value = v;
                return {};
            }
            break;
        case syscfg::TextCheck::Above:
            break;
    }
    uint32_t msg = 0;
    if (c.rule == RangeRule::NotNegative && v < 0) msg = 43333;
    if (c.rule == RangeRule::Positive && v <= 0) msg = 43334;
    if (c.rule == RangeRule::AtLeastOne && v < 1) msg = 43335;
    if (msg) return plat::FormatWin(Str(msg).c_str(), row.label.c_str());
    const double lo = row.id == kLayers ? 1 : RangeLow(c);
    return RangeRefusal(row, v, lo, c.max);
}

// An accepted number as the row goes on to show it: the value that is
// stored, with the decimals the row had, more where the value has more
// (a count as an integer), so the row never shows a text other than the
// number it stands for.
void ShowAcceptedNumber(GridRow& row, double v, int sliceMode) {
    const std::optional<RowRange> range = FindRowRange(row.id, sliceMode);
    if (!range) return;
    if (range->whole) {
        SetPropInt(&row, static_cast<int>(v));  // whole and within the row's range
        return;
    }
    const std::wstring& before = row.accepted.isBool ? std::wstring() : row.accepted.text;
    const size_t point = before.find(L'.');
    int decimals = point == std::wstring::npos ? 0 : static_cast<int>(before.size() - point - 1);
    decimals = std::clamp(decimals, 0, 6);
    // The layer height is held as a 32-bit float.
    if (row.id == kLayerHeight) v = static_cast<float>(v);
    const std::wstring text = FormatStored(v, decimals);
    row.value = GridValue::Text(text);
}

}  // namespace

void EngravingPaneModel::Refuse(GridRow* row, const std::wstring& message, bool selectRow) {
    plat::MessageBox(message, plat::MB_ICONWARNING);
    if (row) row->value = row->accepted;
    if (row && selectRow) grid.View().SelectRow(row->id);
    grid.View().Redraw();
}

// Numeric and pen-list checks of a text confirmed with Enter; false when refused.
bool EngravingPaneModel::CheckTextEdit(GridRow* row) {
    double typed = 0;
    if (const std::wstring refusal = NumericRefusal(*row, sliceMode, typed); !refusal.empty()) {
        Refuse(row, refusal, true);
        return false;
    }
    // 3D forming slices from Z start down to Z end.
    if (row->id == kZStart || row->id == kZEnd) {
        const GridRow* other = grid.Find(row->id == kZStart ? kZEnd : kZStart);
        double v = 0, w = 0;
        if (other && !other->value.isBool && ParseLeadingDouble(row->value.text, v) &&
            ParseLeadingDouble(other->value.text, w)) {
            const double top = row->id == kZStart ? v : w;
            const double bottom = row->id == kZStart ? w : v;
            if (!(top > bottom)) {
                Refuse(row,
                       plat::FormatWin(Str(45673).c_str(), plat::FormatReadableW(top).c_str(),
                                       plat::FormatReadableW(bottom).c_str()),
                       true);
                return false;
            }
        }
    }
    if (row->id == kMainPen || row->id == kCleanPen || row->id == kFinishPen) {
        const std::string t = plat::WideToUtf8(row->value.text);
        if (!PenTextHasNumber(t)) {
            Refuse(row, Str(43167), true);
            return false;
        }
        // A quote, backslash or brace would make the saved recipe unreadable.
        if (!RecipeTextIsStorable(t)) {
            Refuse(row, Str(45651), true);
            return false;
        }
    }
    ShowAcceptedNumber(*row, typed, sliceMode);
    return true;
}

// The estimated layers are what the run will cut: the layer count row's
// count, read as the run reads it, else the Z range's.
void EngravingPaneModel::RefreshEstimatedLayers() {
    GridRow* est = grid.Find(kEstimatedLayers);
    const GridRow* zs = grid.Find(kZStart);
    const GridRow* ze = grid.Find(kZEnd);
    const GridRow* lh = grid.Find(kLayerHeight);
    const GridRow* ly = grid.Find(kLayers);
    if (sliceMode != 1 || currentTab != 0 || !est || !zs || !ze || !lh || !ly) return;
    const double h = GetPropDouble(lh, 0.05);
    const double range = std::fabs(GetPropDouble(zs, 0) - GetPropDouble(ze, 0));
    est->value = GridValue::Text(EstimatedLayersText(GetPropInt(ly, 16), range, h));
    est->accepted = est->value;
    grid.View().Redraw();
}

// After a layer height: the count that covers the Z range, offered for the
// layer count row when that row can take it. A count past the row's range
// is named whole with the count the run keeps, never offered clamped.
void EngravingPaneModel::SuggestLayerCount(double range) {
    const double h = GetPropDouble(grid.Find(kLayerHeight), 0.05);
    const double n = std::max(1.0, LayersCoveringRange(range, h));
    const std::optional<RowRange> rowRange = FindRowRange(kLayers, sliceMode);
    if (rowRange && n > rowRange->max) {
        const std::wstring note = plat::FormatWin(
            Str(46921).c_str(), h, range, LayerCountDigits(n).c_str(),
            LayerCountDigits(rowRange->max).c_str(), GetPropInt(grid.Find(kLayers), 16));
        plat::MessageBox(note, plat::MB_OK | plat::MB_ICONINFORMATION);
        return;
    }
    const std::wstring q = plat::FormatWin(Str(43166).c_str(), h, range, static_cast<int>(n));
    if (plat::MessageBox(q, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK) return;
    if (GridRow* ly = grid.Find(kLayers)) {
        SetPropInt(ly, static_cast<int>(n));
        ly->accepted = ly->value;
        ly->marked = true;
    }
    grid.View().Redraw();
    CommitGrid();
}

void EngravingPaneModel::OnPropertyChanged(int rowId) {
    UndoScope oneStep(*this);
    const bool enter = grid.TakeEnter();
    GridRow* row = grid.Find(rowId);
    if (!row) return;

    if (rowId == kAnalysisMode) {
        const int m = GetPropOptionIndex(row) != 0 ? 1 : 0;
        if (m == sliceMode) return;
        CommitGrid();
        SetSliceMode(m, true);
        return;
    }
    if (rowId == kPolishZMode) {
        if (GridRow* z = grid.Find(kPolishZ)) {
            z->enabled = GetPropOptionIndex(row) == 1;
            grid.View().Redraw();
        }
    } else if (rowId == kFinishMode || rowId == kCleanEnabled) {
        UpdatePlanEnables();
        grid.View().Redraw();
    }

    const bool textEdit = row->IsTextEdit();
    if (textEdit && !enter) {
        // Left without Enter (focus moved away): the edit does not count.
        row->value = row->accepted;
        grid.View().Redraw();
        return;
    }

    GridRow* zs = grid.Find(kZStart);
    GridRow* ze = grid.Find(kZEnd);
    if (textEdit && (rowId == kLayers || rowId == kLayerHeight) && zs && ze) {
        double typed = 0;
        if (const std::wstring refusal = NumericRefusal(*row, sliceMode, typed); !refusal.empty()) {
            Refuse(row, refusal, false);
            return;
        }
        const double range = std::fabs(GetPropDouble(zs, 0) - GetPropDouble(ze, 0));
        std::wstring refusal;
        if (range < 1e-9) {
            refusal = Str(43161);
        } else if (rowId == kLayers) {
            if (GetPropInt(row, 0) <= 0) refusal = Str(43162);
        } else {
            const double h = GetPropDouble(row, 0);
            if (!(h > 1e-9))
                refusal = Str(43163);
            else if (h >= range - 1e-9)
                refusal = plat::FormatWin(Str(43164).c_str(), h, range);
        }
        if (!refusal.empty()) {
            Refuse(row, refusal, false);
            return;
        }
        ShowAcceptedNumber(*row, typed, sliceMode);
        row->accepted = row->value;
        row->marked = true;
        grid.View().Redraw();
        CommitGrid();
        if (rowId == kLayers) {
            const int n = GetPropInt(grid.Find(kLayers), 1);
            const std::wstring q = plat::FormatWin(Str(43165).c_str(), n, range, range / n);
            if (plat::MessageBox(q, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) == plat::IDOK) {
                if (GridRow* lh = grid.Find(kLayerHeight)) {
                    SetPropDouble(lh, range / n, 4);
                    lh->accepted = lh->value;
                    lh->marked = true;
                }
                grid.View().Redraw();
                CommitGrid();
            }
            // The run cuts the new count, whichever height it is given.
            RefreshEstimatedLayers();
        } else {
            SuggestLayerCount(range);
            RefreshEstimatedLayers();
        }
        grid.View().SelectNextRow();
        return;
    }

    if (textEdit && !CheckTextEdit(row)) return;

    row->accepted = row->value;
    if (textEdit) row->marked = true;
    grid.View().Redraw();
    if (enter) grid.View().SelectNextRow();

    if (rowId == kZStart || rowId == kZEnd || rowId == kLayerHeight) RefreshEstimatedLayers();
    CommitGrid();
}

// --- Z range -------------------------------------------------------------------

void EngravingPaneModel::MeasurePartZRange(double& zTop, double& zBottom) {
    zTop = 0;
    zBottom = -5;
    const SceneNode* node = ShownNode();
    if (!node) {
        measured_.Forget();
        return;
    }
    zTop = node->zTop;
    zBottom = node->zBottom;
    if (sliceMode == 1) return;
    measured_.Measure(*node, zTop, zBottom);
}

void EngravingPaneModel::RefreshMeasuredZRange() {
    if (sliceMode != 0 || currentTab != 0 || !hasPart || multiSelection) return;
    if (run.analysisRunning || run.batchActive) return;
    GridRow* zs = grid.Find(kZStart);
    GridRow* ze = grid.Find(kZEnd);
    if (!zs || !ze || services_->LeftMouseDown()) return;
    const SceneNode* node = ShownNode();
    if (!node || !measured_.Moved(*node)) return;
    ShowPartZRange();
    grid.View().Redraw();
}

void EngravingPaneModel::ShowPartZRange() {
    double top = 0, bottom = -5;
    MeasurePartZRange(top, bottom);
    // Found after the measurement: it does not touch the rows, but keep the rule simple.
    GridRow* zs = grid.Find(kZStart);
    GridRow* ze = grid.Find(kZEnd);
    if (!zs || !ze) return;
    SetPropDouble(zs, top, 3);
    SetPropDouble(ze, bottom, 3);
    zs->accepted = zs->value;
    ze->accepted = ze->value;
}

bool EngravingPaneModel::ShowsParts(const COrvoVuvezaDoc* doc,
                                    const std::vector<int32_t>& ids) const {
    if (ids.empty()) return !hasPart;
    if (!hasPart || doc != shownDoc) return false;
    if (ids.size() > 1) return multiSelection && selectedIds == ids;
    const SceneNode* node = ShownNode();
    return !multiSelection && shownNodeId == ids.front() && node &&
           partHasTexture == !node->texture.texturePath.empty();
}

void EngravingPaneModel::OnDocumentChanged(const COrvoVuvezaDoc* doc) {
    if (!doc || multiSelection || run.analysisRunning || run.batchActive) return;
    if ((doc == shownDoc || doc == recipeEditDoc) && GridIsStale()) {
        // An undo, a redo or an import changed the recipe the grid shows, or
        // the part now uses another: show what the document holds now.
        if (ShownNode()) {
            FillCombo(shownDoc);
            SelectComboText(ShownNode()->mfgRecipeId);
            if (comboSel < 0 && !comboItems.empty()) {
                comboSel = 0;
                comboText = comboItems[0];
            }
            view_->ComboChanged();
        }
        RebuildGrid();
        grid.View().Redraw();
        return;
    }
    if (doc != shownDoc || !hasPart || currentTab != 0) return;
    GridRow* zs = grid.Find(kZStart);
    GridRow* ze = grid.Find(kZEnd);
    if (!zs || !ze || !ShownNode()) return;
    // Texture mode measures the part where it now is; 3D forming shows the
    // range stored on the part, which an undo brings back with the scene.
    ShowPartZRange();
    RefreshEstimatedLayers();
    grid.View().Redraw();
}

// --- Recipe combo ----------------------------------------------------------------

void EngravingPaneModel::PutComboBackOnPart() {
    const SceneNode* node = ShownNode();
    const std::wstring name = node ? node->mfgRecipeId : std::wstring();
    const int at = [&] {
        const std::wstring want = plat::AsciiLower(name);
        for (size_t i = 0; i < comboItems.size(); ++i)
            if (plat::AsciiLower(comboItems[i]) == want) return static_cast<int>(i);
        return -1;
    }();
    if (at >= 0) {
        comboSel = at;
        comboText = comboItems[at];
    } else if (!name.empty()) {
        comboSel = -1;
        comboText = name;
    }
    view_->ComboChanged();
}

void EngravingPaneModel::ApplyRecipeToSelection(const std::wstring& name) {
    UndoScope oneStep(*this);
    SceneModel* scene = ShownScene();
    int hidden = 0;
    for (int32_t id : selectedIds)
        if (const SceneNode* n = scene->FindNode(id); n && !n->visible) ++hidden;
    const std::wstring extra =
        hidden ? plat::FormatWin(Str(44175).c_str(), hidden) : std::wstring();
    const std::wstring q = plat::FormatWin(Str(44174).c_str(), name.c_str(),
                                           static_cast<int>(selectedIds.size()), extra.c_str());
    if (plat::MessageBox(q, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) return;
    TakeUndoStep(*shownDoc);
    scene = ShownScene();
    for (int32_t id : selectedIds)
        if (SceneNode* n = scene->FindNode(id)) n->mfgRecipeId = name;
    MarkRecipeChange(*shownDoc);
    services_->RefreshFileView(*shownDoc);
    services_->UpdateSelectionStatus();
}

void EngravingPaneModel::OnRecipeComboSelChange(int index) {
    if (index < 0 || index >= static_cast<int>(comboItems.size())) return;
    const std::wstring t = comboItems[index];
    comboSel = index;
    comboText = t;
    SceneModel* scene = ShownScene();
    if (multiSelection) {
        if (!StartsWithImportMark(t) && scene && scene->recipes.Find(t)) ApplyRecipeToSelection(t);
        const std::vector<int32_t> ids = selectedIds;
        RefreshRecipeSelection(ids, shownDoc);
        return;
    }
    if (!StartsWithImportMark(t)) {
        SceneNode* node = ShownNode();
        if (node && scene->recipes.Find(t)) {
            UndoScope oneStep(*this);
            CommitGrid();
            if (ShownNode()->mfgRecipeId != t) TakeUndoStep(*shownDoc);
            node = ShownNode();
            node->mfgRecipeId = t;
            MarkRecipeChange(*shownDoc);
            RebuildGrid();
        }
        return;
    }
    PutComboBackOnPart();
    if (ShownNode())
        ImportSystemRecipes(true, true);
    else
        plat::MessageBox(Str(43143), plat::MB_ICONWARNING);
}

void EngravingPaneModel::OnRecipeComboEnter(const std::wstring& text) {
    if (!multiSelection) {
        OnRecipeComboKillFocus(text);
        return;
    }
    // A name typed over several parts is taken like the same name picked
    // from the list; a new name is not created for a whole selection.
    const std::wstring n = Trimmed(text);
    const SceneModel* scene = ShownScene();
    if (scene && !n.empty() && !StartsWithImportMark(n) && scene->recipes.Find(n)) {
        const bool allHaveIt = std::all_of(selectedIds.begin(), selectedIds.end(), [&](int32_t id) {
            const SceneNode* node = scene->FindNode(id);
            return !node || node->mfgRecipeId == n;
        });
        if (!allHaveIt) ApplyRecipeToSelection(n);
    }
    const std::vector<int32_t> ids = selectedIds;
    RefreshRecipeSelection(ids, shownDoc);
}

void EngravingPaneModel::OnRecipeComboKillFocus(const std::wstring& text) {
    if (multiSelection) {
        const std::vector<int32_t> ids = selectedIds;
        RefreshRecipeSelection(ids, shownDoc);
        return;
    }
    const std::wstring n = Trimmed(text);
    SceneNode* node = ShownNode();
    if (n.empty() || !node) return;
    SceneModel* scene = ShownScene();
    if (n == node->mfgRecipeId) {
        comboText = n;
        view_->ComboChanged();
        return;
    }
    if (StartsWithImportMark(n)) {
        comboText = node->mfgRecipeId;
        view_->ComboChanged();
        return;
    }
    if (scene->recipes.Find(n)) {
        UndoScope oneStep(*this);
        CommitGrid();
        TakeUndoStep(*shownDoc);
        ShownNode()->mfgRecipeId = n;
        MarkRecipeChange(*shownDoc);
        RebuildGrid();
        SelectComboText(n);
        view_->ComboChanged();
        return;
    }
    if (!RecipeTextIsStorable(n)) {
        plat::MessageBox(Str(45651), plat::MB_ICONWARNING);
        PutComboBackOnPart();
        return;
    }
    const std::wstring q =
        plat::FormatWin(Str(43156).c_str(), n.c_str(), node->mfgRecipeId.c_str());
    if (plat::MessageBox(q, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES) {
        PutComboBackOnPart();
        return;
    }
    UndoScope oneStep(*this);
    CommitGrid();
    TakeUndoStep(*shownDoc);
    node = ShownNode();
    scene = ShownScene();
    RecipeRecord created;
    if (const RecipeRecord* cur = scene->recipes.Find(node->mfgRecipeId)) created = *cur;
    created.name = n;
    scene->recipes.Store(created, false);
    node->mfgRecipeId = n;
    MarkRecipeChange(*shownDoc);
    SetSelectedPart(partHasTexture, partFlag, shownDoc, shownNodeId);
}

}  // namespace settings
