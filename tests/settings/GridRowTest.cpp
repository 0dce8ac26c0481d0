/*
 * Checks how a settings grid row's text turns into numbers and back, and how a height becomes a
 * layer count. The readers take a fallback and return it when the row is missing or its text is no
 * complete, representable number, while the writers format a number into the row's text. The value
 * checks sit in one plain function that two tests call, first under the current locale and then
 * under one with a decimal comma, and the results must not differ.
 */
#include "settings/GridRow.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <string>

namespace {

using settings::GetPropDouble;
using settings::GetPropInt;
using settings::GetPropOptionIndex;
using settings::GridRow;
using settings::GridValue;

GridRow TextRow(const std::wstring& text) {
    GridRow r;
    r.value = GridValue::Text(text);
    return r;
}

struct DoubleCase {
    const wchar_t* text;
    double expected;  // -99 = the default
};

// Whole-text numbers only; non-finite and out-of-range texts are no numbers.
const DoubleCase kDoubleCases[] = {
    {L"2.5", 2.5},   {L"  2.5\t", 2.5},  // blanks around count as nothing
    {L"2.5mm", -99},                     // trailing text
    {L"", -99},      {L"-0.125", -0.125}, {L"1e3", 1000},  {L"nan", -99},
    {L"-inf", -99},  {L"Infinity", -99},  {L"1e999", -99},  // beyond the double range
    {L"2,5", -99},                                          // never the locale's decimal comma
};

void CheckValueFunctions() {
    for (const DoubleCase& c : kDoubleCases) {
        GridRow r = TextRow(c.text);
        // The failure text narrows each wide character to a char, which loses nothing because the
        // table holds ASCII only.
        EXPECT_DOUBLE_EQ(GetPropDouble(&r, -99), c.expected)
            << std::string(r.value.text.begin(), r.value.text.end());
    }
    // A missing row and a row holding a tick both give the fallback: true is not read as 1.
    EXPECT_DOUBLE_EQ(GetPropDouble(nullptr, 7), 7);
    GridRow b;
    b.value = GridValue::Bool(true);
    EXPECT_DOUBLE_EQ(GetPropDouble(&b, 7), 7);

    // Here -1 is the fallback, so a row expecting -1 means the text was refused. "1.5" is refused
    // as a whole and not cut to 1.
    const std::pair<const wchar_t*, int> ints[] = {
        {L"7", 7},
        {L" 7 ", 7},
        {L"1.5", -1},
        {L"", -1},
        {L"2147483647", 2147483647},
        {L"2147483648", -1},  // beyond 32 bits: no number
        {L"99999999999", -1},
        {L"-2147483648", std::numeric_limits<int>::min()},
        {L"12abc", -1},
    };
    for (const auto& [text, expected] : ints) {
        GridRow r = TextRow(text);
        EXPECT_EQ(GetPropInt(&r, -1), expected);
    }

    // The last argument is the number of decimals: 0.05 with 3 gives "0.050", with a point under
    // the German locale too.
    GridRow s;
    settings::SetPropDouble(&s, 0.05, 3);
    EXPECT_EQ(s.value.text, L"0.050");
    settings::SetPropDouble(&s, -5, 3);
    EXPECT_EQ(s.value.text, L"-5.000");
    settings::SetPropInt(&s, -12);
    EXPECT_EQ(s.value.text, L"-12");
    settings::SetPropDouble(nullptr, 1, 1);  // nothing for a missing row

    // Unlike the row readers, this one accepts text after the number, so "502abc" gives 502, but
    // it still refuses non-finite and overflowing values.
    double v = 0;
    EXPECT_TRUE(settings::ParseLeadingDouble(L"502abc", v));
    EXPECT_DOUBLE_EQ(v, 502);
    EXPECT_FALSE(settings::ParseLeadingDouble(L"abc", v));
    EXPECT_FALSE(settings::ParseLeadingDouble(L" nan", v));
    EXPECT_FALSE(settings::ParseLeadingDouble(L"1e999", v));
}

TEST(GridValues, NumbersAreWholeFiniteTexts) {
    CheckValueFunctions();
}

TEST(GridValues, NumbersIgnoreACommaDecimalLocale) {
    // The name is copied because a later setlocale call may overwrite the string it returned.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        ORVO_SKIP_UNLESS_REQUIRED("de_DE.UTF-8 not installed");
    CheckValueFunctions();
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, old.c_str());
}

TEST(GridValues, OptionIndexIsAnExactMatch) {
    GridRow r = TextRow(L"Two");
    r.options = {L"One", L"Two"};
    EXPECT_EQ(GetPropOptionIndex(&r), 1);
    // Index 0 is also the answer for no match, so the matching case above uses the second option,
    // whose 1 cannot be mistaken for it.
    r.value = GridValue::Text(L"two");  // case matters
    EXPECT_EQ(GetPropOptionIndex(&r), 0);
    r.value = GridValue::Text(L"Three");
    EXPECT_EQ(GetPropOptionIndex(&r), 0);
    EXPECT_EQ(GetPropOptionIndex(nullptr), 0);
}

TEST(GridValues, LayerCountsNeverOverflow) {
    // 2 / 0.3 is 6.67 and rounds up to 7. A zero or tiny layer height, an infinite height and a
    // negative one give 0, while a finite quotient too large for 32 bits stops at the largest
    // int32.
    EXPECT_EQ(settings::CeilLayerCount(2, 0.3), 7);
    EXPECT_EQ(settings::CeilLayerCount(2, 0), 0);
    EXPECT_EQ(settings::CeilLayerCount(2, 1e-10), 0);
    EXPECT_EQ(settings::CeilLayerCount(1e300, 1e-8), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(settings::CeilLayerCount(std::numeric_limits<double>::infinity(), 1), 0);
    EXPECT_EQ(settings::CeilLayerCount(-3, 1), 0);
}

}  // namespace
