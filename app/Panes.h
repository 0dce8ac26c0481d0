#pragma once
// The frame's panes until their own issues deliver them: each placeholder is
// a plain window with the pane's do-nothing interface. DefaultPaneFactories
// is where a delivered pane replaces its placeholder (one line each).
#include "document/ui/FramePanes.h"
#include "document/ui/ViewFrame.h"

FramePaneFactories DefaultPaneFactories();
// The view of a document window: the 3D view.
ViewFactory DefaultViewFactory();

// A placeholder window for a pane that does not exist yet, with a short
// note of what it will hold.
wxWindow* MakePlaceholderPaneWindow(wxWindow* parent, const wchar_t* note);
