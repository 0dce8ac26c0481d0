// Where the trace logs (.kvlog) of the collector live. The journal sits in the
// same folder, and the crash recovery, the replay dialog and the debug package
// look for the file the collector is writing today.
#include <filesystem>
#include <system_error>

#include "log/KvlogPaths.h"
#include "log/OrvoLogService.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"

namespace {

// The program's section and channel in the tracing configuration file.
constexpr const wchar_t* kTracerSection = L"KVTDATA_ORVO_VUVEZA";

}  // namespace

namespace kvlog {

bool Exists(const std::wstring& path) {
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::exists(plat::ToPath(path), ec);
}

// `path` without a final ".kvlog" (compared without case).
std::wstring StripKvlog(const std::wstring& path) {
    static const std::wstring kExt = L".kvlog";
    if (path.size() >= kExt.size() &&
        plat::AsciiLower(std::wstring_view(path).substr(path.size() - kExt.size())) == kExt)
        return path.substr(0, path.size() - kExt.size());
    return path;
}

// LOG_PATH of the program's section. Configuration written on Windows doubles
// its backslashes. Only an absolute path of this system counts: a drive-letter
// path, or a relative one that would land wherever the program was started,
// is treated as not configured.
std::wstring ConfiguredLogPath() {
    std::wstring path =
        plat::GetPrivateProfileString(kTracerSection, L"LOG_PATH", L"", plat::TracerConfigPath());
    plat::ReplaceAll(path, L"\\\\", L"\\");
    if (path.empty() || path[0] != L'/') return std::wstring();
    return path;
}

}  // namespace kvlog

std::wstring OrvoLogService::FindHighestRolloverKvlog(const std::wstring& path) {
    const std::wstring base = kvlog::StripKvlog(path);
    for (int n = 99; n >= 1; --n) {
        const std::wstring candidate = plat::CFormatW(L"%ls-%d.kvlog", base.c_str(), n);
        if (kvlog::Exists(candidate)) return candidate;
    }
    return path;
}

std::wstring OrvoLogService::FindNewestKvlog(const std::wstring& folder) {
    if (folder.empty()) return std::wstring();
    std::wstring newest;
    std::filesystem::file_time_type newestTime{};
    for (const std::filesystem::path& file : plat::ListWildcard(plat::ToPath(folder), "*.kvlog")) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(file, ec)) continue;
        const auto time = std::filesystem::last_write_time(file, ec);
        if (ec) continue;
        // Strictly later: the first one listed wins a tie.
        if (newest.empty() || time > newestTime) {
            newest = plat::JoinPath(folder, plat::FromPath(file.filename()));
            newestTime = time;
        }
    }
    return newest;
}
