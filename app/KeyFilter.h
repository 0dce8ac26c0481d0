#pragma once
// The frame's keystroke filter. Delete and Ctrl+C/V/X/Z are not accelerator
// entries: a text field keeps them (and a property grid keeps Delete), so
// they edit text there; anywhere else they become the scene's delete,
// copy, paste, cut and undo. Ctrl+Y always becomes redo.
#include <cstdint>

enum class FocusKind { Other, TextField, PropertyGrid };

struct KeyDecision {
    bool toFocus = false;  // leave the key to the focused window
    uint32_t command = 0;  // route this command instead (0 = not ours)
};

// `key` is a wx key code (letters upper case).
KeyDecision FilterKey(int key, bool ctrl, bool alt, FocusKind focus);
