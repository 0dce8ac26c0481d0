/*
 * Finds the tracing library on disk, registers the program's section in the tracing configuration
 * and waits for a live collector process. Registration leaves a mark in the profile, so a later
 * run can tell a section that was never written from one that was removed. The wait looks only at
 * shared memory and reads neither the configuration file nor the profile.
 */
#include "log/TracerBinding.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/SharedMemory.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace tracebind {

namespace {

// Where a channel's ring keeps the collector's process id, and the ring's
// size: the layout the library and the collector agree on.
constexpr size_t kRingBytes = 4160544;
constexpr size_t kCollectorOffset = 4160016;

bool FileExists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::wstring FindTracerFolder(const std::wstring& programFolder) {
    if (programFolder.empty()) return std::wstring();
    const std::filesystem::path program = plat::ToPath(programFolder);
    // The program's own folder wins over its sibling. For /opt/app the second candidate,
    // /opt/app/../KVTracer, is returned as /opt/KVTracer.
    for (const std::filesystem::path& folder : {program, program / ".." / "KVTracer"}) {
        if (FileExists(folder / kLibraryFile)) return plat::FromPath(folder.lexically_normal());
    }
    return std::wstring();
}

std::wstring ReadEnable() {
    std::wstring v =
        plat::GetPrivateProfileString(kSection, L"ENABLE", L"", plat::TracerConfigPath());
    if (v.size() > 8) v.resize(8);
    return v;
}

bool IsEnabled(const std::wstring& enable) {
    return !enable.empty() && enable[0] == L'1';
}

SectionResult RegisterSection(const std::wstring& logPath) {
    plat::Profile& profile = plat::Profile::Instance();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Any non-empty value counts as present, so a section with ENABLE set to 0 is left as it
        // is.
        if (!ReadEnable().empty()) {
            profile.WriteInt(L"LogService", L"ConfigSectionWritten", 1);
            return SectionResult::Present;
        }
    }
    // Reached only after three empty reads spread over at least 200 ms; the mark then stops a
    // removed section from being written again.
    if (profile.GetInt(L"LogService", L"ConfigSectionWritten", 0) != 0) return SectionResult::Wiped;
    const std::filesystem::path file = plat::TracerConfigPath();
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // The file is the user's own: no elevation is ever needed, and the
    // profile layer serialises writers, so a failure is final.
    const bool ok = plat::WritePrivateProfileString(kSection, L"ENABLE", L"1", file) &&
                    plat::WritePrivateProfileString(kSection, L"LOG_PATH", logPath, file) &&
                    plat::WritePrivateProfileString(kSection, L"LOG_KEEP_DAYS", L"30", file);
    if (!ok) return SectionResult::Failed;
    // Set only once all three writes have succeeded, because after a failed first write the mark
    // would make the next run report Wiped.
    profile.WriteInt(L"LogService", L"ConfigSectionWritten", 1);
    return SectionResult::Written;
}

bool WaitForCollector(int timeoutMs) {
    plat::SharedMemory ring;
    // A ring that cannot be opened ends the call at once, without using up the timeout.
    if (!ring.Open(plat::WideToUtf8(kSection), kRingBytes)) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        uint64_t id = 0;
        std::memcpy(&id, static_cast<const char*>(ring.View()) + kCollectorOffset, sizeof id);
        // The upper bound keeps the cast to int exact. The test comes before the deadline check,
        // so a timeout of 0 still gets one look.
        if (id != 0 && id <= 0x7FFFFFFF && plat::ProcessAlive(static_cast<int>(id))) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace tracebind
