/*
 * Supplies the mouse cursor for each gizmo mode, drawing the two that the system lacks. A shape
 * function paints black on a white bitmap, DrawCursorImage turns that into a black image with
 * on-or-off alpha, and MakeDrawnCursor adds the hot spot. GizmoCursor keeps the results in
 * function-local statics, so each is built when its mode is first asked for and the returned
 * references stay valid.
 */
#include "view/GizmoCursor.h"

#include <wx/bitmap.h>
#include <wx/brush.h>
#include <wx/dcmemory.h>
#include <wx/pen.h>

#include "view/Gizmo.h"

namespace {

constexpr int kCursorSize = 32;
constexpr int kHotSpot = 16;

}  // namespace

wxImage DrawCursorImage(const std::function<void(wxDC&, int size)>& draw) {
    wxBitmap bitmap(kCursorSize, kCursorSize, 24);
    if (!bitmap.IsOk()) return wxImage();
    {
        // The inner scope ends the DC, and so releases the bitmap, before the bitmap is converted
        // below.
        wxMemoryDC dc(bitmap);
        if (!dc.IsOk()) return wxImage();
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        draw(dc, kCursorSize);
    }
    wxImage drawn = bitmap.ConvertToImage();
    if (!drawn.IsOk()) return wxImage();
    wxImage image(kCursorSize, kCursorSize);
    image.InitAlpha();
    for (int y = 0; y < kCursorSize; ++y) {
        for (int x = 0; x < kCursorSize; ++x) {
            // Every pixel becomes fully clear or fully black, so soft edges are cut at 128: a grey
            // of 100 stays, one of 200 disappears.
            const bool clear =
                drawn.GetRed(x, y) > 128 && drawn.GetGreen(x, y) > 128 && drawn.GetBlue(x, y) > 128;
            image.SetRGB(x, y, 0, 0, 0);
            image.SetAlpha(x, y, clear ? 0 : 255);
        }
    }
    return image;
}

wxCursor MakeDrawnCursor(const std::function<void(wxDC&, int size)>& draw) {
    wxImage image = DrawCursorImage(draw);
    if (!image.IsOk()) return wxCursor();
    // The hot spot must be set on the image first, because the wxCursor constructor reads it from
    // these options.
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_X, kHotSpot);
    image.SetOption(wxIMAGE_OPTION_CUR_HOTSPOT_Y, kHotSpot);
    return wxCursor(image);
}

// The coordinates are fixed for the 32-pixel canvas; another size would not scale the shape.
void DrawRotateCursorShape(wxDC& dc, int size) {
    (void)size;
    dc.SetPen(wxPen(*wxBLACK, 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    // Three quarters of the circle in (6, 6)-(26, 26), clockwise from the
    // top to the left (wx draws counter-clockwise, so from the left to the top).
    dc.DrawArc(6, 16, 16, 6, 16, 16);
    // Switched to black only after the arc, which would otherwise be filled as a pie slice. The
    // head points up from the arc's left end, continuing the clockwise turn.
    dc.SetBrush(*wxBLACK_BRUSH);
    const wxPoint head[] = {{6, 10}, {1, 17}, {11, 17}};
    dc.DrawPolygon(3, head);
}

void DrawScaleCursorShape(wxDC& dc, int size) {
    (void)size;
    dc.SetPen(wxPen(*wxBLACK, 2));
    dc.SetBrush(*wxBLACK_BRUSH);
    dc.DrawLine(4, 4, 27, 27);
    dc.DrawLine(27, 4, 4, 27);
    // Each triangle has its right angle on an end of one of the diagonals, with legs of 7 pixels.
    const wxPoint heads[4][3] = {{{4, 4}, {11, 4}, {4, 11}},
                                 {{27, 4}, {20, 4}, {27, 11}},
                                 {{4, 27}, {11, 27}, {4, 20}},
                                 {{27, 27}, {20, 27}, {27, 20}}};
    for (const auto& h : heads) dc.DrawPolygon(3, h);
}

const wxCursor& GizmoCursor(int32_t mode) {
    static const wxCursor arrow(wxCURSOR_ARROW);
    switch (mode) {
        case kGizmoMove: {
            static const wxCursor sizing(wxCURSOR_SIZING);
            return sizing;
        }
        case kGizmoRotate: {
            // The lambda runs once, so a fallback cursor is kept as well and drawing is not tried
            // again.
            static const wxCursor rotate = [] {
                wxCursor c = MakeDrawnCursor(DrawRotateCursorShape);
                return c.IsOk() ? c : wxCursor(wxCURSOR_CROSS);
            }();
            return rotate;
        }
        case kGizmoScale: {
            static const wxCursor scale = [] {
                wxCursor c = MakeDrawnCursor(DrawScaleCursorShape);
                return c.IsOk() ? c : wxCursor(wxCURSOR_SIZENWSE);
            }();
            return scale;
        }
        default:
            return arrow;
    }
}
