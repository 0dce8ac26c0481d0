/*
 * Shows the collector's channels in a list and drives the model from two timers. The slow timer
 * lets the model tick and rebuilds the list when the model reports a change; the fast one first
 * empties the message port, then moves the bars. The list rows follow the order of model_.rows, so
 * a row index means the same in both. Whether tray_ is set decides how the window is put away and
 * what the close box does. Exit stops the timers, asks unless quiet_ is set, saves, detaches and
 * destroys the frame, and exiting_ keeps late events from acting on it afterwards.
 */
#include "tracer/ui/HarborFrame.h"

#include <wx/display.h>
#include <wx/menu.h>

#include "platform/Prompt.h"
#include "platform/ui/WindowManager.h"
#include "tracer/ui/SetupDialog.h"

namespace tracer {

namespace {
constexpr int kBarWidth = 100;  // px, the fill bar's own width
}  // namespace

// The bar of the third column: free part of the ring in green over grey,
// with the percentage centred on it.
class HarborFrame::FillBarRenderer : public wxDataViewCustomRenderer {
public:
    // The variant type "long" has to match the values put into this column, which is why
    // RebuildList and OnBarsTimer cast shownPercent to long.
    FillBarRenderer() : wxDataViewCustomRenderer("long", wxDATAVIEW_CELL_INERT) {}
    bool SetValue(const wxVariant& v) override {
        percent_ = static_cast<int>(v.GetLong());
        return true;
    }
    bool GetValue(wxVariant& v) const override {
        v = static_cast<long>(percent_);
        return true;
    }
    wxSize GetSize() const override { return wxSize(kBarWidth, 18); }
    bool Render(wxRect cell, wxDC* dc, int) override {
        dc->SetPen(*wxTRANSPARENT_PEN);
        dc->SetBrush(wxBrush(wxColour(235, 235, 235)));
        dc->DrawRectangle(cell);
        wxRect filled = cell;
        // Integer arithmetic rounds down: a cell 120 px wide at 37 percent gets 120 * 37 / 100 =
        // 44 px of green.
        filled.width = cell.width * percent_ / 100;
        dc->SetBrush(wxBrush(wxColour(70, 170, 70)));
        if (filled.width > 0) dc->DrawRectangle(filled);
        dc->SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        dc->SetTextForeground(*wxBLACK);
        dc->DrawLabel(wxString::Format("%d%%", percent_), cell, wxALIGN_CENTER);
        return true;
    }

private:
    int percent_ = 0;
};

// Forwards clicks and menu commands to the frame through a plain pointer, so it must not outlive
// the frame's use of it; Exit and the destructor take the icon away.
class HarborFrame::Tray : public wxTaskBarIcon {
public:
    explicit Tray(HarborFrame* frame) : frame_(frame) {
        Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { frame_->Restore(); });
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { frame_->Exit(); }, ID_CLOSE);
        Bind(
            wxEVT_MENU, [this](wxCommandEvent&) { frame_->ShowAbout(); }, ID_ABOUT);
    }
    wxMenu* CreatePopupMenu() override {
        // wxTaskBarIcon deletes the returned menu after showing it, so a new one is made for each
        // popup.
        auto* menu = new wxMenu;
        menu->Append(ID_CLOSE, wxString::FromUTF8("關閉"));
        return menu;
    }

private:
    HarborFrame* frame_;
};

// Keeps a reference to the model, which must outlive the frame. The port may be null; PollMessages
// then does nothing.
HarborFrame::HarborFrame(HarborModel& model, plat::MessagePort* port, bool quiet)
    : wxFrame(nullptr, wxID_ANY, "KVLogHarbor", wxDefaultPosition, wxSize(520, 260)),
      model_(model),
      port_(port),
      quiet_(quiet),
      rowsTimer_(this, ID_TIMER_ROWS),
      barsTimer_(this, ID_TIMER_BARS) {
    SetIcon(MakeIcon());
    SetMinSize(wxSize(300, 200));
    auto* panel = new wxPanel(this);
    auto* top = new wxBoxSizer(wxVERTICAL);
    list_ =
        new wxDataViewListCtrl(panel, ID_LIST, wxDefaultPosition, wxDefaultSize,
                               wxDV_SINGLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES | wxDV_ROW_LINES);
    list_->AppendTextColumn(wxString::FromUTF8("項次"), wxDATAVIEW_CELL_INERT, 40, wxALIGN_CENTER);
    list_->AppendTextColumn(wxString::FromUTF8("名稱"), wxDATAVIEW_CELL_INERT, 260);
    // The 2 is the model column the renderer reads, the same index OnBarsTimer writes to.
    list_->AppendColumn(
        new wxDataViewColumn(wxString::FromUTF8("緩存容量"), new FillBarRenderer, 2, 120));
    top->Add(list_, 1, wxEXPAND | wxALL, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(panel, ID_SETUP, "Setup"), 0, wxRIGHT, 8);
    buttons->Add(new wxButton(panel, ID_LEAVE, wxString::FromUTF8("離開")), 0);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
    panel->SetSizer(top);

    if (wxTaskBarIcon::IsAvailable()) {
        tray_ = std::make_unique<Tray>(this);
        tray_->SetIcon(MakeIcon(), "KVLogHarbor");
    }

    Bind(wxEVT_TIMER, &HarborFrame::OnRowsTimer, this, ID_TIMER_ROWS);
    Bind(wxEVT_TIMER, &HarborFrame::OnBarsTimer, this, ID_TIMER_BARS);
    Bind(wxEVT_CLOSE_WINDOW, &HarborFrame::OnClose, this);
    Bind(wxEVT_ICONIZE, &HarborFrame::OnIconize, this);
    Bind(wxEVT_MOVE, [this](wxMoveEvent& e) { OnMoveOrSize(e); });
    // The list still has its old size while this event is handled, so the columns are scaled
    // afterwards, once the skipped event has let the frame lay out its panel.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        OnMoveOrSize(e);
        CallAfter([this] { ScaleColumns(); });
    });
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { PutAway(); }, ID_LEAVE);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OpenSetup(); }, ID_SETUP);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Exit(); }, ID_CLOSE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ShowAbout(); }, ID_ABOUT);
    Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, &HarborFrame::OnListMenu, this, ID_LIST);
    list_->GetMainWindow()->Bind(wxEVT_MOTION, &HarborFrame::OnListMotion, this);
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE)
            PutAway();
        else
            e.Skip();
    });

    // A saved place is used only if a point 20 px inside its top left corner is on a display. With
    // x = 1920 saved on a second screen that is now unplugged, the point at 1940 is on none and
    // the window is centred.
    const WindowPlacement p = LoadWindowPlacement();
    if (p.width > 0 && p.height > 0 &&
        wxDisplay::GetFromPoint(wxPoint(p.posX + 20, p.posY + 20)) != wxNOT_FOUND)
        SetSize(p.posX, p.posY, p.width, p.height);
    else
        Centre();
    // Gives Placement a valid rectangle even if the window is never shown, as RememberPlacement
    // ignores a hidden one.
    normalRect_ = GetRect();

    // The first interval only: TickRows replaces it when the model names another. The bars timer
    // also sets how soon port messages are noticed.
    rowsTimer_.Start(2000);
    barsTimer_.Start(16);
    if (quiet_)
        StartPutAway();
    else
        Show();
}

void HarborFrame::StartPutAway() {
    // The main program starts the collector quietly while its own window
    // comes up: the collector must neither cover that window nor take its
    // keyboard. In the tray it is never mapped; where a window manager can
    // minimise, it maps minimised without the focus; on a bare display,
    // where neither works, it stays unmapped until the tray asks for it.
    if (tray_ || !plat::WindowManagerRunning()) return;
    Iconize(true);
    ShowWithoutActivating();
}

HarborFrame::~HarborFrame() {
    rowsTimer_.Stop();
    barsTimer_.Stop();
    if (tray_) tray_->RemoveIcon();
}

wxIcon HarborFrame::MakeIcon() const {
    wxBitmap bmp(32, 32);
    {
        // The inner block ends the memory DC, which releases the bitmap before the icon is copied
        // from it.
        wxMemoryDC dc(bmp);
        dc.SetBackground(wxBrush(wxColour(40, 90, 160)));
        dc.Clear();
        dc.SetBrush(wxBrush(wxColour(70, 170, 70)));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(6, 18, 20, 8);
        dc.SetTextForeground(*wxWHITE);
        dc.DrawText("K", 10, 0);
    }
    wxIcon icon;
    icon.CopyFromBitmap(bmp);
    return icon;
}

int HarborFrame::ColumnTextWidth(const wxString& text) const {
    return list_->GetTextExtent(text).x + 2 * list_->GetCharWidth();  // the cell's margins
}

// The number and bar columns as wide as their texts; the file column takes
// the rest, but never less than its longest path (the list scrolls then).
HarborFrame::ColumnWidths HarborFrame::NeededColumns() const {
    ColumnWidths c;
    // The item count is the highest row number, so measuring it alone covers the shorter ones.
    c.number = std::max(ColumnTextWidth(list_->GetColumn(0)->GetTitle()),
                        ColumnTextWidth(wxString::Format("%d", list_->GetItemCount())));
    c.bar = std::max(ColumnTextWidth(list_->GetColumn(2)->GetTitle()), kBarWidth + 8);
    c.file = ColumnTextWidth(list_->GetColumn(1)->GetTitle());
    for (int row = 0; row < list_->GetItemCount(); ++row)
        c.file =
            std::max(c.file, ColumnTextWidth(list_->GetTextValue(static_cast<unsigned>(row), 1)));
    return c;
}

// With a client width of 500, number 40 and bar 108, the file column gets 500 - 40 - 108 - 4 = 348
// px, or 420 if the longest path needs that. A width of 10 or less means there is no usable layout
// yet.
void HarborFrame::ScaleColumns() {
    if (!list_) return;
    const int w = list_->GetClientSize().GetWidth();
    if (w <= 10) return;
    const ColumnWidths c = NeededColumns();
    list_->GetColumn(0)->SetWidth(c.number);
    list_->GetColumn(1)->SetWidth(std::max(c.file, w - c.number - c.bar - 4));
    list_->GetColumn(2)->SetWidth(c.bar);
}

// Only ever widens. Columns needing 40 + 420 + 108 + 4 = 572 px in a client area of 500 make the
// frame 72 px wider, capped at the display's client area.
void HarborFrame::WidenForNames() {
    const ColumnWidths c = NeededColumns();
    const int missing = c.number + c.file + c.bar + 4 - list_->GetClientSize().GetWidth();
    if (missing <= 0 || IsMaximized() || IsIconized()) return;
    const int display = wxDisplay::GetFromWindow(this);
    const wxRect area =
        wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    wxRect r = GetRect();
    r.width = std::min(r.width + missing, area.width);
    // Moves the window left when its new right edge would leave the display: on an area from 0 to
    // 1919, a frame 800 wide at x = 1300 goes to 1120. The outer max keeps the left edge on the
    // area.
    r.x = std::max(area.x, std::min(r.x, area.GetRight() + 1 - r.width));
    SetSize(r);
}

// While the window is hidden, iconised or maximised, normalRect_ keeps the last normal rectangle,
// which is the one to be saved.
void HarborFrame::RememberPlacement() {
    if (!IsIconized() && IsShown() && !IsMaximized()) normalRect_ = GetRect();
}

void HarborFrame::OnMoveOrSize(wxEvent& e) {
    RememberPlacement();
    e.Skip();
}

void HarborFrame::RebuildList() {
    list_->DeleteAllItems();
    int n = 1;
    for (const ChannelRow& r : model_.rows) {
        wxVector<wxVariant> values;
        values.push_back(wxVariant(wxString::Format("%d", n++)));
        values.push_back(wxVariant(wxString(r.text)));
        values.push_back(wxVariant(static_cast<long>(r.shownPercent)));
        list_->AppendItem(values);
    }
    // The window is widened first, because ScaleColumns shares out the client width it finds.
    WidenForNames();
    ScaleColumns();
}

// Starting the running timer again replaces its period; with no positive interval from the model
// the present one goes on.
void HarborFrame::TickRows() {
    const HarborModel::TickResult r = model_.Tick();
    if (r.rebuilt) {
        RebuildList();
        if (r.nextIntervalMs > 0) rowsTimer_.Start(r.nextIntervalMs);
    }
}

void HarborFrame::OnRowsTimer(wxTimerEvent&) {
    TickRows();
}

// Messages come first because a quit message runs Exit from in here; exiting_ then stops the
// animation on a frame that is about to go.
void HarborFrame::OnBarsTimer(wxTimerEvent&) {
    PollMessages();
    if (exiting_ || !model_.Animate()) return;
    // The list is refilled only by RebuildList, so the smaller count keeps the index valid in both
    // the list and model_.rows.
    const int n = std::min<int>(list_->GetItemCount(), static_cast<int>(model_.rows.size()));
    for (int i = 0; i < n; ++i)
        list_->SetValue(wxVariant(static_cast<long>(model_.rows[i].shownPercent)), i, 2);
}

void HarborFrame::PollMessages() {
    plat::ProcessMessage m;
    while (port_ && !exiting_ && port_->Receive(m)) {
        if (m.msg == WM_COLLECTOR_FLUSH) {
            model_.DrainAll();
        } else if (m.msg == WM_COLLECTOR_QUIT) {
            // Draining has to precede Exit, which detaches the rings. Setting quiet_ skips the
            // question, since the request comes from a program and not from the user.
            model_.DrainAll();
            quiet_ = true;
            Exit();
        }
    }
}

void HarborFrame::PutAway() {
    if (tray_) {
        Hide();  // no taskbar button: it lives in the tray
    } else {
        Iconize(true);
    }
}

// Undoes both forms of PutAway: Show for a hidden window, Iconize(false) for a minimised one.
void HarborFrame::Restore() {
    Show();
    Iconize(false);
    Raise();
}

// Hiding is put off with CallAfter until the iconise event has been dealt with. The event also
// arrives on restoring, hence the IsIconized test.
void HarborFrame::OnIconize(wxIconizeEvent& e) {
    // Minimised from the window's own controls: with a tray it leaves the
    // taskbar like "離開" does.
    if (e.IsIconized() && tray_ && !exiting_) CallAfter([this] { Hide(); });
    e.Skip();
}

WindowPlacement HarborFrame::Placement() {
    RememberPlacement();
    WindowPlacement p;
    p.posX = normalRect_.x;
    p.posY = normalRect_.y;
    p.width = normalRect_.width;
    p.height = normalRect_.height;
    return p;
}

// A close that cannot be vetoed, or one during exit, goes on to the default handler, which
// destroys the frame. Otherwise it is vetoed even if Exit goes ahead, because Exit calls Destroy
// itself.
void HarborFrame::OnClose(wxCloseEvent& e) {
    if (exiting_ || !e.CanVeto()) {
        e.Skip();
        return;
    }
    e.Veto();
    // The close box is the cancel key; without a tray it is the only way
    // out, so it asks to exit.
    if (tray_)
        PutAway();
    else
        Exit();
}

void HarborFrame::OnListMotion(wxMouseEvent& e) {
    e.Skip();
    // A cell whose text does not fit its column shows it whole as a tip.
    wxDataViewItem item;
    wxDataViewColumn* column = nullptr;
    list_->HitTest(e.GetPosition(), item, column);
    wxString tip;
    // Column 2 holds a number drawn as a bar, so only the two text columns get a tip.
    if (item.IsOk() && column && column->GetModelColumn() < 2) {
        const wxString text = list_->GetTextValue(list_->ItemToRow(item), column->GetModelColumn());
        if (list_->GetTextExtent(text).GetWidth() > column->GetWidth() - 8) tip = text;
    }
    wxWindow* w = list_->GetMainWindow();
    if (tip.empty())
        w->UnsetToolTip();
    else if (w->GetToolTipText() != tip)
        w->SetToolTip(tip);
}

void HarborFrame::OnListMenu(wxDataViewEvent&) {
    wxMenu menu;
    menu.Append(ID_ABOUT, wxString::FromUTF8("關於 KVLogHarbor(&A)..."));
    menu.AppendSeparator();
    menu.Append(ID_CLOSE, wxString::FromUTF8("關閉"));
    // The chosen command reaches the frame's own ID_ABOUT and ID_CLOSE handlers bound in the
    // constructor.
    PopupMenu(&menu);
}

void HarborFrame::ShowAbout() {
    wxDialog dlg(this, wxID_ANY, wxString::FromUTF8("關於 KVLogHarbor"));
    auto* s = new wxBoxSizer(wxHORIZONTAL);
    wxBitmap bmp;
    bmp.CopyFromIcon(MakeIcon());
    s->Add(new wxStaticBitmap(&dlg, wxID_ANY, bmp), 0, wxALL, 12);
    auto* col = new wxBoxSizer(wxVERTICAL);
    col->Add(new wxStaticText(&dlg, wxID_ANY, wxString::FromUTF8("KVLogHarbor, 1.2 版")), 0, wxALL,
             8);
    col->Add(new wxButton(&dlg, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxALL, 8);
    s->Add(col, 1, wxEXPAND);
    dlg.SetSizerAndFit(s);
    dlg.CentreOnParent();
    dlg.ShowModal();
}

// Leaving the dialog without OK saves nothing. After OK the window placement is saved along with
// the settings.
void HarborFrame::OpenSetup() {
    SetupDialog dlg(this, model_);
    if (dlg.ShowModal() != wxID_OK) return;
    const WindowPlacement p = Placement();
    model_.Save(&p);
    plat::MessageBox(L"The program needs to be restarted for the changes to apply.",
                     plat::MB_OK | plat::MB_ICONWARNING, L"KVLogHarbor");
}

bool HarborFrame::Exit() {
    if (exiting_) return true;
    // The message box runs its own event loop. With the timers still going, a quit message could
    // enter Exit a second time while the question is open.
    rowsTimer_.Stop();
    barsTimer_.Stop();
    if (!quiet_ &&
        plat::MessageBox(L"Are you sure you want to exit KVLogHarbor ?  [Yes / No]",
                         plat::MB_YESNO | plat::MB_ICONWARNING, L"KVLogHarbor") != plat::IDYES) {
        rowsTimer_.Start(500);
        barsTimer_.Start(16);
        return false;
    }
    // Set only once the exit is certain, so that after a No the window goes on handling events.
    exiting_ = true;
    const WindowPlacement p = Placement();
    model_.Save(&p);
    model_.DetachAll();
    // Exit may have been called from the tray's own menu handler, so the icon is destroyed through
    // wx's delayed deletion. Releasing the pointer keeps unique_ptr from deleting it as well.
    if (tray_) {
        tray_->RemoveIcon();
        tray_->Destroy();
        tray_.release();
    }
    // Destroy also delays the deletion, so callers such as OnBarsTimer can still read exiting_
    // when Exit returns.
    Destroy();
    return true;
}

}  // namespace tracer
