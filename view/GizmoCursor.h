#pragma once
// Cursors of the gizmo modes: Move the size-all cursor, Rotate and Scale
// drawn ones (system cross and diagonal-resize cursors when they cannot be
// drawn), any other mode the arrow. Made on first use, kept for the process.
#include <wx/cursor.h>
#include <wx/dc.h>
#include <wx/image.h>

#include <cstdint>
#include <functional>

const wxCursor& GizmoCursor(int32_t mode);

// The 32 x 32 picture of a drawn cursor: white, painted by `draw`; a pixel
// is transparent where all three channels exceed 128 and black elsewhere.
// Invalid when the bitmap cannot be made.
wxImage DrawCursorImage(const std::function<void(wxDC&, int size)>& draw);
// A cursor from DrawCursorImage with its hot spot at (16, 16); null when the
// picture could not be made.
wxCursor MakeDrawnCursor(const std::function<void(wxDC&, int size)>& draw);

void DrawRotateCursorShape(wxDC& dc, int size);
void DrawScaleCursorShape(wxDC& dc, int size);
