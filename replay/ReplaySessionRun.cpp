// The session run: walks a session's OP records, dispatches each replayable
// one to its action and keeps the books; plus the path resolution, the
// resume search and the OP hook's accounting.
#include <exception>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/ReplayJson.h"
#include "replay/ReplayRunner.h"
#include "replay/state/ReplayRecordField.h"
#include "replay/state/ReplayState.h"

namespace {

// A line shorter than the prefix simply fails the comparison, since substr stops at the end of the
// string.
bool SessionLineStartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Clears both flags and drops the progress callback on every way out.
struct RunFlagsGuard {
    ReplayProgressFn& progress;
    ~RunFlagsGuard() {
        ClearReplayFlags();
        progress = nullptr;
    }
};

}  // namespace

void ClearReplayFlags() {
    g_replaySessionRunning = false;
    g_replaySimulatedMachine = false;
}

void ReplayOpHook(const char* cat, const char* act) {
    ReplayRunner::Instance().OnOpLogged(cat, act);
}

// Keeps one of two books, chosen by the session flag. During a session the key of each named op
// goes into opsSeen, repeats included; outside one, an op that could be replayed but has no
// handler gets a debug note.
void ReplayRunner::OnOpLogged(const char* cat, const char* act) {
    if (!act || !*act) return;
    const std::string c = cat ? cat : "";
    const std::string key = ReplayActionKey(c, act);
    if (g_replaySessionRunning) {
        std::lock_guard<std::mutex> lock(lock_);
        opsSeen.push_back(key);
        return;
    }
    if (IsNonReplayableOp(c, act)) return;
    {
        // The lock ends with this block, so the log call below runs without it.
        std::lock_guard<std::mutex> lock(lock_);
        // A handler may be registered under the full key or under the bare action name; either one
        // counts.
        if (registry_.count(key) || registry_.count(act)) return;
        // The insert fails for a key already in the set, so each unregistered action is noted
        // once, not at every use.
        if (!reportedUnregistered_.insert(key).second) return;
    }
    OrvoLogService::Instance().Debug("Replay", "UnregisteredOp", LoadResString(45573),
                                     ("{\"act\":" + JsonQuote(key) + "}").c_str());
}

// Finds the file a step should use here. A step without a path gives an empty result and no abort.
// Otherwise the remapped path wins if it exists; failing that, an unattended run records
// infraError and aborts, while an attended one asks through pathPrompt_. No prompt, or a refused
// one, also aborts.
std::wstring ReplayRunner::ResolveStepPath(const std::string& params, bool& abort) {
    abort = false;
    const std::string recorded8 = ExtractJsonStringValue(params, "path");
    if (recorded8.empty()) return {};
    const std::wstring recorded = plat::Utf8ToWide(recorded8);
    const std::wstring mapped = state_.RemapPath(recorded);
    if (ReplayPathExists(mapped)) return mapped;
    if (state_.unattended) {
        infraError = L"PathMissing: " + mapped;
        abort = true;
        return mapped;
    }
    std::wstring replacement = recorded;
    if (pathPrompt_ && pathPrompt_(recorded, replacement)) {
        // Stored under the recorded path, so a later step naming the same file gets this answer
        // from RemapPath and asks again only if that file does not exist.
        state_.AddPathRemap(recorded, replacement);
        return replacement;
    }
    abort = true;
    return mapped;
}

// Returns an index into lines, the same kind of number RunSession takes as resumeAfterLine, or -1
// for a bad session index or no match. The scan keeps overwriting its result, so the last
// successful save wins. An empty docPath accepts a save of whichever document.
int32_t ReplayRunner::FindLastSaveLine(int32_t sessionIndex, const std::wstring& docPath) const {
    if (sessionIndex < 0 || static_cast<size_t>(sessionIndex) >= sessions.size()) return -1;
    size_t first = 0, last = 0;
    SessionRange(sessionIndex, first, last);
    const std::string want = plat::AsciiLower(plat::WideToUtf8(docPath));
    int32_t found = -1;
    for (size_t i = first; i < last; ++i) {
        const std::string& line = lines[i];
        if (!SessionLineStartsWith(line, "[OP |") || ReplayRecordField(line, "cat") != "File" ||
            ReplayRecordField(line, "act") != "Save" || ReplayRecordField(line, "ok") != "1")
            continue;
        if (!docPath.empty()) {
            const std::string path = ReadPathField(ReplayRecordField(line, "p"));
            // A save that recorded no path cannot be tied to the document, so it is passed over.
            // Letter case is ignored for ASCII letters only.
            if (path.empty() || plat::AsciiLower(path) != want) continue;
        }
        found = static_cast<int32_t>(i);
    }
    return found;
}

// Returns true when the walk reaches the end, even if steps failed or had no handler; callers must
// look at failedSteps and unregisteredSteps for that. False means a bad index, an unresolved path,
// a stop request or a progress callback that returned false.
bool ReplayRunner::RunSession(int32_t sessionIndex, ReplayProgressFn progress,
                              int32_t resumeAfterLine) {
    OrvoLogService& log = OrvoLogService::Instance();
    if (sessionIndex < 0 || static_cast<size_t>(sessionIndex) >= sessions.size()) {
        log.Debug("Replay", "RunSession", LoadResString(45566), "{}");
        return false;
    }
    g_replaySessionRunning = true;
    // A refused index has returned before this point and leaves the flags as they were.
    RunFlagsGuard guard{progress};
    // A request left over from an earlier run would otherwise end this one after its first step.
    state_.stopRequested.exchange(false);
    state_.stopReason = ReplayNone;
    stepsTotal = stepsDone = 0;
    failedSteps.clear();
    unregisteredSteps.clear();
    outputFolders.clear();
    state_.divergence.clear();
    infraError.clear();
    {
        std::lock_guard<std::mutex> lock(lock_);
        opsSeen.clear();
    }
    g_replaySimulatedMachine = mode == ReplaySendSim || mode == ReplaySendSynth;

    const ReplaySession& session = sessions[sessionIndex];
    size_t first = 0, last = 0;
    SessionRange(sessionIndex, first, last);
    stepIndex.clear();
    stepIndex.reserve(static_cast<size_t>(session.opCount < 1 ? 64 : session.opCount + 64));
    for (size_t i = first; i < last; ++i)
        if (SessionLineStartsWith(lines[i], "[OP ")) stepIndex.push_back(static_cast<int32_t>(i));

    int32_t total = 0, skipped = 0;
    // Counts with the same filter as the loop below, so done ends equal to total. With five OP
    // records, one of them not replayable, total is 4; if two replayable ones lie at or before
    // resumeAfterLine, skipped is 2 and the first executed step shows as 3/4.
    for (const int32_t L : stepIndex) {
        const std::string act = ReplayRecordField(lines[L], "act");
        if (act.empty() || IsNonReplayableOp(ReplayRecordField(lines[L], "cat"), act)) continue;
        ++total;
        if (L <= resumeAfterLine) ++skipped;
    }
    const std::wstring startMsg =
        session.doc.empty() ? plat::FormatWin(LoadResString(41140), total)
                            : plat::FormatWin(LoadResString(41139), session.doc.c_str(), total);
    log.Op("Replay", "SessionStart", true, startMsg.c_str(), "{}");
    stepsTotal = total;
    if (resumeAfterLine >= 0)
        log.Op("Replay", "ResumeAfterSave", true,
               plat::FormatWin(LoadResString(45567), skipped).c_str(), "{}");

    int32_t done = 0;
    for (size_t pos = 0; pos < stepIndex.size(); ++pos) {
        // This is the position in stepIndex, which also holds records that are not replayable, so
        // it can run ahead of done.
        currentStep = static_cast<int32_t>(pos);
        const std::string& record = lines[stepIndex[pos]];
        const std::string cat = ReplayRecordField(record, "cat");
        const std::string act = ReplayRecordField(record, "act");
        if (act.empty() || IsNonReplayableOp(cat, act)) continue;
        // Steps up to the resume line count as done but are not executed. A negative
        // resumeAfterLine skips nothing, as line indexes start at 0.
        if (stepIndex[pos] <= resumeAfterLine) {
            ++done;
            continue;
        }
        std::string params = ReplayRecordField(record, "p");
        if (params.empty()) params = "{}";

        bool abort = false;
        const std::wstring resolved = ResolveStepPath(params, abort);
        if (abort) {
            log.Op("Replay", "Aborted", false, LoadResString(41141), "{}");
            return false;
        }
        // The handler must see the path that exists here, not the recorded one.
        if (!resolved.empty()) params = ReplacePathValue(params, plat::WideToUtf8(resolved));

        const std::string key = ReplayActionKey(cat, act);
        const ReplayActionHandler* handler = FindHandler(key, act);
        ++done;
        std::wstring stepMsg = plat::FormatWin(L"[REPLAY] (%d/%d) %S", done, total, key.c_str());
        if (!handler) stepMsg += LoadResString(45568);
        log.Op("Replay", "Step", handler != nullptr, stepMsg.c_str(), "{}");
        if (!handler) {
            log.Debug("Replay", "UnknownAction", LoadResString(45569),
                      ("{\"act\":" + JsonQuote(key) + "}").c_str());
            unregisteredSteps.push_back(key);
        } else {
            // The folder is noted before the handler runs, so it is listed even when the step
            // fails.
            if (key == "Engraving::Generate") {
                static constexpr std::string_view kFolder = "\"folder\":\"";
                const size_t at = params.find(kFolder);
                // Where the replayed analysis writes: the replay's own folder
                // for the recorded one.
                if (at != std::string::npos) {
                    const std::wstring recorded = state_.RemapPath(
                        plat::Utf8ToWide(JsonReadStringFrom(params, at + kFolder.size())));
                    // An empty folder stays empty, because JobFolderFor would hand out a job
                    // folder even for an empty name.
                    outputFolders.push_back(recorded.empty() ? recorded
                                                             : state_.JobFolderFor(recorded));
                }
            }
            bool ok = false;
            // An exception counts as a failed step and does not end the session.
            try {
                ok = (*handler)(params);
            } catch (...) {
                ok = false;
            }
            if (!ok) failedSteps.push_back(key);
            log.Debug("Replay", "ExecAction", LoadResString(ok ? 45570 : 45571),
                      plat::CFormat("{\"act\":%s,\"ok\":%d}", JsonQuote(act).c_str(), ok ? 1 : 0)
                          .c_str());
        }
        // Looked at only between steps, so a running handler is never cut short. The step during
        // which the stop came is not added to stepsDone: a stop in step 3 of a full run leaves it
        // at 2.
        if (state_.stopRequested) {
            const int32_t reason = state_.stopReason;
            log.Op("Replay", "Stopped", reason == ReplayEndedByManualStart,
                   plat::FormatWin(LoadResString(45572), ReplayResultName(reason)).c_str(), "{}");
            stepIndex.clear();
            currentStep = 0;
            return false;
        }
        stepsDone = done;
        // The callback is optional; when it returns false, the step just finished is already in
        // stepsDone.
        if (progress && !progress(done, total)) {
            log.Op("Replay", "Aborted", false, LoadResString(41142), "{}");
            return false;
        }
    }
    stepIndex.clear();
    currentStep = 0;
    // Cleared ahead of the guard, so ops reaching OnOpLogged from here on stay out of opsSeen.
    g_replaySessionRunning = false;
    // A reason set during the run without a stop request is kept.
    if (state_.stopReason == ReplayNone) state_.stopReason = ReplayCompleted;
    log.Op("Replay", "SessionDone", true, plat::FormatWin(LoadResString(41145), total).c_str(),
           "{}");
    return true;
}
