/*
 * Holds grid rows in one flat sequence, where a sub-row names its group by parent id and lookups
 * scan from the front.
 */
#include "settings/PropGridModel.h"

#include <algorithm>

namespace settings {

GridRow& PropGridModel::Add(GridRow row) {
    row.accepted = row.value;
    rows_.push_back(std::move(row));
    return rows_.back();
}

void PropGridModel::RemoveRow(int id) {
    rows_.erase(
        std::remove_if(rows_.begin(), rows_.end(), [id](const GridRow& r) { return r.id == id; }),
        rows_.end());
}

GridRow* PropGridModel::Find(int id) {
    for (GridRow& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

const GridRow* PropGridModel::Find(int id) const {
    for (const GridRow& r : rows_)
        if (r.id == id) return &r;
    return nullptr;
}

GridRow& PropGridModel::InsertInGroup(int group, GridRow row) {
    row.accepted = row.value;
    row.parent = group;
    // Starts at the end, so an unknown group appends. With the group at index 0 and sub-rows at 1
    // and 2, the new row goes to 3.
    size_t at = rows_.size();
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].id == group || rows_[i].parent == group) at = i + 1;
    }
    // Inserting mid-deque invalidates references to other rows.
    return *rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), std::move(row));
}

}  // namespace settings
