// The keystroke filter: which keys a text field keeps.
#include "app/KeyFilter.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of key, modifier and focus combinations through FilterKey and compares both halves
// of each decision, so a new rule needs only a new row.
TEST(KeyFilter, TextFieldsKeepTheirEditingKeys) {
    constexpr int kDelete = 127;
    struct Case {
        int key;
        bool ctrl, alt;
        FocusKind focus;
        // In these rows toFocus and a nonzero command exclude each other: Ctrl+X gives true and 0
        // in a text field, but false and 57635 with focus elsewhere. False with 0 means the filter
        // claims the key for neither.
        bool toFocus;
        uint32_t command;
    };
    const Case cases[] = {
        {kDelete, false, false, FocusKind::TextField, true, 0},
        {kDelete, false, false, FocusKind::PropertyGrid, true, 0},
        {kDelete, false, false, FocusKind::Other, false, 32812},
        {kDelete, true, false, FocusKind::TextField, false, 0},  // Ctrl+Delete is not ours
        {kDelete, false, true, FocusKind::Other, false, 0},
        {'Z', true, false, FocusKind::TextField, true, 0},
        {'Z', true, false, FocusKind::Other, false, 57643},
        {'Z', true, false, FocusKind::PropertyGrid, false,
         57643},  // only text fields keep Ctrl keys
        {'C', true, false, FocusKind::Other, false, 57634},
        {'V', true, false, FocusKind::Other, false, 57637},
        {'X', true, false, FocusKind::Other, false, 57635},
        {'X', true, false, FocusKind::TextField, true, 0},
        {'A', true, false, FocusKind::TextField, true, 0},
        {'A', true, false, FocusKind::Other, false, 0},
        {'Y', true, false, FocusKind::TextField, false, 57644},  // redo always routes
        {'Y', true, false, FocusKind::Other, false, 57644},
        {'Z', true, true, FocusKind::Other, false, 0},  // Ctrl+Alt: not ours
        {'Z', false, false, FocusKind::Other, false, 0},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch. The key is an int,
    // so a failing 'Z' row is reported as 90.
    for (const Case& c : cases) {
        const KeyDecision d = FilterKey(c.key, c.ctrl, c.alt, c.focus);
        EXPECT_EQ(d.toFocus, c.toFocus) << c.key << " ctrl " << c.ctrl;
        EXPECT_EQ(d.command, c.command) << c.key << " ctrl " << c.ctrl;
    }
}

}  // namespace
