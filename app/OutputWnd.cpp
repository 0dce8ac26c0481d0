/*
 * Shows log lines in tabbed lists that hold no rows of their own: the control asks for a row's
 * text and colour when it draws it, and the answer comes from the list's LineStore. A posted log
 * message goes to the short or the detailed list, which stores the line and then tells the control
 * the new row count. Store and row count must therefore change together, in that order. Menu and
 * keyboard commands work on the same store.
 */
#include "app/OutputWnd.h"

#include <chrono>
#include <thread>

#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/System.h"

namespace {
enum : int { kCopy = 57634, kClear = 57632, kOpenFullLog = 32880, kHide = 149 };
}  // namespace

COutputList::COutputList(wxWindow* parent, int id, size_t maxLines)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_NO_HEADER),
      store_(maxLines, LoadResString(44302)) {
    // The single column is far wider than the pane, so a long line can be scrolled sideways
    // instead of being cut at the pane's edge.
    InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, 4000);
    // A list starts at its best size (170 px tall), taller than the pane's
    // page: its notebook would be asked to fit a page above its own height.
    // A few lines are enough; the notebook gives the page the rest.
    SetInitialSize(wxSize(GetCharWidth() * 10, GetCharHeight() * 3));
    grey_.SetTextColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    red_.SetTextColour(wxColour(200, 0, 0));
    spawn = [](const std::string& program, const std::vector<std::string>& args) {
        return plat::SpawnDetached(program, args);
    };
    Bind(wxEVT_CONTEXT_MENU, &COutputList::OnContextMenu, this);
    Bind(wxEVT_MENU, &COutputList::OnMenu, this);
    Bind(wxEVT_KEY_DOWN, &COutputList::OnKey, this);
}

// True when the view reaches the last row, or when there is nothing to scroll. With 100 rows and
// 20 to a page, a top row of 80 follows and 79 does not.
bool COutputList::Following() const {
    const long rows = GetItemCount();
    const long per = GetCountPerPage();
    if (rows <= 0 || per <= 0) return true;
    return GetTopItem() + per >= rows;
}

long COutputList::AppendLine(const std::wstring& line) {
    // Taken before the row count grows: afterwards a view that stood at the end would seem
    // scrolled up, and the list would stop following.
    const bool follow = Following();
    const long top = GetTopItem();
    const size_t removed = store_.Append(line);
    const long rows = static_cast<long>(store_.Size());
    if (removed > 0) {
        Freeze();
        SetItemCount(rows);
        if (follow) {
            EnsureVisible(rows - 1);
        } else {
            // Trimming shifts the rows, so the old top index now names another line. A reader who
            // has scrolled back is kept near the same text, within the last row.
            const long target = TopRowAfterTrim(top, removed, store_.HasMarker());
            EnsureVisible(std::min(rows - 1, target));
        }
        Thaw();
        // The row count may be the same as before while the rows' texts have moved, so everything
        // is drawn again.
        Refresh();
    } else {
        SetItemCount(rows);
        if (follow) EnsureVisible(rows - 1);
    }
    return rows - 1;
}

void COutputList::ClearLines() {
    store_.Clear();
    SetItemCount(0);
    Refresh();
}

wxString COutputList::OnGetItemText(long item, long) const {
    return wxString(store_.LineAt(static_cast<size_t>(item)));
}

// The control does not take over the returned pointer, so the attributes are members that live as
// long as the list. Null means the default look.
wxListItemAttr* COutputList::OnGetItemAttr(long item) const {
    switch (store_.ColourOf(static_cast<size_t>(item))) {
        case LineStore::Colour::Grey:
            return &grey_;
        case LineStore::Colour::Red:
            return &red_;
        default:
            return nullptr;
    }
}

bool COutputList::CopyToClipboard() {
    if (store_.Size() == 0) return false;
    std::vector<size_t> rows;
    for (long i = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); i != -1;
         i = GetNextItem(i, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(static_cast<size_t>(i));
    const std::wstring text = store_.CopyText(rows);
    bool open = false;
    // Another program may hold the clipboard for a moment. Ten tries with 20 ms after each failure
    // block the window for about 200 ms at most before the operator is told.
    for (int attempt = 0; attempt < 10 && !open; ++attempt) {
        open = wxTheClipboard->Open();
        if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!open) {
        plat::MessageBox(LoadResString(44304), plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    // The clipboard owns the data object from here on; it must not be deleted.
    wxTheClipboard->SetData(new wxTextDataObject(wxString(text)));
    wxTheClipboard->Close();
    return true;
}

void COutputList::OnContextMenu(wxContextMenuEvent&) {
    wxMenu menu;
    menu.Append(kCopy, wxString(L"複製(&C)"));
    menu.Append(kClear, wxString(L"清除(&E)"));
    menu.Append(kOpenFullLog, wxString(L"開啟完整日誌(&L)..."));
    menu.AppendSeparator();
    menu.Append(kHide, wxString(L"隱藏(&H)"));
    PopupMenu(&menu);
    // The focus returns to the list so that Ctrl+C and Ctrl+A reach OnKey after the menu closes.
    SetFocus();
}

void COutputList::OnMenu(wxCommandEvent& event) {
    switch (event.GetId()) {
        case kCopy:
            CopyToClipboard();
            break;
        case kClear:
            ClearLines();
            break;
        case kOpenFullLog:
            OpenFullLog(OrvoLogService::Instance().JournalPath(), spawn);
            break;
        case kHide:
            if (onHide) onHide();
            break;
        default:
            event.Skip();
    }
}

void COutputList::OnKey(wxKeyEvent& event) {
    if (event.ControlDown() && event.GetKeyCode() == 'C') {
        CopyToClipboard();
        return;
    }
    if (event.ControlDown() && event.GetKeyCode() == 'A') {
        for (long i = 0; i < GetItemCount(); ++i)
            SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        return;
    }
    // Other keys go on to the control, which moves and selects with them.
    event.Skip();
}

COutputWnd::COutputWnd(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    tabs_ = new wxNotebook(this, 1, wxDefaultPosition, wxDefaultSize, wxNB_BOTTOM);
    const size_t caps[3] = {20000, 5000, 20000};
    const uint32_t labels[3] = {300, 301, 302};
    for (int i = 0; i < 3; ++i) {
        lists_[i] = new COutputList(tabs_, 2 + i, caps[i]);
        tabs_->AddPage(lists_[i], wxString(LoadResString(labels[i])));
    }
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND);
    SetSizer(sizer);
}

// Each list gets its own copy of the handler, and a later call replaces it in all three.
void COutputWnd::SetHideHandler(std::function<void()> hide) {
    for (COutputList* list : lists_) list->onHide = hide;
}

void COutputWnd::OnMessage(uint32_t msg, uintptr_t wParam,
                           std::unique_ptr<plat::MessagePayload> payload) {
    // Other messages and payloads that are not text are dropped; the payload is freed on return,
    // after the list has been given its text.
    if (msg != WM_LOG_LINE || !payload) return;
    auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
    if (!text) return;
    (wParam == 0 ? lists_[0] : lists_[1])->AppendLine(text->text);
}
