#pragma once
// The properties pane (pane 150): the selected node's identity, geometry,
// box, group summary and appearance, or a part's texture settings, in a
// property grid whose confirmed edits change the node at once.
#include <cstdint>
#include <vector>

#include <wx/combobox.h>
#include <wx/panel.h>
#include <wx/propgrid/propgrid.h>

#include "document/ui/FramePanes.h"
#include "document/ui/ViewFrame.h"

class CMainFrame;

class CPropertiesWnd : public wxPanel, public IPropertiesPane {
public:
    CPropertiesWnd(wxWindow* parent, IViewFrame& frame);

    void ShowNode(SceneNode& node, COrvoVuvezaDoc& doc) override;
    void ShowNodeTexture(SceneNode& node, COrvoVuvezaDoc& doc) override;
    void ClearProperties() override;
    void DocumentChanged(SceneNode& node, COrvoVuvezaDoc& doc) override;

    wxPropertyGrid* Grid() const { return grid_; }
    wxComboBox* Combo() const { return combo_; }
    // The edit of property `id` with the grid's current value (what a
    // confirmed grid edit runs).
    void ApplyEdit(int id, const wxVariant& value);

private:
    void OnChanged(wxPropertyGridEvent& event);
    // GTK's one-line editor keeps no undo: the grid's text editor gets a
    // small one of its own, so Ctrl+Z in a value edits that value.
    void HookEditorUndo();
    void Redisplay(COrvoVuvezaDoc& doc, int32_t id);
    void PostRefresh();
    SceneNode* CurrentNode();

    IViewFrame& frame_;
    CMainFrame* main_ = nullptr;
    wxComboBox* combo_ = nullptr;
    wxPropertyGrid* grid_ = nullptr;
    int32_t currentId_ = -1;
    COrvoVuvezaDoc* doc_ = nullptr;
    bool textureView_ = false;
    bool refreshPending_ = false;
    wxWindow* hookedEditor_ = nullptr;
    std::vector<wxString> editorHistory_;
};

FramePaneParts<IPropertiesPane> MakePropertiesPane(wxWindow* parent, IViewFrame& frame);
