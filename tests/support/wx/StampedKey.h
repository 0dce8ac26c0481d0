#pragma once
// A key press stamped with a chosen time on the display's clock, for the
// tests where the time a key was pressed decides what it does: the press
// goes through the toolkit's queue and its key handling as one from the
// keyboard would, so the time is the test's to choose, not the machine's
// pace.
#include <cstdint>

class wxWindow;

namespace testsupport {

// Puts a press and a release of `key` (an X key name: "Return", "space",
// "Escape") for `window`'s top-level window into the toolkit's queue,
// both stamped `time` (ms on the display's clock, as the box's own marks).
// The key goes to the window's focused control. False where that cannot be
// done (no GTK, or a key name it does not know).
bool PutStampedKey(wxWindow* window, const char* key, uint32_t time);

}  // namespace testsupport
