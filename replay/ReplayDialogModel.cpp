/*
 * Turns sessions, steps and run results into display text and sets up what a replay started from
 * the dialog needs. The text and choice functions work from their arguments and the string
 * resources alone. Preparing a package, getting a document and redirecting output reach further,
 * to the disk, the host or the path remaps in the engine state. Those remaps must be in place
 * before steps that name recorded paths are replayed. A package that cannot be prepared is
 * reported through string ids, which the caller has to show.
 */
#include "replay/ReplayDialogModel.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/DebugPackageUnpack.h"
#include "replay/ReplayHost.h"

std::wstring ReplayModeText(int32_t mode) {
    switch (mode) {
        case ReplaySendSim:
            return LoadResString(45558);
        case ReplaySendSynth:
            return LoadResString(45559);
        case ReplaySendReal:
            return LoadResString(45560);
        default:
            return LoadResString(45561);
    }
}

std::vector<std::wstring> ReplaySessionRowTexts(const ReplaySession& s, int32_t index,
                                                int32_t tapeCount, bool endsInReceive) {
    std::wstring time = s.ts;
    // Nineteen characters reach from the year to the seconds, so a 23-character stamp with
    // milliseconds loses its last four. A shorter stamp is shown unchanged, its T included.
    if (time.size() > 18) {
        time = time.substr(0, 19);
        for (wchar_t& c : time)
            if (c == L'T') c = L' ';
    }
    std::wstring tape;
    if (tapeCount <= 0)
        tape = LoadResString(45529);
    else
        tape = plat::FormatWin(LoadResString(endsInReceive ? 45530 : 45531), tapeCount);
    return {std::to_wstring(index + 1), time,
            s.doc.empty() ? std::wstring(LoadResString(45528)) : s.doc,
            s.opCount > 0 ? std::to_wstring(s.opCount) : L"-", tape};
}

std::vector<std::wstring> ReplayStepRowTexts(const ReplayStepRow& row, int32_t index) {
    const std::wstring action =
        row.category.empty() ? row.action : row.category + L"::" + row.action;
    // The isOp test comes first, so a row that is no operation shows dashes whatever its ok flag
    // holds.
    const wchar_t* outcome = !row.isOp ? L"--" : row.ok ? L"OK" : L"NG";
    return {std::to_wstring(index + 1), action, outcome, row.parameters};
}

int32_t LastSessionWithOps(const std::vector<ReplaySession>& sessions) {
    // Counts down from size() and reads i - 1, so the unsigned index never wraps and an empty list
    // goes straight to -1. With operation counts 4, 2, 0 the answer is 1.
    for (size_t i = sessions.size(); i > 0; --i)
        if (sessions[i - 1].opCount != 0) return static_cast<int32_t>(i - 1);
    return -1;
}

ReplayModeRadios UpdateReplayModeRadios(int32_t mode, bool sessionSelected, int32_t tapeCount) {
    ReplayModeRadios r;
    r.nav = sessionSelected;
    r.sim = sessionSelected && tapeCount > 0;
    r.mode = mode;
    // Sim without a tape and every mode other than nav or sim fall back to nav. For example, sim
    // with a selected session and a tape count of 0 gives nav. The mode is nav even when no
    // session is selected and the nav radio itself is off.
    if ((mode == ReplaySendSim && !r.sim) || (mode != ReplaySendNav && mode != ReplaySendSim))
        r.mode = ReplaySendNav;
    return r;
}

ReplayRunOptions DialogRunOptions(const std::wstring& logPath, int32_t session, int32_t mode,
                                  int32_t resumeAfterLine, bool fromDebugPackage) {
    ReplayRunOptions o;
    o.logPath = logPath;
    o.sessionIndex = session;
    o.mode = mode;
    o.unattended = false;
    o.fromDebugPackage = fromDebugPackage;
    o.loadDocument = false;  // the dialog opened the document itself
    o.resumeAfterLine = resumeAfterLine;
    return o;
}

std::wstring ReplayOutcomeText(const ReplayRunResult& r, bool fromDebugPackage) {
    // An infrastructure error outranks the result code, which is not looked at in that case.
    if (!r.infraError.empty()) return LoadResString(45534) + r.infraError;
    switch (r.result) {
        case ReplayCompleted: {
            std::wstring text = LoadResString(fromDebugPackage ? 45535 : 45536);
            // A completed run may still hold failed steps; their number is appended to the
            // completion text.
            if (!r.failedSteps.empty())
                text +=
                    plat::FormatWin(LoadResString(45537), static_cast<int>(r.failedSteps.size()));
            return text;
        }
        case ReplayDiverged:
            return LoadResString(45538);
        case ReplayTapeExhausted:
            return LoadResString(45539);
        case ReplayStreamOmitted:
            return LoadResString(45883);
        case ReplayEndedByManualStart:
            return LoadResString(45540);
        case ReplayCancelledByEngineer:
            return LoadResString(45541);
        case ReplayNoTape:
            return LoadResString(45542);
        default:
            return LoadResString(45543);
    }
}

bool OffersRunLog(const ReplayRunResult& r) {
    return (r.result == ReplayDiverged || r.result == ReplayTapeExhausted ||
            r.result == ReplayStreamOmitted) &&
           !r.runLog.empty();
}

std::wstring DebugPackageLeftOutNote(const std::vector<std::string>& names, size_t shown) {
    if (names.empty()) return {};
    std::wstring list;
    for (size_t i = 0; i < names.size() && i < shown; ++i) {
        if (i > 0) list += LoadResString(45593);
        list += plat::Utf8ToWide(names[i]);
    }
    // The count in the note covers all names, not just the listed ones: five names with `shown` at
    // 3 give three names, the ellipsis and the number 5.
    if (names.size() > shown) list += L"\u2026";
    return plat::FormatWin(LoadResString(45680), static_cast<int>(names.size()), list.c_str());
}

bool PrepareDebugPackage(const std::wstring& package, const std::wstring& root,
                         ReplayRunner& runner, PreparedDebugPackage& out,
                         const DebugUnpackProgressFn& progress) {
    // Clears what an earlier call left, so old sessions or error ids cannot mix with this result.
    out = PreparedDebugPackage{};
    UnpackedDebugPackage unpacked;
    if (!UnpackDebugPackage(package, root, unpacked, progress)) {
        if (unpacked.cancelled) {
            out.cancelled = true;
            return false;
        }
        out.errorText = 45547;
        out.errorStatus = 45548;
        return false;
    }
    // Filled in before the log is looked for, so the folder and the left-out names are available
    // to the caller even when a later stage fails.
    out.folder = unpacked.folder;
    out.leftOut = unpacked.unreadable;
    // Unreadable entries stand before refused ones, which decides the names that a shortened note
    // shows.
    out.leftOut.insert(out.leftOut.end(), unpacked.refused.begin(), unpacked.refused.end());
    for (const auto& [recorded, local] : DebugPackageRemaps(unpacked))
        runner.State().AddPathRemap(recorded, local);
    out.logPath = ChooseDebugPackageLog(unpacked.folder);
    if (out.logPath.empty()) {
        out.errorText = 45549;
        out.errorStatus = 45550;
        return false;
    }
    // A log that loads but holds no session counts as a failure too, so success guarantees at
    // least one session.
    if (!runner.LoadLogFile(out.logPath, out.sessions) || out.sessions.empty()) {
        out.errorText = 45551;
        out.errorStatus = 45552;
        return false;
    }
    return true;
}

bool GiveReplayNewDocument(IReplayHost& host, ReplayDocument& kind) {
    if (host.NewDocument()) {
        kind = ReplayDocument::NewEmpty;
        return true;
    }
    // Reached only when no new document came back. An open document then blocks the replay, since
    // its steps would change it.
    kind = ReplayDocument::None;
    return host.ActiveDocument() == nullptr;
}

std::wstring ReplayDocumentNote(ReplayDocument kind, const std::wstring& path) {
    switch (kind) {
        case ReplayDocument::Recorded:
            return L"（重播文件：" + path + L"）";
        case ReplayDocument::Active:
            return L"（重播文件：原已開啟的文件）";
        case ReplayDocument::NewEmpty:
            return L"（重播文件：新的空白文件）";
        case ReplayDocument::None:
            break;
    }
    return {};
}

std::wstring RedirectReplayOutput(ReplayEngine& state, const std::wstring& mine,
                                  const std::wstring& base) {
    namespace fs = std::filesystem;
    const plat::LocalTime t = plat::NowLocal();
    const std::string stamp = plat::CFormat("replay_output-%04d%02d%02d_%02d%02d%02d", t.year,
                                            t.month, t.day, t.hour, t.minute, t.second);
    std::error_code ec;
    fs::create_directories(plat::ToPath(base), ec);
    fs::path folder = plat::ToPath(base) / stamp;
    // A folder of this run alone: an earlier replay's files never mix in.
    for (int n = 2; ::mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST && n < 1000; ++n)
        folder = plat::ToPath(base) / (stamp + "-" + std::to_string(n));
    // Even when it could not be made: the replay's analysis then fails to
    // write rather than write into the operator's folder.
    const std::wstring own = plat::FromPath(folder);
    // The folder is mapped both bare and with a trailing slash on each side. Without a folder to
    // redirect no remap is added, but the new path is still returned.
    if (!mine.empty()) {
        state.AddPathRemap(mine, own);
        state.AddPathRemap(mine + L"/", own + L"/");
    }
    return own;
}
