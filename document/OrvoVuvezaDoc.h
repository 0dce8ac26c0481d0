#pragma once
// The document of one scene: it owns the SceneModel and its whole-scene undo
// store, answers the framework's new, open, save and close hooks and the
// editing commands, and reaches its views and the main frame only through
// the document host (DocumentHost.h), so it builds and runs without any
// window code.
//
// Every edit follows one pattern: PushUndo, change the scene,
// SetModifiedFlag(true) (which also advances the scene's revision), update
// all views, RefreshMainFramePanes, then the edit's OP record.
//
// UI thread only.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "document/DocCommand.h"
#include "document/SceneModel.h"
#include "document/UndoStore.h"

class IDocumentHost;

class COrvoVuvezaDoc {
public:
    COrvoVuvezaDoc();
    // Writes File/Close when the document has a path, then drops the box
    // cache entries that only this document's shapes kept alive.
    ~COrvoVuvezaDoc();
    COrvoVuvezaDoc(const COrvoVuvezaDoc&) = delete;
    COrvoVuvezaDoc& operator=(const COrvoVuvezaDoc&) = delete;

    // --- Framework state ---------------------------------------------------
    const std::wstring& GetPathName() const { return pathName_; }
    // Sets the path and the title (its file name); adds the path to the
    // recent-file list unless told not to. The host hears of the change.
    void SetPathName(const std::wstring& path, bool addToRecentFiles = true);
    const std::wstring& GetTitle() const { return title_; }
    void SetTitle(const std::wstring& title);
    bool IsModified() const { return modified_; }
    // true advances the scene's revision on every call and tells the host
    // that the document changed; the frame titles are refreshed only when
    // the flag actually changes.
    void SetModifiedFlag(bool modified = true);
    // The views rebuild their display; the host hears of the change.
    void UpdateAllViews();
    IDocumentHost& Host() const;

    // --- Framework hooks (true = success) ------------------------------------
    // A fresh scene with the "default" recipe and no undo history.
    bool OnNewDocument();
    // A .slc project, or the project of the same name beside a model file.
    bool OnOpenDocument(const std::wstring& path);
    bool OnSaveDocument(const std::wstring& path);
    // Tells the engraving pane, then the framework closes the views; the
    // owner destroys the document afterwards.
    void OnCloseDocument();

    // --- Scene and undo ----------------------------------------------------
    SceneModel* Scene() { return scene_.get(); }
    const SceneModel* Scene() const { return scene_.get(); }
    // The scene, created empty when the document has none yet.
    SceneModel& EnsureScene();
    UndoStore* Undo() { return undo_.get(); }
    const UndoStore* Undo() const { return undo_.get(); }
    // Records the current scene (an empty one without a scene) for undo and
    // forgets the redo history. Every edit calls it before changing the scene.
    void PushUndo();
    void ClearUndoHistory();

    // --- Commands ----------------------------------------------------------
    // Whether the command is enabled; nothing when the id is not one of the
    // document's commands (the router then asks the next target).
    std::optional<bool> OnUpdateCommand(uint32_t id) const;
    // Runs the command; false when the id is not one of the document's.
    bool OnCommand(uint32_t id);

    void OnEditUndo();  // 57643
    void OnEditRedo();  // 57644
    bool CanUndo() const;
    bool CanRedo() const;

    // Edit commands (DocEditCommands.cpp); enable rules below each group.
    void OnClearAll();               // 32806, always enabled
    void OnGroup();                  // 32810
    void OnUngroup();                // 32811
    void OnDeleteSelected();         // 32812, 57632
    void OnEditCopy();               // 57634
    void OnEditCut();                // 57635
    void OnEditPaste();              // 57637
    void OnBooleanUnion();           // 32813
    void OnBooleanDifference();      // 32814
    void OnBooleanIntersection();    // 32815
    void OnTransform();              // 32816
    bool CanGroup() const;           // >= 2 selected parts with a shape
    bool CanUngroup() const;         // a selected group
    bool CanDeleteSelected() const;  // >= 1 selected part with a shape
    bool CanCopyOrCut() const;       // any selected node
    bool CanPaste() const;           // the scene clipboard holds something
    bool CanBoolean() const;         // exactly 2 selected parts with a shape
    bool CanTransform() const;       // >= 1 selected part with a shape

    // Adds a shape as a new top-level part (palette entry paletteIndex mod
    // 9), makes it the only selected node and refreshes views and panes. The
    // caller pushes the undo snapshot first. Defined with the primitive
    // builders.
    void AddShapeNode(const TopoDS_Shape& shape, int paletteIndex, const std::wstring& name);

    // --- Create-shape commands (DocCreateCommands.cpp) -----------------------
    // Each asks for its parameters in the create-shape dialog (through the
    // host), checks them (a broken rule shows its message and ends the
    // command), pushes an undo snapshot, adds the primitive and writes its
    // Model/Create... OP record. Always enabled.
    void OnCreate3DBox();         // 32800
    void OnCreate3DCylinder();    // 32801
    void OnCreate3DSphere();      // 32802
    void OnCreate3DCone();        // 32803, with its DBG phase records
    void OnCreate2DCircle();      // 32804
    void OnCreate2DRect();        // 32805
    void OnCreateSphereZone();    // 32830
    void OnCreateCylSector();     // 32831
    void OnCreateTorus();         // 32832
    void OnCreateTorusSector();   // 32833
    void OnCreateEllipsoidCap();  // 32834
    void OnCreateParaboloid();    // 32835
    // --- End of create-shape commands ----------------------------------------

    // --- Model import (ModelImport.cpp) --------------------------------------
    // Reads one STEP, IGES, STL or OBJ file into new part nodes behind the
    // load dialog (creating the scene when there is none); writes Model/Import.
    // Pushes no undo snapshot and does not mark the document modified. True
    // on success, false on failure or cancel (nothing added).
    bool ImportModel(const std::wstring& path);
    // The Import command's document part: asks for the file (kModelImportFilter),
    // imports it and, on success, marks the document modified and refreshes
    // the frame's panes. True when a file was imported.
    bool OnImportModel();
    // --- End of model import -------------------------------------------------

private:
    // Modified, all views updated, panes refreshed: the end of most edits.
    void FinishEdit();
    // The newest snapshot of `from` becomes the scene (undo and redo).
    void RestoreSnapshot(std::deque<SceneModel>& from);
    void RunBoolean(int operation);

    std::unique_ptr<SceneModel> scene_;
    std::unique_ptr<UndoStore> undo_;
    std::wstring pathName_;
    std::wstring title_;
    bool modified_ = false;
};
