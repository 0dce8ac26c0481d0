#pragma once
// The collector's window ("KVLogHarbor"): one row per enabled channel with
// its file and a bar of the ring's free space, "離開" to put it away and
// "Setup". A tray icon where the desktop has a tray; without one, "離開"
// iconises and closing the window asks to exit. Window messages from the
// tracing library arrive on the collector's message port.
#include <wx/dataview.h>
#include <wx/taskbar.h>
#include <wx/wx.h>

#include <memory>

#include "platform/ProcessMessages.h"
#include "tracer/HarborModel.h"

namespace tracer {

class HarborFrame : public wxFrame {
public:
    HarborFrame(HarborModel& model, plat::MessagePort* port, bool quiet);
    ~HarborFrame() override;

    enum {
        ID_LIST = 1039,
        ID_LEAVE = 1,
        ID_SETUP = 1006,
        ID_ABOUT = 16,
        ID_CLOSE = 103,
        ID_TIMER_ROWS = 2001,
        ID_TIMER_BARS = 2002,
    };

    // Drains, asks unless quiet, saves, detaches every ring, closes.
    // False when the user said No.
    bool Exit();
    void PutAway();  // "離開": into the tray, or iconised
    void Restore();  // back on the screen with its taskbar button
    void ShowAbout();
    void OpenSetup();
    bool HasTray() const { return tray_ != nullptr; }
    wxDataViewListCtrl* List() const { return list_; }
    // One timer-1 tick now (tests).
    void TickRows();

private:
    class Tray;
    class FillBarRenderer;
    void StartPutAway();  // a quiet start: away from the start on
    void OnRowsTimer(wxTimerEvent&);
    void OnBarsTimer(wxTimerEvent&);
    void OnClose(wxCloseEvent&);
    void OnIconize(wxIconizeEvent&);
    void OnMoveOrSize(wxEvent&);
    void OnListMenu(wxDataViewEvent&);
    void OnListMotion(wxMouseEvent&);
    void PollMessages();
    void RebuildList();
    void RememberPlacement();
    WindowPlacement Placement();  // the restored (normal) placement
    void ScaleColumns();
    // Widens the window, within the screen, until every file name shows.
    void WidenForNames();
    struct ColumnWidths {
        int number = 0, file = 0, bar = 0;  // px
    };
    ColumnWidths NeededColumns() const;
    int ColumnTextWidth(const wxString& text) const;  // px, margins included
    wxIcon MakeIcon() const;

    HarborModel& model_;
    plat::MessagePort* port_;
    bool quiet_;
    bool exiting_ = false;
    wxDataViewListCtrl* list_ = nullptr;
    wxTimer rowsTimer_, barsTimer_;
    std::unique_ptr<Tray> tray_;
    wxRect normalRect_;
};

}  // namespace tracer
