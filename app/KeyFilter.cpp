/*
 * Sorts one key press into a decision: leave it to the focused window, send a command instead, or,
 * with both fields at their defaults, take no part in it.
 */
#include "app/KeyFilter.h"

#include "app/CommandTable.h"

namespace {
constexpr int kKeyDelete = 127;  // WXK_DELETE
}

KeyDecision FilterKey(int key, bool ctrl, bool alt, FocusKind focus) {
    KeyDecision d;
    if (alt) return d;
    // Ctrl+Delete falls through to the switch, matches no case and stays unhandled.
    if (key == kKeyDelete && !ctrl) {
        if (focus != FocusKind::Other)
            d.toFocus = true;
        else
            d.command = cmd::Delete;
        return d;
    }
    if (!ctrl) return d;
    uint32_t command = 0;
    switch (key) {
        case 'A':
            if (focus == FocusKind::TextField) d.toFocus = true;
            return d;
        case 'C':
            command = cmd::EditCopy;
            break;
        case 'V':
            command = cmd::EditPaste;
            break;
        case 'X':
            command = cmd::EditCut;
            break;
        case 'Z':
            command = cmd::EditUndo;
            break;
        case 'Y':
            d.command = cmd::EditRedo;
            return d;
        default:
            return d;
    }
    // Only a text field keeps these keys; with a property grid focused, Ctrl+C still becomes the
    // scene's copy.
    if (focus == FocusKind::TextField)
        d.toFocus = true;
    else
        d.command = command;
    return d;
}
