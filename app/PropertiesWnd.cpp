/*
 * Fills a property grid with one node's values and turns each confirmed row into an edit of that
 * node. ShowNode and ShowNodeTexture rebuild the grid from nothing and record the node id, the
 * document and which of the two views is up. A confirmed row comes back through OnChanged to
 * ApplyEdit, which finds the node again by that id, has the document make the change and then
 * refreshes the views it affects. Row ids tie the two halves together: the number given to AddRow
 * while filling is the one ApplyEdit decides by. Rebuilding the grid after an edit is put off
 * through PostRefresh, because the edit runs inside the grid's own change event.
 */
#include "app/PropertiesWnd.h"

#include <wx/propgrid/advprops.h>
#include <wx/propgrid/props.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "app/MainFrame.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/Placement.h"
#include "document/PropertyEdits.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

wxString R(uint32_t id) {
    return wxString(LoadResString(id));
}
wxString F3(double v) {
    return wxString(plat::CFormat("%.3f", v));
}

// The row's id travels as the property's client data, where OnChanged reads it back. Id 0 stores
// nothing and marks a row that edits nothing. The grid owns the property once it is appended, so
// callers don't delete it.
wxPGProperty* AddRow(wxPropertyGrid* g, wxPGProperty* parent, wxPGProperty* p, const wxString& help,
                     bool editable, int id = 0) {
    parent ? g->AppendIn(parent, p) : g->Append(p);
    p->SetHelpString(help);
    if (!editable) p->Enable(false);
    if (id) p->SetClientData(reinterpret_cast<void*>(static_cast<intptr_t>(id)));
    return p;
}

wxPGProperty* Category(wxPropertyGrid* g, const wxString& label) {
    return g->Append(new wxPropertyCategory(label, wxPG_LABEL));
}

// Unique internal names: the grid refuses two rows of one name.
wxString Unique(const wxString& label) {
    // The counter runs on across refills, so a row gets a new internal name each time the grid is
    // rebuilt ("name#1", later "name#40"). Rows therefore can't be looked up by a fixed name; use
    // the client data id.
    static int serial = 0;
    return label + wxString::Format("#%d", ++serial);
}

}  // namespace

// main_ stays null when the frame is not a CMainFrame, so each use of it is guarded.
CPropertiesWnd::CPropertiesWnd(wxWindow* parent, IViewFrame& frame)
    : wxPanel(parent, wxID_ANY), frame_(frame), main_(dynamic_cast<CMainFrame*>(&frame)) {
    combo_ = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            nullptr, wxCB_READONLY);
    grid_ = new wxPropertyGrid(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxPG_SPLITTER_AUTO_CENTER | wxPG_DEFAULT_STYLE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(combo_, 0, wxEXPAND);
    sizer->Add(grid_, 1, wxEXPAND);
    SetSizer(sizer);
    grid_->Bind(wxEVT_PG_CHANGED, &CPropertiesWnd::OnChanged, this);
    // Hooking waits until the selection event has been handled, so that it sees the editor control
    // the grid ends up with for the new row.
    grid_->Bind(wxEVT_PG_SELECTED, [this](wxPropertyGridEvent& e) {
        e.Skip();
        CallAfter([this] { HookEditorUndo(); });
    });
    ClearProperties();
}

// Gives the current text editor its own undo list. The last entry is the text now shown and the
// first is the text at hooking time. With "5" typed on to "52" the list is {"5", "52"}; Ctrl+Z
// drops "52" and puts "5" back. Rows whose editor is no text control are left alone, and an editor
// already hooked is not bound twice.
void CPropertiesWnd::HookEditorUndo() {
    auto* edit = dynamic_cast<wxTextCtrl*>(grid_->GetEditorControl());
    if (!edit || edit == hookedEditor_) return;
    hookedEditor_ = edit;
    editorHistory_.assign(1, edit->GetValue());
    edit->Bind(wxEVT_TEXT, [this, edit](wxCommandEvent& e) {
        e.Skip();
        // The handlers stay bound to an editor that is no longer the hooked one. This test keeps
        // such an editor from writing into the history of its successor.
        if (edit != hookedEditor_) return;
        if (editorHistory_.empty() || editorHistory_.back() != edit->GetValue())
            editorHistory_.push_back(edit->GetValue());
    });
    edit->Bind(wxEVT_KEY_DOWN, [this, edit](wxKeyEvent& e) {
        if (edit == hookedEditor_ && e.ControlDown() && e.GetKeyCode() == 'Z') {
            // The first entry is never dropped, since it is the value to return to.
            if (editorHistory_.size() > 1) {
                editorHistory_.pop_back();
                // ChangeValue sends no text event, unlike SetValue, so the restored text is not
                // recorded as a new step.
                edit->ChangeValue(editorHistory_.back());
                edit->SetInsertionPointEnd();
            }
            // Returning without Skip ends the key here even when there is nothing left to undo, so
            // Ctrl+Z typed in a value does not go on to be handled as something else.
            return;
        }
        e.Skip();
    });
    edit->Bind(wxEVT_DESTROY, [this, edit](wxWindowDestroyEvent& e) {
        e.Skip();
        // Forgetting the destroyed editor matters because a later one may be created at the same
        // address and would then pass for already hooked.
        if (edit == hookedEditor_) hookedEditor_ = nullptr;
    });
}

// Puts the pane into its state without a node. The id -1 makes CurrentNode answer null, so an edit
// or a pending refresh that arrives afterwards does nothing.
void CPropertiesWnd::ClearProperties() {
    grid_->Clear();
    currentId_ = -1;
    doc_ = nullptr;
    textureView_ = false;
    combo_->Clear();
    combo_->Append(R(43203));
    combo_->SetSelection(0);
}

// Shows the identity, geometry or group summary, and appearance of a node. Only the id and the
// document are kept, not the node itself. Freeze and Thaw enclose the whole rebuild so that the
// grid is not painted half filled; a return added in between would leave it frozen.
void CPropertiesWnd::ShowNode(SceneNode& node, COrvoVuvezaDoc& doc) {
    grid_->Freeze();
    grid_->Clear();
    currentId_ = node.id;
    doc_ = &doc;
    textureView_ = false;
    combo_->Clear();
    combo_->Append(wxString(node.name));
    combo_->SetSelection(0);
    wxPropertyGrid* g = grid_;
    wxPGProperty* ident = Category(g, R(43204));
    AddRow(g, ident, new wxStringProperty(R(43205), Unique("name"), wxString(node.name)), R(43206),
           true, 1);
    AddRow(g, ident, new wxStringProperty(R(43207), Unique("id"), wxString::Format("%d", node.id)),
           R(43208), false);
    AddRow(g, ident,
           new wxStringProperty(R(43211), Unique("type"), node.IsGroup() ? R(43209) : R(43210)),
           R(43212), false);
    AddRow(g, ident, new wxBoolProperty(R(43213), Unique("visible"), node.visible), R(43214), true,
           2);
    // A part without a shape gets no geometry rows, and one whose box is void gets the counts but
    // no box, position or size rows.
    if (node.IsPart() && !node.shape.IsNull()) {
        wxPGProperty* geo = Category(g, R(43215));
        AddRow(g, geo,
               new wxStringProperty(R(43225), Unique("kind"), R(ShapeTypeStringId(node.shape))),
               R(43226), false);
        const TopologyCounts c = CountTopology(node.shape);
        AddRow(g, geo,
               new wxStringProperty(R(43227), Unique("faces"), wxString::Format("%d", c.faces)),
               R(43228), false);
        AddRow(g, geo,
               new wxStringProperty(R(43229), Unique("edges"), wxString::Format("%d", c.edges)),
               R(43230), false);
        AddRow(g, geo,
               new wxStringProperty(R(43231), Unique("verts"), wxString::Format("%d", c.vertices)),
               R(43232), false);
        const Bnd_Box box = NodeWorldBox(node);
        if (!box.IsVoid()) {
            double lo[3], hi[3];
            box.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
            wxPGProperty* b = Category(g, R(43233));
            const char* names[6] = {"X min", "X max", "Y min", "Y max", "Z min", "Z max"};
            // Even i takes the lower bound and odd i the upper one, with i / 2 as the axis: i = 3
            // is "Y max" and reads hi[1]. The help texts have consecutive ids in the same order.
            for (int i = 0; i < 6; ++i)
                AddRow(g, b,
                       new wxStringProperty(names[i], Unique(names[i]),
                                            F3(i % 2 ? hi[i / 2] : lo[i / 2])),
                       R(43234 + i), false);
            // Position means the centre of the world box, and ApplyPositionEdit reads the value
            // back in that sense. Rows 8 to 10 are X, Y and Z. Label and help ids alternate, so Y
            // uses 43242 and 43243.
            for (int a = 0; a < 3; ++a)
                AddRow(
                    g, b,
                    new wxStringProperty(R(43240 + 2 * a), Unique("pos"), F3((lo[a] + hi[a]) / 2)),
                    R(43241 + 2 * a), true, 8 + a);
            // Rows 5 to 7 are the box sizes in X, Y and Z, taken from the same world box as the
            // positions.
            for (int a = 0; a < 3; ++a)
                AddRow(g, b,
                       new wxStringProperty(R(43246 + 2 * a), Unique("size"), F3(hi[a] - lo[a])),
                       R(43247 + 2 * a), true, 5 + a);
        }
    }
    if (node.IsGroup() && doc.Scene()) {
        const GroupSummary s = SummariseGroup(*doc.Scene(), node);
        wxPGProperty* grp = Category(g, R(43209));
        AddRow(
            g, grp,
            new wxStringProperty(R(43252), Unique("children"), wxString::Format("%d", s.children)),
            R(43253), false);
        AddRow(g, grp,
               new wxStringProperty(R(43254), Unique("visible"),
                                    wxString::Format("%d", s.visibleParts)),
               R(43255), false);
        // The union is void when no visible part below the group has a box. The size rows here
        // carry no id and are disabled, so a group's size can be read but not edited.
        if (!s.unionBox.IsVoid()) {
            double lo[3], hi[3];
            s.unionBox.Get(lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]);
            wxPGProperty* u = Category(g, R(43256));
            const char* names[6] = {"X min", "X max", "Y min", "Y max", "Z min", "Z max"};
            for (int i = 0; i < 6; ++i)
                AddRow(g, u,
                       new wxStringProperty(names[i], Unique(names[i]),
                                            F3(i % 2 ? hi[i / 2] : lo[i / 2])),
                       R(43257 + i), false);
            for (int a = 0; a < 3; ++a)
                AddRow(g, u,
                       new wxStringProperty(R(43246 + 2 * a), Unique("usize"), F3(hi[a] - lo[a])),
                       R(43263 + a), false);
        }
    }
    wxPGProperty* look = Category(g, R(43266));
    // Colour parts from 0 to 1 become bytes by cutting off the fraction, so 0.5 shows as 127.
    // EditOfRow divides by 255 on the way back.
    const wxColour colour(static_cast<unsigned char>(node.colour.r * 255),
                          static_cast<unsigned char>(node.colour.g * 255),
                          static_cast<unsigned char>(node.colour.b * 255));
    AddRow(g, look, new wxColourProperty(R(43267), Unique("colour"), colour), R(43268), true, 3);
    AddRow(g, look, new wxBoolProperty(R(43270), Unique("selected"), node.selected), R(43271), true,
           4);
    g->ExpandAll();
    grid_->Thaw();
    grid_->Refresh();
}

// The texture view survives a change only for the very node it shows. The document is compared as
// well, because an id is looked up within one document's scene. Anything else falls back to the
// general view.
void CPropertiesWnd::DocumentChanged(SceneNode& node, COrvoVuvezaDoc& doc) {
    if (textureView_ && node.id == currentId_ && &doc == doc_)
        ShowNodeTexture(node, doc);
    else
        ShowNode(node, doc);
}

// Shows the texture settings of a node, with editable rows 20 to 22. Setting textureView_ makes
// ApplyEdit accept those ids and no others.
void CPropertiesWnd::ShowNodeTexture(SceneNode& node, COrvoVuvezaDoc& doc) {
    grid_->Freeze();
    grid_->Clear();
    currentId_ = node.id;
    doc_ = &doc;
    textureView_ = true;
    combo_->Clear();
    combo_->Append(wxString(plat::FormatWin(LoadResString(43200), node.name.c_str())));
    combo_->SetSelection(0);
    wxPropertyGrid* g = grid_;
    const TextureMappingParams& t = node.texture;
    wxPGProperty* cat = Category(g, R(43272));
    AddRow(g, cat, new wxBoolProperty(R(43273), Unique("enabled"), t.enabled), R(43274), true, 20);
    auto* file = new wxFileProperty(R(43275), Unique("file"), wxString(t.texturePath));
    file->SetAttribute(wxPG_FILE_WILDCARD, wxString(plat::PicturePatterns()));
    AddRow(g, cat, file, R(43277), true, 21);
    // Four significant digits are shown, so 299.72 reads as 299.7.
    AddRow(g, cat,
           new wxStringProperty("DPI", Unique("dpi"), wxString(plat::CFormat("%.4g", t.dpi))),
           R(43278), true, 22);
    if (t.imageWidthPx >= 1 && t.imageHeightPx >= 1) {
        // DPI divided by 25.4 gives pixels per millimetre: at 300 DPI that is about 11.81, and 600
        // px come out as 50.8 mm. A DPI of 0 or less shows 0.0 mm instead of dividing by zero.
        const double perMm = t.dpi > 0 ? t.dpi / 25.4 : 0.0;
        const std::string size = plat::CFormat(
            "%d \u00D7 %d px  \u2248  %.1f \u00D7 %.1f mm", t.imageWidthPx, t.imageHeightPx,
            perMm > 0 ? t.imageWidthPx / perMm : 0.0, perMm > 0 ? t.imageHeightPx / perMm : 0.0);
        AddRow(g, cat, new wxStringProperty(R(43279), Unique("real"), wxString::FromUTF8(size)),
               R(43280), false);
    }
    if (plat::AsciiLower(node.sourceExt) == L"obj") {
        wxPGProperty* obj = Category(g, R(43281));
        // With the error code, exists() reports a path it can't examine as not found instead of
        // throwing.
        std::error_code ec;
        const bool mtl = !t.objTexturePath.empty() &&
                         std::filesystem::exists(plat::ToPath(t.objTexturePath), ec);
        AddRow(
            g, obj,
            new wxStringProperty(R(43283), Unique("mtl"),
                                 t.objTexturePath.empty() ? R(43282) : wxString(t.objTexturePath)),
            R(43284), false);
        AddRow(g, obj, new wxStringProperty(R(43285), Unique("mtlok"), mtl ? R(43286) : R(43287)),
               R(43288), false);
        AddRow(g, obj,
               new wxStringProperty(R(43290), Unique("kd"),
                                    t.texturePath.empty() ? R(43289) : wxString(t.texturePath)),
               R(43291), false);
        // There are three states: no picture, a picture that is switched off, and a picture in
        // use, which is shown with its pixel size.
        wxString state =
            t.texturePath.empty() ? R(43292)
            : t.enabled
                ? wxString(plat::FormatWin(LoadResString(43294), t.imageWidthPx, t.imageHeightPx))
                : R(43293);
        AddRow(g, obj, new wxStringProperty(R(43295), Unique("state"), state), R(43296), false);
    }
    g->ExpandAll();
    grid_->Thaw();
    grid_->Refresh();
}

// Finds the shown node afresh by its id on each call, since the node may have gone since the grid
// was filled. Callers take null to mean there is nothing to do.
SceneNode* CPropertiesWnd::CurrentNode() {
    if (currentId_ < 0 || !doc_ || !doc_->Scene()) return nullptr;
    // The document may have closed since: only an open one counts.
    if (main_) {
        bool open = false;
        for (const auto& d : main_->Docs().Documents()) open = open || d.get() == doc_;
        if (!open) return nullptr;
    }
    return doc_->Scene()->FindNode(currentId_);
}

void CPropertiesWnd::Redisplay(COrvoVuvezaDoc& doc, int32_t id) {
    GetDocumentHost().RedisplayNode(doc, id);
}

// Rebuilds the shown view once the current event is over, because clearing the grid inside its own
// change event would remove the property being handled. Several requests before that moment lead
// to one rebuild. Node and view are read when it runs, not when it was asked for.
void CPropertiesWnd::PostRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    CallAfter([this] {
        refreshPending_ = false;
        SceneNode* node = CurrentNode();
        if (!node) return;
        if (textureView_)
            ShowNodeTexture(*node, *doc_);
        else
            ShowNode(*node, *doc_);
    });
}

// Client data 0 means the row has no edit attached.
void CPropertiesWnd::OnChanged(wxPropertyGridEvent& event) {
    wxPGProperty* p = event.GetProperty();
    if (!p) return;
    const int id = static_cast<int>(reinterpret_cast<intptr_t>(p->GetClientData()));
    if (id) ApplyEdit(id, p->GetValue());
}

namespace {

// The document edit of a confirmed row of the pane; false for a row that
// edits nothing (or not in this view).
bool EditOfRow(int id, const wxVariant& value, bool textureView, PropertyEdit& edit) {
    // Each view accepts its own ids only. Id 4, the selection row, is left out because ApplyEdit
    // deals with it before coming here.
    const bool known = textureView ? (id >= 20 && id <= 22) : (id >= 1 && id <= 10 && id != 4);
    if (!known) return false;
    // The row id is used directly as the enum value, so the ids passed to AddRow and the values of
    // NodeProperty must be changed together.
    edit.property = static_cast<NodeProperty>(id);
    switch (edit.property) {
        case NodeProperty::Name:
        case NodeProperty::TexturePicture:
            edit.text = value.GetString().ToStdWstring();
            break;
        case NodeProperty::Visible:
        case NodeProperty::TextureEnabled:
            edit.flag = value.GetBool();
            break;
        case NodeProperty::Colour: {
            wxColour c;
            c << value;
            // Bytes go back to the range 0 to 1: 255 becomes 1.0 and 51 becomes 0.2.
            edit.colour = {c.Red() / 255.0f, c.Green() / 255.0f, c.Blue() / 255.0f};
            break;
        }
        // Sizes, positions and DPI arrive here; their rows are string properties, so the value is
        // text.
        default:
            // The leading number of the text; text without one reads as 0.
            edit.number = plat::ParseDouble(value.GetString().ToStdWstring());
            break;
    }
    return true;
}

// The message of an edit that did not happen, if it has one.
void TellRefusal(NodeProperty property, NodeEditResult result, const std::wstring& failure) {
    // A refusal has two texts: one for a DPI value and one for the scene limits, used for any
    // other property. Results without a case of their own, Done among them, show no message.
    switch (result) {
        case NodeEditResult::Refused:
            if (property == NodeProperty::TextureDpi)
                plat::MessageBox(LoadResString(43391), plat::MB_OK | plat::MB_ICONWARNING);
            else
                plat::MessageBox(SceneLimitRefusal(), plat::MB_OK | plat::MB_ICONWARNING);
            break;
        case NodeEditResult::KernelFailure:
            plat::MessageBox(
                plat::FormatWin(LoadResString(43297), plat::WideToUtf8(failure).c_str()),
                plat::MB_OK | plat::MB_ICONWARNING);
            break;
        case NodeEditResult::OtherFailure:
            plat::MessageBox(LoadResString(43298), plat::MB_OK | plat::MB_ICONWARNING);
            break;
        default:
            break;
    }
}

}  // namespace

// Carries out one confirmed row. The selection row goes its own way, all others pass through
// EditOfRow and ModelEditProperty, and what is refreshed afterwards depends on the view and the
// property.
void CPropertiesWnd::ApplyEdit(int id, const wxVariant& value) {
    SceneNode* node = CurrentNode();
    if (!node) return;
    COrvoVuvezaDoc& doc = *doc_;
    // The steps after the edit address the node by this id rather than through the pointer.
    const int32_t nodeId = node->id;
    if (!textureView_ && id == 4) {
        // Selection is no change of the scene: no undo step.
        if (value.GetBool() == node->selected) return;
        if (main_) main_->SelectNode(doc, nodeId, !value.GetBool());
        frame_.RefreshFileView(&doc);
        frame_.UpdateSelectionStatus(&doc);
        // Later, for the document active then: this one may close meanwhile.
        CallAfter([this] { frame_.RefreshPropertiesPane(nullptr); });
        doc.SetModifiedFlag(true);
        return;
    }
    PropertyEdit edit;
    if (!EditOfRow(id, value, textureView_, edit)) return;
    std::wstring failure;
    // One undo step and one output line when the node changes.
    const NodeEditResult result = ModelEditProperty(doc, nodeId, edit, &failure);
    TellRefusal(edit.property, result, failure);
    const bool done = result == NodeEditResult::Done;
    if (textureView_) {
        if (done && main_) main_->RefreshNodeTexture(doc, nodeId);
        // A DPI change (22) does not touch the file view or the selection status.
        if (done && id != 22) {
            frame_.RefreshFileView(&doc);
            frame_.UpdateSelectionStatus(&doc);
        }
        doc.SetModifiedFlag(true);
        // A new picture can alter other rows too, such as the pixel size and the enabled flag, and
        // a refused value has to be replaced by the one still in force. Both need the grid
        // refilled.
        if (id == 21 || result == NodeEditResult::Refused) PostRefresh();
        return;
    }
    switch (edit.property) {
        case NodeProperty::Name:
            if (!done) return;
            // The combo box shows the node's name as its only entry, so it has to follow a rename.
            // The grid row already holds the confirmed text and is not rebuilt.
            combo_->SetString(0, wxString(edit.text));
            combo_->SetSelection(0);
            frame_.RefreshFileView(&doc);
            frame_.UpdateSelectionStatus(&doc);
            return;
        case NodeProperty::Visible:
        case NodeProperty::Colour:
            // The row already shows the new value, so redrawing the node is enough.
            if (done) Redisplay(doc, nodeId);
            return;
        default:
            // Sizes and positions: the box rows show the node as it now is,
            // so a refused value does not stay in its row.
            if (done) Redisplay(doc, nodeId);
            PostRefresh();
            return;
    }
}

// The pane is returned twice, as the window and as the interface, and both are the same object. As
// a child window it is destroyed by its parent.
FramePaneParts<IPropertiesPane> MakePropertiesPane(wxWindow* parent, IViewFrame& frame) {
    auto* pane = new CPropertiesWnd(parent, frame);
    return {pane, pane, nullptr};
}
