/*
 * Writes a replay's log to a file and ends it with a result block, under one mutex. OpenFile has
 * to come before SetMarkerPath, because a marker is kept only while a file is open. Close writes
 * the ending and deletes the marker, so a marker still on disk points to a log that was not closed
 * that way. The process-wide instance also mirrors its marker path into a fixed buffer for a crash
 * handler.
 */
#include "replay/state/ReplayLog.h"

#include "platform/Paths.h"
#include "platform/Text.h"

#include <cstring>
#include <filesystem>
#include <system_error>
#include "platform/Number.h"

char g_crashReplayMarkerPath[kCrashPathBytes] = {};

namespace {

// A path that does not fit is noted empty: a cut path would name another file.
void NoteReplayMarkerForCrash(const std::wstring& markerPath) {
    // Emptied first, so the old path is not read while its bytes are being replaced.
    g_crashReplayMarkerPath[0] = '\0';
    const std::string utf8 = plat::WideToUtf8(markerPath);
    if (utf8.empty() || utf8.size() >= kCrashPathBytes) return;
    // The first byte last, so a handler never sees a half-written path.
    std::memcpy(g_crashReplayMarkerPath + 1, utf8.data() + 1, utf8.size() - 1);
    g_crashReplayMarkerPath[utf8.size()] = '\0';
    // Release order makes the bytes after the first visible to a reader that acquires it.
    __atomic_store_n(&g_crashReplayMarkerPath[0], utf8[0], __ATOMIC_RELEASE);
}

}  // namespace

ReplayLog& ReplayLog::Instance() {
    struct Process : ReplayLog {};
    // Never destroyed: other threads may still append while the process exits.
    static Process* log = new Process;
    return *log;
}

// Closes the file without a result block and leaves the marker in place.
ReplayLog::~ReplayLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseFile();
}

bool ReplayLog::OpenFile(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseFile();
    file_ = std::fopen(plat::WideToUtf8(path).c_str(), "wbe");
    path_ = file_ ? path : std::wstring();
    return file_ != nullptr;
}

// Flushed line by line, so what was written survives a crash of the process; without an open file
// the line is dropped.
void ReplayLog::WriteLine(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fwrite("\r\n", 1, 2, file_);
    std::fflush(file_);
}

// A second call does nothing, as the file is gone by then. Path() still names the closed log.
void ReplayLog::Close(const std::wstring& resultName, const std::wstring& summary) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_) return;
    const plat::LocalTime t = clock_();
    const std::wstring text =
        plat::CFormatW(L"\r\nresult   = %ls%ls%ls\r\nended    = %04d-%02d-%02d %02d:%02d:%02d\r\n",
                       resultName.c_str(), summary.empty() ? L"" : L"  ", summary.c_str(), t.year,
                       t.month, t.day, t.hour, t.minute, t.second);
    const std::string bytes = plat::WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    CloseFile();
    if (!markerPath_.empty()) {
        // Other instances must not touch the process-wide buffer.
        if (this == &Instance()) NoteReplayMarkerForCrash(L"");
        std::error_code ec;
        std::filesystem::remove(plat::ToPath(markerPath_), ec);
        markerPath_.clear();
    }
}

void ReplayLog::SetMarkerPath(const std::wstring& markerPath) {
    std::lock_guard<std::mutex> lock(mutex_);
    markerPath_ = file_ ? markerPath : std::wstring();
    if (this == &Instance()) NoteReplayMarkerForCrash(markerPath_);
}

bool ReplayLog::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_ != nullptr;
}

std::wstring ReplayLog::Path() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

// The caller must hold mutex_; it is not recursive, so locking here would hang.
void ReplayLog::CloseFile() {
    if (!file_) return;
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
}
