/*
 * Reads and writes the settings of the channels and of the collector's window. Both Load functions
 * parse the file afresh on each call and pass it to the matching Read function, so nothing is
 * cached here and a change on disk shows at the next load. Numbers pass through Value, which
 * unquotes and cuts the text, and then through LeadingDecimal, so a malformed entry still yields a
 * number. The Save functions write key by key and don't touch the parsed form.
 */
#include "tracer/TracerConfig.h"

#include <limits>
#include <optional>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "tracer/ChannelRing.h"

namespace tracer {

namespace {

std::wstring Unquote(const std::wstring& v) {
    // A lone quote is both first and last character; the length check keeps it from being taken
    // for a pair. One pair is removed, so ''a'' becomes 'a'.
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// A value as the writers read it: at most 259 UTF-16 units.
std::wstring Value(const plat::IniFile& ini, const std::wstring& section, const wchar_t* key,
                   const wchar_t* def) {
    const std::optional<std::wstring> v = ini.Get(section, key);
    // The default serves only when Get has no value. A LOG_KEEP_DAYS that is present but not
    // numeric therefore reads 0, not 14.
    const std::wstring text = v ? Unquote(*v) : std::wstring(def);
    return plat::Utf16ToWide(CutUnits(plat::WideToUtf16(text), kMaxTextUnits));
}

}  // namespace

int32_t LeadingDecimal(std::wstring_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == L' ' || t[i] == L'\t' || t[i] == L'\n' || t[i] == L'\r' ||
                            t[i] == L'\v' || t[i] == L'\f'))
        ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) negative = t[i++] == L'-';
    int64_t v = 0;
    // Once v passes the 32-bit maximum, further digits are consumed but not added, so v stays
    // below 21474836480 and cannot overflow 64 bits. "99999999999" stops at 9999999999 and is
    // clamped to 2147483647 below.
    for (; i < t.size() && t[i] >= L'0' && t[i] <= L'9'; ++i)
        if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (t[i] - L'0');
    if (negative) v = -v;
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

ChannelConfig ReadChannelConfig(const plat::IniFile& ini, const std::wstring& section) {
    ChannelConfig c;
    // A negative number wraps in the cast: "-1" gives 0xFFFFFFFF, a mask with all bits set.
    c.enable = static_cast<uint32_t>(LeadingDecimal(Value(ini, section, L"ENABLE", L"0")));
    c.logPath = Value(ini, section, L"LOG_PATH", L"");
    c.keepDays = LeadingDecimal(Value(ini, section, L"LOG_KEEP_DAYS", L"14"));
    c.zip = static_cast<uint32_t>(LeadingDecimal(Value(ini, section, L"ZIP", L"0")));
    for (int n = 0; n < kExclusions; ++n)
        c.exclusions[n] = Value(ini, section, (L"EXCEPT_INF_" + std::to_wstring(n)).c_str(), L"");
    return c;
}

WindowPlacement ReadWindowPlacement(const plat::IniFile& ini) {
    WindowPlacement p;
    p.posX = LeadingDecimal(Value(ini, L"WINDOW", L"PosX", L"-1"));
    p.posY = LeadingDecimal(Value(ini, L"WINDOW", L"PosY", L"-1"));
    p.width = LeadingDecimal(Value(ini, L"WINDOW", L"Width", L"0"));
    p.height = LeadingDecimal(Value(ini, L"WINDOW", L"Height", L"0"));
    return p;
}

ChannelConfig LoadChannelConfig(const std::wstring& section) {
    plat::IniFile ini;
    ini.Load(plat::TracerConfigPath());
    return ReadChannelConfig(ini, section);
}

WindowPlacement LoadWindowPlacement() {
    plat::IniFile ini;
    ini.Load(plat::TracerConfigPath());
    return ReadWindowPlacement(ini);
}

bool SaveChannelConfig(const std::wstring& section, int32_t enable, const std::wstring& logPath,
                       int32_t keepDays) {
    const auto file = plat::TracerConfigPath();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    bool ok = plat::WritePrivateProfileString(section, L"ENABLE", std::to_wstring(enable), file);
    // The write stands left of && so that it runs even when an earlier key failed; the result
    // still remembers that failure.
    ok = plat::WritePrivateProfileString(section, L"LOG_PATH", logPath, file) && ok;
    ok = plat::WritePrivateProfileString(section, L"LOG_KEEP_DAYS", std::to_wstring(keepDays),
                                         file) &&
         ok;
    return ok;
}

bool SaveWindowPlacement(const WindowPlacement& p) {
    const auto file = plat::TracerConfigPath();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    bool ok = plat::WritePrivateProfileString(L"WINDOW", L"PosX", std::to_wstring(p.posX), file);
    ok = plat::WritePrivateProfileString(L"WINDOW", L"PosY", std::to_wstring(p.posY), file) && ok;
    ok = plat::WritePrivateProfileString(L"WINDOW", L"Width", std::to_wstring(p.width), file) && ok;
    ok = plat::WritePrivateProfileString(L"WINDOW", L"Height", std::to_wstring(p.height), file) &&
         ok;
    return ok;
}

}  // namespace tracer
