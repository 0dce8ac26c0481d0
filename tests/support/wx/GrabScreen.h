#pragma once
// The whole X screen as the display shows it, popups and other top-level
// windows included (a window's own dump leaves them out).
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include <string>

namespace testsupport {

inline wxImage GrabScreen() {
    wxScreenDC screen;
    const wxSize size = screen.GetSize();
    wxBitmap bitmap(size.x, size.y, 24);
    {
        wxMemoryDC dc(bitmap);
        dc.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    }
    return bitmap.ConvertToImage();
}

// Saves the whole screen as a PNG picture; false when it was not written.
inline bool SaveScreenPng(const std::string& file) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    return GrabScreen().SaveFile(file, wxBITMAP_TYPE_PNG);
}

}  // namespace testsupport
