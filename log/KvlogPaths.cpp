// Where the trace logs (.kvlog) of the collector live. The journal sits in the
// same folder, and the crash recovery, the replay dialog and the debug package
// look for the file the collector is writing today.
#include <climits>
#include <filesystem>
#include <system_error>

#include "log/KvlogPaths.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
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
// path, a relative one that would land wherever the program was started, or
// one longer than the system opens, is treated as not configured.
std::wstring ConfiguredLogPath() {
    std::wstring path =
        plat::GetPrivateProfileString(kTracerSection, L"LOG_PATH", L"", plat::TracerConfigPath());
    plat::ReplaceAll(path, L"\\\\", L"\\");
    if (path.empty() || path[0] != L'/') return std::wstring();
    if (path.size() >= PATH_MAX || plat::WideToUtf8(path).size() >= PATH_MAX) return std::wstring();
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

namespace {

// The text every App/AppStart record holds: where the next run began.
constexpr char16_t kCrashMarker[] = u"|cat=App|act=AppStart|";
constexpr unsigned long long kMaxRecoveredKvlogBytes = 0x10000000;  // 256 MiB

bool SameFileNameNoCase(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && plat::AsciiLower(a) == plat::AsciiLower(b);
}

// Byte offset of the start of the line holding the last crash marker, or
// the whole size when there is none.
size_t CutAtLastStart(const std::string& bytes) {
    const size_t units = bytes.size() / 2;
    auto unit = [&](size_t i) {
        return static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    };
    const size_t markerLen = std::char_traits<char16_t>::length(kCrashMarker);
    if (units < 1 + markerLen) return bytes.size();
    for (size_t start = units - markerLen + 1; start-- > 1;) {
        bool match = true;
        for (size_t k = 0; k < markerLen && match; ++k) match = unit(start + k) == kCrashMarker[k];
        if (!match) continue;
        size_t line = start;
        while (line > 1 && unit(line - 1) != u'\n') --line;
        return line * 2;
    }
    return bytes.size();
}

}  // namespace

std::wstring OrvoLogService::RecoverCrashKvlog(const std::wstring& source,
                                               const std::wstring& destination) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dest = plat::ToPath(destination);
    const bool destExists = !destination.empty() && fs::is_regular_file(dest, ec);
    const std::wstring fallback = destExists ? destination : std::wstring();
    if (source.empty()) return fallback;
    std::wstring file = FindHighestRolloverKvlog(source);
    if (!kvlog::Exists(file)) file = FindNewestKvlog(plat::FolderOf(source));
    if (file.empty()) return fallback;
    // The size first, so a huge (or sparse) file is never read.
    const fs::path filePath = plat::ToPath(file);
    if (!fs::is_regular_file(filePath, ec)) return fallback;
    const unsigned long long size = fs::file_size(filePath, ec);
    if (ec || size < 4 || size > kMaxRecoveredKvlogBytes) return fallback;
    std::string bytes;
    if (!plat::ReadFileBytes(filePath, bytes) || bytes.size() < 4 ||
        bytes.size() > kMaxRecoveredKvlogBytes)
        return fallback;
    size_t keep = bytes.size();
    if (SameFileNameNoCase(file, CurrentKvlogPath(true)) && bytes.size() > 43 &&
        static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        keep = CutAtLastStart(bytes);
    const unsigned long long backup = destExists ? fs::file_size(dest, ec) : 0;
    if (destExists && backup > keep) return fallback;
    if (!plat::WriteFileAtomic(dest, std::string_view(bytes.data(), keep))) return fallback;
    const std::string params = "{\"liveBytes\":" + std::to_string(bytes.size()) +
                               ",\"keptBytes\":" + std::to_string(keep) +
                               ",\"backupBytes\":" + std::to_string(backup) +
                               ",\"truncated\":" + (keep < bytes.size() ? "1" : "0") + "}";
    Debug("App", "CrashKvlogRecovered", LoadResString(45217), params.c_str());
    return destination;
}
