#pragma once
// The program's one session log. Every subsystem reports what the user did
// (OP records) and what the program noticed (DBG records); session headers
// (SES records) open each logged session. Each record is numbered, shown in
// the output pane (posted as WM_LOG_LINE), handed to the tracing library when
// one is bound, and appended to the daily .rlog journal. Replay reads these
// records back, so their text is an interface:
//
//   [OP |2024-03-05T07:08:09.045|seq=00001|cat=Model|act=Load|ok=1|msg=...|p={...}]
//   [DBG|2024-03-05T07:08:09.045|seq=00002|cat=Model|act=Load|msg=...|p={...}]
//   [SES|2024-03-05T07:08:09.045|seq=00000|ver=1.0|host=...|doc=...|docPath=...]
//
// May be called from any thread; nothing here waits for the UI thread.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "log is a core library: no wx headers"
#endif

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Messages.h"
#include "platform/System.h"

// Posted to the output window: wParam 0 carries a short line, 1 a detailed
// line; the payload is a plat::TextPayload with the UTF-16 line.
constexpr uint32_t WM_LOG_LINE = plat::WM_APP + 100;  // 32868

// Called after every OP record (also while the file sinks are suspended) with
// the category and action as the caller gave them. No lock of the log is held
// during the call, so the hook may write records itself.
using OpHook = void (*)(const char* cat, const char* act);

// The current and the previous journal path, UTF-8, NUL-terminated, always
// up to date, so the crash handler can copy the journals without allocating
// or touching the service. A path that does not fit is stored empty (a cut
// path would name another file).
inline constexpr size_t kCrashPathBytes = 4096;
extern char g_crashRlogPath[kCrashPathBytes];
extern char g_crashPrevRlogPath[kCrashPathBytes];

class OrvoLogService {
public:
    using ClockFn = std::function<plat::LocalTime()>;

    // The one service of the process, created on first use and never
    // destroyed (records may still be written while the process exits).
    static OrvoLogService& Instance();

    OrvoLogService(const OrvoLogService&) = delete;
    OrvoLogService& operator=(const OrvoLogService&) = delete;

    // cat, act: ASCII names ("Model", "ClearAll"); msg: UTF-16 text or null;
    // params: a UTF-8 JSON object or null (null gives "{}", "" an empty field).
    void Op(const char* cat, const char* act, bool ok, const wchar_t* msg, const char* params);
    void Debug(const char* cat, const char* act, const wchar_t* msg, const char* params);

    // Stores the document's file name and full path (UTF-8, null = empty)
    // and writes a session header.
    void SetDocument(const char* doc, const char* docPath);

    // The output pane; 0 = none. Lines are posted only while it is a window.
    void SetOutputWindow(plat::WindowHandle window);
    // Messages are converted to Simplified Chinese (language "CHS").
    void SetSimplifiedChinese(bool on);
    void SetOpHook(OpHook hook);

    // A fixed journal for a replay run; taken only while the journal is
    // still closed. Such a journal never rolls over.
    void SetJournalOverridePath(const std::wstring& path);
    std::wstring JournalPath() const;
    std::wstring PreviousJournalPath() const;

    // Hands the text unchanged to the tracing library, when one is bound.
    void TraceRaw(const wchar_t* text);

    // While suspended, records skip the tracing library and the journal; the
    // pane and the OP hook still get them.
    void SuspendFileSinks();
    // Lifts the suspension; when it was set, writes a fresh session header
    // with the given document (UTF-8, null = empty).
    void ResumeFileSinks(const char* doc, const char* docPath);

    // Opens the journal, binds the tracing library when present (beside the
    // program, or in "../KVTracer"), starts the collector beside it, and
    // writes the first session header. Without a collector the library
    // writes its file directly (direct trace mode); without a library the
    // program runs on the journal and the pane alone. Returns whether a
    // tracer handle exists.
    bool BindTracer(const std::wstring& programFolder);
    // Writes the program's section (ENABLE=1, LOG_PATH, LOG_KEEP_DAYS=30)
    // into the tracing configuration unless it is there; a section that an
    // earlier run wrote and something removed since is not rewritten (the
    // binding then reports ConfigWiped).
    void RegisterCollectorSection(const std::wstring& logPath);

    // Writes App/AppExit and closes the journal, bound to the tracing
    // library or not; when bound, also hands the library its last line and
    // releases it. Later records reach only the pane; a second call does
    // nothing.
    void Shutdown();

    // Trace-log (.kvlog) paths.
    // <roaming data>/OrvoVuveza/logs/Orvo_YYYYMMDD.kvlog for today; creates
    // the folder.
    std::wstring DefaultKvlogPath();
    // The current .kvlog. With live false the dated name the collector uses
    // today, without looking at the disk; with live true the newest file that
    // exists.
    std::wstring CurrentKvlogPath(bool live);
    // "<path without .kvlog>-N.kvlog" for the highest N in 99..1 that exists,
    // else `path` itself.
    static std::wstring FindHighestRolloverKvlog(const std::wstring& path);
    // The "*.kvlog" file in `folder` last written to; empty when none.
    static std::wstring FindNewestKvlog(const std::wstring& folder);
    // After a crash: replaces the crash folder's copy `destination` with the
    // part of the live trace file (`source`, its newest rollover) that
    // belongs to the crashed session, unless the copy is the fuller one.
    // Returns the path to pack: the destination, or empty when none exists.
    std::wstring RecoverCrashKvlog(const std::wstring& source, const std::wstring& destination);

    // Where the local time comes from (plat::NowLocal unless set). Set it
    // before records are written; an empty function restores the default.
    void SetClock(ClockFn clock);

protected:
    // Tests build their own instances; the program uses Instance().
    OrvoLogService();
    ~OrvoLogService();

private:
    // Defined in OrvoLogService.cpp alone: the journal, the pane, the clock and
    // the tracing library's binding.
    struct State;
    std::unique_ptr<State> state_;
};
