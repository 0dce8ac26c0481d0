#pragma once
// The run dialog's custom-painted buttons. GTK themes ignore a button's
// colours, so these draw themselves:
// - CPictureButton: START (1403), EXIT (2) and EXPORT (1347) show their
//   picture (job/RunButtonArt.h) stretched over the face, grey when
//   disabled, one pixel down and right while pressed, with a focus frame
//   3 pixels inside.
// - CColourButton: the play button (1341), white text on RGB(0, 102, 204).
// Both send wxEVT_BUTTON with their id on a click, Space or Enter.
#include <wx/control.h>

#include <cstdint>

class wxPaintEvent;
class wxMouseEvent;
class wxMouseCaptureLostEvent;
class wxKeyEvent;
class wxFocusEvent;
class wxDC;

// Mouse and keyboard of a self-drawn push button.
class CRunButtonBase : public wxControl {
public:
    CRunButtonBase(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& pos,
                   const wxSize& size);
    bool Pressed() const { return pressed_; }
    bool AcceptsFocus() const override { return IsEnabled(); }

protected:
    virtual void Paint(wxDC& dc, const wxRect& rect) = 0;
    wxSize DoGetBestSize() const override;
    void DoEnable(bool enable) override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnFocus(wxFocusEvent& event);
    void Click();

    bool pressed_ = false;
};

class CPictureButton : public CRunButtonBase {
public:
    // picture: kPictureStart, kPictureStop, kPictureExit or kPictureExport.
    CPictureButton(wxWindow* parent, wxWindowID id, int32_t picture, const wxString& label,
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize);
    // START switches between 187 (idle) and 186 (running).
    void SetPicture(int32_t picture);
    int32_t Picture() const { return picture_; }

protected:
    void Paint(wxDC& dc, const wxRect& rect) override;

private:
    int32_t picture_;
};

class CColourButton : public CRunButtonBase {
public:
    CColourButton(wxWindow* parent, wxWindowID id, const wxString& label,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  uint32_t face = 0x0066CC, uint32_t text = 0xFFFFFF);

protected:
    void Paint(wxDC& dc, const wxRect& rect) override;

private:
    uint32_t face_, text_;  // 0xRRGGBB
};
