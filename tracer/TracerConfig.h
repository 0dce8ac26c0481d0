#pragma once
// The tracing configuration file (plat::TracerConfigPath()): one INI section
// per channel, "WINDOW" for the collector's placement. Numbers are read as
// the C library reads leading decimal digits ("0x3C3" reads 0); values are
// read as at most 259 UTF-16 units.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <array>
#include <cstdint>
#include <string>

#include "platform/Profile.h"

namespace tracer {

constexpr int kExclusions = 20;

struct ChannelConfig {
    uint32_t enable = 0;    // "ENABLE": a tracer's level mask; else non-zero = on
    std::wstring logPath;   // "LOG_PATH", undated
    int32_t keepDays = 14;  // "LOG_KEEP_DAYS"; 0 or less keeps everything
    uint32_t zip = 0;       // "ZIP"
    std::array<std::wstring, kExclusions> exclusions;  // "EXCEPT_INF_0".."19"
};

struct WindowPlacement {
    int posX = -1, posY = -1, width = 0, height = 0;
};

// The C library's decimal conversion of the leading digits: blanks, a sign,
// digits; anything else ends it; no digits gives 0. Clamped to 32 bits.
int32_t LeadingDecimal(std::wstring_view text);

// From an already parsed file (the fuzz target's entry).
ChannelConfig ReadChannelConfig(const plat::IniFile& ini, const std::wstring& section);
WindowPlacement ReadWindowPlacement(const plat::IniFile& ini);

// From the configuration file; a missing file gives the defaults.
ChannelConfig LoadChannelConfig(const std::wstring& section);
WindowPlacement LoadWindowPlacement();

// The collector's save: ENABLE and LOG_KEEP_DAYS in decimal and LOG_PATH of
// one channel; other keys ("ZIP", exclusions) stay as they are. False when
// the file could not be written.
bool SaveChannelConfig(const std::wstring& section, int32_t enable, const std::wstring& logPath,
                       int32_t keepDays);
bool SaveWindowPlacement(const WindowPlacement& p);

}  // namespace tracer
