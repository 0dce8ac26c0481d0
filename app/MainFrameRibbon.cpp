// The ribbon built from the command table, the tab-row toolbar, the status
// bar, the accelerators and the update of their states.
#include <wx/artprov.h>
#include <wx/dcmemory.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/ribbon/art.h>
#include <wx/ribbon/bar.h>
#include <wx/ribbon/buttonbar.h>
#include <wx/ribbon/page.h>
#include <wx/ribbon/panel.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "app/CommandTable.h"
#include "app/MainFrame.h"

#include <chrono>

#include "app/CrashCapture.h"
#include "log/ResString.h"
#include "platform/Profile.h"

// Should wx ever give F6 another value, the build stops here instead of leaving the shortcut
// silently dead.
static_assert(WXK_F6 == 345, "the accelerator table spells F6 as 345");

namespace {

// Private id of the application menu's recent-file dropdown (not a command).
constexpr int kRecentDropdownId = 0x7E00;

// A dropdown's items carry their own small ids: wx takes no menu item id
// past 0x7FFF, and many command ids are above it. The chosen item is mapped
// back to its command when the menu closes.
constexpr int kDropdownItemFirstId = 0x7000;

// An image of a strip: a tinted tile with a simple mark, so the buttons of
// a category can be told apart. Index order is what the table fixes.
wxBitmap StripImage(const ImageStrip& strip, int index) {
    const int s = strip.size;
    wxBitmap bmp(s, s, 32);
    bmp.UseAlpha();
    {
        // The inner block ends the life of the memory DC, which releases the bitmap before it is
        // returned.
        wxMemoryDC dc(bmp);
        dc.SetBackground(*wxTRANSPARENT_BRUSH);
        dc.Clear();
        static const wxColour kTints[] = {{52, 101, 164}, {78, 154, 6},   {196, 160, 0},
                                          {206, 92, 0},   {117, 80, 123}, {204, 0, 0},
                                          {32, 74, 135},  {85, 87, 83},   {143, 89, 2}};
        // Adding the strip's resource number shifts the colours from strip to strip. For index 4
        // and resource 200, (4 + 200) % 9 = 6 picks {32, 74, 135}. The index must not be negative,
        // which BuildRibbon checks before calling.
        const wxColour tint = kTints[(index + strip.resource) % 9];
        dc.SetPen(wxPen(tint.ChangeLightness(70)));
        dc.SetBrush(wxBrush(tint));
        dc.DrawRoundedRectangle(1, 1, s - 2, s - 2, s / 6.0);
        // The pen grows with the tile but never falls below one pixel: 16 / 12 gives 1 and 32 / 12
        // gives 2.
        dc.SetPen(wxPen(*wxWHITE, std::max(1, s / 12)));
        // The mark keeps a quarter of the size free on each side. In a 32 pixel tile the lines run
        // from 8 to 24.
        const int m = s / 4;
        // Four marks against nine tints means a strip repeats the same picture only after 36
        // images. Images 0 and 4 share the mark but differ in colour.
        switch (index % 4) {
            case 0:
                dc.DrawLine(m, s / 2, s - m, s / 2);
                break;
            case 1:
                dc.DrawLine(s / 2, m, s / 2, s - m);
                break;
            case 2:
                dc.SetBrush(*wxTRANSPARENT_BRUSH);
                dc.DrawCircle(s / 2, s / 2, s / 4);
                break;
            default:
                dc.DrawLine(m, m, s - m, s - m);
                break;
        }
    }
    return bmp;
}

// Gives a button without an image a transparent one of the same size as its neighbours' images.
wxBitmap BlankImage(int size) {
    wxBitmap bmp(size, size, 32);
    bmp.UseAlpha();
    wxMemoryDC dc(bmp);
    dc.SetBackground(*wxTRANSPARENT_BRUSH);
    dc.Clear();
    return bmp;
}

wxString Label(uint32_t id) {
    return wxString(LoadResString(id));
}

}  // namespace

void CMainFrame::BuildRibbon() {
    ribbon_ = new wxRibbonBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxRIBBON_BAR_FLOW_HORIZONTAL | wxRIBBON_BAR_SHOW_PAGE_LABELS |
                                  wxRIBBON_BAR_SHOW_PANEL_EXT_BUTTONS);
    // These variables hold the place reached in the table, so row order matters. A category opens
    // a page, a panel supplies the bar, buttons go onto the current bar, and sub-items go to the
    // last dropdown. A button row before its panel would find bar null.
    wxRibbonPage* page = nullptr;
    wxRibbonButtonBar* bar = nullptr;
    const ImageStrip* strip = nullptr;
    uint32_t lastDropdown = 0;
    // Created before the loop, because the tab-row rows of the same table add their tools to it.
    tabRow_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                            wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT | wxTB_NOICONS);

    // The lambda captures strip by reference, so each category's buttons use that category's
    // images. Without a strip the size is 16, and a negative image number gives a blank.
    auto imageOf = [&](const RibbonElement& e) {
        const int size = strip ? strip->size : 16;
        if (strip && e.image >= 0) return StripImage(*strip, e.image);
        return BlankImage(size);
    };
    for (const RibbonElement& e : RibbonTable()) {
        switch (e.kind) {
            case RibbonKind::Category:
                page = new wxRibbonPage(ribbon_, wxID_ANY, Label(e.label));
                strip = StripOfCategory(e.label);
                // The bar of the previous page must not receive this page's buttons, so the next
                // panel row has to set a new one.
                bar = nullptr;
                if (e.label == 42000) {  // the application menu: one panel of its own
                    auto* panel = new wxRibbonPanel(page, wxID_ANY, Label(42000));
                    bar = new wxRibbonButtonBar(panel);
                }
                break;
            case RibbonKind::Panel: {
                auto* panel = new wxRibbonPanel(page, wxID_ANY, Label(e.label));
                bar = new wxRibbonButtonBar(panel);
                break;
            }
            case RibbonKind::Button:
                bar->AddButton(e.id, Label(e.label), imageOf(e));
                // Kept so that UpdateRibbonState can find the bar that holds this id.
                ribbonButtons_.emplace(e.id, bar);
                break;
            case RibbonKind::CheckBox:
                bar->AddToggleButton(e.id, Label(e.label), imageOf(e));
                ribbonButtons_.emplace(e.id, bar);
                break;
            case RibbonKind::MenuButton:
                bar->AddDropdownButton(e.id, Label(e.label), imageOf(e));
                ribbonButtons_.emplace(e.id, bar);
                lastDropdown = e.id;
                // The bare index expression creates an empty list, so OnRibbonDropdown finds the
                // id even if no sub-item follows.
                dropdownItems_[e.id];
                break;
            case RibbonKind::HybridButton:
                bar->AddHybridButton(e.id, Label(e.label), imageOf(e));
                ribbonButtons_.emplace(e.id, bar);
                lastDropdown = e.id;
                dropdownItems_[e.id];
                break;
            case RibbonKind::SubItem:
                dropdownItems_[lastDropdown].push_back(e.id);
                break;
            case RibbonKind::Separator:
                // Inside a dropdown the separator is stored as 0, which OnRibbonDropdown turns
                // back into a line. Anywhere else the row has no effect.
                if (lastDropdown && page && bar) dropdownItems_[lastDropdown].push_back(0);
                break;
            case RibbonKind::RecentList:
                // This id is not a command, so it is left out of ribbonButtons_ and the router is
                // not asked about it on updates.
                bar->AddDropdownButton(kRecentDropdownId, Label(e.label), imageOf(e));
                break;
            case RibbonKind::TabRowButton:
                tabRow_->AddTool(e.id, Label(e.label), wxNullBitmap, Label(e.label));
                break;
        }
        // Any other kind of row ends the open dropdown. A separator after a plain button therefore
        // does not land in the list of an earlier menu.
        if (e.kind != RibbonKind::SubItem && e.kind != RibbonKind::Separator &&
            e.kind != RibbonKind::MenuButton && e.kind != RibbonKind::HybridButton)
            lastDropdown = 0;
    }
    // A wxToolBar shows its tools only after Realize, so this comes once all rows have been added.
    tabRow_->Realize();
    // Page indexes start at 0, so the ribbon opens on the second category of the table.
    ribbon_->SetActivePage(static_cast<size_t>(1));
    ribbon_->Realize();
    ribbon_->Bind(wxEVT_RIBBONBUTTONBAR_CLICKED, &CMainFrame::OnRibbonClick, this);
    ribbon_->Bind(wxEVT_RIBBONBUTTONBAR_DROPDOWN_CLICKED, &CMainFrame::OnRibbonDropdown, this);
}

void CMainFrame::OnRibbonClick(wxRibbonButtonBarEvent& event) {
    // A click reported for the recent-file button opens its list too, since there is no command
    // behind the id to execute.
    if (event.GetId() == kRecentDropdownId) {
        OnRibbonDropdown(event);
        return;
    }
    router_.Execute(static_cast<uint32_t>(event.GetId()));
}

void CMainFrame::OnRibbonDropdown(wxRibbonButtonBarEvent& event) {
    wxMenu menu;
    if (event.GetId() == kRecentDropdownId) {
        if (recent_.Count() == 0) {
            // An empty list still shows one greyed line, so the menu does not open with nothing in
            // it.
            menu.Append(wxID_NONE, Label(45473))->Enable(false);
        } else {
            // The first entry reads "&1" and its path, and carries BaseId() + 0 as its id. No
            // handler is bound to this menu, so the choice goes out as an ordinary menu event with
            // that id.
            for (size_t i = 0; i < recent_.Count(); ++i)
                menu.Append(recent_.BaseId() + static_cast<int>(i),
                            wxString::Format("&%zu %s", i + 1, wxString(recent_.At(i))));
        }
        event.PopupMenu(&menu);
        return;
    }
    auto it = dropdownItems_.find(static_cast<uint32_t>(event.GetId()));
    if (it == dropdownItems_.end()) return;
    // A copy, because the item ids below are positions in this list and must keep their meaning
    // while the menu is open.
    const std::vector<uint32_t> commands = it->second;
    for (size_t i = 0; i < commands.size(); ++i) {
        const uint32_t id = commands[i];
        if (id == 0) {
            menu.AppendSeparator();
            continue;
        }
        // Only the id is stored in the list, so the caption is looked up again in the table among
        // the sub-item rows.
        uint32_t label = 0;
        for (const RibbonElement& e : RibbonTable())
            if (e.kind == RibbonKind::SubItem && e.id == id) label = e.label;
        const plat::CommandState state = router_.Query(id);
        // Separators use up an index as well, which keeps ids and positions in step. The entry at
        // index 2 has id 0x7002 and maps back to commands[2].
        const int itemId = kDropdownItemFirstId + static_cast<int>(i);
        // The item must be created as a check item, because Check may not be called on a normal
        // one.
        wxMenuItem* item = state.checked ? menu.AppendCheckItem(itemId, Label(label))
                                         : menu.Append(itemId, Label(label));
        item->Enable(state.enabled);
        if (state.checked) item->Check(*state.checked);
        // A caption supplied with the state replaces the one from the table.
        if (state.label) item->SetItemLabel(wxString(*state.label));
    }
    uint32_t chosen = 0;
    // The handler only notes the choice. Its references to locals stay valid because PopupMenu
    // returns after the menu has closed.
    menu.Bind(wxEVT_MENU, [&](wxCommandEvent& e) {
        const int index = e.GetId() - kDropdownItemFirstId;
        if (index >= 0 && static_cast<size_t>(index) < commands.size())
            chosen = commands[static_cast<size_t>(index)];
    });
    event.PopupMenu(&menu);
    // The command runs after the menu has gone, so it may open a dialog or change the dropdown's
    // own state. A dismissed menu leaves 0 and nothing runs.
    if (chosen != 0) router_.Execute(chosen);
}

void CMainFrame::BuildStatusBar() {
    // wx window ids stop at 32767: the bar keeps its place, not the number 59393.
    wxStatusBar* bar = CreateStatusBar(7, wxSTB_DEFAULT_STYLE);
    // A negative width means a field that takes the remaining space. The fixed fields need 95 +
    // 215 + 400 + 3 * 48 = 854 pixels, and the prompt in field 0 gets the rest.
    const int widths[7] = {-1, 95, 215, 400, 48, 48, 48};
    bar->SetStatusWidths(7, widths);
    const int styles[7] = {wxSB_FLAT,   wxSB_NORMAL, wxSB_NORMAL, wxSB_NORMAL,
                           wxSB_NORMAL, wxSB_NORMAL, wxSB_NORMAL};
    bar->SetStatusStyles(7, styles);
    bar->SetStatusText(wxString(LoadResString(57345)), 0);
}

void CMainFrame::UpdateKeyIndicators() {
    wxStatusBar* bar = GetStatusBar();
    if (!bar) return;
    // A tool's help text leaves the prompt pane empty when the pointer goes.
    if (bar->GetStatusText(0).empty()) bar->SetStatusText(wxString(LoadResString(57345)), 0);
    // Fields 4 to 6 are the three 48 pixel fields set up by BuildStatusBar, so the numbers here
    // must follow any change there.
    const struct {
        int field;
        wxKeyCode key;
        const char* text;
    } kKeys[] = {{4, WXK_CAPITAL, "CAP"}, {5, WXK_NUMLOCK, "NUM"}, {6, WXK_SCROLL, "SCRL"}};
    for (const auto& k : kKeys) {
        bool on = false;
        // Not every key state can be read on every display; such keys show off.
        wxLogNull quiet;
        on = wxGetKeyState(k.key);
        const wxString text = on ? wxString(k.text) : wxString();
        // This runs on every idle event, so the text is written only when it differs. Setting it
        // each time would redraw the bar again and again.
        if (bar->GetStatusText(k.field) != text) bar->SetStatusText(text, k.field);
    }
}

void CMainFrame::BuildAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    for (const Accelerator& a : AcceleratorTable()) {
        // wxACCEL_NORMAL is 0, so the modifier bits can simply be added. An entry with both flags
        // set becomes Ctrl+Shift plus its key.
        int flags = wxACCEL_NORMAL;
        if (a.ctrl) flags |= wxACCEL_CTRL;
        if (a.shift) flags |= wxACCEL_SHIFT;
        entries.emplace_back(flags, a.key, static_cast<int>(a.id));
    }
    // The table takes its own copy of the entries, so the local vector may go at the end of the
    // method.
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(entries.size()), entries.data()));
}

void CMainFrame::UpdateRibbonState() {
    for (const auto& [id, bar] : ribbonButtons_) {
        // Each state is asked from the router, so a button looks the way its command would behave
        // if it were run now.
        const plat::CommandState state = router_.Query(id);
        bar->EnableButton(static_cast<int>(id), state.enabled);
        // No value in checked means the command has no on/off state, and the button's toggle is
        // left alone.
        if (state.checked) bar->ToggleButton(static_cast<int>(id), *state.checked);
        // A new caption re-lays the bar out: only when it really changes.
        if (state.label && ribbonLabels_[id] != *state.label) {
            ribbonLabels_[id] = *state.label;
            bar->SetButtonText(static_cast<int>(id), wxString(*state.label));
        }
    }
    // Tab-row tools are not in ribbonButtons_, so they are found through the table. Only their
    // enabled state is kept up to date.
    for (const RibbonElement& e : RibbonTable())
        if (e.kind == RibbonKind::TabRowButton)
            tabRow_->EnableTool(static_cast<int>(e.id), router_.Query(e.id).enabled);
}

void CMainFrame::OnIdle(wxIdleEvent& event) {
    // Skip lets the idle work of wx itself go on.
    event.Skip();
    UpdateKeyIndicators();
}

void CMainFrame::OnUiTimer(wxTimerEvent&) {
    // A hidden or closing frame needs no button states, so the router is spared the queries.
    if (!closing_ && IsShown()) UpdateRibbonState();
    // A change nobody reported. Not while a modal dialog holds the program:
    // an import may be half-way through the scene then.
    if (!closing_ && IsEnabled() && StampOf(ActiveDocument()) != panesShow_)
        RefreshPanesFrom(ActiveDocument());
    // After midnight (or a rollover) the collector writes another file: a
    // crash must name the one in use.
    const auto now = std::chrono::steady_clock::now();
    // The timer fires more often than this is needed, so the path is renewed at most once in 60
    // seconds. The steady clock keeps that interval right when the system time is changed.
    if (now - lastCrashPathRefresh_ >= std::chrono::seconds(60)) {
        lastCrashPathRefresh_ = now;
        // An empty folder name means there is no crash folder to refresh a path for.
        if (g_crashFolder[0]) RefreshCrashKvlogPath();
    }
}

void CMainFrame::OnApplicationLook(uint32_t id) {
    // Shows the wait cursor until the method returns.
    wxBusyCursor wait;
    // OnUpdateCommand compares against this value, so the check mark moves to the new look at the
    // next update.
    appLook_ = id;
    // The ribbon's colour schemes stand in for the visual styles.
    struct Scheme {
        wxColour primary, secondary, tertiary;
    };
    // These colours stay in force for an id without a case below. Ids 216 to 219 replace them.
    Scheme scheme{wxColour(194, 216, 241), wxColour(255, 223, 114), wxColour(0, 0, 0)};
    switch (id) {
        case 216:
            scheme = {wxColour(80, 80, 88), wxColour(255, 200, 90), wxColour(0, 0, 0)};
            break;
        case 217:
            scheme = {wxColour(208, 212, 221), wxColour(255, 223, 114), wxColour(0, 0, 0)};
            break;
        case 218:
            scheme = {wxColour(170, 212, 220), wxColour(255, 223, 114), wxColour(0, 0, 0)};
            break;
        case 219:
            scheme = {wxColour(218, 229, 243), wxColour(120, 170, 220), wxColour(0, 0, 0)};
            break;
        default:
            break;
    }
    // Without a ribbon or art provider the look is only remembered and stored. The new colours
    // appear when the Refresh calls below cause a repaint.
    if (ribbon_ && ribbon_->GetArtProvider())
        ribbon_->GetArtProvider()->SetColourScheme(scheme.primary, scheme.secondary,
                                                   scheme.tertiary);
    if (ribbon_) ribbon_->Refresh();
    Refresh(true);
    plat::Profile::Instance().WriteInt(L"Workspace", L"ApplicationLook", static_cast<int>(id));
}
