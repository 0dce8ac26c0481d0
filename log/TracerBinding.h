#pragma once
// The main program's side of the tracing library: where the library and the
// collector lie, the program's section of the tracing configuration file,
// and whether the collector has taken up the program's channel. Private to
// the log library (OrvoLogService binds through it).
#include <string>

namespace tracebind {

// The program's section and channel.
inline constexpr const wchar_t* kSection = L"KVTDATA_ORVO_VUVEZA";
inline constexpr const char* kLibraryFile = "libKVTracerLib_x64.so";
inline constexpr const char* kCollectorFile = "KVLogHarbor_x64";

// The program's folder, then "<program folder>/../KVTracer": the first that
// holds the library; empty when none does.
std::wstring FindTracerFolder(const std::wstring& programFolder);

// "ENABLE" of the program's section (8 characters at most); empty when the
// file or the key is missing.
std::wstring ReadEnable();
// The section counts as enabled when "ENABLE" begins with "1".
bool IsEnabled(const std::wstring& enable);

enum class SectionResult {
    Present,  // "ENABLE" was there (the profile now says so)
    Written,  // the section was written
    Wiped,    // written in an earlier run and removed since: not rewritten
    Failed,   // the file could not be written
};
// Writes ENABLE=1, LOG_PATH and LOG_KEEP_DAYS=30 unless the section exists
// or was removed after an earlier run wrote it (profile value
// LogService/ConfigSectionWritten).
SectionResult RegisterSection(const std::wstring& logPath);

// Waits at most `timeoutMs` until a live collector drains the program's
// channel, so the first records of the run are not lost. False on timeout.
bool WaitForCollector(int timeoutMs);

}  // namespace tracebind
