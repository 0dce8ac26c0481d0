/*
 * Places the rows and buttons of a number dialog, and carries field values from number to text and
 * back. The layout is arithmetic on the row index alone, so positions depend only on the field
 * count. Entered text goes through ParseFieldText first, and the NaN it gives for unreadable text
 * is what FieldValueRefusal turns into a message.
 */
#include "document/CreateShapeLayout.h"

#include <cmath>
#include <limits>

#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/WinFormat.h"

CreateShapeLayout LayoutCreateShapeDialog(const std::wstring& title,
                                          const std::vector<NumberField>& fields) {
    using Kind = CreateShapeItem::Kind;
    const int n = static_cast<int>(fields.size());
    CreateShapeLayout layout;
    layout.title = title;
    layout.width = kCreateShapeWidth;
    // Three fields give a height of 92: the buttons start at y 70, end at 84 and leave 8 units
    // below.
    layout.height = 18 * n + 38;
    layout.items.reserve(2 * fields.size() + 2);
    for (int i = 0; i < n; ++i) {
        const NumberField& f = fields[static_cast<size_t>(i)];
        layout.items.push_back(
            {Kind::Label, 7, 18 * i + 13, 82, 10, kCreateShapeStaticId, f.label});
        layout.items.push_back({Kind::Edit, 96, 18 * i + 10, 158, 14, kCreateShapeFirstEditId + i,
                                FormatFieldInitial(f.initial)});
    }
    const int buttonsY = 18 * n + 16;
    layout.items.push_back({Kind::OkButton, 140, buttonsY, 54, 14, 1, LoadResString(45024)});
    layout.items.push_back({Kind::CancelButton, 200, buttonsY, 54, 14, 2, LoadResString(44158)});
    return layout;
}

std::wstring FormatFieldInitial(double value) {
    return plat::CFormatW(L"%.6g", value);
}

double ParseFieldText(const std::wstring& text) {
    // Text past the cut has no effect on the value, even when it is digits.
    const std::wstring head = text.substr(0, kCreateShapeMaxText);
    size_t used = 0;
    const double v = plat::ParseDouble(std::wstring_view(head), &used);
    // A field holding no number is refused by its field check, never read as
    // 0: a 0 would pass as a move of nothing or a size at the field's edge.
    return used == 0 ? std::numeric_limits<double>::quiet_NaN() : v;
}

std::wstring FieldValueRefusal(const NumberField& field, double value) {
    if (std::isnan(value)) return plat::FormatWin(LoadResString(45672), field.label.c_str());
    // Both ends are accepted; NaN was handled first because it would fail both comparisons.
    if (value >= field.min && value <= field.max) return {};
    return plat::FormatWin(
        LoadResString(45671), field.label.c_str(), plat::FormatReadableW(value).c_str(),
        plat::FormatReadableW(field.min).c_str(), plat::FormatReadableW(field.max).c_str());
}
