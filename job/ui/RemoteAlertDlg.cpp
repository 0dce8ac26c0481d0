/*
 * Turns a machine alert into one result number. DoModal builds the window, starts the timer if the
 * state wants one and blocks in ShowModal; a button, key, close box or timer handler then asks
 * RemoteAlertState for the result and passes it to Finish. The state object decides the numbers,
 * while this class owns only the window and the timer. ShowRemoteAlert and MakeRemoteAlertAnswerer
 * bring a call from another thread over to the UI thread.
 */
#include "job/ui/RemoteAlertDlg.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "platform/Prompt.h"
#include "platform/ui/WxPlatform.h"

// The state is built from the member alert_ and from clock_, so both must stay declared before
// state_ in the class. It gets the tick of the construction, not of the moment the window appears.
CRemoteAlertDlg::CRemoteAlertDlg(wxWindow* parent, const RemoteAlert& alert, IClock* clock)
    : parent_(parent),
      alert_(alert),
      clock_(clock ? clock : &CRealClock::Instance()),
      state_(std::make_unique<RemoteAlertState>(alert_, clock_->NowMs())),
      timer_(this) {}

CRemoteAlertDlg::~CRemoteAlertDlg() {
    timer_.Stop();
}

bool CRemoteAlertDlg::CreateControls() {
    // created_ is set only after Create succeeded: a second call keeps the controls, and a failed
    // call can be repeated.
    if (created_) return true;
    const RemoteAlertTexts texts =
        RemoteAlertVariantTexts(alert_.timeoutVariant, !alert_.other.empty());
    if (!Create(parent_, 318, wxString(texts.caption), wxDefaultPosition, wxDefaultSize,
                wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX))
        return false;
    created_ = true;
    // Layout numbers are dialog units. The conversion depends on the dialog's font, so it can run
    // only once the window exists.
    const auto px = [this](int x, int y) { return ConvertDialogToPixels(wxPoint(x, y)); };
    const auto sz = [this](int w, int h) { return ConvertDialogToPixels(wxSize(w, h)); };
    const wxSize client = sz(kAlertWidthDu, kAlertHeightDu);
    SetClientSize(client);

    const int icon = RemoteAlertIconSize(client.GetHeight());
    new wxStaticBitmap(
        this, kAlertIconId,
        wxArtProvider::GetBitmap(wxART_WARNING, wxART_MESSAGE_BOX, wxSize(icon, icon)), px(10, 10),
        wxSize(icon, icon));
    new wxStaticText(this, kAlertDescriptionId, wxString(texts.description), px(46, 8),
                     sz(256, 22));
    // The rows refer to the strings in alert_ without copying them. The code row has no label of
    // its own, and the reason gets 22 units of height for longer text.
    const struct {
        const wchar_t* label;
        int id, y, h;
        const std::wstring& text;
    } rows[] = {
        {L"指令：", kAlertCommandId, 36, 10, alert_.command},
        {L"位置：", kAlertPositionId, 50, 10, alert_.position},
        {nullptr, kAlertCodeId, 64, 10, alert_.code},
        {L"原因：", kAlertReasonId, 78, 22, alert_.reason},
    };
    for (const auto& r : rows) {
        if (r.label) new wxStaticText(this, wxID_ANY, wxString(r.label), px(46, r.y), sz(30, 10));
        auto* t = new wxStaticText(this, r.id, wxString(r.text), px(78, r.y), sz(224, r.h),
                                   wxST_NO_AUTORESIZE);
        // OnTimer rewrites this row while the alert is open; wxST_NO_AUTORESIZE keeps its size
        // when the text changes.
        if (r.id == kAlertCodeId) code_ = t;
    }
    new wxButton(this, kAlertSkipId, wxString(texts.skipButton), px(112, 114), sz(110, 16));
    new wxButton(this, kAlertAbortId, wxString(texts.abortButton), px(228, 114), sz(74, 16));

    // Every way out is mapped here, none left to the toolkit's defaults:
    // Enter retries, Escape and the close box abort.
    SetEscapeId(kAlertAbortId);
    Bind(wxEVT_BUTTON, &CRemoteAlertDlg::OnSkip, this, kAlertSkipId);
    Bind(wxEVT_BUTTON, &CRemoteAlertDlg::OnAbort, this, kAlertAbortId);
    Bind(wxEVT_CHAR_HOOK, &CRemoteAlertDlg::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &CRemoteAlertDlg::OnClose, this);
    Bind(wxEVT_TIMER, &CRemoteAlertDlg::OnTimer, this, timer_.GetId());
    CentreOnParent();
    return true;
}

int CRemoteAlertDlg::DoModal() {
    // An unattended run never waits for the operator: the run stops.
    if (plat::RefuseModalDialog(RemoteAlertVariantTexts(alert_.timeoutVariant).caption + L"：" +
                                alert_.command))
        return state_->OnAbort();
    // A window that cannot be created counts as an abort, so the caller still gets an answer from
    // the state.
    if (!CreateControls()) return state_->OnAbort();
    // Must come before ShowModal, which returns only when the alert is over; its event loop
    // delivers the ticks.
    if (state_->TimerWanted()) timer_.Start(kAlertTimerMs);
    const int result = ShowModal();
    timer_.Stop();
    return result;
}

void CRemoteAlertDlg::Finish(int result) {
    // Stopped first so that no further tick can finish the alert a second time. EndModal is valid
    // only inside ShowModal; a dialog made by CreateControls alone stores the code and hides.
    timer_.Stop();
    if (IsModal()) {
        EndModal(result);
    } else {
        SetReturnCode(result);
        Hide();
    }
}

void CRemoteAlertDlg::OnSkip(wxCommandEvent&) {
    Finish(state_->OnSkip());
}

void CRemoteAlertDlg::OnAbort(wxCommandEvent&) {
    Finish(state_->OnAbort());
}

void CRemoteAlertDlg::OnCharHook(wxKeyEvent& event) {
    // The hook sees keys before the focused button does, so Enter retries even when the focus is
    // on the abort button. Skip lets Tab, Space and the rest work as usual.
    switch (event.GetKeyCode()) {
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            Finish(state_->OnEnter());
            return;
        case WXK_ESCAPE:
            Finish(state_->OnEscape());
            return;
        default:
            event.Skip();
    }
}

void CRemoteAlertDlg::OnClose(wxCloseEvent&) {
    // The dialog lives on its caller's stack, so closing ends the modal loop and must not destroy
    // the window.
    Finish(state_->OnCloseBox());
}

void CRemoteAlertDlg::OnTimer(wxTimerEvent&) {
    std::wstring code;
    // Zero means keep waiting; another value closes the alert with that result.
    if (const int result = state_->OnTimer(clock_->NowMs(), code)) {
        Finish(result);
        return;
    }
    if (code_ && !code.empty() && code_->GetLabel() != wxString(code))
        code_->SetLabel(wxString(code));
}

int ShowRemoteAlert(wxWindow* parent, const RemoteAlert& alert) {
    return plat::CallOnUiThread<int>([parent, &alert] {
        CRemoteAlertDlg dlg(parent, alert);
        return dlg.DoModal();
    });
}

AlertAnswerer MakeRemoteAlertAnswerer(wxWindow* parent) {
    // Created, read and dropped on the UI thread, where the run model asks.
    auto owner = std::make_shared<wxWeakRef<wxWindow>>(parent);
    // Copies of the answerer share one weak reference, so copying it registers nothing new with
    // the window.
    return [owner](const RemoteAlert& alert) {
        return plat::CallOnUiThread<int>([owner, &alert] {
            CRemoteAlertDlg dlg(owner->get(), alert);
            return dlg.DoModal();
        });
    };
}
