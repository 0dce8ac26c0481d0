#pragma once
// The rows of one property grid in display order (groups followed by their
// sub-rows), the grid's "Enter was pressed" note, and the window that shows
// them. The model never draws: it tells its view what changed.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <deque>

#include "settings/GridRow.h"

namespace settings {

// What a grid window does for the model. Defaults do nothing (no window).
class IGridView {
public:
    virtual ~IGridView() = default;
    // The set of rows changed: rebuild the window's rows from the model.
    virtual void GridRebuilt() {}
    // Values, marks or enabled states changed: show them now.
    virtual void Redraw() {}
    // Make the row the selected one.
    virtual void SelectRow(int /*rowId*/) {}
    // The down-arrow after an edit confirmed with Enter: select the next row.
    virtual void SelectNextRow() {}
};

class PropGridModel {
public:
    void SetView(IGridView* view) { view_ = view ? view : &none_; }
    IGridView& View() { return *view_; }

    // Removes every row (the window rebuilds when told).
    void Clear() { rows_.clear(); }
    bool Empty() const { return rows_.empty(); }
    // Appends a row and returns it; rows live until Clear or RemoveRow. The
    // accepted value starts as the built value.
    GridRow& Add(GridRow row);
    // Removes one row (a group's sub-rows stay).
    void RemoveRow(int id);
    // The row with that id, or null.
    GridRow* Find(int id);
    const GridRow* Find(int id) const;
    const std::deque<GridRow>& Rows() const { return rows_; }
    // Inserts after the last row whose parent is `group` (or after the group).
    GridRow& InsertInGroup(int group, GridRow row);

    // Set by the window when Enter confirmed the edit now being delivered;
    // read and cleared by the change handler.
    bool enterPressed = false;
    bool TakeEnter() {
        const bool e = enterPressed;
        enterPressed = false;
        return e;
    }
    // The whole grid is enabled (the engraving pane disables it for a
    // selection of several parts).
    bool enabled = false;

private:
    std::deque<GridRow> rows_;  // deque: references stay valid while rows are appended
    IGridView none_;
    IGridView* view_ = &none_;
};

}  // namespace settings
