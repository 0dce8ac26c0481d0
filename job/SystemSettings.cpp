#include "job/SystemSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace syscfg {

namespace {

// The link counts a reply's wait in milliseconds in 32 bits.
constexpr double kLongestWaitSec = std::numeric_limits<int32_t>::max() / 1000;

// The galvo's field and the safe height are lengths in the scene's world.
constexpr double kLength = plat::kMaxSceneLengthMm;

const SettingRule kRules[] = {
    {SettingId::Port, L"RemoteOrvo", L"Port", true, 9600, 1, 65535, false, 0, L"", 43338, 43338},
    {SettingId::TimeoutSec, L"RemoteOrvo", L"TimeoutSec", true, 0, 0, kLongestWaitSec, false, 43307,
     L"秒", 43333, 45961},
    {SettingId::MoveTimeoutSec, L"RemoteOrvo", L"MoveTimeoutSec", true, 30, 0, kLongestWaitSec,
     false, 43309, L"秒", 43333, 45961},
    {SettingId::GalvoRangeX, L"GalvoSpec", L"GalvoRangeX", false, 150, 0, kLength, true, 43312,
     L"mm", 43334, 45961},
    {SettingId::GalvoRangeY, L"GalvoSpec", L"GalvoRangeY", false, 150, 0, kLength, true, 43314,
     L"mm", 43334, 45961},
    {SettingId::GalvoRangeZMin, L"GalvoSpec", L"GalvoRangeZMin", false, -5, -kLength, kLength,
     false, 43316, L"mm", 45961, 45961},
    {SettingId::GalvoRangeZMax, L"GalvoSpec", L"GalvoRangeZMax", false, 5, -kLength, kLength, false,
     43318, L"mm", 45961, 45961},
    // World Z = 0 is the table: a safe height below it clears no part.
    {SettingId::PartSafeZmm, L"SystemPane", L"PartSafeZmm", false, 0, 0, kLength, false, 43342,
     L"mm", 43333, 45961},
};

bool IsSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

std::wstring_view Trimmed(std::wstring_view t) {
    while (!t.empty() && IsSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsSpace(t.back())) t.remove_suffix(1);
    return t;
}

// Digits from `i`; returns how many.
size_t SkipDigits(std::wstring_view t, size_t& i) {
    const size_t from = i;
    while (i < t.size() && t[i] >= L'0' && t[i] <= L'9') ++i;
    return i - from;
}

// [sign] digits [. digits] [e [sign] digits], or [sign] digits when whole;
// a decimal comma, trailing letters, "inf", "nan" and hexadecimal are not.
bool IsNumberText(std::wstring_view t, bool whole) {
    size_t i = 0;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) ++i;
    size_t digits = SkipDigits(t, i);
    if (whole) return digits > 0 && i == t.size();
    if (i < t.size() && t[i] == L'.') {
        ++i;
        digits += SkipDigits(t, i);
    }
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == L'e' || t[i] == L'E')) {
        ++i;
        if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) ++i;
        if (SkipDigits(t, i) == 0) return false;
    }
    return i == t.size();
}

// A nonzero digit before the exponent: the text is not zero.
bool HasNonZeroDigit(std::wstring_view t) {
    for (const wchar_t c : t) {
        if (c == L'e' || c == L'E') break;
        if (c >= L'1' && c <= L'9') return true;
    }
    return false;
}

std::wstring Num(double v) {
    return plat::FormatReadableW(v);
}

plat::Profile& P() {
    return plat::Profile::Instance();
}

std::wstring Stored(const SettingRule& r) {
    return P().GetString(r.section, r.key, L"");
}

// A stored text as the notice quotes it: a value pasted or garbled into the
// file may be megabytes long, and a box that tries to lay out such a line
// holds the program before its window is drawn.
constexpr size_t kQuotedChars = 40;
std::wstring Quoted(const std::wstring& text) {
    if (text.size() <= kQuotedChars) return text;
    return plat::FormatWin(LoadResString(46200), text.substr(0, kQuotedChars).c_str(),
                           static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)));
}

double Used(const SettingRule& r, const std::wstring& text) {
    double v = r.def;
    return CheckText(r, text, v) == TextCheck::Ok ? v : r.def;
}

}  // namespace

std::wstring RangeText(const SettingRule& r) {
    std::wstring t = plat::FormatWin(LoadResString(r.loExcluded ? 45967 : 45968), Num(r.lo).c_str(),
                                     Num(r.hi).c_str(), r.unit);
    while (!t.empty() && t.back() == L' ') t.pop_back();  // a unitless count
    return t;
}

std::span<const SettingRule> SettingRules() {
    return kRules;
}

const SettingRule& Rule(SettingId id) {
    for (const SettingRule& r : kRules)
        if (r.id == id) return r;
    return kRules[0];
}

TextCheck CheckText(const SettingRule& rule, std::wstring_view text, double& value) {
    const std::wstring_view t = Trimmed(text);
    if (t.empty()) {
        value = rule.def;
        return TextCheck::Empty;
    }
    if (!IsNumberText(t, false)) return TextCheck::NotANumber;
    if (rule.whole && !IsNumberText(t, true)) return TextCheck::NotWhole;
    size_t used = 0;
    const double v = plat::ParseDouble(t, &used);
    // Beyond a double ("1e999") reads as infinity: out of any range.
    if (used != t.size() || std::isnan(v)) return TextCheck::NotANumber;
    // Below the smallest normal double ("1e-400", "1e-320") the text is read
    // as zero or as a number with fewer digits than written: not the value
    // the text names, and no row could show it.
    if ((v == 0 && HasNonZeroDigit(t)) || std::fpclassify(v) == FP_SUBNORMAL)
        return TextCheck::NotANumber;
    value = v == 0 ? 0.0 : v;  // never "-0"
    if (v < rule.lo || (rule.loExcluded && v == rule.lo)) return TextCheck::Below;
    if (v > rule.hi) return TextCheck::Above;
    return TextCheck::Ok;
}

bool Accepts(const SettingRule& rule, double value) {
    if (!std::isfinite(value) || std::fpclassify(value) == FP_SUBNORMAL ||
        (rule.whole && value != std::trunc(value)))
        return false;
    return value >= rule.lo && value <= rule.hi && !(rule.loExcluded && value == rule.lo);
}

std::wstring Label(const SettingRule& rule) {
    return rule.label ? std::wstring(LoadResString(rule.label)) : std::wstring(rule.key);
}

std::wstring StoredText(const SettingRule& rule, double value) {
    if (rule.whole) return plat::Utf8ToWide(std::to_string(plat::ClampToInt32(value)));
    // Ten digits were kept before: a value written by hand with more
    // ("4.123456789012") came back from a save of the pane as another one.
    std::string text;
    for (int digits = 10; digits <= 17; ++digits) {
        text = plat::CFormat("%.*g", digits, value);
        if (plat::ParseDouble(text) == value) break;
    }
    return plat::Utf8ToWide(text);
}

double Read(SettingId id) {
    const SettingRule& r = Rule(id);
    return Used(r, Stored(r));
}

int32_t ReadInt(SettingId id) {
    return plat::ClampToInt32(Read(id));
}

GalvoField ReadGalvoField() {
    GalvoField f;
    f.x = Read(SettingId::GalvoRangeX);
    f.y = Read(SettingId::GalvoRangeY);
    const double zMin = Read(SettingId::GalvoRangeZMin), zMax = Read(SettingId::GalvoRangeZMax);
    if (zMin < zMax) {
        f.zMin = zMin;
        f.zMax = zMax;
    } else {
        f.zMin = Rule(SettingId::GalvoRangeZMin).def;
        f.zMax = Rule(SettingId::GalvoRangeZMax).def;
    }
    return f;
}

std::vector<StoredProblem> StoredProblems() {
    std::vector<StoredProblem> out;
    if (P().TooLarge()) {
        StoredProblem whole;
        whole.wholeFile = true;
        out.push_back(whole);
        return out;  // every value is its default
    }
    for (const SettingRule& r : kRules) {
        const std::wstring text = Stored(r);
        double v = 0;
        const TextCheck c = CheckText(r, text, v);
        if (c != TextCheck::Ok && c != TextCheck::Empty) out.push_back({&r, text, {}, c});
    }
    const double zMin = Read(SettingId::GalvoRangeZMin), zMax = Read(SettingId::GalvoRangeZMax);
    if (!(zMin < zMax)) out.push_back({nullptr, Num(zMin), Num(zMax), TextCheck::Ok});
    return out;
}

std::wstring StoredProblemsNotice(const std::vector<StoredProblem>& problems) {
    if (problems.empty()) return {};
    std::wstring lines;
    for (const StoredProblem& p : problems) {
        if (!lines.empty()) lines += L"\n";
        if (p.wholeFile) {
            lines += plat::FormatWin(LoadResString(46202),
                                     static_cast<int>(plat::IniFile::kMaxFileBytes >> 20));
            continue;
        }
        if (!p.rule) {
            lines += plat::FormatWin(LoadResString(45966), p.text.c_str(), p.upperText.c_str(),
                                     Num(Rule(SettingId::GalvoRangeZMin).def).c_str(),
                                     Num(Rule(SettingId::GalvoRangeZMax).def).c_str());
            continue;
        }
        const SettingRule& r = *p.rule;
        lines += plat::FormatWin(LoadResString(45963), Label(r).c_str(), r.section, r.key,
                                 Quoted(p.text).c_str(), RangeText(r).c_str(),
                                 LoadResString(r.whole ? 45964 : 45965), Num(r.def).c_str());
    }
    // The engraving pane's stored defaults share the notice; its heading then
    // says where each kind is set again.
    const bool paneDefaults = std::any_of(problems.begin(), problems.end(), [](const auto& p) {
        return p.rule && p.rule->id == SettingId::Other;
    });
    return plat::FormatWin(LoadResString(paneDefaults ? 46350 : 45962), lines.c_str(),
                           plat::FromPath(P().Path()).c_str());
}

}  // namespace syscfg
