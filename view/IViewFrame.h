#pragma once
// How the 3D view reaches the main frame: its status bar, its panes and the
// commands it handles. The view library sits below the frame, so the frame
// implements this interface and hands it to each view; until it does (and
// in tests) the do-nothing defaults answer: no main frame, nothing shown.
//
// UI thread only.
#include <cstdint>
#include <string>

class COrvoVuvezaDoc;

class IViewFrame {
public:
    virtual ~IViewFrame() = default;

    // True when the application's main window is the main frame; the view
    // calls nothing else below otherwise.
    virtual bool HasMainFrame() { return false; }
    // The frame hands the active document's selection to the engraving pane.
    virtual void OnSelectionChanged() {}
    // The properties pane shows the first selected group or node of `doc`.
    virtual void RefreshPropertiesPane(COrvoVuvezaDoc* doc) {}
    // The file view rebuilds its tree from the active document.
    virtual void RefreshFileView() {}
    // Status-bar pane 1: the selection count of `doc` (null: the active document).
    virtual void UpdateSelectionStatus(COrvoVuvezaDoc* doc) {}
    // Status-bar pane 2: the cursor coordinates (an empty text clears it).
    virtual void SetCoordinateStatus(const std::wstring& text) {}
    // Sends a command to the main window (Delete 32812, redo 57644); false
    // when nothing handled it.
    virtual bool SendCommand(uint32_t id) { return false; }
};

// The frame used by views that were given none.
IViewFrame& NullViewFrame();
