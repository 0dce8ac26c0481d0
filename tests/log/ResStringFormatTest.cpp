// Every string-table text that takes arguments must be a valid Windows printf
// format (the rules the texts were written for), and its glibc translation
// must read exactly the same arguments; formatting each conversion with a
// dummy argument of that type must give the text around it unchanged.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "log/ResString.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace resstring_format_test {

// What a conversion reads from the argument list.
enum class Arg { Int, Long, LongLong, SizeT, Double, WStr, NStr, WChar, NChar, Ptr };

const char* ArgName(Arg a) {
    switch (a) {
        case Arg::Int:
            return "int";
        case Arg::Long:
            return "long";
        case Arg::LongLong:
            return "long long";
        case Arg::SizeT:
            return "size_t";
        case Arg::Double:
            return "double";
        case Arg::WStr:
            return "const wchar_t*";
        case Arg::NStr:
            return "const char*";
        case Arg::WChar:
            return "wchar_t";
        case Arg::NChar:
            return "char";
        case Arg::Ptr:
            return "void*";
    }
    return "?";
}

struct Conv {
    size_t begin = 0, end = 0;  // [begin, end) in the text
    wchar_t letter = 0;
    bool precision = false;
    Arg arg = Arg::Int;
};

bool IsDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Parses the text by the Windows printf rules. Returns an error message for
// the first '%' that does not start a valid conversion, else "".
std::string ParseWindows(const std::wstring& f, std::vector<Conv>* out) {
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') continue;
        if (i + 1 < f.size() && f[i + 1] == L'%') {
            ++i;
            continue;
        }
        Conv c;
        c.begin = i;
        size_t p = i + 1;
        while (p < f.size() && std::wstring_view(L"-+ #0").find(f[p]) != std::wstring_view::npos)
            ++p;
        while (p < f.size() && IsDigit(f[p])) ++p;
        if (p < f.size() && f[p] == L'.') {
            c.precision = true;
            ++p;
            while (p < f.size() && IsDigit(f[p])) ++p;
        }
        std::wstring size;
        for (const wchar_t* s :
             {L"I64", L"I32", L"ll", L"hh", L"I", L"l", L"h", L"w", L"L", L"z", L"j", L"t"}) {
            if (f.compare(p, wcslen(s), s) == 0) {
                size = s;
                p += size.size();
                break;
            }
        }
        if (p >= f.size()) return "conversion cut off at the end";
        c.letter = f[p];
        c.end = p + 1;
        const bool narrowMark = size == L"h";
        const bool wideMark = size == L"l" || size == L"w";
        switch (c.letter) {
            case L'd':
            case L'i':
            case L'o':
            case L'u':
            case L'x':
            case L'X':
                if (size == L"I64" || size == L"ll" || size == L"I" || size == L"j")
                    c.arg = Arg::LongLong;
                else if (size == L"l" || size == L"t")
                    c.arg = Arg::Long;  // long is 64-bit here
                else if (size == L"z")
                    c.arg = Arg::SizeT;
                else if (size.empty() || size == L"h" || size == L"hh" || size == L"I32")
                    c.arg = Arg::Int;
                else
                    return "size prefix not allowed on an integer conversion";
                break;
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                if (!size.empty() && size != L"l")
                    return "size prefix not allowed on a floating conversion";
                c.arg = Arg::Double;
                break;
            case L's':
                c.arg = narrowMark ? Arg::NStr : Arg::WStr;
                break;
            case L'S':
                c.arg = wideMark ? Arg::WStr : Arg::NStr;
                break;
            case L'c':
                c.arg = narrowMark ? Arg::NChar : Arg::WChar;
                break;
            case L'C':
                c.arg = wideMark ? Arg::WChar : Arg::NChar;
                break;
            case L'p':
                c.arg = Arg::Ptr;
                break;
            default:
                // %n writes through a pointer and %Z takes a counted string:
                // neither belongs in a table text.
                return std::string("unknown conversion letter '") +
                       plat::WideToUtf8(std::wstring(1, c.letter)) + "'";
        }
        if ((c.letter == L's' || c.letter == L'S' || c.letter == L'c' || c.letter == L'C') &&
            !size.empty() && size != L"h" && size != L"l" && size != L"w") {
            return "size prefix not allowed on a text conversion";
        }
        if (out) out->push_back(c);
        i = p;
    }
    return "";
}

// Parses a translated format by glibc's wide printf rules and returns what
// each conversion reads; an error message in `error` for anything glibc would
// misread or reject.
std::vector<Arg> ParseGlibc(const std::wstring& f, std::string* error) {
    std::vector<Arg> args;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != L'%') continue;
        if (i + 1 < f.size() && f[i + 1] == L'%') {
            ++i;
            continue;
        }
        size_t p = i + 1;
        while (p < f.size() && std::wstring_view(L"-+ #0'").find(f[p]) != std::wstring_view::npos)
            ++p;
        while (p < f.size() && IsDigit(f[p])) ++p;
        if (p < f.size() && f[p] == L'.') {
            ++p;
            while (p < f.size() && IsDigit(f[p])) ++p;
        }
        std::wstring len;
        for (const wchar_t* s : {L"hh", L"ll", L"h", L"l", L"q", L"L", L"j", L"z", L"t"}) {
            if (f.compare(p, wcslen(s), s) == 0) {
                len = s;
                p += len.size();
                break;
            }
        }
        if (p >= f.size()) {
            *error = "conversion cut off at the end";
            return args;
        }
        switch (f[p]) {
            case L'd':
            case L'i':
            case L'o':
            case L'u':
            case L'x':
            case L'X':
                if (len == L"ll" || len == L"q" || len == L"j")
                    args.push_back(Arg::LongLong);
                else if (len == L"l" || len == L"t")
                    args.push_back(Arg::Long);
                else if (len == L"z")
                    args.push_back(Arg::SizeT);
                else if (len.empty() || len == L"h" || len == L"hh")
                    args.push_back(Arg::Int);
                else
                    *error = "bad length on an integer conversion";
                break;
            case L'e':
            case L'E':
            case L'f':
            case L'F':
            case L'g':
            case L'G':
            case L'a':
            case L'A':
                if (len == L"L") *error = "long double conversion";
                args.push_back(Arg::Double);
                break;
            case L's':
                args.push_back(len == L"l" ? Arg::WStr : Arg::NStr);
                break;
            case L'S':
                args.push_back(Arg::WStr);
                break;
            case L'c':
                args.push_back(len == L"l" ? Arg::WChar : Arg::NChar);
                break;
            case L'C':
                args.push_back(Arg::WChar);
                break;
            case L'p':
                args.push_back(Arg::Ptr);
                break;
            default:
                *error = std::string("glibc does not know '") +
                         plat::WideToUtf8(std::wstring(1, f[p])) + "'";
                return args;
        }
        if (!error->empty()) return args;
        i = p;
    }
    return args;
}

// The literal text as printf prints it ("%%" gives "%").
std::wstring Literal(const std::wstring& s) {
    std::wstring out;
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == L'%' && i + 1 < s.size() && s[i + 1] == L'%') ++i;
    }
    return out;
}

const wchar_t kWideMarker[] = L"\u226Aw\u226B";
const char kNarrowMarker[] = "<n>";

std::wstring FormatOne(const std::wstring& fmt, Arg arg) {
    switch (arg) {
        case Arg::Int:
            return plat::FormatWin(fmt.c_str(), 4711);
        case Arg::Long:
            return plat::FormatWin(fmt.c_str(), 4711L);
        case Arg::LongLong:
            return plat::FormatWin(fmt.c_str(), 4711LL);
        case Arg::SizeT:
            return plat::FormatWin(fmt.c_str(), size_t{4711});
        case Arg::Double:
            return plat::FormatWin(fmt.c_str(), 2.5);
        case Arg::WStr:
            return plat::FormatWin(fmt.c_str(), kWideMarker);
        case Arg::NStr:
            return plat::FormatWin(fmt.c_str(), kNarrowMarker);
        case Arg::WChar:
            return plat::FormatWin(fmt.c_str(), L'\u0416');
        case Arg::NChar:
            return plat::FormatWin(fmt.c_str(), 'Q');
        case Arg::Ptr:
            return plat::FormatWin(fmt.c_str(), static_cast<void*>(nullptr));
    }
    return {};
}

// What the dummy argument must look like in the output ("" when the
// conversion may change it beyond recognition).
std::wstring Marker(const Conv& c) {
    switch (c.arg) {
        case Arg::Int:
        case Arg::Long:
        case Arg::LongLong:
        case Arg::SizeT:
            if (c.letter == L'x' || c.letter == L'X') return L"1267";
            if (c.letter == L'o') return L"11147";
            return L"4711";
        case Arg::Double:
            return (c.letter == L'f' || c.letter == L'F') ? L"2" : L"";
        case Arg::WStr:
            return c.precision ? L"" : kWideMarker;
        case Arg::NStr:
            return c.precision ? L"" : L"<n>";
        case Arg::WChar:
            return L"\u0416";
        case Arg::NChar:
            return L"Q";
        case Arg::Ptr:
            return L"";
    }
    return L"";
}

// Texts that hold a '%' but are never used as formats (shown as they are).
const std::set<uint32_t> kPlainTextsWithPercent = {
    43175,  // "%LOCALAPPDATA%" names an environment variable
    45439,  // "（0~100%）", a controller error text
};

TEST(ResStringFormat, EveryTableFormatReadsTheSameArgumentsAfterTranslation) {
    size_t formats = 0;
    std::set<uint32_t> plainWithPercent;
    for (const auto& [id, text] : ProgramStringTable()) {
        SCOPED_TRACE("id " + std::to_string(id) + ": " + plat::WideToUtf8(text));
        std::vector<Conv> convs;
        const std::string error = ParseWindows(text, &convs);
        if (!error.empty()) {
            // A stray '%' is only acceptable in a text that takes no arguments.
            EXPECT_TRUE(convs.empty()) << error;
            plainWithPercent.insert(id);
            continue;
        }
        if (convs.empty()) continue;
        ++formats;

        // The translation must read the same arguments, and nothing glibc
        // would take for something else.
        const std::wstring translated = plat::TranslateWinFormat(text.c_str());
        std::string glibcError;
        const std::vector<Arg> read = ParseGlibc(translated, &glibcError);
        EXPECT_EQ(glibcError, "") << "translated: " << plat::WideToUtf8(translated);
        ASSERT_EQ(read.size(), convs.size()) << "translated: " << plat::WideToUtf8(translated);
        for (size_t k = 0; k < convs.size(); ++k) {
            EXPECT_EQ(ArgName(read[k]), std::string(ArgName(convs[k].arg)))
                << "conversion " << k + 1 << " of " << plat::WideToUtf8(translated);
        }

        // Format one conversion at a time with its dummy argument: the
        // literal text around it must come out unchanged.
        size_t from = 0;
        for (size_t k = 0; k < convs.size(); ++k) {
            const Conv& c = convs[k];
            const bool last = k + 1 == convs.size();
            const std::wstring head = text.substr(from, c.begin - from);
            const std::wstring tail = last ? text.substr(c.end) : std::wstring();
            const std::wstring chunk = head + text.substr(c.begin, c.end - c.begin) + tail;
            const std::wstring out = FormatOne(chunk, c.arg);
            const std::wstring litHead = Literal(head), litTail = Literal(tail);
            ASSERT_GE(out.size(), litHead.size() + litTail.size()) << plat::WideToUtf8(chunk);
            EXPECT_EQ(plat::WideToUtf8(out.substr(0, litHead.size())), plat::WideToUtf8(litHead));
            EXPECT_EQ(plat::WideToUtf8(out.substr(out.size() - litTail.size())),
                      plat::WideToUtf8(litTail));
            const std::wstring middle =
                out.substr(litHead.size(), out.size() - litHead.size() - litTail.size());
            EXPECT_FALSE(middle.empty()) << plat::WideToUtf8(chunk);
            const std::wstring marker = Marker(c);
            EXPECT_NE(middle.find(marker), std::wstring::npos)
                << "conversion " << plat::WideToUtf8(text.substr(c.begin, c.end - c.begin))
                << " gave \"" << plat::WideToUtf8(middle) << "\" for a " << ArgName(c.arg);
            from = c.end;
        }
    }
    EXPECT_GT(formats, 250u);  // the table is full of formats; few means the parser broke
    EXPECT_EQ(plainWithPercent, kPlainTextsWithPercent);
}

// The checker itself must refuse what it is there to catch.
TEST(ResStringFormat, CheckerRefusesMalformedConversions) {
    struct Case {
        const wchar_t* text;
        bool valid;
    } const cases[] = {
        {L"%d 層 %s %S %hs %I64d %zu %.3f %c %%", true},
        {L"%5.2f%%", true},
        {L"100%）", false},          // '%' followed by punctuation
        {L"%LOCALAPPDATA%", false},  // size prefix without a letter it fits
        {L"%n", false},              // writes through a pointer
        {L"%y", false},              // unknown letter
        {L"cut %", false},           // cut off at the end
        {L"%hf", false},             // short double
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseWindows(c.text, nullptr).empty(), c.valid) << plat::WideToUtf8(c.text);
    }
    std::string err;
    ParseGlibc(L"%s %ls %lld %zu", &err);
    EXPECT_EQ(err, "");
    ParseGlibc(L"%I64d", &err);  // an untranslated Windows prefix
    EXPECT_NE(err, "");
}

}  // namespace resstring_format_test
