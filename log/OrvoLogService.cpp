#include "log/OrvoLogService.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "log/JsonText.h"
#include "log/KvlogPaths.h"
#include "log/ResString.h"
#include "log/TracerBinding.h"
#include "platform/Chinese.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

char g_crashRlogPath[kCrashPathBytes] = {};
char g_crashPrevRlogPath[kCrashPathBytes] = {};

namespace {

// Trace levels the tracing library is given per record kind.
constexpr int kLevelOp = 1;
constexpr int kLevelDebug = 2;
constexpr int kLevelSession = 3;

constexpr size_t kMaxHostChars = 15;

// Traditional terms whose Simplified form is a different word, not just
// simplified characters. Applied in this order before the character mapping:
// a longer term stands before its shorter prefix.
constexpr const wchar_t* kChsTerms[][2] = {
    {L"匯出", L"导出"},   {L"匯入", L"导入"},     {L"偵錯包", L"调试包"}, {L"偵錯", L"调试"},
    {L"步驟", L"步骤"},   {L"檔案", L"文件"},     {L"資料夾", L"文件夹"}, {L"軟體", L"软件"},
    {L"網路", L"网络"},   {L"程式", L"程序"},     {L"滑鼠", L"鼠标"},     {L"伺服器", L"服务器"},
    {L"介面", L"界面"},   {L"視窗", L"窗口"},     {L"預設", L"默认"},     {L"支援", L"支持"},
    {L"記憶體", L"内存"}, {L"硬碟", L"硬盘"},     {L"選單", L"菜单"},     {L"快取", L"缓存"},
    {L"執行緒", L"线程"}, {L"雷射", L"激光"},     {L"演算法", L"算法"},   {L"使用者", L"用户"},
    {L"帳號", L"账号"},   {L"登入", L"登录"},     {L"註冊", L"注册"},     {L"訊息", L"消息"},
    {L"相容", L"兼容"},   {L"解析度", L"分辨率"}, {L"螢幕", L"屏幕"},     {L"儲存", L"保存"},
    {L"復原", L"撤销"},
};

// A record is one journal line: a line break inside a message or parameter
// text would split it and break every reader of the journal.
std::wstring OneLine(const std::wstring& record) {
    std::wstring out = record;
    for (wchar_t& c : out)
        if (c == L'\r' || c == L'\n') c = L' ';
    return out;
}

void CopyToCrashBuffer(char (&buffer)[kCrashPathBytes], const std::wstring& path) {
    const std::string utf8 = plat::WideToUtf8(path);
    if (utf8.size() >= kCrashPathBytes) {
        buffer[0] = '\0';
        return;
    }
    std::memcpy(buffer, utf8.data(), utf8.size());
    buffer[utf8.size()] = '\0';
}

std::wstring DatedJournalName(const plat::LocalTime& t) {
    return plat::CFormatW(L"Orvo_%04d%02d%02d.rlog", t.year, t.month, t.day);
}

// Opens for appending, creating the file when missing; a newly created
// journal starts with the UTF-8 byte order mark. -1 on failure.
int OpenJournalFile(const std::wstring& path) {
    const std::filesystem::path p = plat::ToPath(path);
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        static const char kBom[] = "\xEF\xBB\xBF";
        ssize_t n;
        do {
            n = ::write(fd, kBom, 3);
        } while (n < 0 && errno == EINTR);
        return fd;
    }
    if (errno != EEXIST) return -1;
    return ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
}

// "<path without its extension>-<n><extension>": session.rlog, session-2.rlog.
std::wstring NumberedJournalPath(const std::wstring& path, int n) {
    if (n <= 1) return path;
    const size_t slash = path.find_last_of(L"/\\");
    const size_t dot = path.rfind(L'.');
    const size_t cut = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash + 1)
                           ? dot
                           : path.size();
    return path.substr(0, cut) + L"-" + std::to_wstring(n) + path.substr(cut);
}

// The most journals one report folder holds side by side.
constexpr int kOwnJournalsPerFolder = 99;

// A replay run's journal belongs to its program alone: replays started side
// by side whose reports share a folder would otherwise append to one file,
// their records interleaved. The first of `path`, "-2", "-3", … that no live
// program holds is taken and held under an exclusive lock, which the system
// drops when the program ends; a journal of an ended program is appended to.
// The byte order mark is written under the lock, so it always comes first.
// -1 when none can be opened; `taken` names the one opened.
int OpenOwnJournalFile(const std::wstring& path, std::wstring& taken) {
    for (int n = 1; n <= kOwnJournalsPerFolder; ++n) {
        const std::wstring candidate = NumberedJournalPath(path, n);
        const std::filesystem::path p = plat::ToPath(candidate);
        const int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        // Held by a live program: the next name. A file system without locks
        // gives another error; the journal is then written as before, shared.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd);
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size == 0) {
            static const char kBom[] = "\xEF\xBB\xBF";
            ssize_t w;
            do {
                w = ::write(fd, kBom, 3);
            } while (w < 0 && errno == EINTR);
        }
        taken = candidate;
        return fd;
    }
    return -1;
}

std::wstring ToWide(const char* utf8) {
    return utf8 ? plat::Utf8ToWide(utf8) : std::wstring();
}

}  // namespace

// Everything the service holds. Only this file sees it, so binding the
// tracing library (its fields below) recompiles this file alone.
struct OrvoLogService::State {
    struct Formatted {
        std::wstring text;
        plat::LocalTime time;
    };

    using InitFn = void* (*)(const wchar_t* channel);
    using InitWithPathFn = void* (*)(const wchar_t* path, uint32_t levelMask);
    using ReleaseFn = void (*)(void* handle);
    using TraceWFn = int (*)(void* handle, const wchar_t* text);
    using TraceLevelWFn = int (*)(void* handle, int level, const wchar_t* text);
    using SetSysIdFn = int (*)(void* handle, int id);

    ~State();

    // The public functions of the service, one for one.
    void SetClock(ClockFn clock);
    void Op(const char* cat, const char* act, bool ok, const wchar_t* msg, const char* params);
    void Debug(const char* cat, const char* act, const wchar_t* msg, const char* params);
    void SetDocument(const char* doc, const char* docPath);
    void SetOutputWindow(plat::WindowHandle window);
    void SetSimplifiedChinese(bool on);
    void SetOpHook(OpHook hook);
    void TraceRaw(const wchar_t* text);
    void SuspendFileSinks();
    void ResumeFileSinks(const char* doc, const char* docPath);
    void SetJournalOverridePath(const std::wstring& path);
    std::wstring JournalPath() const;
    std::wstring PreviousJournalPath() const;
    bool BindTracer(const std::wstring& programFolder);
    void BindLibrary();  // steps after the folder: collector, library, handle
    void RegisterCollectorSection(const std::wstring& logPath);
    void ClearEntryPoints();
    void Shutdown();
    std::wstring DefaultKvlogPath();
    std::wstring CurrentKvlogPath(bool live);

    plat::LocalTime Now() const;
    uint32_t NextSeq() { return sequence_.fetch_add(1, std::memory_order_relaxed); }

    std::wstring LocalizeMessage(const wchar_t* text) const;
    // ok < 0: DBG form, else OP form with ok 0/1.
    Formatted FormatRecord(const wchar_t* kind, const char* cat, const char* act, int ok,
                           const std::wstring& msg, const char* params);
    Formatted FormatSessionHeader(const std::wstring& doc, const std::wstring& docPath);
    static std::wstring FormatUiLine(const plat::LocalTime& t, const wchar_t* mark,
                                     const std::wstring& text);
    void Post(uintptr_t wParam, std::wstring line) const;
    void Trace(int level, const std::wstring& record) const;

    void OpenJournal();          // service mutex held
    void RollJournalIfNewDay();  // service mutex held
    void WriteJournalLine(int fd, const std::wstring& record, bool flush);
    void AppendToJournal(const char* cat, const char* act, const std::wstring& record);
    void CloseJournal();  // service mutex held

    // Tracing library (bound by BindTracer).
    void* tracerModule_ = nullptr;
    void* tracerHandle_ = nullptr;
    InitFn fnInit_ = nullptr;
    InitWithPathFn fnInitWithPath_ = nullptr;
    ReleaseFn fnRelease_ = nullptr;
    TraceWFn fnTraceW_ = nullptr;
    TraceLevelWFn fnTraceLevelW_ = nullptr;
    SetSysIdFn fnSetSysId_ = nullptr;

    std::atomic<uint32_t> sequence_{0};  // next record number
    std::atomic<bool> fileSinksSuspended_{false};

    mutable std::mutex mutex_;  // journal fields, override path, document fields
    int journalFd_ = -1;        // -1 = closed
    std::wstring journalPath_;
    std::wstring journalOverridePath_;
    std::wstring journalFolder_;
    std::wstring previousJournalPath_;
    int journalDate_ = 0;  // YYYYMMDD of the dated journal; 0 = never rolls over
    std::wstring documentName_;
    std::wstring documentPath_;

    std::atomic<plat::WindowHandle> outputWindow_{0};
    std::atomic<bool> simplifiedChinese_{false};
    std::atomic<OpHook> opHook_{nullptr};

    std::wstring defaultKvlogPath_;
    bool directTraceMode_ = false;
    int collectorPid_ = 0;  // 0 = not started
    std::wstring tracerFolder_;
    bool bound_ = false;
    bool exitLogged_ = false;  // Shutdown has written App/AppExit
    bool configWiped_ = false;

    ClockFn clock_;
};

OrvoLogService& OrvoLogService::Instance() {
    // Never destroyed: worker threads may still log while the process exits.
    static OrvoLogService* const instance = new OrvoLogService();
    return *instance;
}

OrvoLogService::OrvoLogService() : state_(std::make_unique<State>()) {}

OrvoLogService::~OrvoLogService() = default;

OrvoLogService::State::~State() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseJournal();
}

void OrvoLogService::State::SetClock(ClockFn clock) {
    clock_ = std::move(clock);
}

plat::LocalTime OrvoLogService::State::Now() const {
    return clock_ ? clock_() : plat::NowLocal();
}

// ---------------------------------------------------------------------------
// Formatting

std::wstring OrvoLogService::State::LocalizeMessage(const wchar_t* text) const {
    if (!text) return std::wstring();
    std::wstring out(text);
    if (!simplifiedChinese_.load(std::memory_order_relaxed) || out.empty()) return out;
    for (const auto& term : kChsTerms) plat::ReplaceAll(out, term[0], term[1]);
    // Falls back to the text as it stands when the mapping is not available.
    return plat::HantToHans(out);
}

OrvoLogService::State::Formatted OrvoLogService::State::FormatRecord(const wchar_t* kind,
                                                                     const char* cat,
                                                                     const char* act, int ok,
                                                                     const std::wstring& msg,
                                                                     const char* params) {
    Formatted f;
    f.time = Now();
    const plat::LocalTime& t = f.time;
    const uint32_t seq = NextSeq();
    const std::wstring wcat = plat::AsciiToWide(cat ? cat : "");
    const std::wstring wact = plat::AsciiToWide(act ? act : "");
    // A number printed as inf or nan would make the record unreadable JSON.
    const std::wstring p =
        params ? plat::Utf8ToWide(JsonNonFiniteAsNull(params)) : std::wstring(L"{}");
    if (ok >= 0) {
        f.text = plat::CFormatW(
            L"[%ls|%04d-%02d-%02dT%02d:%02d:%02d.%03d|seq=%05u|cat=%ls|act=%ls|ok=%d|msg=%ls|p=%"
            L"ls]",
            kind, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, seq,
            wcat.c_str(), wact.c_str(), ok ? 1 : 0, msg.c_str(), p.c_str());
    } else {
        f.text = plat::CFormatW(
            L"[%ls|%04d-%02d-%02dT%02d:%02d:%02d.%03d|seq=%05u|cat=%ls|act=%ls|msg=%ls|p=%ls]",
            kind, t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, seq,
            wcat.c_str(), wact.c_str(), msg.c_str(), p.c_str());
    }
    return f;
}

OrvoLogService::State::Formatted OrvoLogService::State::FormatSessionHeader(
    const std::wstring& doc, const std::wstring& docPath) {
    std::wstring host = plat::Utf8ToWide(plat::HostName());
    if (host.size() > kMaxHostChars) host.resize(kMaxHostChars);
    Formatted f;
    f.time = Now();
    const plat::LocalTime& t = f.time;
    const uint32_t seq = NextSeq();
    f.text = plat::CFormatW(
        L"[SES|%04d-%02d-%02dT%02d:%02d:%02d.%03d|seq=%05u|ver=1.0|host=%ls|doc=%ls|docPath=%ls]",
        t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond, seq, host.c_str(),
        doc.c_str(), docPath.c_str());
    return f;
}

std::wstring OrvoLogService::State::FormatUiLine(const plat::LocalTime& t, const wchar_t* mark,
                                                 const std::wstring& text) {
    return plat::CFormatW(L"%02d:%02d:%02d  %ls  %ls", t.hour, t.minute, t.second, mark,
                          text.c_str());
}

// ---------------------------------------------------------------------------
// Sinks

void OrvoLogService::State::Post(uintptr_t wParam, std::wstring line) const {
    const plat::WindowHandle window = outputWindow_.load(std::memory_order_acquire);
    if (window == 0 || !plat::IsWindow(window)) return;
    // A failed post frees the payload.
    plat::PostMessageTo(window, WM_LOG_LINE, wParam,
                        std::make_unique<plat::TextPayload>(std::move(line)));
}

void OrvoLogService::State::Trace(int level, const std::wstring& record) const {
    if (tracerHandle_ && fnTraceLevelW_) fnTraceLevelW_(tracerHandle_, level, record.c_str());
}

void OrvoLogService::State::Op(const char* cat, const char* act, bool ok, const wchar_t* msg,
                               const char* params) {
    const std::wstring text = LocalizeMessage(msg);
    const Formatted rec = FormatRecord(L"OP ", cat, act, ok ? 1 : 0, text, params);
    const std::wstring shortLine = FormatUiLine(rec.time, ok ? L"[OK]" : L"[NG]", text);
    Post(0, shortLine);
    Post(1, shortLine + L"  " + rec.text);
    if (!fileSinksSuspended_.load()) {
        const std::wstring line = OneLine(rec.text);
        Trace(kLevelOp, line);
        AppendToJournal(cat, act, line);
    }
    if (OpHook hook = opHook_.load(std::memory_order_acquire)) hook(cat ? cat : "", act ? act : "");
}

void OrvoLogService::State::Debug(const char* cat, const char* act, const wchar_t* msg,
                                  const char* params) {
    const std::wstring text = LocalizeMessage(msg);
    const Formatted rec = FormatRecord(L"DBG", cat, act, -1, text, params);
    // Tape records come by the hundred during a run; they stay out of the pane.
    if (!cat || std::strcmp(cat, "Tape") != 0) {
        if (text.empty()) {
            Post(1, rec.text);
        } else {
            const plat::LocalTime& t = rec.time;
            const std::wstring time =
                plat::CFormatW(L"%02d:%02d:%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
            Post(1, plat::CFormatW(L"%ls  [..]  %ls  %ls", time.c_str(), text.c_str(),
                                   rec.text.c_str()));
        }
    }
    if (!fileSinksSuspended_.load()) {
        const std::wstring line = OneLine(rec.text);
        Trace(kLevelDebug, line);
        AppendToJournal(cat, act, line);
    }
}

void OrvoLogService::State::SetDocument(const char* doc, const char* docPath) {
    std::wstring name = ToWide(doc);
    std::wstring path = ToWide(docPath);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        documentName_ = name;
        documentPath_ = path;
    }
    const Formatted rec = FormatSessionHeader(name, path);
    const std::wstring paneText = name.empty()
                                      ? std::wstring(LoadResString(45218))
                                      : plat::FormatWin(LoadResString(45219), name.c_str());
    if (!fileSinksSuspended_.load()) {
        const std::wstring line = OneLine(rec.text);
        Trace(kLevelSession, line);
        AppendToJournal("SES", nullptr, line);
    }
    Post(0, FormatUiLine(rec.time, L"[--]", paneText));
    Post(1, rec.text);
}

void OrvoLogService::State::SetOutputWindow(plat::WindowHandle window) {
    outputWindow_.store(window, std::memory_order_release);
}

void OrvoLogService::State::SetSimplifiedChinese(bool on) {
    simplifiedChinese_.store(on);
}

void OrvoLogService::State::SetOpHook(OpHook hook) {
    opHook_.store(hook, std::memory_order_release);
}

void OrvoLogService::State::TraceRaw(const wchar_t* text) {
    if (tracerHandle_ && fnTraceW_ && text) fnTraceW_(tracerHandle_, text);
}

void OrvoLogService::State::SuspendFileSinks() {
    fileSinksSuspended_.store(true);
}

void OrvoLogService::State::ResumeFileSinks(const char* doc, const char* docPath) {
    if (fileSinksSuspended_.exchange(false)) SetDocument(doc, docPath);
}

// ---------------------------------------------------------------------------
// Journal

void OrvoLogService::State::SetJournalOverridePath(const std::wstring& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (journalFd_ < 0) journalOverridePath_ = path;
}

std::wstring OrvoLogService::State::JournalPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return journalPath_;
}

std::wstring OrvoLogService::State::PreviousJournalPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return previousJournalPath_;
}

void OrvoLogService::State::OpenJournal() {
    if (journalFd_ >= 0) return;
    std::error_code ec;
    if (!journalOverridePath_.empty()) {
        const std::wstring folder = plat::FolderOf(journalOverridePath_);
        if (!folder.empty()) std::filesystem::create_directories(plat::ToPath(folder), ec);
        std::wstring taken;
        const int fd = OpenOwnJournalFile(journalOverridePath_, taken);
        // No dated journal in its place: a replay run's records belong in its
        // report folder or nowhere.
        if (fd < 0) return;
        journalFd_ = fd;
        journalPath_ = taken;
        CopyToCrashBuffer(g_crashRlogPath, journalPath_);
        return;
    }
    std::wstring folder = plat::FolderOf(CurrentKvlogPath(false));
    if (folder.empty()) folder = plat::FromPath(plat::RoamingDataDir() / "OrvoVuveza" / "logs");
    std::filesystem::create_directories(plat::ToPath(folder), ec);
    const plat::LocalTime now = Now();
    const std::wstring path = plat::JoinPath(folder, DatedJournalName(now));
    const int fd = OpenJournalFile(path);
    if (fd < 0) return;
    journalFd_ = fd;
    journalPath_ = path;
    journalFolder_ = folder;
    journalDate_ = now.Ymd();
    CopyToCrashBuffer(g_crashRlogPath, journalPath_);
}

void OrvoLogService::State::CloseJournal() {
    if (journalFd_ >= 0) ::close(journalFd_);
    journalFd_ = -1;
}

void OrvoLogService::State::WriteJournalLine(int fd, const std::wstring& record, bool flush) {
    std::string bytes = plat::WideToUtf8(record);
    if (bytes.empty()) return;
    bytes += "\r\n";
    // One append keeps the line whole; errors cost the journal this line only.
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (flush) ::fdatasync(fd);
}

void OrvoLogService::State::AppendToJournal(const char* cat, const char* act,
                                            const std::wstring& record) {
    // Records of a machine run (its checkpoints among them) and of replay
    // must survive a crash that follows them at once. A received reply is
    // not flushed on its own: what the worker does with it (a region's
    // checkpoint first) must not wait behind the disk, and the next flushed
    // record takes it along.
    bool flush = false;
    if (cat) {
        for (const char* c : {"Tape", "Machine", "Remote", "Replay", "Resume"})
            if (std::strcmp(cat, c) == 0) flush = true;
        if (flush && act && std::strcmp(cat, "Tape") == 0 && std::strcmp(act, "Rx") == 0)
            flush = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (journalFd_ < 0) return;
    RollJournalIfNewDay();
    WriteJournalLine(journalFd_, record, flush);
}

void OrvoLogService::State::RollJournalIfNewDay() {
    if (journalDate_ == 0 || journalFd_ < 0) return;
    const plat::LocalTime now = Now();
    const int today = now.Ymd();
    if (today == journalDate_) return;
    // Set first: a file that cannot be opened is not retried on every record.
    journalDate_ = today;
    const std::wstring newName = DatedJournalName(now);
    const std::wstring newPath = plat::JoinPath(journalFolder_, newName);
    const int newFd = OpenJournalFile(newPath);
    if (newFd < 0) return;

    const std::string nextParams =
        "{\"next\":\"" + JsonEscapeText(plat::WideToUtf8(newName)) + "\"}";
    WriteJournalLine(journalFd_,
                     FormatRecord(L"DBG", "Log", "RlogRollover", -1, L"", nextParams.c_str()).text,
                     true);
    CloseJournal();
    const std::wstring oldPath = journalPath_;
    previousJournalPath_ = oldPath;
    journalPath_ = newPath;
    journalFd_ = newFd;
    CopyToCrashBuffer(g_crashPrevRlogPath, previousJournalPath_);
    CopyToCrashBuffer(g_crashRlogPath, journalPath_);

    WriteJournalLine(journalFd_, OneLine(FormatSessionHeader(documentName_, documentPath_).text),
                     false);
    const std::string prevParams =
        "{\"prev\":\"" + JsonEscapeText(plat::WideToUtf8(plat::LocalFileNameOf(oldPath))) + "\"}";
    WriteJournalLine(journalFd_,
                     FormatRecord(L"DBG", "Log", "RlogRollover", -1, L"", prevParams.c_str()).text,
                     true);
}

// ---------------------------------------------------------------------------
// Lifecycle

bool OrvoLogService::State::BindTracer(const std::wstring& programFolder) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        OpenJournal();
    }
    if (bound_) return tracerHandle_ != nullptr;
    bound_ = true;
    exitLogged_ = false;
    defaultKvlogPath_ = DefaultKvlogPath();
    tracerFolder_ = tracebind::FindTracerFolder(programFolder);
    BindLibrary();
    SetDocument("", "");
    if (configWiped_) Op("Log", "ConfigWiped", false, LoadResString(45215), "{}");
    return tracerHandle_ != nullptr;
}

void OrvoLogService::State::BindLibrary() {
    if (tracerFolder_.empty()) return;
    const std::filesystem::path folder = plat::ToPath(tracerFolder_);
    const std::filesystem::path collector = folder / tracebind::kCollectorFile;
    std::error_code ec;
    if (std::filesystem::is_regular_file(collector, ec))
        collectorPid_ = plat::SpawnDetached(collector.string(), {"/a"});
    const bool collectorStarted = collectorPid_ > 0;

    void* lib = ::dlopen((folder / tracebind::kLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    fnInit_ = reinterpret_cast<InitFn>(::dlsym(lib, "KVTracer_Init"));
    fnInitWithPath_ = reinterpret_cast<InitWithPathFn>(::dlsym(lib, "KVTracer_InitWithPath"));
    fnRelease_ = reinterpret_cast<ReleaseFn>(::dlsym(lib, "KVTracer_Release"));
    fnTraceW_ = reinterpret_cast<TraceWFn>(::dlsym(lib, "KVTracer_TraceW"));
    fnTraceLevelW_ = reinterpret_cast<TraceLevelWFn>(::dlsym(lib, "KVTracer_TraceLevelW"));
    fnSetSysId_ = reinterpret_cast<SetSysIdFn>(::dlsym(lib, "KVTracer_SetSysID"));
    if (!fnInit_ || !fnTraceW_ || !fnTraceLevelW_) {
        ::dlclose(lib);
        ClearEntryPoints();
        return;
    }
    tracerModule_ = lib;

    bool enabled = tracebind::IsEnabled(tracebind::ReadEnable());
    if (!enabled && collectorStarted) {
        RegisterCollectorSection(defaultKvlogPath_);
        enabled = tracebind::IsEnabled(tracebind::ReadEnable());
    }
    if (enabled && collectorStarted) {
        for (int i = 0; i < 5 && !tracerHandle_; ++i) {
            tracerHandle_ = fnInit_(tracebind::kSection);
            if (!tracerHandle_) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        // Until the collector drains the channel, lines are lost: the
        // session header and App/AppStart follow at once.
        if (tracerHandle_) tracebind::WaitForCollector(3000);
    }
    if (tracerHandle_) {
        if (fnSetSysId_) fnSetSysId_(tracerHandle_, 0);
        return;
    }
    if (fnInitWithPath_) {
        tracerHandle_ = fnInitWithPath_(defaultKvlogPath_.c_str(), 0xFFFF);
        directTraceMode_ = tracerHandle_ != nullptr;
        if (tracerHandle_ && fnSetSysId_) fnSetSysId_(tracerHandle_, 0);
    }
}

void OrvoLogService::State::RegisterCollectorSection(const std::wstring& logPath) {
    if (tracebind::RegisterSection(logPath) == tracebind::SectionResult::Wiped) configWiped_ = true;
}

void OrvoLogService::State::ClearEntryPoints() {
    fnInit_ = nullptr;
    fnInitWithPath_ = nullptr;
    fnRelease_ = nullptr;
    fnTraceW_ = nullptr;
    fnTraceLevelW_ = nullptr;
    fnSetSysId_ = nullptr;
}

void OrvoLogService::State::Shutdown() {
    // The exit record and the journal's close do not depend on the tracing
    // library: they happen whether or not it was ever bound (once per
    // binding; a second call adds nothing).
    if (exitLogged_) return;
    exitLogged_ = true;
    Op("App", "AppExit", true, LoadResString(45216), "{}");
    if (bound_) {
        TraceRaw(L"[OrvoVuveza AppExit]");
        if (tracerHandle_) {
            // Gives the collector time to drain the channel before it is released.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (fnRelease_) fnRelease_(tracerHandle_);
            tracerHandle_ = nullptr;
        }
        ClearEntryPoints();
        if (tracerModule_) ::dlclose(tracerModule_);
        tracerModule_ = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        CloseJournal();
    }
    // The collector is neither waited for nor ended: it was started in a
    // session of its own and is reaped by the system.
    collectorPid_ = 0;
    bound_ = false;
}

// ---------------------------------------------------------------------------
// Trace-log paths that depend on the binding and the clock

std::wstring OrvoLogService::State::DefaultKvlogPath() {
    const std::filesystem::path folder = plat::RoamingDataDir() / "OrvoVuveza" / "logs";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const plat::LocalTime t = Now();
    return plat::JoinPath(plat::FromPath(folder),
                          plat::CFormatW(L"Orvo_%04d%02d%02d.kvlog", t.year, t.month, t.day));
}

std::wstring OrvoLogService::State::CurrentKvlogPath(bool live) {
    if (directTraceMode_ && !defaultKvlogPath_.empty()) {
        const std::wstring candidate = FindHighestRolloverKvlog(defaultKvlogPath_);
        if (!live || kvlog::Exists(candidate)) return candidate;
    }
    std::wstring configured = kvlog::ConfiguredLogPath();
    if (configured.empty())
        configured = defaultKvlogPath_.empty() ? DefaultKvlogPath() : defaultKvlogPath_;
    const plat::LocalTime t = Now();
    const std::wstring dated = plat::CFormatW(
        L"%ls-%04d%02d%02d.kvlog", kvlog::StripKvlog(configured).c_str(), t.year, t.month, t.day);
    if (!live) return dated;
    for (const std::wstring& candidate : {FindHighestRolloverKvlog(dated), dated,
                                          FindHighestRolloverKvlog(configured), configured}) {
        if (kvlog::Exists(candidate)) return candidate;
    }
    const std::wstring newest = FindNewestKvlog(plat::FolderOf(configured));
    return newest.empty() ? dated : newest;
}

// ---------------------------------------------------------------------------
// The public functions, on the private state

void OrvoLogService::SetClock(ClockFn clock) {
    state_->SetClock(std::move(clock));
}

void OrvoLogService::Op(const char* cat, const char* act, bool ok, const wchar_t* msg,
                        const char* params) {
    state_->Op(cat, act, ok, msg, params);
}

void OrvoLogService::Debug(const char* cat, const char* act, const wchar_t* msg,
                           const char* params) {
    state_->Debug(cat, act, msg, params);
}

void OrvoLogService::SetDocument(const char* doc, const char* docPath) {
    state_->SetDocument(doc, docPath);
}

void OrvoLogService::SetOutputWindow(plat::WindowHandle window) {
    state_->SetOutputWindow(window);
}

void OrvoLogService::SetSimplifiedChinese(bool on) {
    state_->SetSimplifiedChinese(on);
}

void OrvoLogService::SetOpHook(OpHook hook) {
    state_->SetOpHook(hook);
}

void OrvoLogService::TraceRaw(const wchar_t* text) {
    state_->TraceRaw(text);
}

void OrvoLogService::SuspendFileSinks() {
    state_->SuspendFileSinks();
}

void OrvoLogService::ResumeFileSinks(const char* doc, const char* docPath) {
    state_->ResumeFileSinks(doc, docPath);
}

void OrvoLogService::SetJournalOverridePath(const std::wstring& path) {
    state_->SetJournalOverridePath(path);
}

std::wstring OrvoLogService::JournalPath() const {
    return state_->JournalPath();
}

std::wstring OrvoLogService::PreviousJournalPath() const {
    return state_->PreviousJournalPath();
}

bool OrvoLogService::BindTracer(const std::wstring& programFolder) {
    return state_->BindTracer(programFolder);
}

void OrvoLogService::Shutdown() {
    state_->Shutdown();
}

void OrvoLogService::RegisterCollectorSection(const std::wstring& logPath) {
    state_->RegisterCollectorSection(logPath);
}

std::wstring OrvoLogService::DefaultKvlogPath() {
    return state_->DefaultKvlogPath();
}

std::wstring OrvoLogService::CurrentKvlogPath(bool live) {
    return state_->CurrentKvlogPath(live);
}
