/*
 * Shows the slots of an engraving job in a wx dialog, lets the operator choose the range, plays it
 * back region by region and starts or stops the run. The RunModel holds slots, range and run
 * state, the loader delivers geometry, and the dialog copies values between model and controls
 * with SaveControls and LoadControls. Posted messages enter through OnMessage, pass through the
 * model, and then update view, clock, status line and enabled controls. Playback lives in play_,
 * whose slot index counts from 0, while the model's start and end slots count from 1. The flags
 * initialising_ and closing_ keep handlers from acting during setup and closing.
 */
#include "job/ui/LayerPreviewDlg.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <malloc.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dcbuffer.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/spinbutt.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "job/MachinePolicy.h"
#include "job/PreviewOpenParams.h"
#include "job/RunButtonArt.h"
#include "job/RunStatusText.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "job/ui/LayerPreviewView.h"
#include "job/ui/RemoteAlertDlg.h"
#include "job/ui/RunButtons.h"
#include "job/ui/SlcxExportDlg.h"

namespace {

// All three timers send their events to the dialog, so the ids are what tells the handlers in
// BindEvents apart.
constexpr int kTimerPlay = 1002, kTimerClock = 1003, kTimerBlink = 1004;

const wchar_t* R(uint32_t id) {
    return LoadResString(id);
}

void Op(const char* cat, const char* act, bool ok, const std::wstring& msg,
        const std::string& params = "{}") {
    OrvoLogService::Instance().Op(cat, act, ok, msg.c_str(), params.c_str());
}

wxColour PreviewRgb(uint32_t rgb) {
    // Splits a 0xRRGGBB value: 0xA02020 gives red 160, green 32 and blue 32.
    return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace

// The status line: the text on a dark bar that doubles as the load progress.
class RunStatusLine : public wxPanel {
public:
    explicit RunStatusLine(wxWindow* parent, const wxRect& r)
        : wxPanel(parent, IDC_STATUS, r.GetPosition(), r.GetSize(), wxBORDER_NONE) {
        // wxAutoBufferedPaintDC needs this style, and it must be set before the first paint.
        // OnPaint then has to fill the whole area itself.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &RunStatusLine::OnPaint, this);
    }
    void SetState(const std::wstring& text, int32_t progress, uint32_t barRgb) {
        // The clock and the load messages set the state again and again, so an unchanged one
        // returns here without a repaint.
        if (text == text_ && progress == progress_ && barRgb == bar_) return;
        text_ = text, progress_ = progress, bar_ = barRgb;
        Refresh(false);
    }
    void SetProgress(int32_t progress, uint32_t barRgb) { SetState(text_, progress, barRgb); }
    const std::wstring& Text() const { return text_; }

private:
    void OnPaint(wxPaintEvent&) {
        wxAutoBufferedPaintDC dc(this);
        const wxSize sz = GetClientSize();
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(30, 30, 30)));
        dc.DrawRectangle(0, 0, sz.x, sz.y);
        const int32_t w = StatusBarWidth(sz.x, progress_);
        // With no width to show, the dark background stays as it is and only the text is drawn
        // over it.
        if (w > 0) {
            dc.SetBrush(wxBrush(PreviewRgb(bar_)));
            dc.DrawRectangle(0, 0, w, sz.y);
        }
        if (!text_.empty()) {
            dc.SetFont(GetFont());
            dc.SetTextForeground(wxColour(220, 220, 220));
            dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
            const wxSize t = dc.GetTextExtent(text_);
            // Centred by the measured height: in a panel 22 pixels high, a text of 16 starts at y
            // = 3.
            dc.DrawText(text_, 4, (sz.y - t.y) / 2);
        }
    }
    std::wstring text_;
    int32_t progress_ = -1;
    uint32_t bar_ = 0;
};

// ---------------------------------------------------------------- construction

CLayerPreviewDlg::CLayerPreviewDlg(const std::wstring& folder, int32_t layerCount,
                                   int32_t passCount, wxWindow* parent,
                                   const ReplayStepContext& replay,
                                   const ResumeCheckpoint& checkpoint)
    : CLayerPreviewDlg(parent, [&] {
          RunModelInit init;
          init.folder = folder;
          init.layerCount = layerCount;
          init.passCount = passCount;
          init.replay = replay;
          init.resume = checkpoint;
          return init;
      }()) {}

CLayerPreviewDlg::CLayerPreviewDlg(wxWindow* parent, RunModelInit init)
    : wxDialog(parent, wxID_ANY, L"加工執行...", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU),
      playTimer_(this, kTimerPlay),
      blinkTimer_(this, kTimerBlink),
      clockTimer_(this, kTimerClock) {
    // The window, loader and answerer must be filled in before init is moved into the model, and
    // the budget must be read before then too. An answerer supplied by the caller is kept.
    init.window = MessageHandle();
    init.loader = &loader_;
    if (init.previewBudget > 0) loader_.SetBudget(init.previewBudget);
    if (!init.answerer) init.answerer = MakeRemoteAlertAnswerer(this);
    model_ = std::make_unique<RunModel>(std::move(init));
    SetEscapeId(wxID_NONE);  // Esc is decided by the char hook
    // The order is fixed: BindEvents dereferences the controls that Build creates, and Setup fills
    // those controls from the model.
    Build();
    BindEvents();
    Setup();
}

CLayerPreviewDlg::~CLayerPreviewDlg() {
    // Stopped first, because the tick handlers dereference model_, which is gone after the reset
    // below. The model also holds a pointer to loader_, so it is ended here while the loader
    // member still exists.
    playTimer_.Stop();
    blinkTimer_.Stop();
    clockTimer_.Stop();
    // The model ends a running load and a waiting worker (answering its
    // question with abort) before it goes.
    model_.reset();
}

void CLayerPreviewDlg::Build() {
    // Positions and sizes in this method are dialog units; this turns them into pixels for the
    // dialog's font, so the layout grows with the font.
    auto du = [this](int x, int y, int w, int h) {
        return wxRect(ConvertDialogToPixels(wxPoint(x, y)), ConvertDialogToPixels(wxSize(w, h)));
    };
    auto text = [&](int id, const wchar_t* s, int x, int y, int w, int h = 10) {
        const wxRect r = du(x, y, w, h);
        return new wxStaticText(this, id, s, r.GetPosition(), r.GetSize());
    };
    auto edit = [&](int id, int x, int y, int w, bool readOnly = false) {
        const wxRect r = du(x, y, w, 13);
        return new wxTextCtrl(this, id, L"", r.GetPosition(), r.GetSize(),
                              readOnly ? wxTE_READONLY : 0);
    };
    auto spin = [&](int id, int x, int y) {
        // GTK's spin button has a least size of its own: taken as it comes,
        // beside the edit.
        const wxRect r = du(x, y, 10, 13);
        auto* s = new wxSpinButton(this, id, r.GetPosition(), wxDefaultSize, wxSP_VERTICAL);
        const wxSize best = s->GetBestSize();
        // Centres the spin on the edit's row. If the row is 26 pixels high and the spin 30, it
        // starts 2 pixels above the row.
        s->SetSize(r.x, r.y + (r.height - best.y) / 2, best.x, best.y);
        // A placeholder range until UpdateSlotRanges or the Setup code sets the real one.
        s->SetRange(1, 1);
        return s;
    };
    // A count label right of its spin, whatever width the spin took.
    auto count = [&](int id, wxSpinButton* spin, int y) {
        const wxRect r = du(0, y, 0, 10);
        const int x = spin->GetRect().GetRight() + 4;
        // The label reaches to x = 565 in dialog units, near the right edge of the group box, but
        // keeps at least 20 pixels when a wide spin leaves less room.
        const int right = ConvertDialogToPixels(wxPoint(565, 0)).x;
        return new wxStaticText(this, id, L"/ 0", wxPoint(x, r.y),
                                wxSize(std::max(20, right - x), r.height));
    };
    auto button = [&](int id, const wchar_t* s, int x, int y, int w, int h) {
        const wxRect r = du(x, y, w, h);
        return new wxButton(this, id, s, r.GetPosition(), r.GetSize());
    };
    SetClientSize(ConvertDialogToPixels(wxSize(573, 354)));

    const wxRect view = du(6, 4, 420, 278);
    view_ = new CLayerPreviewView(this, IDC_PREVIEW, view.GetPosition(), view.GetSize());
    view_->SetName("OccPreviewChild");

    const wxRect g1 = du(432, 2, 135, 90);
    new wxStaticBox(this, wxID_ANY, L"加工啟始", g1.GetPosition(), g1.GetSize());
    partLabel_ = text(1345, L"零件:", 438, 15, 30);
    {
        const wxRect r = du(470, 13, 90, 13);
        part_ = new wxChoice(this, IDC_PART, r.GetPosition(), r.GetSize());
    }
    text(1322, L"工序:", 438, 33, 30);
    startSlot_ = edit(IDC_START_SLOT, 470, 31, 30);
    startSlotSpin_ = spin(IDC_START_SLOT_SPIN, 501, 31);
    startCount_ = count(IDC_START_COUNT, startSlotSpin_, 33);
    text(1324, L"類型:", 438, 51, 30);
    startType_ = edit(IDC_START_TYPE, 470, 49, 90, true);
    text(1326, L"分區:", 438, 69, 30);
    startRegion_ = edit(IDC_START_REGION, 470, 67, 30);
    startRegionSpin_ = spin(IDC_START_REGION_SPIN, 501, 67);
    startRegionCount_ = count(IDC_START_REGION_COUNT, startRegionSpin_, 69);

    const wxRect g2 = du(432, 96, 135, 90);
    new wxStaticBox(this, wxID_ANY, L"加工結束", g2.GetPosition(), g2.GetSize());
    text(1338, L"工序:", 438, 109, 30);
    endSlot_ = edit(IDC_END_SLOT, 470, 107, 30);
    endSlotSpin_ = spin(IDC_END_SLOT_SPIN, 501, 107);
    endCount_ = count(IDC_END_COUNT, endSlotSpin_, 109);
    text(1328, L"類型:", 438, 127, 30);
    endType_ = edit(IDC_END_TYPE, 470, 125, 90, true);
    text(1335, L"分區:", 438, 145, 30);
    endRegion_ = edit(IDC_END_REGION, 470, 143, 30);
    endRegionSpin_ = spin(IDC_END_REGION_SPIN, 501, 143);
    endRegionCount_ = count(IDC_END_REGION_COUNT, endRegionSpin_, 145);
    {
        const wxRect r = du(438, 164, 125, 12);
        continueParts_ = new wxCheckBox(this, IDC_CONTINUE_PARTS, L"完成後繼續後續零件",
                                        r.GetPosition(), r.GetSize());
    }

    const wxRect g3 = du(432, 190, 135, 40);
    new wxStaticBox(this, wxID_ANY, L"Orvo+", g3.GetPosition(), g3.GetSize());
    {
        wxRect r = du(438, 202, 125, 11);
        // wxRB_GROUP opens a new group and the next radio button joins it, so the two exclude each
        // other.
        rangeRadio_ = new wxRadioButton(this, IDC_RANGE, L"依指定層開始/結束加工", r.GetPosition(),
                                        r.GetSize(), wxRB_GROUP);
        r = du(438, 215, 125, 11);
        allRadio_ = new wxRadioButton(this, IDC_ALL, L"由第一道工序開始全部加工", r.GetPosition(),
                                      r.GetSize());
    }
    auto picture = [&](int id, int32_t pic, const wchar_t* s, int x, int y, int w, int h) {
        const wxRect r = du(x, y, w, h);
        return new CPictureButton(this, id, pic, s, r.GetPosition(), r.GetSize());
    };
    export_ = picture(IDC_EXPORT, kPictureExport, L"EXPORT", 432, 236, 65, 24);
    // The id wxID_CANCEL sends this button's click to OnCancelRequest through the binding in
    // BindEvents.
    exit_ = picture(wxID_CANCEL, kPictureExit, L"EXIT", 502, 236, 65, 24);
    run_ = picture(IDC_RUN, kPictureStart, L"START", 432, 266, 135, 48);

    prev_ = button(IDC_PREV, L"|\u25C0", 6, 288, 24, 15);
    {
        const wxRect r = du(32, 288, 60, 15);
        play_button_ = new CColourButton(this, IDC_PLAY, R(45140), r.GetPosition(), r.GetSize());
    }
    next_ = button(IDC_NEXT, L"\u25B6|", 94, 288, 24, 15);
    text(1331, L"停留:", 128, 291, 24);
    {
        const wxRect r = du(152, 287, 200, 16);
        dwell_ =
            new wxSlider(this, IDC_DWELL, 2, 1, 50, r.GetPosition(), r.GetSize(), wxSL_HORIZONTAL);
    }
    dwellLabel_ = text(IDC_DWELL_LABEL, L"1.5秒", 356, 291, 40);
    status_ = new RunStatusLine(this, du(6, 308, 420, 14));

    // Taken once from a fresh edit. UpdateEditFont compares against these two fonts to show
    // whether an edit holds a value not yet committed.
    normalFont_ = startSlot_->GetFont();
    boldFont_ = normalFont_.Bold();
    startSlot_->SetToolTip(R(44176));
    endSlot_->SetToolTip(R(44177));
    startRegion_->SetToolTip(R(44178));
    endRegion_->SetToolTip(R(44179));
    play_button_->SetToolTip(R(44180));
    run_->SetToolTip(R(44181));
    dwell_->SetToolTip(R(44182));
}

void CLayerPreviewDlg::BindEvents() {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnPrevSlot(); }, IDC_PREV);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnNextSlot(); }, IDC_NEXT);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnPlayPause(); }, IDC_PLAY);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnStartButton(); }, IDC_RUN);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelRequest(); }, wxID_CANCEL);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnExport(); }, IDC_EXPORT);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // No system menu on GTK: the close box is vetoed while busy.
        if (!CloseAllowed() && e.CanVeto()) {
            e.Veto();
            return;
        }
        // The event is not skipped, so the default close handling does not run. OnCancelRequest
        // decides how the dialog ends.
        OnCancelRequest();
    });
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        // A window hidden before the display reported it mapped is marked
        // shown again when that report comes: a dialog that closed itself
        // at once (a replayed run that fails at its first region) would
        // stay open for good. Once closed it stays hidden.
        if (closing_ && e.IsShown() && !IsModal()) Hide();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        const int key = e.GetKeyCode();
        if (key == WXK_ESCAPE) {
            if (CloseAllowed()) OnCancelRequest();
            return;  // consumed in any case
        }
        if (key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
            // Enter commits a range edit as leaving it does and moves on; it
            // never presses a button. The edit is the key's own window: where
            // no window manager activates the dialog, the toolkit names no
            // focused window although the edit takes the keys.
            wxWindow* edit = wxDynamicCast(e.GetEventObject(), wxWindow);
            if (!CommitEdit(edit)) {
                edit = wxWindow::FindFocus();
                // Enter in a window other than the four range edits ends here without Skip, so it
                // is swallowed and cannot press a button.
                if (!CommitEdit(edit)) return;
            }
            edit->Navigate();
            return;
        }
        e.Skip();
    });
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnPlayTimer(); }, kTimerPlay);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnBlinkTimer(); }, kTimerBlink);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnClockTimer(); }, kTimerClock);
    dwell_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) {
        UpdateDwellLabel();
        // A dwell already under way starts again with the new length. If the timer is idle because
        // a slot is loading, it is left alone, and OnLayerReady arms it with the new dwell.
        if (play_.state == kPlayPlaying && playTimer_.IsRunning()) ArmPlayTimer(DwellMs());
    });

    // Slot edits: focus shows the slot, leaving commits, typing marks it bold.
    auto slotEdit = [this](wxTextCtrl* e, bool start) {
        e->Bind(wxEVT_SET_FOCUS, [this, start](wxFocusEvent& ev) {
            ev.Skip();
            if (initialising_) return;
            // The typed text is read into the model first, because the slot selected next comes
            // from the model and not from the edit.
            SaveControls();
            SelectSlot(start ? model_->startSlot : model_->endSlot);
        });
        // Leaving commits later, after the click that took the focus: a
        // button that acted first has already committed the typed value
        // (CommitTypedEdits), and a slot committed again then would move the
        // preview back from where that button put it.
        e->Bind(wxEVT_KILL_FOCUS, [this, e, start](wxFocusEvent& ev) {
            ev.Skip();
            CallAfter([this, e, start] {
                if (e->IsModified()) start ? CommitStartSlot() : CommitEndSlot();
            });
        });
        e->Bind(wxEVT_TEXT, [this, e](wxCommandEvent&) {
            if (!model_->Running()) UpdateEditFont(e);
        });
    };
    slotEdit(startSlot_, true);
    slotEdit(endSlot_, false);
    auto regionEdit = [this](wxTextCtrl* e, bool start) {
        e->Bind(wxEVT_SET_FOCUS, [this, start](wxFocusEvent& ev) {
            ev.Skip();
            if (initialising_) return;
            SaveControls();
            SelectSlot(start ? model_->startSlot : model_->endSlot);
            BlinkRegion(start ? model_->startRegion : model_->endRegion);
        });
        e->Bind(wxEVT_KILL_FOCUS, [this, start](wxFocusEvent& ev) {
            ev.Skip();
            // Region edits commit on leaving even when unmodified. Besides clamping the value, the
            // commit posts the message that ends the blinking once the focus has settled
            // elsewhere.
            CallAfter([this, start] { start ? CommitStartRegion() : CommitEndRegion(); });
        });
        e->Bind(wxEVT_TEXT, [this, e](wxCommandEvent&) {
            if (initialising_) return;
            UpdateEditFont(e);
            // Blinking follows typing in the focused edit only. Empty or unreadable text reads as
            // 0 and stops the blink.
            if (wxWindow::FindFocus() != e) return;
            const int32_t v = ReadInt(e, 0);
            if (v > 0)
                BlinkRegion(v);
            else
                StopBlink();
        });
    };
    regionEdit(startRegion_, true);
    regionEdit(endRegion_, false);
    // The wheel over a range edit steps its spin; the slot pairs commit later.
    view_->AddWheelSpin(startSlot_, startSlotSpin_, 0);
    view_->AddWheelSpin(endSlot_, endSlotSpin_, 1);
    view_->AddWheelSpin(startRegion_, startRegionSpin_, -1);
    view_->AddWheelSpin(endRegion_, endRegionSpin_, -1);
    // The argument arrives as wParam of the deferred message, where 1 commits the end slot and any
    // other value the start slot. CallAfter lets the wheel event finish first.
    view_->SetWheelHandler([this](int32_t argument) {
        CallAfter([this, argument] {
            OnMessage(WM_PREVIEW_PASS_DEFERRED, static_cast<uintptr_t>(argument), nullptr);
        });
    });
    for (int id :
         {IDC_START_SLOT_SPIN, IDC_END_SLOT_SPIN, IDC_START_REGION_SPIN, IDC_END_REGION_SPIN})
        Bind(
            wxEVT_SPIN, [this, id](wxSpinEvent& e) { SpinChanged(id, e); }, id);
    part_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // The shown slot numbers are relative to the selected part, so they must be turned into
        // global ones before selectedPart changes. Reversed, the old numbers would be read as
        // slots of the new part.
        SaveControls();
        model_->selectedPart = std::max(0, part_->GetSelection());
        UpdateSlotRanges();
        LoadControls();
    });
    continueParts_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        SaveControls();
        UpdateSlotRanges();
        LoadControls();
        UpdateControlStates();
    });
    // One handler serves both buttons, as they exclude each other. Mode 1 runs everything from the
    // first slot and mode 0 uses the chosen range; ComputeControlStates gets the mode as
    // fromFirstSlot.
    auto radio = [this](wxCommandEvent&) {
        model_->markMode = allRadio_->GetValue() ? 1 : 0;
        UpdateControlStates();
    };
    rangeRadio_->Bind(wxEVT_RADIOBUTTON, radio);
    allRadio_->Bind(wxEVT_RADIOBUTTON, radio);
}

void CLayerPreviewDlg::Setup() {
    dwell_->SetRange(1, 50);
    dwell_->SetTickFreq(5);
    dwell_->SetPageSize(5);
    dwell_->SetValue(2);
    UpdateDwellLabel();
    // The slots and parts read in the rest of this method come from here, so nothing above may
    // depend on them.
    model_->Setup();
    RunModel& m = *model_;
    const int32_t n = static_cast<int32_t>(m.Slots().size());
    SetTitleTexts();
    startCount_->SetLabel(plat::FormatWin(L"/ %d", n));
    endCount_->SetLabel(plat::FormatWin(L"/ %d", n));
    if (m.IsMultiPart()) {
        for (size_t i = 0; i < m.PartFirstSlots().size(); ++i)
            part_->Append(plat::FormatWin(L"P%d", static_cast<int>(i + 1)));
        m.continueParts = true;
        // Finds the last part that begins at or before the start slot. With first slots {1, 41,
        // 81} and start slot 50 the loop ends at index 1, shown as P2.
        int32_t sel = 0;
        for (size_t j = 1; j < m.PartFirstSlots().size(); ++j)
            if (m.PartFirstSlots()[j] <= m.startSlot) sel = static_cast<int32_t>(j);
        m.selectedPart = sel;
        part_->SetSelection(sel);
    } else {
        partLabel_->Hide();
        part_->Hide();
        continueParts_->Hide();
    }
    UpdateSlotRanges();
    LoadControls();
    // A wide provisional range, because the number of regions may not be known before the slot is
    // loaded; OnLayerReady narrows it. The range goes before the value, since a spin limits its
    // value to its range.
    startRegionSpin_->SetRange(1, 9999);
    startRegionSpin_->SetValue(m.startRegion);
    // Slot numbers count from 1 and slot indexes from 0: PartIndexForSlot takes the number,
    // RegionCountForSlot the index s - 1. Without slots the label shows a count of 1.
    const int32_t s = std::clamp(m.startSlot, 1, std::max(1, n));
    startRegionCount_->SetLabel(plat::FormatWin(
        L"/ %d", n > 0 ? std::max(1, m.RegionCountForSlot(m.PartIndexForSlot(s), s - 1)) : 1));
    // OnExport makes the same test itself, so hiding the button is not the only guard.
    if (m.ExternalSource()) export_->Hide();
    play_.slotCount = n;
    // An index from 0, limited to the existing slots. With no slots it stays 0, and the test below
    // prevents a load.
    play_.currentSlot = n > 0 ? std::clamp(m.startSlot - 1, 0, n - 1) : 0;
    highlightIndex_ = -1, highlightNumber_ = 0;
    if (n > 0) {
        m.SelectSlotIndex(play_.currentSlot);
    }
    WritePreviewOpenRecord();
    m.BeginReplayScript();
    rangeRadio_->SetValue(true);
    m.markMode = 0;
    // Up to here the edit handlers, SelectSlot and the slot and region commits return at once, so
    // filling the controls causes no load and no commit. UpdateControlStates follows because it
    // depends on the values set above.
    initialising_ = false;
    UpdateControlStates();
    UpdateStatusText();
}

void CLayerPreviewDlg::SetTitleTexts() {
    std::wstring title = L"加工執行...";
    if (model_->Catalog().bottomUp) title += R(44291);
    if (model_->ReplayActive()) {
        const int32_t mode = model_->ReplayMode();
        // Any mode other than 1, 2 or 3 takes the last of the four names.
        const uint32_t name = mode == 1 ? 45558 : mode == 2 ? 45559 : mode == 3 ? 45560 : 45561;
        title += std::wstring(R(45119)) + R(name) + R(45594);
    }
    SetTitle(title);
}

void CLayerPreviewDlg::WritePreviewOpenRecord() {
    Op("Engraving", "PreviewOpen", true, R(41051),
       PreviewOpenParams(model_->Folder(), model_->LayerCount(), model_->PassCount()));
}

// ---------------------------------------------------------------- data exchange

int32_t CLayerPreviewDlg::ReadInt(wxTextCtrl* edit, int32_t fallback) const {
    long v = 0;
    // Blanks on both sides are ignored, and text that is not a whole number gives the fallback: "
    // 12 " reads as 12, "12a" as the fallback.
    if (!edit->GetValue().Trim().Trim(false).ToLong(&v)) return fallback;
    // Limited while still a long, so the narrowing cannot overflow: 5000000 is returned as
    // 1000000. Fitting the value to the job is left to the callers.
    return static_cast<int32_t>(std::clamp<long>(v, -1000000, 1000000));
}

void CLayerPreviewDlg::SaveControls() {
    RunModel& m = *model_;
    // The box is hidden in a job that is not multi-part; its state must not overwrite the model's
    // setting then.
    if (continueParts_->IsShown()) m.continueParts = continueParts_->GetValue();
    const int32_t total = static_cast<int32_t>(m.Slots().size());
    int32_t shownStart = ReadInt(startSlot_, 1), shownEnd = ReadInt(endSlot_, 1);
    // The edits show numbers as seen from the selected part, while the model keeps global ones.
    // The flag continueParts takes part in the conversion, which is why it is read first.
    RelativeSlotsToGlobal(m.PartFirstSlots(), total, m.selectedPart, m.continueParts, shownStart,
                          shownEnd, m.startSlot, m.endSlot);
    // An unreadable region keeps the model's present value, so an edit that is empty for a moment
    // does not lose the earlier choice.
    m.startRegion = ReadInt(startRegion_, m.startRegion);
    m.endRegion = ReadInt(endRegion_, m.endRegion);
}

void CLayerPreviewDlg::LoadControls() {
    RunModel& m = *model_;
    const int32_t total = static_cast<int32_t>(m.Slots().size());
    int32_t shownStart = 0, shownEnd = 0;
    GlobalSlotsToRelative(m.PartFirstSlots(), total, m.selectedPart, m.continueParts, m.startSlot,
                          m.endSlot, shownStart, shownEnd);
    // ChangeValue sends no text event, so filling the edits starts no blink. It also clears the
    // modified mark and may move the caret, hence the comparison: an edit already showing the
    // value is left as the operator has it.
    auto set = [](wxTextCtrl* e, const std::wstring& v) {
        if (e->GetValue().ToStdWstring() != v) e->ChangeValue(v);
    };
    set(startSlot_, std::to_wstring(shownStart));
    set(endSlot_, std::to_wstring(shownEnd));
    set(startType_, m.SlotLabel(m.startSlot));
    set(endType_, m.SlotLabel(m.endSlot));
    set(startRegion_, std::to_wstring(m.startRegion));
    set(endRegion_, std::to_wstring(m.endRegion));
    continueParts_->SetValue(m.continueParts);
    // The selection follows the model, which may have moved to another part during a run.
    if (m.IsMultiPart() && part_->GetSelection() != m.selectedPart)
        part_->SetSelection(m.selectedPart);
}

void CLayerPreviewDlg::UpdateSlotRanges() {
    // Refresh may adjust the model's range, so callers run LoadControls afterwards to show the
    // result.
    const RunModel::SpinRanges r = model_->Refresh();
    // The upper limit is raised to the lower one if needed, so limits of 5 and 0 give the range 5
    // to 5. Each range is set before its value, because the spin would limit the value to the old
    // range.
    startSlotSpin_->SetRange(r.startMin, std::max(r.startMin, r.startMax));
    startSlotSpin_->SetValue(r.startPos);
    endSlotSpin_->SetRange(r.endMin, std::max(r.endMin, r.endMax));
    endSlotSpin_->SetValue(r.endPos);
    endRegionSpin_->SetRange(1, std::max(1, r.endRegionMax));
    endRegionSpin_->SetValue(model_->endRegion);
    endRegionCount_->SetLabel(plat::FormatWin(L"/ %d", r.endRegionMax));
}

void CLayerPreviewDlg::UpdateEditFont(wxTextCtrl* edit) {
    // Bold marks a typed value that is not committed yet. Commits call DiscardEdits first, so the
    // font returns to normal here.
    const wxFont& want = edit->IsModified() ? boldFont_ : normalFont_;
    if (edit->GetFont() != want) edit->SetFont(want);
}

// ---------------------------------------------------------------- slot choice

void CLayerPreviewDlg::StartLoadOfCurrent() {
    // The old region number belongs to the slot being left, so no highlight is carried over to the
    // new one.
    highlightIndex_ = -1, highlightNumber_ = 0;
    model_->SelectSlotIndex(play_.currentSlot);
    // A region count of 0 while the model reports load progress is what OnPlayTimer takes as
    // "still loading", so playback waits until the new slot has arrived.
    play_.regionCount = 0;
    play_.playRegion = 0;
}

void CLayerPreviewDlg::SelectSlot(int32_t number) {
    if (initialising_ || closing_) return;
    const int32_t n = static_cast<int32_t>(model_->Slots().size());
    if (n == 0) return;
    // Turns a number from 1 into an index from 0 and limits it: with 40 slots, number 57 gives
    // index 39.
    const int32_t index = std::clamp(number, 1, n) - 1;
    // Selecting the slot already shown neither reloads it nor stops its playback.
    if (index == play_.currentSlot) return;
    // Before the load, because StopPlayback keeps the region reached as the start region and
    // StartLoadOfCurrent sets that region to 0.
    StopPlayback();
    play_.currentSlot = index;
    StartLoadOfCurrent();
}

void CLayerPreviewDlg::CommitStartSlot() {
    if (initialising_ || closing_ || model_->Running()) return;
    RunModel& m = *model_;
    SaveControls();
    const int32_t n = std::max<int32_t>(1, static_cast<int32_t>(m.Slots().size()));
    m.startSlot = std::clamp(m.startSlot, 1, n);
    m.endSlot = std::clamp(m.endSlot, 1, n);
    // The edit being committed gives way to the other one: start 9 with end 5 becomes start 5.
    // CommitEndSlot does the reverse and raises the end to the start.
    if (m.startSlot > m.endSlot) m.startSlot = m.endSlot;
    UpdateSlotRanges();
    LoadControls();
    // The playback index counts from 0, hence the + 1. A commit that leaves the shown slot
    // unchanged writes no record and loads nothing.
    if (m.startSlot != play_.currentSlot + 1 && !m.Slots().empty()) {
        const PreviewSlot& s = m.Slots()[m.startSlot - 1];
        Op("Engraving", "PreviewSelectLayer", true,
           plat::FormatWin(R(41048), m.startSlot, n, s.label.c_str(), s.layer),
           plat::CFormat("{\"pass\":%d,\"slot\":%d}", m.startSlot - 1, m.startSlot));
        SelectSlot(m.startSlot);
    }
    // LoadControls skips an edit whose text already fits, so the modified mark must be cleared
    // here. Otherwise the deferred commit after losing the focus would run again and could move
    // the preview.
    startSlot_->DiscardEdits();
    UpdateEditFont(startSlot_);
}

void CLayerPreviewDlg::CommitEndSlot() {
    if (initialising_ || closing_ || model_->Running()) return;
    RunModel& m = *model_;
    SaveControls();
    const int32_t n = std::max<int32_t>(1, static_cast<int32_t>(m.Slots().size()));
    m.startSlot = std::clamp(m.startSlot, 1, n);
    m.endSlot = std::clamp(m.endSlot, 1, n);
    if (m.endSlot < m.startSlot) m.endSlot = m.startSlot;
    // endRegionSlot_ remembers the slot that the end region was set for. A new end slot resets the
    // region to that slot's count; committing the same slot again keeps the region the operator
    // chose.
    if (m.endSlot != endRegionSlot_) {
        m.endRegion = m.RegionCountOfSlot(m.endSlot);
        endRegionSlot_ = m.endSlot;
    }
    UpdateSlotRanges();
    LoadControls();
    if (m.endSlot != play_.currentSlot + 1 && !m.Slots().empty()) {
        const PreviewSlot& s = m.Slots()[m.endSlot - 1];
        Op("Engraving", "PreviewSelectEndLayer", true,
           plat::FormatWin(R(41049), m.endSlot, n, s.label.c_str(), s.layer),
           plat::CFormat("{\"slotEnd\":%d}", m.endSlot));
        SelectSlot(m.endSlot);
    }
    endSlot_->DiscardEdits();
    UpdateEditFont(endSlot_);
}

void CLayerPreviewDlg::CommitStartRegion() {
    if (initialising_ || closing_) return;
    RunModel& m = *model_;
    SaveControls();
    const int32_t count = m.RegionCount();
    // While the count is still 0 the limit is 9999, the same provisional limit Setup gives the
    // spin. With 12 regions known, 50 becomes 12.
    m.startRegion = std::clamp(m.startRegion, 1, count > 0 ? count : 9999);
    LoadControls();
    startRegionSpin_->SetValue(m.startRegion);
    startRegion_->DiscardEdits();
    UpdateEditFont(startRegion_);
    // Posted so that the focus has settled when OnMessage checks whether a region control still
    // has it and the blink may go on.
    CallAfter([this] { OnMessage(WM_PREVIEW_REGION_DEFERRED, 0, nullptr); });
}

void CLayerPreviewDlg::CommitEndRegion() {
    if (initialising_ || closing_) return;
    SaveControls();
    UpdateSlotRanges();  // clamps the end region to its slot
    LoadControls();
    endRegion_->DiscardEdits();
    UpdateEditFont(endRegion_);
    CallAfter([this] { OnMessage(WM_PREVIEW_REGION_DEFERRED, 0, nullptr); });
}

void CLayerPreviewDlg::CommitTypedEdits() {
    // Edits without typed text are passed over. The slots come before the regions because the end
    // region's limit depends on the end slot.
    for (wxTextCtrl* edit : {startSlot_, endSlot_, startRegion_, endRegion_})
        if (edit->IsModified()) CommitEdit(edit);
}

bool CLayerPreviewDlg::CommitEdit(wxWindow* edit) {
    // False for null and for any window other than the four range edits. The Enter handler relies
    // on that to try the focused window instead.
    if (!edit) return false;
    if (edit == startSlot_)
        CommitStartSlot();
    else if (edit == endSlot_)
        CommitEndSlot();
    else if (edit == startRegion_)
        CommitStartRegion();
    else if (edit == endRegion_)
        CommitEndRegion();
    else
        return false;
    return true;
}

void CLayerPreviewDlg::SpinChanged(int id, wxSpinEvent& e) {
    if (initialising_) return;
    const int32_t v = e.GetPosition();
    switch (id) {
        case IDC_START_SLOT_SPIN:
            // ChangeValue sends no text event, so the region cases below have to start their blink
            // themselves. The slot cases go through OnMessage, which drops the commit if a run has
            // begun or the dialog is closing by then.
            startSlot_->ChangeValue(std::to_wstring(v));
            CallAfter([this] { OnMessage(WM_PREVIEW_PASS_DEFERRED, 0, nullptr); });
            break;
        case IDC_END_SLOT_SPIN:
            endSlot_->ChangeValue(std::to_wstring(v));
            CallAfter([this] { OnMessage(WM_PREVIEW_PASS_DEFERRED, 1, nullptr); });
            break;
        case IDC_START_REGION_SPIN:
            startRegion_->ChangeValue(std::to_wstring(v));
            CommitStartRegion();
            BlinkRegion(model_->startRegion);
            break;
        case IDC_END_REGION_SPIN:
            endRegion_->ChangeValue(std::to_wstring(v));
            CommitEndRegion();
            BlinkRegion(model_->endRegion);
            break;
        default:
            break;
    }
}

void CLayerPreviewDlg::OnPrevSlot() {
    if (model_->Running()) return;
    // A value typed into a range edit counts before the step, as it would
    // had the edit been left first (the step rewrites the edits).
    CommitTypedEdits();
    // Tested after the commit, because a typed start slot can have moved the shown slot, even to
    // the first one.
    if (play_.currentSlot <= 0) return;
    // Must come before the index changes and the load: the region reached in playback is kept as
    // start region, and the load resets it.
    StopPlayback();
    --play_.currentSlot;
    StartLoadOfCurrent();
    // The start slot follows the slot now shown, and the ranges and edits are refreshed from it.
    model_->SyncStartToCurrentSlot();
    UpdateSlotRanges();
    LoadControls();
    const PreviewSlot& s = model_->Slots()[play_.currentSlot];
    Op("Engraving", "PreviewSelectLayer", true,
       plat::FormatWin(R(41050), play_.currentSlot + 1, static_cast<int>(model_->Slots().size()),
                       s.label.c_str(), s.layer),
       plat::CFormat("{\"pass\":%d}", play_.currentSlot));
    UpdateControlStates();
}

void CLayerPreviewDlg::OnNextSlot() {
    if (model_->Running()) return;
    CommitTypedEdits();
    const int32_t n = static_cast<int32_t>(model_->Slots().size());
    // The last index is n - 1: with 40 slots there is no step beyond 39. As in OnPrevSlot, the
    // test comes after the typed values are committed.
    if (play_.currentSlot >= n - 1) return;
    StopPlayback();
    ++play_.currentSlot;
    StartLoadOfCurrent();
    model_->SyncStartToCurrentSlot();
    UpdateSlotRanges();
    LoadControls();
    const PreviewSlot& s = model_->Slots()[play_.currentSlot];
    Op("Engraving", "PreviewSelectLayer", true,
       plat::FormatWin(R(41050), play_.currentSlot + 1, n, s.label.c_str(), s.layer),
       plat::CFormat("{\"pass\":%d}", play_.currentSlot));
    UpdateControlStates();
}

// ---------------------------------------------------------------- playback

int32_t CLayerPreviewDlg::DwellMs() const {
    return DwellPeriodMs(dwell_ ? dwell_->GetValue() : 0, dwell_ != nullptr);
}

void CLayerPreviewDlg::UpdateDwellLabel() {
    dwellLabel_->SetLabel(DwellLabelText(dwell_->GetValue(), true));
}

void CLayerPreviewDlg::ArmPlayTimer(int32_t ms) {
    // One shot only: each step arms the next one when it is done, so slow drawing cannot pile up
    // ticks. The minimum of 1 matters because wxTimer takes -1 as a request to reuse the previous
    // interval.
    playTimer_.StartOnce(std::max(1, ms));
}

void CLayerPreviewDlg::OnPlayPause() {
    if (model_->Running()) return;
    RunModel& m = *model_;
    // The pause branch leaves the range as it is. Stopping the timer cancels the step still
    // pending, and the button offers playing again.
    if (play_.state == kPlayPlaying) {
        PlaybackToggle(play_, m.startSlot, m.startRegion, m.endRegion);
        playTimer_.Stop();
        play_button_->SetLabel(R(45140));
        UpdateControlStates();
        return;
    }
    // Typed values are committed and read before the range is copied into play_, so playback uses
    // what the edits show.
    CommitTypedEdits();
    SaveControls();
    const int32_t n = static_cast<int32_t>(m.Slots().size());
    if (n == 0) return;
    if (m.IsMultiPart() && m.continueParts) {
        // When the following parts are included, the end region is the region count of the last
        // slot in the part that holds the end slot. With first slots {1, 41}, part 0 ends at 41 -
        // 2 = 39, the index of slot 40. The last part ends at n - 1.
        const int32_t part = m.PartIndexForSlot(m.endSlot);
        const int32_t last = part + 1 < static_cast<int32_t>(m.PartFirstSlots().size())
                                 ? m.PartFirstSlots()[part + 1] - 2
                                 : n - 1;
        m.endRegion = std::max(1, m.RegionCountForSlot(part, last));
    }
    play_.slotCount = n;
    play_.endSlot = std::clamp(m.endSlot, 1, n);
    play_.startRegion = m.startRegion;
    // A true result means the slot to play has to be loaded first; otherwise the geometry already
    // shown is kept.
    if (PlaybackToggle(play_, std::clamp(m.startSlot, 1, n), m.startRegion, m.endRegion)) {
        highlightIndex_ = -1, highlightNumber_ = 0;
        model_->SelectSlotIndex(play_.currentSlot);
    }
    play_button_->SetLabel(R(45143));
    UpdateControlStates();
    // Armed even if a load has just begun. A tick that comes too early does nothing in
    // OnPlayTimer, and the slot's arrival arms the timer again.
    ArmPlayTimer(DwellMs());
}

void CLayerPreviewDlg::StopPlayback() {
    if (play_.state != kPlayStopped) {
        playTimer_.Stop();
        play_.state = kPlayStopped;
        play_button_->SetLabel(R(45140));
        // The region reached becomes the start region, so the operator can go on from the place
        // shown. It is used before the reset below, which happens even when playback had already
        // stopped.
        if (play_.playRegion > 0) {
            model_->startRegion = play_.playRegion;
            LoadControls();
        }
    }
    play_.playRegion = 0;
    UpdateControlStates();
}

void CLayerPreviewDlg::OnPlayTimer() {
    // A nested wait (a load being replaced) can deliver the timer again.
    if (stepGuard_) return;
    // Set before SaveControls and the load that a step can start, and cleared on the way out, so a
    // nested tick cannot advance playback twice.
    stepGuard_ = true;
    // While the slot loads the step waits: the load's arrival arms the next.
    const bool loading = model_->LoadProgress() >= 0 && play_.regionCount == 0;
    if (play_.state == kPlayPlaying && !loading) {
        playTimer_.Stop();
        // The range is read again at each step, so changes made to it during playback count from
        // the next step on.
        SaveControls();
        play_.slotCount = static_cast<int32_t>(model_->Slots().size());
        play_.endSlot = model_->endSlot;
        play_.startRegion = model_->startRegion;
        ApplyPlayStep(PlaybackStep(play_));
    }
    stepGuard_ = false;
}

void CLayerPreviewDlg::ApplyPlayStep(const PlayStep& step) {
    RunModel& m = *model_;
    switch (step.kind) {
        case PlayStep::ShowRegion:
            ShowRegionColours(step.colourNumber);
            // Start slot and start region follow the region being shown, so the edits display the
            // position of the playback.
            m.SyncStartToCurrentSlot();
            m.startRegion = play_.playRegion;
            LoadControls();
            UpdateStatusText();
            if (step.armDwell) ArmPlayTimer(DwellMs());
            break;
        case PlayStep::ShowDone:
            ShowRegionColours(step.colourNumber);
            if (step.armDwell) ArmPlayTimer(DwellMs());
            break;
        case PlayStep::LoadNext:
            // No timer is armed here. OnLayerReady does that when the slot has arrived, so the
            // dwell does not run down during the load.
            StartLoadOfCurrent();
            m.SyncStartToCurrentSlot();
            UpdateSlotRanges();
            LoadControls();
            break;
        case PlayStep::Stopped:
            play_button_->SetLabel(R(45140));
            // Loads the slot that the playback step left as current and puts back the start region
            // kept in play_, at least 1, in place of the moving one.
            StartLoadOfCurrent();
            m.SyncStartToCurrentSlot();
            m.startRegion = std::max(1, play_.startRegion);
            UpdateSlotRanges();
            LoadControls();
            UpdateControlStates();
            break;
        case PlayStep::Nothing:
            break;
    }
}

// ---------------------------------------------------------------- view

void CLayerPreviewDlg::ShowRegionColours(int32_t number) {
    if (shownRegions_ <= 0) return;
    // One past the last region is still accepted, anything beyond clears the highlight: with 12
    // regions 13 is kept and 14 becomes 0. The index is one less, so no highlight is 0 as a number
    // and -1 as an index.
    highlightNumber_ = number > shownRegions_ + 1 ? 0 : number;
    highlightIndex_ = highlightNumber_ - 1;
    view_->SetCurrentRegion(highlightNumber_);
}

void CLayerPreviewDlg::BlinkRegion(int32_t number) {
    blinkTimer_.Stop();
    // The former region is switched off before its number is replaced; otherwise it could stay lit
    // with nothing left to reset it.
    if (blinkRegion_ > 0) view_->SetBlink(blinkRegion_, false);
    blinkRegion_ = number;
    blinkOn_ = number > 0;
    if (number > 0) {
        view_->SetBlink(blinkRegion_, true);
        // Toggles every half second, so a full on and off cycle takes one second. A number of 0 or
        // less leaves the timer stopped.
        blinkTimer_.Start(500);
    }
}

void CLayerPreviewDlg::StopBlink() {
    blinkTimer_.Stop();
    if (blinkRegion_ > 0) {
        view_->SetBlink(blinkRegion_, false);
        blinkRegion_ = 0;
        blinkOn_ = false;
    }
}

void CLayerPreviewDlg::OnBlinkTimer() {
    if (blinkRegion_ <= 0) return;
    // Toggled from the view's own state, and the result is kept in blinkOn_ so that OnLayerReady
    // can apply it to a newly shown slot.
    blinkOn_ = !view_->BlinkOn();
    view_->SetBlink(blinkRegion_, blinkOn_);
}

int32_t CLayerPreviewDlg::ShownRegion() const {
    return highlightNumber_;
}
size_t CLayerPreviewDlg::ShownRegionCount() const {
    return static_cast<size_t>(shownRegions_);
}
std::wstring CLayerPreviewDlg::StatusText() const {
    return status_->Text();
}

// ---------------------------------------------------------------- messages

void CLayerPreviewDlg::OnMessage(uint32_t msg, uintptr_t wParam,
                                 std::unique_ptr<plat::MessagePayload> payload) {
    // Closing: the loader is being ended off the UI thread; nothing may
    // start another load meanwhile.
    if (closing_) return;
    if (msg == WM_PREVIEW_REGION_DEFERRED) {
        // Runs after the focus has moved: going from a region edit to its spin keeps the blink,
        // leaving the four region controls ends it.
        wxWindow* f = wxWindow::FindFocus();
        if (f != startRegion_ && f != endRegion_ && f != startRegionSpin_ && f != endRegionSpin_)
            StopBlink();
        return;
    }
    if (msg == WM_PREVIEW_PASS_DEFERRED) {
        if (model_->Running()) return;
        wParam == 1 ? CommitEndSlot() : CommitStartSlot();
        return;
    }
    // Read before the payload is moved into the model, since it is no longer available afterwards.
    // A payload of another type leaves -1.
    int32_t generation = -1;
    if (msg == WM_PREVIEW_LAYER_READY)
        if (auto* p = dynamic_cast<RunModel::LayerReady*>(payload.get()))
            generation = p->generation;
    model_->OnMessage(msg, wParam, std::move(payload));
    // Only after the model has handled the message, because OnLayerReady reads the region count
    // and loaded part from it.
    if (msg == WM_PREVIEW_LAYER_READY) OnLayerReady(static_cast<int32_t>(wParam), generation);
    AfterModelMessage(msg);
}

void CLayerPreviewDlg::OnLayerReady(int32_t slot, int32_t generation) {
    RunModel& m = *model_;
    // Drops a late result: the operator may have moved to another slot, or a newer load may have
    // been started for the same one.
    if (slot != m.CurrentSlot() || generation != m.LoaderGeneration()) return;
    int32_t taken = -1;
    bool thinned = false;
    std::vector<RegionGeometry> regions = loader_.TakeRegions(&taken, &thinned);
    // The loader tells which load the geometry came from. If that is not the one announced, the
    // view keeps what it shows.
    if (taken != generation) return;
    slotThinned_ = thinned;
    const int32_t n = m.RegionCount();
    // With the real count known, the provisional range up to 9999 is narrowed and a start region
    // past the end is lowered: 50 in a slot of 12 becomes 12. A count of 0 leaves the controls
    // alone.
    if (n > 0) {
        startRegionSpin_->SetRange(1, n);
        if (m.startRegion > n) m.startRegion = n;
        startRegionSpin_->SetValue(m.startRegion);
        startRegionCount_->SetLabel(plat::FormatWin(L"/ %d", n));
        UpdateSlotRanges();
        LoadControls();
    }
    play_.currentSlot = slot;
    // During a run the highlight comes from the run's own region. Otherwise the playback decides
    // it, and may ask for the timer that was left idle while this slot loaded.
    if (m.Running()) {
        highlightNumber_ = m.PlayRegion();
        highlightIndex_ = highlightNumber_ - 1;
    } else {
        const PlayReady r = PlaybackLayerReady(play_, n, DwellMs(), playTimer_.IsRunning());
        if (!r.useHighlight) highlightIndex_ = r.currentIndex, highlightNumber_ = r.currentNumber;
        if (r.armMs > 0) ArmPlayTimer(r.armMs);
    }
    // Each part of a batch lies where it stood in the scene: its first slot
    // shown is fitted, so the part is drawn in the middle, not at the edge of
    // the view fitted to the part before.
    if (m.IsMultiPart() && m.LoadedPart() != fittedPart_) {
        // A negative value means no part was shown before, so there is no earlier fit to replace.
        // The request must come before ShowSlot, which draws the slot.
        if (fittedPart_ >= 0) view_->FitNextSlot();
        fittedPart_ = m.LoadedPart();
    }
    const CLayerPreviewView::SlotTotals totals =
        view_->ShowSlot(std::move(regions), highlightNumber_);
    shownRegions_ = totals.regions;
    // The totals are 64 bits wide and the status fields 32, so a larger total stops at INT32_MAX
    // and does not wrap round to a negative number.
    slotVertices_ = static_cast<int32_t>(std::min<int64_t>(totals.vertices, INT32_MAX));
    slotDots_ = static_cast<int32_t>(std::min<int64_t>(totals.points, INT32_MAX));
    // The slot has just been replaced in the view, so a blink under way is applied to the new
    // display with its present on or off state.
    if (blinkRegion_ > 0) view_->SetBlink(blinkRegion_, blinkOn_);
    UpdateStatusText();
    UpdateControlStates();
    const int32_t missing = loader_.TakeMissingMainFiles();
    if (missing > 0 && !missingWarned_) {
        // Set before the box opens, so a slot arriving while it is open cannot raise a second one.
        // The warning comes last, when view and controls are already up to date, and once per
        // dialog.
        missingWarned_ = true;
        plat::MessageBox(plat::FormatWin(R(44270), missing), plat::MB_OK | plat::MB_ICONWARNING);
    }
}

void CLayerPreviewDlg::AfterModelMessage(uint32_t msg) {
    RunModel& m = *model_;
    const bool running = m.Running();
    // Compared with the state after the previous message, so clock, picture and label change only
    // when a run begins or ends.
    if (running && !wasRunning_) {
        runStart_ = layerStart_ = std::chrono::steady_clock::now();
        // No layer yet: the first valid slot seen below then counts as a new layer and sets the
        // layer clock.
        runLayer_ = -1;
        clockTimer_.Start(1000);
        run_->SetPicture(kPictureStop);
        run_->SetLabel(L"STOP");
    } else if (!running && wasRunning_) {
        clockTimer_.Stop();
        run_->SetPicture(kPictureStart);
        run_->SetLabel(L"START");
    }
    wasRunning_ = running;
    if (running) {
        // The view follows the run: its slot and the region being engraved.
        play_.currentSlot = m.CurrentSlot();
        // Message 0 is the direct call from OnStartButton. The region number is compared first, so
        // the colours are not set again for the region already highlighted.
        if (msg == WM_RUN_WORKER_END || msg == 0) {
            const int32_t r = m.PlayRegion();
            if (r != highlightNumber_ && shownRegions_ > 0) ShowRegionColours(r);
        }
        const int32_t slot = m.CurrentSlot();
        // The layer clock starts again when the layer number changes, not with each slot, so
        // several slots of one layer in a row share one time.
        if (slot >= 0 && slot < static_cast<int32_t>(m.Slots().size()) &&
            m.Slots()[slot].layer != runLayer_) {
            runLayer_ = m.Slots()[slot].layer;
            layerStart_ = std::chrono::steady_clock::now();
        }
        LoadControls();
    } else if (msg == WM_RUN_DONE || msg == WM_RUN_WORKER_END || msg == WM_REPLAY_LAYER_STEP) {
        // After the run the dialog stays at the slot the model stopped at and shows the range that
        // the model now holds.
        play_.currentSlot = m.CurrentSlot();
        UpdateSlotRanges();
        LoadControls();
    }
    if (msg == WM_PREVIEW_LOAD_PROGRESS || msg == WM_PREVIEW_LAYER_READY ||
        msg == WM_RUN_PROGRESS || (msg == WM_RUN_WORKER_END && !running))
        UpdateStatusText();
    // Load progress changes none of the inputs of the control states, so those messages skip the
    // update.
    if (msg != WM_PREVIEW_LOAD_PROGRESS) UpdateControlStates();
    // The replay ended the dialog's work.
    if (m.CloseRequested() && IsShown()) OnCancelRequest();
}

// ---------------------------------------------------------------- status

void CLayerPreviewDlg::UpdateStatusText() {
    const RunModel& m = *model_;
    // During a run the line shows the run's slot and clock.
    if (m.Running()) {
        OnClockTimer();
        return;
    }
    const int32_t n = static_cast<int32_t>(m.Slots().size());
    const int32_t cur = play_.currentSlot;
    uint32_t bar = StatusBarColour(false, false);
    std::wstring text;
    if (!m.StopNotice().empty()) {
        // Why the last run stopped stays in sight, on a red bar, until the
        // operator goes on.
        status_->SetState(m.StopNotice(), 100, 0xA02020);
        return;
    }
    // Without a valid slot the text stays empty, and the line shows no more than the bar.
    if (cur >= 0 && cur < n) {
        const PreviewSlot& s = m.Slots()[cur];
        bar = StatusBarColour(s.polish, s.clean);
        SlotStatusInputs in;
        in.number = cur + 1;
        in.count = n;
        in.label = s.label;
        in.polish = s.polish, in.clean = s.clean;
        in.layer = s.layer, in.layerCount = m.LayerCount(), in.pass = s.pass;
        // Layers above a positive dot start count as one pass. With start 20 and 3 passes, layer
        // 20 shows 3 and layer 21 shows 1; a start of 0 leaves 3 for both.
        const int32_t dot = m.DotLayerStart();
        in.passes = dot > 0 && dot < s.layer ? 1 : std::max(1, m.PassCount());
        // The polish pass is stored from 0 and shown from 1.
        if (s.polish) in.polishPass = s.polishPass + 1, in.polishPassCount = m.PolishPassCount();
        in.region = std::max(0, m.Running() ? m.PlayRegion() : play_.playRegion);
        in.regionCount = m.RegionCount();
        in.detail = SlotDetailText(slotVertices_, slotDots_);
        // A slot past the preview's budget shows part of its lines; the
        // operator learns that the run still sends every line.
        if (slotThinned_) in.detail += L"　" + std::wstring(R(46120));
        SlotStatusParts parts;
        parts.bottomUp = m.Catalog().bottomUp;
        if (m.IsMultiPart()) {
            const int32_t part = m.PartIndexForSlot(cur + 1);
            parts.partCount = static_cast<int32_t>(m.PartFirstSlots().size());
            parts.loadedPart = m.LoadedPart();
            parts.partFirstSlot = m.PartFirstSlots()[part];
            parts.partSlotCount = m.SlotCountOfPart(part);
        }
        text = FormatSlotStatus(in, parts);
    }
    status_->SetState(text, m.LoadProgress(), bar);
}

void CLayerPreviewDlg::OnClockTimer() {
    const RunModel& m = *model_;
    if (!m.Running()) return;
    const int32_t n = static_cast<int32_t>(m.Slots().size());
    const int32_t slot = m.CurrentSlot();
    const auto now = std::chrono::steady_clock::now();
    using std::chrono::duration_cast;
    using ms = std::chrono::milliseconds;
    // The fields set first hold for any state of the run. The label from the string table stays in
    // place if the run has no valid slot at this moment.
    SlotStatusInputs in;
    in.count = n;
    in.label = R(44003);
    in.layerCount = m.LayerCount();
    // Both times come from the steady clock, so setting the system's clock during a run does not
    // disturb them.
    in.detail = RunClockText(duration_cast<ms>(now - runStart_).count(),
                             duration_cast<ms>(now - layerStart_).count());
    in.region = m.PlayRegion();
    in.regionCount = m.RegionCount();
    in.polishPassCount = m.PolishPassCount();
    if (slot >= 0 && slot < n) {
        const PreviewSlot& s = m.Slots()[slot];
        in.number = slot + 1;
        in.label = s.label;
        in.polish = s.polish, in.clean = s.clean;
        in.layer = s.layer, in.pass = s.pass;
        const int32_t dot = m.DotLayerStart();
        in.passes = dot > 0 && dot < s.layer ? 1 : std::max(1, m.PassCount());
        in.polishPass = s.polish ? s.polishPass + 1 : 1;
    }
    SlotStatusParts parts;
    parts.bottomUp = m.Catalog().bottomUp;
    status_->SetState(FormatSlotStatus(in, parts), m.LoadProgress(),
                      StatusBarColour(in.polish, in.clean));
}

// ---------------------------------------------------------------- controls and closing

bool CLayerPreviewDlg::CloseAllowed() const {
    // Paused playback does not block closing; only active playback or a run does. Escape and the
    // close box both ask here.
    return !model_->Running() && play_.state != kPlayPlaying;
}

void CLayerPreviewDlg::UpdateControlStates() {
    const RunModel& m = *model_;
    ControlStateInputs in;
    in.playState = play_.state;
    in.running = m.Running();
    in.currentSlot = play_.currentSlot;
    in.slotCount = static_cast<int32_t>(m.Slots().size());
    in.partCount = static_cast<int32_t>(m.PartFirstSlots().size());
    in.continueParts = m.continueParts;
    in.fromFirstSlot = m.markMode == 1;
    // The rules are decided in one place from this snapshot, and the rest only copies the answers
    // to the controls. Call it again after changing any of the inputs, or the controls show the
    // former state.
    const ControlStates s = ComputeControlStates(in);
    prev_->Enable(s.prev);
    next_->Enable(s.next);
    play_button_->Enable(s.play);
    run_->Enable(s.start);
    for (wxWindow* w :
         {static_cast<wxWindow*>(startSlot_), static_cast<wxWindow*>(startRegion_),
          static_cast<wxWindow*>(startSlotSpin_), static_cast<wxWindow*>(startRegionSpin_)})
        w->Enable(s.startEdits);
    for (wxWindow* w :
         {static_cast<wxWindow*>(endSlot_), static_cast<wxWindow*>(endRegion_),
          static_cast<wxWindow*>(endSlotSpin_), static_cast<wxWindow*>(endRegionSpin_)})
        w->Enable(s.endEdits);
    part_->Enable(s.partControls);
    continueParts_->Enable(s.partControls);
    exit_->Enable(s.exitAndDwell);
    dwell_->Enable(s.exitAndDwell);
}

void CLayerPreviewDlg::OnStartButton() {
    if (closing_) return;
    // The same button stops a run, and then the edits are not read, since they show the run's
    // position. Before a start the typed range is taken, limited and shown again, so the run gets
    // what the operator sees.
    if (!model_->Running()) {
        SaveControls();
        RunModel& m = *model_;
        ClampStartSelection(static_cast<int32_t>(m.Slots().size()), m.startSlot, m.endSlot,
                            m.startRegion);
        LoadControls();
    }
    model_->OnStart();
    // Asked again because OnStart can return without a run having begun; the blink then goes on.
    if (model_->Running()) StopBlink();
    // No message belongs to this call, hence 0. It starts the clock and changes the button to STOP
    // at once, without waiting for the first message of the run.
    AfterModelMessage(0);
    UpdateStatusText();
}

void CLayerPreviewDlg::OnExport() {
    if (closing_ || model_->Running() || model_->ExternalSource()) return;
    StopPlayback();
    const RunModel& m = *model_;
    SlcxExportSource source;
    source.folder = m.Folder();
    source.partCount = std::max<int32_t>(1, static_cast<int32_t>(m.PartFirstSlots().size()));
    // For a job that is not multi-part, -1 stands for "no part", and the name stays empty.
    source.currentPart = m.IsMultiPart() ? m.LoadedPart() : -1;
    if (m.IsMultiPart() && m.LoadedPart() >= 0 &&
        m.LoadedPart() < static_cast<int32_t>(m.Parts().size()))
        source.partName = m.Parts()[m.LoadedPart()].name;  // the package name's label
    // A pointer into the model, not a copy. It stays valid for the call below because the dialog
    // keeps the model.
    source.catalog = &m.Catalog();
    source.layerCount = m.LayerCount();
    ExportRunPackage(this, source);
}

void CLayerPreviewDlg::OnCancelRequest() {
    if (model_->Running() || closing_) return;
    // Set before the wait below, which goes on delivering messages: a second close request returns
    // above, and OnMessage, SelectSlot and the commits start nothing new.
    closing_ = true;
    StopPlayback();
    StopBlink();
    // The running load ends while the windows stay responsive.
    auto done = std::async(std::launch::async, [this] { loader_.Cancel(); });
    // Cancel runs on a thread of its own because it may take time. The loop polls without blocking
    // and handles events until it has finished, so the loader is idle before the dialog
    // disappears.
    plat::PumpUntil(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // EndModal is valid only inside a modal loop. A dialog shown otherwise is hidden, not
    // destroyed; its owner still has to delete it.
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        Hide();
}

int RunLayerPreviewDialog(wxWindow* parent, RunModelInit init) {
    // A replayed step's dialog plays its part of the replay and closes
    // itself; any other run dialog of an unattended run would wait for an
    // operator and is refused.
    if (!RunDialogOpenedByUnattendedReplay() && plat::RefuseModalDialog(L"加工執行..."))
        return wxID_CANCEL;
    int result = wxID_CANCEL;
    {
        // The inner block destroys the dialog, and with it the view and the loader, before the
        // heap is trimmed.
        CLayerPreviewDlg dlg(parent, std::move(init));
        result = dlg.ShowModal();
    }
    // A large slot's geometry was freed with the dialog; the heap hands
    // it back to the system so the next import starts from there.
    malloc_trim(0);
    return result;
}
