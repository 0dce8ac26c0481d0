/*
 * Paints push buttons by hand and turns raw mouse and key input into wxEVT_BUTTON. The base class
 * holds the pressed state and asks for a repaint when press, focus or enabling changes; the
 * derived Paint then draws the whole face from that state. A mouse release and the keys both end
 * in Click, the one place that sends the event.
 */
#include "job/ui/RunButtons.h"

#include <wx/dcbuffer.h>
#include <wx/image.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include "job/RunButtonArt.h"
#include "job/RunStatusText.h"

namespace {

// Colours travel as 0xRRGGBB here and in FromRgb: 0x0066CC is red 0, green 102, blue 204.
uint32_t ToRgb(const wxColour& c) {
    return (uint32_t(c.Red()) << 16) | (uint32_t(c.Green()) << 8) | uint32_t(c.Blue());
}

wxColour FromRgb(uint32_t c) {
    return wxColour((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

uint32_t Grey(uint32_t c) {
    const uint8_t g = DisabledGrey((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    return (uint32_t(g) << 16) | (uint32_t(g) << 8) | g;
}

void DrawFocus(wxWindow* win, wxDC& dc, const wxRect& rect) {
    if (!win->HasFocus()) return;
    wxRect r = rect;
    // Three pixels go from each side, so a rectangle 6 pixels wide or high has no room left for a
    // frame.
    r.Deflate(3);
    if (r.GetWidth() > 0 && r.GetHeight() > 0) wxRendererNative::Get().DrawFocusRect(win, dc, r);
}

}  // namespace

CRunButtonBase::CRunButtonBase(wxWindow* parent, wxWindowID id, const wxString& label,
                               const wxPoint& pos, const wxSize& size)
    : wxControl(parent, id, pos, size, wxBORDER_NONE | wxWANTS_CHARS) {
    SetLabel(label);
    // wxAutoBufferedPaintDC in OnPaint requires this style; it also stops the background being
    // erased first, which would flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CRunButtonBase::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &CRunButtonBase::OnLeftDown, this);
    // The second press of a fast double click arrives as this event, not as a left down, and would
    // otherwise be lost.
    Bind(wxEVT_LEFT_DCLICK, &CRunButtonBase::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &CRunButtonBase::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &CRunButtonBase::OnCaptureLost, this);
    Bind(wxEVT_KEY_DOWN, &CRunButtonBase::OnKeyDown, this);
    Bind(wxEVT_SET_FOCUS, &CRunButtonBase::OnFocus, this);
    Bind(wxEVT_KILL_FOCUS, &CRunButtonBase::OnFocus, this);
}

wxSize CRunButtonBase::DoGetBestSize() const {
    return FromDIP(wxSize(114, 38));
}

void CRunButtonBase::DoEnable(bool enable) {
    wxControl::DoEnable(enable);
    Refresh();  // the grey picture
}

void CRunButtonBase::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Paint(dc, GetClientRect());
}

void CRunButtonBase::OnLeftDown(wxMouseEvent&) {
    if (!IsEnabled()) return;
    SetFocus();
    pressed_ = true;
    // With the mouse captured, a release outside the button still arrives here and clears the
    // pressed look.
    if (!HasCapture()) CaptureMouse();
    Refresh();
}

void CRunButtonBase::OnLeftUp(wxMouseEvent& event) {
    // The capture goes before the click is sent, since the handler may open a modal dialog that
    // needs the mouse. Click stays last because the handler may also change or remove this button.
    if (HasCapture()) ReleaseMouse();
    const bool click = pressed_ && GetClientRect().Contains(event.GetPosition());
    pressed_ = false;
    Refresh();
    if (click) Click();
}

void CRunButtonBase::OnCaptureLost(wxMouseCaptureLostEvent&) {
    // The capture is already gone here, so it is not released again, and the press is dropped
    // without a click.
    pressed_ = false;
    Refresh();
}

void CRunButtonBase::OnKeyDown(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_SPACE || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) {
        Click();
        return;
    }
    event.Skip();
}

void CRunButtonBase::OnFocus(wxFocusEvent& event) {
    Refresh();
    // Skip passes the event on, as the toolkit does its own focus work with it.
    event.Skip();
}

void CRunButtonBase::Click() {
    // Checked again because the button can be disabled between press and release.
    if (!IsEnabled()) return;
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
}

CPictureButton::CPictureButton(wxWindow* parent, wxWindowID id, int32_t picture,
                               const wxString& label, const wxPoint& pos, const wxSize& size)
    : CRunButtonBase(parent, id, label, pos, size), picture_(picture) {}

void CPictureButton::SetPicture(int32_t picture) {
    if (picture == picture_) return;
    picture_ = picture;
    Refresh();
}

void CPictureButton::Paint(wxDC& dc, const wxRect& rect) {
    const wxColour face = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    // The face colour is filled first: it shows in the strip a shifted picture leaves free, and
    // alone when there is no picture.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(face));
    dc.DrawRectangle(rect);
    const RgbImage img = ComposeButtonFace(RunButtonPicture(picture_), rect.GetWidth(),
                                           rect.GetHeight(), ToRgb(face), !IsEnabled());
    if (img.Empty()) return;
    // The buffer is left uncleared because the loop overwrites it. The loop runs over img.pixels,
    // which must hold exactly width * height entries of three bytes each.
    wxImage out(img.width, img.height, false);
    unsigned char* rgb = out.GetData();
    for (uint32_t c : img.pixels) {
        *rgb++ = (c >> 16) & 0xFF;
        *rgb++ = (c >> 8) & 0xFF;
        *rgb++ = c & 0xFF;
    }
    const int shift = Pressed() ? 1 : 0;
    dc.DrawBitmap(wxBitmap(out), rect.GetLeft() + shift, rect.GetTop() + shift);
    DrawFocus(this, dc, rect);
}

CColourButton::CColourButton(wxWindow* parent, wxWindowID id, const wxString& label,
                             const wxPoint& pos, const wxSize& size, uint32_t face, uint32_t text)
    : CRunButtonBase(parent, id, label, pos, size), face_(face), text_(text) {}

void CColourButton::Paint(wxDC& dc, const wxRect& rect) {
    const bool enabled = IsEnabled();
    const uint32_t face = enabled ? face_ : Grey(face_);
    // The border is the face colour darkened, so it turns grey together with a disabled face.
    // While pressed only the label moves by a pixel; border and face stay.
    dc.SetPen(wxPen(FromRgb(face).ChangeLightness(70)));
    dc.SetBrush(wxBrush(FromRgb(face)));
    dc.DrawRectangle(rect);
    dc.SetFont(GetFont());
    dc.SetTextForeground(FromRgb(enabled ? text_ : 0xD8D8D8));
    wxRect inner = rect;
    if (Pressed()) inner.Offset(1, 1);
    dc.DrawLabel(GetLabel(), inner, wxALIGN_CENTRE);
    DrawFocus(this, dc, rect);
}
