#pragma once
// How the document reaches what lies outside it: its views, the main frame
// with its panes, the recent-file list and the dialogs that gather numbers.
// The document library has no window code; the application installs a host
// that forwards these calls to the frame and the views. Until one is
// installed (and in tests) a host that does nothing answers: no main frame,
// no views, every dialog cancelled.
//
// One host serves the whole process (there is one main frame). UI thread only.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Number.h"

class COrvoVuvezaDoc;

// One labelled number field of the numeric-input dialog (CCreateShapeDlg).
// The dialog accepts only a finite value within [min, max] (a length or a
// position of the scene unless the asker says otherwise).
struct NumberField {
    std::wstring label;
    double initial = 0.0;  // shown in the edit with "%.6g"
    double min = -plat::kMaxSceneLengthMm;
    double max = plat::kMaxSceneLengthMm;
};

// What the numeric-input dialog is asked to show.
struct NumberDialogRequest {
    std::wstring title;
    std::vector<NumberField> fields;  // in display order
};

// What it gave back. `values` is filled only when OK was pressed, one value
// per field in order (text that is no number reads as NaN; the dialog
// refuses it, but another host may not).
struct NumberDialogResult {
    int modalResult = 2;  // plat::IDOK (1) when confirmed; IDCANCEL (2) otherwise
    std::vector<double> values;

    bool Confirmed() const { return modalResult == 1; }
    // Value k, or 0 when the dialog returned fewer values.
    double Value(size_t k) const { return k < values.size() ? values[k] : 0.0; }
};

class IDocumentHost {
public:
    virtual ~IDocumentHost() = default;

    // --- Views -------------------------------------------------------------
    // Every view of the document rebuilds its display from the scene.
    virtual void UpdateAllViews(COrvoVuvezaDoc& /*doc*/) {}
    // When `doc` is the main frame's active document, its active view
    // recreates the display object of one node; otherwise nothing.
    virtual void RedisplayNode(COrvoVuvezaDoc& /*doc*/, int32_t /*nodeId*/) {}
    // The frames of the document's views refresh their titles (modified mark).
    virtual void UpdateFrameTitles(COrvoVuvezaDoc& /*doc*/) {}
    // The document's content, path or title changed (every edit marks the
    // document modified; saving under another name and the loader change the
    // path). The frame brings its panes and the views' aids up to date once
    // the running command is over, so no command needs to refresh them one
    // by one.
    virtual void DocumentChanged(COrvoVuvezaDoc& /*doc*/) {}
    // The framework's part of closing: the document's frames and views go.
    // The owner of the document destroys it afterwards.
    virtual void CloseDocumentViews(COrvoVuvezaDoc& /*doc*/) {}

    // --- Main frame --------------------------------------------------------
    // True when the application's main window is the main frame; all frame
    // calls below do nothing otherwise.
    virtual bool HasMainFrame() { return false; }
    // File view rebuild, status-bar selection count, properties pane refresh
    // and the selection hand-over to the engraving pane, in that order.
    virtual void RefreshMainFramePanes() {}
    // Only the properties pane refresh (for `doc`, or the active document).
    virtual void RefreshPropertiesPane(COrvoVuvezaDoc* /*doc*/) {}
    // The main frame hands the active document's selection to the engraving pane.
    virtual void OnSelectionChanged() {}

    // --- Engraving pane ----------------------------------------------------
    // Its current analysis mode (0 texture, 1 3D forming; -1 without a frame)
    // and the document for which that mode was chosen (null when none).
    virtual int32_t EngravingPaneMode() { return -1; }
    virtual const COrvoVuvezaDoc* EngravingPaneDocument() { return nullptr; }
    // The pane switches to the analysis mode stored in an opened project.
    virtual void ApplySliceModeFromFile(int32_t /*mode*/) {}
    // The pane forgets a document that closes.
    virtual void OnDocumentClosed(COrvoVuvezaDoc& /*doc*/) {}

    // --- Application -------------------------------------------------------
    virtual void AddToRecentFiles(const std::wstring& /*path*/) {}
    // True when saving `doc` to `path` is the timed autosave's copy (which
    // leaves the document's own path, pictures and modified flag alone).
    virtual bool IsAutosaveCopy(const COrvoVuvezaDoc& /*doc*/, const std::wstring& /*path*/) {
        return false;
    }
    // The name the operator knows the file opened from `path` by, when that
    // is not its own file name: an autosave copy being restored goes by its
    // project's file name (or, never saved, by the title it gets back).
    // Empty for any other file.
    virtual std::wstring RestoredNameOf(const std::wstring& /*path*/) { return {}; }

    // --- Dialogs -----------------------------------------------------------
    // The modal numeric-input dialog (CCreateShapeDlg) owned by the main
    // window. The default answers Cancel.
    virtual NumberDialogResult RunNumberDialog(const NumberDialogRequest& /*request*/) {
        return {};
    }
    // The path remap dialog (CPathRemapDlg) for a file that is found nowhere,
    // opened with `recorded` as both the recorded and the replacement path.
    // True with an existing path in `replacement` when confirmed; the default
    // answers Cancel.
    virtual bool AskPathRemap(const std::wstring& /*recorded*/, std::wstring& /*replacement*/) {
        return false;
    }
};

// The process's host: the installed one, else the do-nothing host.
IDocumentHost& GetDocumentHost();
// Installs a host (null restores the do-nothing host). The caller keeps it
// alive while installed.
void SetDocumentHost(IDocumentHost* host);

// Brings the main frame's panes up to date after a scene change: nothing
// without a main frame.
void RefreshMainFramePanes();
