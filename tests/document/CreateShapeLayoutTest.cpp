/*
 * Pins down the computed layout of a dialog that asks for a list of numbers, and the conversion of
 * those numbers to and from edit text. Fields go in as label and initial value; the layout comes
 * back as a flat item list, which the tests index by position. Initial values pass through the
 * formatter into the edit items, and typed text goes the other way through the parser, whose NaN
 * result the refusal message turns into a prompt naming the field. The locale test changes
 * process-wide state and puts it back before it ends.
 */
#include "document/CreateShapeLayout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log/ResString.h"

namespace {

using Kind = CreateShapeItem::Kind;

// The index goes into both the label and the value, so a swapped or skipped field shows up as a
// wrong text.
std::vector<NumberField> Fields(size_t n) {
    std::vector<NumberField> f;
    for (size_t i = 0; i < n; ++i) f.push_back({L"label " + std::to_wstring(i), double(i)});
    return f;
}

TEST(CreateShapeLayout, SizesAndPositionsFollowTheFieldCount) {
    struct Case {
        size_t n;
        int height;
        int buttonsY;
    };
    // Box (3 fields): 260 x 92, buttons at 70; ellipsoid cap (4): 260 x 110.
    for (const Case c : {Case{0, 38, 16}, Case{1, 56, 34}, Case{3, 92, 70}, Case{4, 110, 88}}) {
        SCOPED_TRACE(c.n);
        const CreateShapeLayout l = LayoutCreateShapeDialog(L"建立方塊", Fields(c.n));
        EXPECT_EQ(l.title, L"建立方塊");
        EXPECT_EQ(l.width, 260);
        EXPECT_EQ(l.height, c.height);
        // Two items per field plus the two buttons. This must be an ASSERT, since the indexing
        // below would run past a shorter list.
        ASSERT_EQ(l.items.size(), 2 * c.n + 2);
        for (size_t i = 0; i < c.n; ++i) {
            const CreateShapeItem& label = l.items[2 * i];
            const CreateShapeItem& edit = l.items[2 * i + 1];
            // Rows are 18 units apart: with 3 fields the buttons sit at 16 + 3 * 18 = 70 and the
            // height is 38 + 3 * 18 = 92. The label starts 3 units below its edit.
            const int row = 18 * int(i);
            EXPECT_EQ(label.kind, Kind::Label);
            EXPECT_EQ(label.id, 0xFFFF);
            EXPECT_EQ(label.text, L"label " + std::to_wstring(i));
            EXPECT_EQ((std::vector<int>{label.x, label.y, label.width, label.height}),
                      (std::vector<int>{7, row + 13, 82, 10}));
            EXPECT_EQ(edit.kind, Kind::Edit);
            EXPECT_EQ(edit.id, 2000 + int(i));
            EXPECT_EQ((std::vector<int>{edit.x, edit.y, edit.width, edit.height}),
                      (std::vector<int>{96, row + 10, 158, 14}));
        }
        const CreateShapeItem& ok = l.items[2 * c.n];
        const CreateShapeItem& cancel = l.items[2 * c.n + 1];
        EXPECT_EQ(ok.kind, Kind::OkButton);
        EXPECT_EQ(ok.id, 1);
        EXPECT_EQ((std::vector<int>{ok.x, ok.y, ok.width, ok.height}),
                  (std::vector<int>{140, c.buttonsY, 54, 14}));
        EXPECT_EQ(ok.text, LoadResString(45024));
        EXPECT_EQ(cancel.kind, Kind::CancelButton);
        EXPECT_EQ(cancel.id, 2);
        EXPECT_EQ((std::vector<int>{cancel.x, cancel.y, cancel.width, cancel.height}),
                  (std::vector<int>{200, c.buttonsY, 54, 14}));
        EXPECT_EQ(cancel.text, LoadResString(44158));
    }
}

TEST(CreateShapeLayout, InitialTextsUseSixSignificantDigits) {
    const struct {
        double v;
        const wchar_t* text;
    } cases[] = {{100, L"100"}, {0.5, L"0.5"}, {1234567, L"1.23457e+06"}, {0, L"0"}, {-90, L"-90"}};
    // Under a comma-decimal locale the point stays a point.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string behind the returned
    // pointer.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const auto& c : cases) EXPECT_EQ(FormatFieldInitial(c.v), c.text);
    std::vector<NumberField> f{{L"x", 0.5}};
    // Item 1 is the edit of the first field, so this shows the layout uses the same
    // locale-independent formatting.
    EXPECT_EQ(LayoutCreateShapeDialog(L"t", f).items[1].text, L"0.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CreateShapeLayout, FieldTextsReadLikeTheRuntimesAtof) {
    const double none = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::wstring text;
        double value;  // NaN: the field holds no number
    } cases[] = {
        {L"12.5", 12.5},
        {L"  7", 7},     // leading blanks skipped
        {L"7mm", 7},     // the number prefix is taken
        {L"abc", none},  // no number: refused by the field, never read as 0
        {L"", none},
        {L"   ", none},
        {L"-3e2", -300},
        {L"1,5", 1},                            // a comma ends the number in every locale
        {std::wstring(62, L' ') + L"5", 5},     // the 63rd character is still read
        {std::wstring(63, L' ') + L"5", none},  // the 64th is not
    };
    for (const auto& c : cases) {
        // NaN never compares equal, even to itself, so the cases without a number need isnan
        // instead of EXPECT_EQ.
        const double v = ParseFieldText(c.text);
        if (std::isnan(c.value))
            EXPECT_TRUE(std::isnan(v)) << CStringToUtf8(c.text);
        else
            EXPECT_EQ(v, c.value) << CStringToUtf8(c.text);
    }
    // What the dialog says of a field without a number: its name.
    EXPECT_EQ(FieldValueRefusal({L"縮放比例", 1, 0.001, 1000}, ParseFieldText(L"abc")),
              L"「縮放比例」請輸入數字。");
}

}  // namespace
