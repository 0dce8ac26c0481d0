#pragma once
// The borderless label beside the cursor that shows its position in model
// millimetres: white bold text with a one-pixel black outline and no visible
// background. The text is drawn into a bitmap whose background is the
// colour key RGB(1, 1, 1); the window is shaped to the rest, so only the
// lettering shows. Where the window manager refuses the shape, the label
// stays opaque (black background).
//
// A popup window: it never takes the focus from the view, which owns it.
// It follows the pointer at an offset, so the pointer reaches it only by a
// jump; then it gets out of the way (hides) and hands a press on to the
// view, so the label never swallows a click. UI thread only.
#include <string>

#include <wx/bitmap.h>
#include <wx/font.h>
#include <wx/popupwin.h>

// The label's font, made once per process: the default sans family, bold,
// characters of 14 px.
const wxFont& CoordLabelFont();

// The colour made transparent by the shape.
inline const wxColour kCoordLabelKey(1, 1, 1);

// Draws `text` as the label shows it into a bitmap of `size` (the colour key
// where nothing is drawn).
wxBitmap DrawCoordLabel(const std::wstring& text, const wxSize& size);

class CoordLabel : public wxPopupWindow {
public:
    explicit CoordLabel(wxWindow* owner);

    // Shows `text` beside the cursor at `cursorScreen` (screen pixels),
    // without activating the label.
    void Place(const std::wstring& text, const wxPoint& cursorScreen);
    // Hidden, not destroyed.
    void HideLabel();

    const std::wstring& Text() const { return text_; }
    // False when the window system refused the shape (the label is opaque).
    bool Shaped() const { return shaped_; }

private:
    void OnPaint(wxPaintEvent& event);
    void OnPointer(wxMouseEvent& event);

    wxWindow* owner_;
    std::wstring text_;
    wxBitmap bitmap_;
    bool shaped_ = false;
};
