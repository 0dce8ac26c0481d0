#pragma once
// Lines of a text within a width on a window's font. The operator's texts
// are Chinese: they have no spaces to break at save inside "14 GB", so
// wx's own wrapping either leaves a line too long or parts a number from
// its unit.

#include <wx/string.h>

class wxWindow;

// `text` in lines no wider than `width` on `w`'s font: each line ends after
// the last of `breakAfter`'s characters where what precedes fits, else
// after as many characters as fit (a count of many digits has no other
// place to break). Lines the text already has are kept.
wxString BreakToWidth(wxWindow* w, const wxString& text, int width,
                      const wxString& breakAfter = L"，");
