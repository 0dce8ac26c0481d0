#include "view/CoordLabel.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/region.h>

#include "view/ViewPresets.h"

const wxFont& CoordLabelFont() {
    // Characters 14 px high (the em, not the line: wx's pixel size would
    // fit the whole line into 14 px and give smaller letters). The point
    // size that gives 14 px at the screen's resolution.
    static const wxFont font = [] {
        int ppi = wxScreenDC().GetPPI().y;
        if (ppi <= 0) ppi = 96;
        return wxFont(wxFontInfo(14.0 * 72.0 / ppi).Family(wxFONTFAMILY_SWISS).Bold());
    }();
    return font;
}

wxBitmap DrawCoordLabel(const std::wstring& text, const wxSize& size) {
    wxBitmap bitmap(std::max(1, size.x), std::max(1, size.y), 24);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(kCoordLabelKey));
    dc.Clear();
    dc.SetFont(CoordLabelFont());
    dc.SetBackgroundMode(wxTRANSPARENT);
    const wxString s(text);
    const wxSize extent = dc.GetTextExtent(s);
    // One line, centred in the margin the outline needs.
    const int x = (size.x - extent.x) / 2;
    const int y = (size.y - extent.y) / 2;
    dc.SetTextForeground(*wxBLACK);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) dc.DrawText(s, x + dx, y + dy);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText(s, x, y);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

CoordLabel::CoordLabel(wxWindow* owner)
    : wxPopupWindow(owner, wxBORDER_NONE | wxFRAME_SHAPED), owner_(owner) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetSize(10, 10);
    Bind(wxEVT_PAINT, &CoordLabel::OnPaint, this);
    for (const auto type : {wxEVT_ENTER_WINDOW, wxEVT_MOTION, wxEVT_LEFT_DOWN, wxEVT_MIDDLE_DOWN,
                            wxEVT_RIGHT_DOWN, wxEVT_LEFT_DCLICK, wxEVT_MOUSEWHEEL})
        Bind(type, &CoordLabel::OnPointer, this);
}

void CoordLabel::OnPointer(wxMouseEvent& event) {
    HideLabel();
    if (event.GetEventType() == wxEVT_ENTER_WINDOW || event.GetEventType() == wxEVT_MOTION) return;
    // A press meant for the view below: the view gets it at the same place.
    wxMouseEvent forwarded(event);
    forwarded.SetEventObject(owner_);
    forwarded.SetId(owner_->GetId());
    const wxPoint at = owner_->ScreenToClient(ClientToScreen(event.GetPosition()));
    forwarded.SetPosition(at);
    owner_->GetEventHandler()->ProcessEvent(forwarded);
}

void CoordLabel::Place(const std::wstring& text, const wxPoint& cursorScreen) {
    text_ = text;
    wxSize extent;
    {
        wxMemoryDC measure;
        wxBitmap one(1, 1);
        measure.SelectObject(one);
        measure.SetFont(CoordLabelFont());
        extent = measure.GetTextExtent(wxString(text));
    }
    const LabelRect r = CoordLabelPlace(cursorScreen.x, cursorScreen.y, extent.x, extent.y);
    bitmap_ = DrawCoordLabel(text, wxSize(r.width, r.height));
    SetSize(r.x, r.y, r.width, r.height);
    // The shape is what is not the colour key: the lettering and its outline.
    shaped_ = SetShape(wxRegion(bitmap_, kCoordLabelKey));
    if (!IsShown()) Show();
    Raise();  // above every other window, without activating it
    Refresh(false);
}

void CoordLabel::HideLabel() {
    if (IsShown()) Hide();
}

void CoordLabel::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    if (bitmap_.IsOk()) dc.DrawBitmap(bitmap_, 0, 0);
}
