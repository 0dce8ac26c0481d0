#include "document/ui/LoadProgressDlg.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <utility>

// --- The bar -------------------------------------------------------------------------

CProgressCtrlEx::CProgressCtrlEx(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                 const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_SIMPLE | wxFULL_REPAINT_ON_RESIZE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CProgressCtrlEx::OnPaint, this);
}

void CProgressCtrlEx::SetPercent(int value) {
    pos_ = std::clamp(value, 0, 100);
    percent = pos_;
    Refresh(false);
    Update();
}

wxString CProgressCtrlEx::PercentText() const {
    return wxString::Format("%d%%", percent);
}

wxSize CProgressCtrlEx::DoGetBestSize() const {
    return GetParent() ? GetParent()->ConvertDialogToPixels(wxSize(242, 18)) : wxSize(300, 24);
}

void CProgressCtrlEx::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    painted_ = true;
    const wxRect all = GetClientRect();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)));
    dc.DrawRectangle(all);
    wxRect done = all;
    done.width = all.width * pos_ / 100;
    if (done.width > 0) {
        dc.SetBrush(wxBrush(wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT)));
        dc.DrawRectangle(done);
    }
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    dc.SetTextForeground(*wxBLACK);
    dc.SetFont(GetParent() ? GetParent()->GetFont() : GetFont());
    dc.DrawLabel(PercentText(), all, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL);
}

// --- The dialog -------------------------------------------------------------------------

CLoadProgressDlg::CLoadProgressDlg(wxWindow* parent, LoadProgress& progress)
    : parent_(parent), progress_(progress) {}

CLoadProgressDlg::~CLoadProgressDlg() {
    disabler_.reset();
}

bool CLoadProgressDlg::CreateModeless() {
    // Caption and frame only: no system menu, no close box.
    if (!Create(parent_, wxID_ANY, wxString(progress_.Title()), wxDefaultPosition, wxDefaultSize,
                wxCAPTION))
        return false;
    const auto px = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto sz = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };

    statusText = new wxStaticText(this, kLoadDlgStatusId, wxString(progress_.Status()), px(14, 13),
                                  sz(242, 10), wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    progressBar = new CProgressCtrlEx(this, kLoadDlgProgressId, px(14, 27), sz(242, 18));
    progressBar->SetPercent(0);
    cancelButton = new wxButton(this, kLoadDlgCancelId, wxString(LoadProgress::CancelButtonText()),
                                px(105, 57), sz(60, 16));
    SetEscapeId(kLoadDlgCancelId);  // Escape is the Cancel button
    SetClientSize(sz(270, 84));
    Bind(wxEVT_BUTTON, &CLoadProgressDlg::OnCancelButton, this, kLoadDlgCancelId);
    Bind(wxEVT_CLOSE_WINDOW, &CLoadProgressDlg::OnClose, this);

    CentreOnParent();
    Show();
    disabler_ = std::make_unique<wxWindowDisabler>(this);
    ShowState();
    WaitForFirstPaint();
    return true;
}

// A window is mapped and painted later than Show, through the window
// system's messages, and the owner goes to its work as soon as the window
// is up: a short load ended before the first paint, leaving a frame around
// a body that showed whatever lay behind it (and a longer one showed that
// for its first moments). So the messages are dispatched here until the
// bar, the last control, has painted, for a bounded time: a window system
// that never paints it must not hold the program.
void CLoadProgressDlg::WaitForFirstPaint() {
    if (!wxTheApp || !progressBar) return;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
    while (!progressBar->Painted() && std::chrono::steady_clock::now() < until) {
        if (!wxTheApp->Yield(true)) return;  // already dispatching: nothing more to be had here
        if (!progressBar->Painted()) wxMilliSleep(5);
    }
    Update();
}

void CLoadProgressDlg::DestroyWindowNow() {
    disabler_.reset();
    Hide();
    Destroy();
}

void CLoadProgressDlg::ShowState() {
    const wxString title(progress_.Title());
    if (GetTitle() != title) SetTitle(title);
    const wxString status(progress_.Status());
    if (statusText && statusText->GetLabel() != status) {
        statusText->SetLabel(status);
        statusText->Update();
    }
    if (progressBar && progressBar->GetPos() != progress_.Percent())
        progressBar->SetPercent(progress_.Percent());
    if (cancelButton && cancelButton->IsEnabled() != progress_.CancelEnabled())
        cancelButton->Enable(progress_.CancelEnabled());
}

void CLoadProgressDlg::PumpMessages() {
    if (!wxTheApp) return;
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
}

void CLoadProgressDlg::OnCancelButton(wxCommandEvent&) {
    // Asks; on Yes the state shows "正在取消..." and a disabled Cancel. The
    // window stays until its owner has stopped the work.
    progress_.OnCancel();
    ShowState();
}

void CLoadProgressDlg::OnClose(wxCloseEvent& event) {
    // Closing by the window manager counts as Cancel; the owner closes it.
    if (event.CanVeto()) {
        event.Veto();
        if (progress_.CancelEnabled()) progress_.OnCancel();
        ShowState();
        return;
    }
    event.Skip();
}

// --- The view and its installation ---------------------------------------------------------

CLoadProgressDlgView::~CLoadProgressDlgView() {
    if (dialog_) dialog_->DestroyWindowNow();
}

void CLoadProgressDlgView::Refresh() {
    dialog_->ShowState();
}

void CLoadProgressDlgView::Pump() {
    dialog_->PumpMessages();
}

std::unique_ptr<CLoadProgressDlgView> CreateLoadProgressView(wxWindow* parent,
                                                             LoadProgress& progress) {
    auto* dialog = new CLoadProgressDlg(parent, progress);
    if (!dialog->CreateModeless()) {
        delete dialog;  // no window was made
        return nullptr;
    }
    return std::make_unique<CLoadProgressDlgView>(dialog);
}

void InstallLoadProgressDialog(std::function<wxWindow*()> mainWindow) {
    SetLoadProgressViewFactory([mainWindow = std::move(mainWindow)](
                                   LoadProgress& progress) -> std::unique_ptr<ILoadProgressView> {
        return CreateLoadProgressView(mainWindow ? mainWindow() : nullptr, progress);
    });
}
