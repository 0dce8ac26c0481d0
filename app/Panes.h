#pragma once
// The frame's panes until their own issues deliver them: each placeholder is
// a plain window with the pane's do-nothing interface. DefaultPaneFactories
// is where a delivered pane replaces its placeholder (one line each).
#include "document/ui/FramePanes.h"

FramePaneFactories DefaultPaneFactories();

// A placeholder window for a pane that does not exist yet, with a short
// note of what it will hold.
wxWindow* MakePlaceholderPaneWindow(wxWindow* parent, const wchar_t* note);
