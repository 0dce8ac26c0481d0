/*
 * Turns grid texts into numbers and numbers back into grid texts. The parsers write their output
 * only on success, which lets the GetProp readers fall back to the caller's default. FormatStored
 * parses its own text again to prove that no digits were lost. The layer helpers build on
 * LayerCount.h and keep counts as doubles, except where CeilLayerCount clamps to an int.
 */
#include "settings/GridRow.h"

#include <cmath>
#include <limits>

#include "engraving/toolkit/LayerCount.h"
#include "platform/Number.h"
#include "platform/Text.h"

namespace settings {

namespace {

std::wstring_view Trim(std::wstring_view t) {
    auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    return t;
}

// strtod also reads "nan", "inf" and "infinity"; none of them is a setting.
bool StartsWithNonFinite(std::wstring_view t) {
    while (!t.empty() && (t.front() == L' ' || t.front() == L'\t')) t.remove_prefix(1);
    if (!t.empty() && (t.front() == L'+' || t.front() == L'-')) t.remove_prefix(1);
    // Three lower-cased characters are enough to catch "NaN", "INF" and "-Infinity" alike, once
    // blanks and the sign are gone.
    const std::string head = plat::AsciiLower(plat::WideToUtf8(t.substr(0, 3)));
    return head == "nan" || head == "inf";
}

}  // namespace

bool ParseWholeDouble(std::wstring_view text, double& out) {
    const std::wstring_view t = Trim(text);
    if (t.empty() || StartsWithNonFinite(t)) return false;
    size_t used = 0;
    const double v = plat::ParseDouble(t, &used);
    // The parse must use up the whole text: "12 mm" stops after 2 of 5 characters and is refused,
    // while ParseLeadingDouble takes the 12 from it.
    if (used != t.size() || !std::isfinite(v)) return false;
    out = v;
    return true;
}

bool ParseWholeInt(std::wstring_view text, int32_t& out) {
    const std::wstring_view t = Trim(text);
    if (t.empty()) return false;
    size_t used = 0;
    const long long v = plat::ParseInt64(t, &used);
    if (used != t.size()) return false;
    // The check is made in 64 bits, before the cast could change the value: 2147483648 is refused
    // rather than wrapped.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return false;
    // ParseInt64 saturates on overflow; a saturated value is beyond the range above.
    out = static_cast<int32_t>(v);
    return true;
}

bool ParseLeadingDouble(std::wstring_view text, double& out) {
    if (StartsWithNonFinite(text)) return false;
    size_t used = 0;
    const double v = plat::ParseDouble(text, &used);
    // Nothing used means no number was read, which must not pass for a typed 0.
    if (used == 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

int GetPropOptionIndex(const GridRow* row) {
    if (!row || row->value.isBool) return 0;
    for (size_t i = 0; i < row->options.size(); ++i)
        if (row->options[i] == row->value.text) return static_cast<int>(i);
    return 0;
}

double GetPropDouble(const GridRow* row, double def) {
    if (!row || row->value.isBool) return def;
    double v = 0;
    return ParseWholeDouble(row->value.text, v) ? v : def;
}

int GetPropInt(const GridRow* row, int def) {
    if (!row || row->value.isBool) return def;
    int32_t v = 0;
    return ParseWholeInt(row->value.text, v) ? v : def;
}

std::wstring FormatFixed(double value, int decimals) {
    return plat::Utf8ToWide(plat::CFormat("%.*f", decimals, value));
}

std::wstring FormatStored(double value, int decimals) {
    // True when the value survives a trip through float. A stored 0.1f widens to about
    // 0.1000000015, and comparing as floats lets it show as "0.10" rather than with its widening
    // digits.
    const bool fromFloat = static_cast<double>(static_cast<float>(value)) == value;
    auto readsBack = [&](const std::wstring& text) {
        const double back = plat::ParseDouble(text);
        return back == value ||
               (fromFloat && static_cast<float>(back) == static_cast<float>(value));
    };
    std::wstring text = FormatFixed(value, decimals);
    // Decimals are added one at a time until the text reads back: 0.125 with two decimals fails as
    // "0.12" and stops at "0.125".
    for (int d = decimals + 1; d <= 12 && !readsBack(text); ++d) text = FormatFixed(value, d);
    // Reached without a match by values such as 1e-15, which twelve decimals show as zero and
    // "%.1g" gives back. Seventeen significant digits restore any finite double.
    for (int p = 1; p <= 17 && !readsBack(text); ++p)
        text = plat::Utf8ToWide(plat::CFormat("%.*g", p, value));
    return text;
}

void SetPropDouble(GridRow* row, double value, int decimals) {
    if (row) row->value = GridValue::Text(FormatFixed(value, decimals));
}

void SetPropInt(GridRow* row, int value) {
    if (row) row->value = GridValue::Text(plat::Utf8ToWide(plat::CFormat("%d", value)));
}

int32_t CeilLayerCount(double range, double step) {
    const double n = LayersCoveringRange(range, step);
    if (n <= 0) return 0;
    // Compared as doubles before the cast, since casting a double outside the int range is
    // undefined.
    if (n >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(n);
}

std::wstring LayerCountDigits(double layers) {
    return plat::Utf8ToWide(plat::CFormat("%.0f", layers));
}

std::wstring EstimatedLayersText(int32_t layers, double range, double step) {
    // The count goes to the text without passing through an int, so a huge one is shown in full
    // where CeilLayerCount would clamp it.
    return LayerCountDigits(FormingRunLayers(layers, range, step));
}

}  // namespace settings
