#include "replay/ReplayRun.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <system_error>

#include "document/OrvoVuvezaDoc.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/ReplayHost.h"
#include "replay/ReplayJson.h"
#include "replay/state/ReplayLog.h"
#include "replay/state/ReplayState.h"

std::atomic<ReplayRunResult*> g_activeReplayRunResult{nullptr};

namespace {

std::wstring IsoTime(const plat::LocalTime& t) {
    return plat::CFormatW(L"%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
}

std::wstring Now() {
    return IsoTime(plat::NowLocal());
}

uint32_t ModeTextId(int32_t mode) {
    switch (mode) {
        case ReplaySendSim:
            return 45558;
        case ReplaySendSynth:
            return 45559;
        case ReplaySendReal:
            return 45560;
        default:
            return 45561;
    }
}

std::wstring DataFolder() {
    return plat::FromPath(plat::LocalDataDir() / "OrvoVuveza");
}

// While set, message boxes and modal dialogs answer by themselves and land
// in the active result's prompts; the hook that was there before (the
// frame's, while a command-line replay is pending) comes back afterwards.
struct UnattendedScope {
    bool on;
    plat::UnattendedPromptHook previous;
    explicit UnattendedScope(bool unattended) : on(unattended) {
        if (on)
            previous = plat::SetUnattendedPromptHook(
                [](const std::wstring& text) { RecordReplayPrompt(text); });
    }
    ~UnattendedScope() {
        if (on) plat::SetUnattendedPromptHook(std::move(previous));
    }
};

}  // namespace

bool ReplayRunResult::SetInfraError(const std::wstring& text) {
    infraError = text;
    ended = Now();
    const std::wstring msg = LoadResString(45505) + text;
    OrvoLogService::Instance().Op("Replay", "InfraError", false, msg.c_str(), "{}");
    return false;
}

void RecordReplayPrompt(const std::wstring& text) {
    // A dialog may come up on a worker thread.
    static std::mutex mutex;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!g_activeReplayPrompts) return;
        g_activeReplayPrompts->push_back(text);
    }
    // The same record as the program's message-box answerer writes.
    const std::wstring msg = LoadResString(45238) + text;
    OrvoLogService::Instance().Op("Replay", "UnattendedPrompt", false, msg.c_str(), "{}");
}

const char* ReplayModeWord(int32_t mode) {
    switch (mode) {
        case ReplaySendSim:
            return "sim";
        case ReplaySendSynth:
            return "synth";
        case ReplaySendReal:
            return "real";
        default:
            return "nav";
    }
}

std::string ReplayMarkerName(long pid) {
    return "replay_path_" + std::to_string(pid) + ".txt";
}

namespace {

// Removes the markers of replays whose process is gone (killed, so it never
// closed its run log). A live process's marker stays, whoever it is.
void SweepGoneReplayMarkers(const std::filesystem::path& crashFolder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(crashFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        constexpr std::string_view prefix = "replay_path_", suffix = ".txt";
        if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits =
            name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
        if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const long pid = std::stol(digits);
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        std::error_code rec;
        std::filesystem::remove(it->path(), rec);
    }
}

}  // namespace

bool OpenReplayRunLog(const std::wstring& logPath, int32_t sessionIndex,
                      const std::wstring& modeText, const std::wstring& docText,
                      const std::wstring& remapText) {
    ReplayLog& runLog = ReplayLog::Instance();
    // Beside the replayed log: split at its last separator of either kind,
    // since logs recorded on Windows carry backslashes. A journal kept where
    // nothing may be written (a read-only share, a CD) keeps its run log in
    // the program's own data folder instead, so its record is not lost.
    const size_t sep = logPath.find_last_of(L"/\\");
    const std::wstring beside =
        sep != std::wstring::npos && sep > 0 ? logPath.substr(0, sep) : DataFolder();
    const plat::LocalTime t = plat::NowLocal();
    std::wstring path;
    for (const std::wstring& base : {beside, DataFolder()}) {
        const std::wstring folder = base + L"/replay";
        std::error_code ec;
        std::filesystem::create_directories(plat::ToPath(folder), ec);
        const std::wstring stem =
            plat::CFormatW(L"%ls/replay_%04d%02d%02d_%02d%02d%02d", folder.c_str(), t.year, t.month,
                           t.day, t.hour, t.minute, t.second);
        // Replays started in the same second beside each other each get a
        // run log of their own: the name is claimed before it is written.
        for (int n = 1; n <= 100 && path.empty(); ++n) {
            const std::wstring candidate =
                n == 1 ? stem + L".log" : plat::CFormatW(L"%ls_%d.log", stem.c_str(), n);
            const int fd = ::open(plat::ToPath(candidate).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::close(fd);
                path = candidate;
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (!path.empty()) break;
    }
    if (path.empty() || !runLog.OpenFile(path)) return false;
    const std::wstring none = LoadResString(45528);
    std::wstring header = plat::FormatWin(
        LoadResString(45574), logPath.c_str(), sessionIndex + 1, modeText.c_str(),
        (docText.empty() ? none : docText).c_str(), (remapText.empty() ? none : remapText).c_str(),
        plat::CFormatW(L"%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                       t.second)
            .c_str());
    // WriteLine adds the last line end itself.
    if (header.size() >= 2 && header.compare(header.size() - 2, 2, L"\r\n") == 0)
        header.resize(header.size() - 2);
    runLog.WriteLine("\xEF\xBB\xBF" + plat::WideToUtf8(header));

    // The marker tells the crash recovery which run log was open: one for
    // each replay process, which the crash handler makes the record's own
    // "replay_path.txt", so replays side by side keep theirs apart.
    const std::filesystem::path crash = plat::LocalDataDir() / "OrvoVuveza" / "crash";
    std::error_code ec;
    std::filesystem::create_directories(crash, ec);
    SweepGoneReplayMarkers(crash);
    const std::filesystem::path marker = crash / ReplayMarkerName(::getpid());
    // Written whole under another name and renamed into place: whoever finds
    // the marker (a crash's recovery, another replay's look) finds it whole.
    const std::filesystem::path staged = marker.string() + ".tmp";
    if (std::FILE* f = std::fopen(staged.c_str(), "wbe")) {
        const std::u16string utf16 = plat::WideToUtf16(path);
        bool written = std::fwrite("\xFF\xFE", 1, 2, f) == 2;
        for (const char16_t c : utf16) {
            const unsigned char b[2] = {static_cast<unsigned char>(c & 0xFF),
                                        static_cast<unsigned char>(c >> 8)};
            written = std::fwrite(b, 1, 2, f) == 2 && written;
        }
        written = std::fclose(f) == 0 && written;
        if (written && ::rename(staged.c_str(), marker.c_str()) == 0)
            runLog.SetMarkerPath(plat::FromPath(marker));
        else
            std::filesystem::remove(staged, ec);
    }
    return true;
}

void SetActiveReplay(ReplayRunResult* result, bool unattended) {
    if (result != nullptr) {
        g_activeReplayRunResult = result;
        g_activeReplayPrompts = &result->prompts;
        g_unattendedReplay = unattended;
    } else {
        g_unattendedReplay = false;
        g_activeReplayRunResult = nullptr;
        g_activeReplayPrompts = nullptr;
    }
}

namespace {

// A fresh result for the options, with its start time and run id.
void StartRunResult(const ReplayRunOptions& options, ReplayRunResult& result) {
    result = ReplayRunResult{};
    result.started = Now();
    result.kvlogPath = options.logPath;
    result.session = options.sessionIndex;
    result.mode = options.mode;
    const plat::LocalTime t = plat::NowLocal();
    result.runId = plat::CFormatW(L"R%04d%02d%02d_%02d%02d%02d_%03d", t.year, t.month, t.day,
                                  t.hour, t.minute, t.second, t.millisecond);
}

// The session to replay: the one asked for, or with a negative index the
// last one with steps. -1 when there is none.
int32_t ChooseSession(const std::vector<ReplaySession>& sessions, int32_t asked) {
    if (asked < 0) {
        for (size_t k = sessions.size(); k-- > 0;)
            if (sessions[k].opCount > 0) return static_cast<int32_t>(k);
        return -1;
    }
    return static_cast<size_t>(asked) < sessions.size() ? asked : -1;
}

// Loads the log and picks the session; false with the infrastructure
// error set when the log does not load or has no such session.
bool LoadSession(ReplayRunner& runner, const ReplayRunOptions& options, ReplayRunResult& result,
                 std::vector<ReplaySession>& sessions, int32_t& session) {
    if (!runner.LoadLogFile(options.logPath, sessions) || sessions.empty())
        return result.SetInfraError(L"KvlogLoadFailed: " + options.logPath);
    session = ChooseSession(sessions, options.sessionIndex);
    if (session < 0)
        return result.SetInfraError(plat::CFormatW(L"SessionOutOfRange: %d / %d",
                                                   options.sessionIndex + 1,
                                                   static_cast<int>(sessions.size())));
    result.session = session;
    return true;
}

// Only the navigation and simulation modes run; simulation needs a tape to
// play back. False with the result set otherwise.
bool CheckReplayMode(const ReplayRunner& runner, int32_t session, const ReplayRunOptions& options,
                     ReplayRunResult& result) {
    int32_t tapes = 0;
    bool endsInReceive = false;
    runner.CountTapeRecords(session, tapes, endsInReceive);
    if (options.mode == ReplaySendSynth || options.mode == ReplaySendReal)
        return result.SetInfraError(std::wstring(L"ModeNotImplemented: ") +
                                    (options.mode == ReplaySendSynth ? L"synth" : L"real"));
    if (options.mode == ReplaySendSim && tapes == 0) {
        result.result = ReplayNoTape;
        result.ended = Now();
        OrvoLogService::Instance().Op("Replay", "NoTape", false, LoadResString(45506), "{}");
        return false;
    }
    return true;
}

// Opens the session's document (through the path remap) when the options
// ask for it and resumes after its last save. False with the
// infrastructure error set when it is missing or does not open.
bool OpenSessionDocument(ReplayRunner& runner, IReplayHost& host, const ReplayRunOptions& options,
                         const ReplaySession& session, int32_t index, ReplayRunResult& result) {
    result.resumeAfterLine = options.resumeAfterLine;
    const std::wstring& recordedDoc = session.docPath;
    if (recordedDoc.empty()) return true;
    const std::wstring mapped = runner.State().RemapPath(recordedDoc);
    result.docPath = mapped;
    if (!options.loadDocument) return true;
    if (!ReplayPathExists(mapped)) return result.SetInfraError(L"DocMissing: " + mapped);
    // The document's own prompts (a missing picture) are part of the run.
    bool opened = false;
    {
        SetActiveReplay(&result, options.unattended);
        UnattendedScope scope(options.unattended);
        opened = host.OpenDocumentFile(mapped);
        SetActiveReplay(nullptr, false);
    }
    if (!opened) return result.SetInfraError(L"DocOpenFailed: " + mapped);
    result.docLoaded = true;
    result.resumeAfterLine = runner.FindLastSaveLine(index, recordedDoc);
    return true;
}

struct DocumentNames {
    std::wstring title, path;
};

// The active document's title and path when it has been saved; both empty
// otherwise.
DocumentNames SavedDocumentNow(IReplayHost& host) {
    if (COrvoVuvezaDoc* doc = host.ActiveDocument())
        if (!doc->GetPathName().empty()) return {doc->GetTitle(), doc->GetPathName()};
    return {};
}

std::wstring RemapText(const ReplayRunOptions& options) {
    std::wstring text;
    for (const auto& [recorded, replacement] : options.remapPairs) {
        if (!text.empty()) text += L"; ";
        text += recorded + L" -> " + replacement;
    }
    return text;
}

// Opens the run log with its header, the run id and the caller's note.
void BeginRunLog(const ReplayRunOptions& options, int32_t session, const std::wstring& docPath,
                 ReplayRunResult& result) {
    const std::wstring modeText = LoadResString(ModeTextId(options.mode));
    OpenReplayRunLog(options.logPath, session, modeText, docPath, RemapText(options));
    result.runLog = ReplayLog::Instance().Path();
    ReplayLog::Instance().WriteLine("run_id   = " + plat::WideToUtf8(result.runId) +
                                    (options.unattended ? "  (unattended)" : ""));
    if (!options.logNote.empty())
        ReplayLog::Instance().WriteLine(plat::WideToUtf8(options.logNote));
}

void LogRunBegin(const ReplayRunOptions& options, int32_t session, const ReplayRunResult& result) {
    const std::wstring modeText = LoadResString(ModeTextId(options.mode));
    const uint32_t whoId = options.unattended ? 45508 : options.fromDebugPackage ? 45509 : 45510;
    const std::wstring beginMsg =
        plat::FormatWin(LoadResString(45507), modeText.c_str(), session + 1, LoadResString(whoId));
    const std::string beginParams = std::string("{\"mode\":\"") + ReplayModeWord(options.mode) +
                                    "\",\"source\":" + JsonQuoteWide(options.logPath) +
                                    ",\"session\":" + std::to_string(session + 1) +
                                    ",\"runLog\":" + JsonQuoteWide(result.runLog) +
                                    ",\"runId\":" + JsonQuoteWide(result.runId) +
                                    ",\"unattended\":" + (options.unattended ? "true" : "false") +
                                    "}";
    OrvoLogService::Instance().Op("Replay", "RunBegin", true, beginMsg.c_str(),
                                  beginParams.c_str());
}

// Runs the steps with the log's file sinks suspended, so the replayed steps
// do not write into the session log; false when the run aborted.
bool RunSessionSteps(ReplayRunner& runner, int32_t session, const ReplayProgressFn& progress,
                     int32_t resumeAfterLine, const DocumentNames& doc) {
    OrvoLogService& log = OrvoLogService::Instance();
    log.SuspendFileSinks();
    bool ok = false;
    try {
        ok = runner.RunSession(session, progress, resumeAfterLine);
    } catch (...) {
        ClearReplayFlags();
        ok = false;
    }
    log.ResumeFileSinks(plat::WideToUtf8(doc.title).c_str(), plat::WideToUtf8(doc.path).c_str());
    return ok;
}

// The runner's figures and the run's result (a stop reason wins).
void CollectRunFigures(const ReplayRunner& runner, const ReplayEngine& state, bool ok,
                       ReplayRunResult& result) {
    result.stepsTotal = runner.stepsTotal;
    result.stepsDone = runner.stepsDone;
    result.failedSteps = runner.failedSteps;
    result.unregisteredSteps = runner.unregisteredSteps;
    result.outputFolders = runner.outputFolders;
    result.divergence = state.divergence;
    result.opsSeen = runner.OpsSeen();
    if (!runner.infraError.empty()) result.infraError = runner.infraError;
    const int32_t reason = state.stopReason;
    result.result = reason != ReplayNone ? reason : (ok ? ReplayCompleted : ReplayAborted);
}

// The RunEnd record (not when a manual start ended the run) and the run
// log's closing line.
void EndRunLog(const ReplayRunOptions& options, const ReplayRunResult& result) {
    const int failed = static_cast<int>(result.failedSteps.size());
    const int unregistered = static_cast<int>(result.unregisteredSteps.size());
    const int prompts = static_cast<int>(result.prompts.size());
    if (result.result != ReplayEndedByManualStart) {
        const std::wstring endMsg = plat::FormatWin(
            LoadResString(45511), plat::Utf8ToWide(ReplayResultName(result.result)).c_str(), failed,
            unregistered, prompts);
        OrvoLogService::Instance().Op(
            "Replay", "RunEnd", result.result == ReplayCompleted, endMsg.c_str(),
            plat::CFormat("{\"mode\":\"%s\",\"result\":\"%s\",\"failed\":%d,\"prompts\":%d}",
                          ReplayModeWord(options.mode), ReplayResultName(result.result), failed,
                          prompts)
                .c_str());
    }
    ReplayLog::Instance().Close(
        plat::Utf8ToWide(ReplayResultName(result.result)),
        plat::CFormatW(L"steps %d/%d failed=%d unregistered=%d prompts=%d", result.stepsDone,
                       result.stepsTotal, failed, unregistered, prompts));
}

}  // namespace

bool RunReplaySession(ReplayRunner& runner, IReplayHost& host, const ReplayRunOptions& options,
                      ReplayRunResult& result, ReplayProgressFn progress) {
    StartRunResult(options, result);
    std::vector<ReplaySession> sessions;
    int32_t J = -1;
    if (!LoadSession(runner, options, result, sessions, J)) return false;
    ReplayEngine& state = runner.State();
    for (const auto& [recorded, replacement] : options.remapPairs)
        state.AddPathRemap(recorded, replacement);
    if (!CheckReplayMode(runner, J, options, result)) return false;
    if (!OpenSessionDocument(runner, host, options, sessions[J], J, result)) return false;

    runner.mode = options.mode;
    // Each run writes into a work folder of its own (ReplayEngine::JobFolderFor).
    state.ResetWorkFolders();
    state.unattended = options.unattended;
    SetActiveReplay(&result, options.unattended);
    UnattendedScope unattendedScope(options.unattended);
    const DocumentNames doc = SavedDocumentNow(host);
    BeginRunLog(options, J, doc.path, result);
    LogRunBegin(options, J, result);
    const bool ok = RunSessionSteps(runner, J, progress, result.resumeAfterLine, doc);
    CollectRunFigures(runner, state, ok, result);
    EndRunLog(options, result);

    state.unattended = false;
    result.ended = Now();
    result.success = result.result == ReplayCompleted && result.failedSteps.empty() &&
                     result.prompts.empty() && result.infraError.empty();
    state.ResetWorkFolders(result.success);
    SetActiveReplay(nullptr, false);
    return result.success;
}
