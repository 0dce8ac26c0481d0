/*
 * Wraps text by measuring ever longer prefixes in the window's font. BreakToWidth splits at the
 * newlines already there and hands each piece to BreakLine.
 */
#include "settings/ui/TextBreak.h"

#include <wx/window.h>

namespace {

wxString BreakLine(wxWindow* w, wxString rest, int width, const wxString& breakAfter) {
    wxString out;
    while (rest.length() > 1 && w->GetTextExtent(rest).x > width) {
        size_t fit = 1;  // at least one character a line, however narrow
        while (fit < rest.length() && w->GetTextExtent(rest.Left(fit + 1)).x <= width) ++fit;
        const size_t mark = rest.Left(fit).find_last_of(breakAfter);
        // With 10 characters fitting and the last mark at index 6, the line takes 7. A mark at
        // index 0 is passed over, as it would stand on a line alone.
        if (mark != wxString::npos && mark > 0) fit = mark + 1;
        out += rest.Left(fit) + L"\n";
        rest = rest.Mid(fit);
    }
    return out + rest;
}

}  // namespace

wxString BreakToWidth(wxWindow* w, const wxString& text, int width, const wxString& breakAfter) {
    wxString out;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find(L'\n', start);
        const wxString line = text.Mid(start, nl == wxString::npos ? wxString::npos : nl - start);
        out += BreakLine(w, line, width, breakAfter);
        if (nl == wxString::npos) return out;
        out += L"\n";
        start = nl + 1;
    }
}
