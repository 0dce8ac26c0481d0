#pragma once
// Layout of the create-shape dialog (CCreateShapeDlg), computed without any
// window code so it can be checked anywhere: one row per number field (a
// label and an edit), then OK and Cancel under the rows. Coordinates are in
// dialog units, which the dialog converts to pixels with its own font.
// Also the text rules of its edits: how an initial value is shown and how
// an entered text reads as a number.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <string>
#include <vector>

#include "document/DocumentHost.h"  // NumberField

struct CreateShapeItem {
    enum class Kind { Label, Edit, OkButton, CancelButton };
    Kind kind = Kind::Label;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    int id = 0;         // kCreateShapeStaticId, kCreateShapeFirstEditId + i, 1 (OK) or 2 (Cancel)
    std::wstring text;  // label text, initial edit text or button caption
};

struct CreateShapeLayout {
    std::wstring title;
    int width = 0, height = 0;  // dialog units, client area
    // Label and edit of field 0, label and edit of field 1, ..., OK, Cancel:
    // 2n + 2 items in tab order.
    std::vector<CreateShapeItem> items;
};

inline constexpr int kCreateShapeStaticId = 0xFFFF;   // labels carry no id of their own
inline constexpr int kCreateShapeFirstEditId = 2000;  // edit of field i: 2000 + i
inline constexpr int kCreateShapeWidth = 260;         // dialog units
inline constexpr size_t kCreateShapeMaxText = 63;     // characters of an edit that are read

// The dialog for `fields`: 260 wide and 18n + 38 high; row i has its label
// at (7, 18i + 13, 82 x 10) and its edit at (96, 18i + 10, 158 x 14); OK at
// (140, 18n + 16) and Cancel at (200, 18n + 16), both 54 x 14. The buttons'
// captions are strings 45024 and 44158.
CreateShapeLayout LayoutCreateShapeDialog(const std::wstring& title,
                                          const std::vector<NumberField>& fields);

// An initial value as its edit shows it: "%.6g" (100, 0.5, 1.23457e+06).
std::wstring FormatFieldInitial(double value);

// The number an edit's text stands for: its first 63 characters read like
// the C runtime's wide atof (leading blanks skipped, the longest number
// prefix taken), in the "C" locale. A text with no number at its start
// (letters, blanks, nothing) reads as NaN, which FieldValueRefusal refuses.
double ParseFieldText(const std::wstring& text);

// Why `field` cannot take the number `value` (not a number, or outside the
// field's range, which the message names); empty when it can.
std::wstring FieldValueRefusal(const NumberField& field, double value);
