/*
 * Walks the live wxWidgets window tree and turns what it finds into lines of text that a timer
 * keeps in a file. DescribeControls starts from the shown top-level windows and hands each to
 * MapWindow, which picks a mapper by the window's class or recurses into its children. The mappers
 * append to one shared string through MapLine, after OnScreen has turned client coordinates into
 * screen ones. ControlMapWriter compares each new text with the last one it put in place and
 * replaces the file only when they differ. Since the walk reads live widgets, it belongs on the
 * GUI thread, where the timer runs it.
 */
#include "app/ControlMap.h"

#include <wx/anybutton.h>
#include <wx/app.h>
#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/propgrid/propgrid.h>
#include <wx/radiobut.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tglbtn.h>
#include <wx/treectrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/ui/WxPlatform.h"

namespace {

// The ribbon bar keeps its tabs' places to itself; a class of its family
// may name the member.
class ControlMapRibbonTabs : public wxRibbonBar {
public:
    static const wxRibbonPageTabInfoArray& Of(const wxRibbonBar& bar) {
        // Named through the derived class, the protected member still yields a pointer of type
        // wxRibbonBar::*, so it applies to a plain ribbon bar without casting it.
        return bar.*(&ControlMapRibbonTabs::m_pages);
    }
};

// Keeps a value on one line and in one field. Going byte by byte is sound because UTF-8 never uses
// the tab, CR or LF byte inside a longer character. A carriage return is dropped, so CR LF comes
// out as a single "\n" escape.
std::string MapText(const wxString& s) {
    std::string out;
    for (const char c : std::string(s.utf8_str())) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// Writes eight fields, with empty texts still taking their place, so a reader can split by
// position. The kind is not escaped and must hold no tab or line feed.
void MapLine(std::string& out, const char* kind, const wxString& window, const wxString& name,
             const wxString& value, const wxRect& r) {
    out += kind;
    for (const wxString* s : {&window, &name, &value}) out += '\t' + MapText(*s);
    for (const int n : {r.x, r.y, r.width, r.height}) out += '\t' + std::to_string(n);
    out += '\n';
}

// Expects a rectangle in the client coordinates of `w`; only its origin moves, the size stays.
wxRect OnScreen(const wxWindow& w, wxRect r) {
    r.SetPosition(w.ClientToScreen(r.GetPosition()));
    return r;
}

bool IsRibbonButton(RibbonKind k) {
    return k == RibbonKind::Button || k == RibbonKind::CheckBox || k == RibbonKind::MenuButton ||
           k == RibbonKind::HybridButton;
}

// Goes depth first through the whole subtree, since a button bar sits below the page's panels and
// not directly on the page. `w` must not be null; the bars stay owned by their parents.
void CollectButtonBars(wxWindow* w, std::vector<wxRibbonButtonBar*>& bars) {
    if (auto* bar = dynamic_cast<wxRibbonButtonBar*>(w)) bars.push_back(bar);
    for (wxWindow* child : w->GetChildren()) CollectButtonBars(child, bars);
}

// The ribbon's tabs, and the buttons of the page shown, by the caption they
// show (the run button's changes with the analysis).
void MapRibbon(wxRibbonBar& ribbon, const wxString& title, std::string& out) {
    const wxRibbonPageTabInfoArray& tabs = ControlMapRibbonTabs::Of(ribbon);
    for (size_t i = 0; i < tabs.GetCount(); ++i) {
        const wxRibbonPageTabInfo& t = tabs.Item(i);
        if (!t.shown || t.rect.IsEmpty() || !t.page) continue;
        MapLine(out, "tab", title, t.page->GetLabel(), t.active ? "active" : "",
                OnScreen(ribbon, t.rect));
    }
    // Without an active page the tabs alone are mapped.
    wxRibbonPage* page = ribbon.GetPage(ribbon.GetActivePage());
    if (!page) return;
    // May be null when the ribbon sits in another kind of window; the buttons then keep the
    // table's caption and the state "on".
    auto* frame = dynamic_cast<CMainFrame*>(wxGetTopLevelParent(&ribbon));
    std::vector<wxRibbonButtonBar*> bars;
    CollectButtonBars(page, bars);
    for (wxRibbonButtonBar* bar : bars) {
        if (!bar->IsShownOnScreen()) continue;
        std::vector<uint32_t> seen;  // a command may stand twice in the table
        for (const RibbonElement& e : RibbonTable()) {
            // The table is walked in full for each bar, so elements that stand on another bar are
            // passed over here.
            if (!IsRibbonButton(e.kind) || !bar->GetItemById(static_cast<int>(e.id))) continue;
            if (std::find(seen.begin(), seen.end(), e.id) != seen.end()) continue;
            seen.push_back(e.id);
            const wxRect r = bar->GetItemRect(static_cast<int>(e.id));
            if (r.IsEmpty()) continue;
            std::wstring caption = LoadResString(e.label);
            wxString state = "on";
            if (frame) {
                const plat::CommandState s = frame->Query(e.id);
                if (s.label) caption = *s.label;
                state = s.enabled ? "on" : "off";
                // `checked` is optional: a command without a check state adds nothing, while a
                // disabled but checked one reads "off checked".
                if (s.checked && *s.checked) state += " checked";
            }
            // A caption broken over two lines is joined with nothing between, so "Tool\nList" is
            // named "ToolList" and not written with an escape.
            std::erase(caption, L'\n');
            MapLine(out, "button", title, caption, state, OnScreen(*bar, r));
        }
    }
}

// The grid's place, then each row by its value cell (where a click edits
// it), also the rows scrolled out of sight (their place is outside the
// grid's).
void MapGrid(wxPropertyGrid& grid, const wxString& title, std::string& out) {
    const wxSize client = grid.GetClientSize();
    const int split = grid.GetSplitterPosition();
    MapLine(out, "grid", title, grid.GetName(), "", OnScreen(grid, wxRect(client)));
    // Visible here means not hidden and not inside a collapsed parent; scrolling plays no part, so
    // rows out of sight come too.
    for (wxPropertyGridIterator it = grid.GetIterator(wxPG_ITERATE_VISIBLE); !it.AtEnd(); ++it) {
        wxPGProperty* p = *it;
        if (!p || p->IsCategory()) continue;
        const wxRect r = grid.GetPropertyRect(p, p);
        int x = 0, y = 0;
        // The property's rectangle is in the grid's unscrolled coordinates; this takes off the
        // scroll offset before OnScreen is applied.
        grid.CalcScrolledPosition(r.x, r.y, &x, &y);
        // The cell runs from the splitter to the right edge: with a client width of 300 and the
        // splitter at 120 it starts at 120 and is 180 wide.
        const wxRect cell(split, y, client.x - split, r.height);
        if (cell.width <= 0) continue;
        MapLine(out, "row", title, p->GetLabel(), p->GetValueAsString(), OnScreen(grid, cell));
    }
}

// The rows of a tree in sight (the file view's document, its recipes,
// groups and parts), each by its text; value "selected" for the selected.
void MapTree(wxTreeCtrl& tree, const wxString& title, std::string& out) {
    const wxRect client(tree.GetClientSize());
    for (wxTreeItemId it = tree.GetFirstVisibleItem(); it.IsOk(); it = tree.GetNextVisible(it)) {
        wxRect r;
        // The rectangle covers the item's text only, not the full row. A row cut by the edge still
        // intersects the client area and is kept.
        if (!tree.GetBoundingRect(it, r, true) || !client.Intersects(r)) continue;
        MapLine(out, "item", title, tree.GetItemText(it), tree.IsSelected(it) ? "selected" : "",
                OnScreen(tree, r));
    }
}

// A field is named by its group (the box around it) and the label on its
// left, as the operator reads it: "加工結束 工序:".
wxString FieldName(wxWindow& field) {
    // The field must have a parent. Its rectangle and those of its siblings are all relative to
    // that parent, so they compare directly.
    wxWindow* parent = field.GetParent();
    const wxRect place = field.GetRect();
    wxString group, label;
    if (auto* box = dynamic_cast<wxStaticBox*>(parent)) group = box->GetLabelText();
    int nearest = INT_MAX;
    for (wxWindow* s : parent->GetChildren()) {
        if (s == &field || !s->IsShown()) continue;
        if (auto* box = dynamic_cast<wxStaticBox*>(s)) {
            // A box can be the field's parent or a sibling drawn around it; an enclosing sibling
            // replaces the name taken from the parent.
            if (box->GetRect().Contains(place)) group = box->GetLabelText();
            continue;
        }
        auto* text = dynamic_cast<wxStaticText*>(s);
        if (!text) continue;
        const wxRect r = text->GetRect();
        const int middle = r.y + r.height / 2;
        // A label counts when its middle lies within the field's height and it ends left of the
        // field. For a field at x 120, y 40, height 24, a label at y 44 with height 16 has its
        // middle at 52 and fits; ending at 110 it is 10 away and beats one ending at 60.
        if (middle < place.y || middle > place.GetBottom() || r.GetRight() > place.x) continue;
        if (place.x - r.GetRight() < nearest) {
            nearest = place.x - r.GetRight();
            label = text->GetLabelText();
        }
    }
    // With neither group nor label, the window's own name serves, so the name does not depend on a
    // caption being there.
    wxString name = group.empty() ? label : label.empty() ? group : group + " " + label;
    return name.empty() ? field.GetName() : name;
}

// The order of the tests matters: a mapper that returns also keeps the walk out of that window's
// children, so the editor control inside a property grid is not listed again as a field. A hidden
// window drops its whole subtree.
void MapWindow(wxWindow& w, const wxString& title, std::string& out) {
    if (!w.IsShownOnScreen()) return;
    if (auto* ribbon = dynamic_cast<wxRibbonBar*>(&w)) {
        MapRibbon(*ribbon, title, out);
        return;
    }
    if (auto* grid = dynamic_cast<wxPropertyGrid*>(&w)) {
        MapGrid(*grid, title, out);
        return;
    }
    if (auto* tree = dynamic_cast<wxTreeCtrl*>(&w)) {
        MapTree(*tree, title, out);
        return;
    }
    if (auto* bar = dynamic_cast<wxStatusBar*>(&w)) {
        for (int i = 0; i < bar->GetFieldsCount(); ++i) {
            wxRect r;
            if (!bar->GetStatusText(i).empty() && bar->GetFieldRect(i, r))
                MapLine(out, "status", title, bar->GetStatusText(i), "", OnScreen(*bar, r));
        }
        return;
    }
    // The whole window including its border, already in screen coordinates, so OnScreen is not
    // needed for the lines below.
    const wxRect here(w.GetScreenPosition(), w.GetSize());
    const wxString enabled = w.IsEnabled() ? "on" : "off";
    if (dynamic_cast<wxAnyButton*>(&w) || dynamic_cast<wxCheckBox*>(&w) ||
        dynamic_cast<wxRadioButton*>(&w)) {
        bool checked = false;
        if (auto* c = dynamic_cast<wxCheckBox*>(&w)) checked = c->GetValue();
        if (auto* c = dynamic_cast<wxRadioButton*>(&w)) checked = c->GetValue();
        if (auto* c = dynamic_cast<wxToggleButton*>(&w)) checked = c->GetValue();
        // The mnemonic mark is taken out, so "&Open" is named "Open".
        MapLine(out, "button", title, wxControl::RemoveMnemonics(w.GetLabel()),
                enabled + (checked ? " checked" : ""), here);
        return;
    }
    if (auto* t = dynamic_cast<wxTextCtrl*>(&w)) {
        MapLine(out, "field", title, FieldName(w), t->GetValue(), here);
        return;
    }
    if (auto* c = dynamic_cast<wxChoice*>(&w)) {
        MapLine(out, "field", title, FieldName(w), c->GetStringSelection(), here);
        return;
    }
    if (auto* c = dynamic_cast<wxComboBox*>(&w)) {
        MapLine(out, "field", title, FieldName(w), c->GetValue(), here);
        return;
    }
    // The program's own drawn buttons (the run dialog's START, EXIT).
    if (auto* c = dynamic_cast<wxControl*>(&w);
        c && w.GetChildren().empty() && !c->GetLabelText().empty() &&
        !dynamic_cast<wxStaticText*>(&w) && !dynamic_cast<wxStaticBox*>(&w)) {
        // A labelled control that has children does not get here; it falls through, and its
        // children are mapped instead.
        MapLine(out, "button", title, c->GetLabelText(), enabled, here);
        return;
    }
    if (auto* book = dynamic_cast<wxAuiNotebook*>(&w)) {
        for (size_t i = 0; i < book->GetPageCount(); ++i) {
            wxAuiTabCtrl* tabs = nullptr;
            int at = -1;
            // A split notebook has several tab strips, so the strip and the index within it are
            // looked up for each page. `active` belongs to the strip, and more than one tab may
            // carry it.
            if (!book->FindTab(book->GetPage(i), &tabs, &at) || !tabs || at < 0 ||
                !tabs->IsShownOnScreen())
                continue;
            const wxAuiNotebookPage& tab = tabs->GetPage(static_cast<size_t>(at));
            if (tab.rect.IsEmpty()) continue;
            MapLine(out, "tab", title, book->GetPageText(i), tab.active ? "active" : "",
                    OnScreen(*tabs, tab.rect));
        }
    }
    // The notebook case does not return, so its pages are walked here too, and those not shown
    // drop out at the top of MapWindow. Top-level children are left to DescribeControls, which
    // lists them under their own title.
    for (wxWindow* child : w.GetChildren())
        if (!child->IsTopLevel()) MapWindow(*child, title, out);
}

// The mask strips the icon and other bits first, so MB_YESNO with MB_ICONWARNING gives "yesno".
const char* ButtonSet(unsigned flags) {
    switch (flags & plat::MB_TYPEMASK) {
        case plat::MB_OKCANCEL:
            return "okcancel";
        case plat::MB_YESNO:
            return "yesno";
        case plat::MB_YESNOCANCEL:
            return "yesnocancel";
        case plat::MB_ABORTRETRYIGNORE:
            return "abortretryignore";
        case plat::MB_RETRYCANCEL:
            return "retrycancel";
        default:
            return "ok";
    }
}

// Holds the last text that reached the file. It starts empty, so an empty map writes nothing until
// there is something to show.
class ControlMapWriter : public wxTimer {
public:
    explicit ControlMapWriter(std::string path) : path_(std::move(path)) {}
    void Notify() override {
        const std::string now = DescribeControls();
        if (now == written_) return;
        // The part file lies beside the target, so the rename stays within one file system and
        // swaps the file in one step.
        const std::string part = path_ + ".part";
        {
            std::ofstream f(part, std::ios::binary | std::ios::trunc);
            f << now;
            // Leaving `written_` untouched on a failure makes the next tick try again; the block
            // closes the stream before the rename.
            if (!f) return;
        }
        if (std::rename(part.c_str(), path_.c_str()) == 0) written_ = now;
    }

private:
    std::string path_;
    std::string written_;
};

}  // namespace

std::string DescribeControls() {
    std::string out;
    for (wxWindow* w : wxTopLevelWindows) {
        auto* top = dynamic_cast<wxTopLevelWindow*>(w);
        if (!top || !top->IsShown()) continue;
        const wxString title = top->GetTitle();
        // A window's own line carries its title twice, as the window and as the name.
        MapLine(out, "window", title, title, top->IsActive() ? "active" : "", top->GetScreenRect());
        MapWindow(*top, title, out);
    }
    for (const std::wstring& chooser : plat::ChoosersOnScreen())
        MapLine(out, "chooser", chooser, chooser, "", wxRect());
    for (const plat::PromptRequest& box : plat::PromptsOnScreen())
        MapLine(out, "box", box.caption, box.text, ButtonSet(box.flags), wxRect());
    return out;
}

// Each call makes a writer of its own, and two on one path would share the part file, so call it
// once, when the main window exists.
void StartControlMap(const std::string& path) {
    if (!wxTheApp || path.empty()) return;
    auto* writer = new ControlMapWriter(path);
    writer->Start(250);
    // The timer goes with the main window.
    if (wxWindow* top = wxTheApp->GetTopWindow())
        top->Bind(wxEVT_DESTROY, [writer, top](wxWindowDestroyEvent& e) {
            // Destroy events of child windows travel up to this handler as well, so the sender is
            // compared before the writer goes. Skip lets other handlers see the event.
            e.Skip();
            if (e.GetEventObject() == top) delete writer;
        });
}
