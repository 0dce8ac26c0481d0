#pragma once
// The plain-text run log of a replay: the replay run opens it, and the run
// code, the tape transport and the region worker append their lines to it
// from their own threads. Every operation holds the log's mutex, so lines
// never interleave, and every write is flushed, so the file is complete up to
// the last line if the program stops.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay/state is a core library: no wx headers"
#endif

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "log/OrvoLogService.h"
#include "platform/System.h"

// The crash marker of the process's open run log (UTF-8, NUL-terminated,
// empty while none is open), for the crash handler, which makes it the crash
// record's own marker without allocating. Each replay has a marker of its
// own, so replays side by side neither overwrite nor remove each other's.
extern char g_crashReplayMarkerPath[kCrashPathBytes];

class ReplayLog {
public:
    // The one run log of the process, created on first use.
    static ReplayLog& Instance();

    ReplayLog(const ReplayLog&) = delete;
    ReplayLog& operator=(const ReplayLog&) = delete;

    // Creates `path` (an existing file is replaced) as the open run log,
    // closing one that is still open without result lines. False when the
    // file cannot be created; Path() is empty then. The replay run writes
    // its header through WriteLine.
    bool OpenFile(const std::wstring& path);
    // Appends the UTF-8 line and CR LF, flushed; nothing while no run log is
    // open.
    void WriteLine(std::string_view line);
    // Writes the result and end lines ("result   = <name>  <summary>",
    // "ended    = YYYY-MM-DD hh:mm:ss") and closes the run log; nothing while
    // none is open. An empty summary drops the two blanks before it.
    void Close(const std::wstring& resultName, const std::wstring& summary);

    // The crash marker that names the open run log: deleted when the run log
    // closes (set by the replay run after OpenFile). The process's one log
    // (Instance()) also notes it in g_crashReplayMarkerPath while it is open.
    void SetMarkerPath(const std::wstring& markerPath);

    bool IsOpen() const;
    // The open or the last run log's path; empty when the last open failed.
    std::wstring Path() const;

protected:
    // Tests build their own instances (with a fixed clock); the program uses
    // Instance().
    using ClockFn = plat::LocalTime (*)();
    explicit ReplayLog(ClockFn clock = &plat::NowLocal) : clock_(clock) {}
    ~ReplayLog();

private:
    void CloseFile();  // mutex held

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;  // null = no run log open
    std::wstring path_;
    std::wstring markerPath_;
    ClockFn clock_;
};
