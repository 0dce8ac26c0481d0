#pragma once
// What the replay dialog decides, without a window: the row texts of its
// session and step lists, which send modes may be chosen, the option set of
// an interactive run, the outcome text of a run, and the preparation of a
// debug package for replay (unpack, remap, log choice, load). The dialog in
// replay/ui only shows these and forwards its events.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "replay/DebugPackageUnpack.h"
#include "replay/ReplayRun.h"
#include "replay/ReplayRunner.h"

class IReplayHost;

// The status-line name of a send mode: sim, synth, real, else nav.
std::wstring ReplayModeText(int32_t mode);

// The five columns of a session row: number, time, document, operations,
// tape (from the session's tape record count and whether the tape ends in
// a receive).
std::vector<std::wstring> ReplaySessionRowTexts(const ReplaySession& session, int32_t index,
                                                int32_t tapeCount, bool endsInReceive);
// The four columns of a step row: number, action key, outcome, parameters.
std::vector<std::wstring> ReplayStepRowTexts(const ReplayStepRow& row, int32_t index);

// The last session with replayable operations, searching from the end; -1.
int32_t LastSessionWithOps(const std::vector<ReplaySession>& sessions);

// The send-mode radios: nav with any session, sim only with a tape; synth
// and real are never offered. `mode` is the value after the fallback to nav.
struct ReplayModeRadios {
    bool nav = false, sim = false, synth = false, real = false;
    int32_t mode = ReplaySendNav;
};
ReplayModeRadios UpdateReplayModeRadios(int32_t mode, bool sessionSelected, int32_t tapeCount);

// The options of an interactive run (the dialog opened the document itself).
ReplayRunOptions DialogRunOptions(const std::wstring& logPath, int32_t session, int32_t mode,
                                  int32_t resumeAfterLine, bool fromDebugPackage);

// The status text after a run.
std::wstring ReplayOutcomeText(const ReplayRunResult& result, bool fromDebugPackage);
// A diverged or exhausted run that names its run log offers to open it.
bool OffersRunLog(const ReplayRunResult& result);

// The document a replay from the dialog runs in.
enum class ReplayDocument {
    None,      // the program has no document at all
    Recorded,  // the session's document, the package's scene or the file chosen for it
    Active,    // the document that was active: the operator chose not to load the recorded one
    NewEmpty,  // a new, empty document of the replay's own
};
// A replay that loaded no document gets a new, empty one (`kind` NewEmpty),
// so that its steps never change a document the operator has open. False
// when none can be made while a document is open: the replay must not run.
// Without any document and without a new one it goes on (`kind` None).
bool GiveReplayNewDocument(IReplayHost& host, ReplayDocument& kind);
// The status line's note on the document a replay used; empty for None.
std::wstring ReplayDocumentNote(ReplayDocument kind, const std::wstring& path);

// Points the replay's analyses away from the operator's analysis folder
// `mine` (as the recorded steps name it) to a fresh folder below `base`, so
// the operator's analysis and its resume checkpoint stay as they were.
// Answers the folder.
std::wstring RedirectReplayOutput(ReplayEngine& state, const std::wstring& mine,
                                  const std::wstring& base);

// A debug package made ready for replay.
struct PreparedDebugPackage {
    std::wstring folder;   // where it was unpacked
    std::wstring logPath;  // the log to replay
    std::vector<ReplaySession> sessions;
    // On failure: the message box and the status line (string ids).
    uint32_t errorText = 0, errorStatus = 0;
    // The entries that were not unpacked: unreadable, or refused for their
    // name. The dialog names them in its status line and the run's log.
    std::vector<std::string> leftOut;
    bool cancelled = false;
};
// The note on entries left out: 45680 with their number and the first
// `shown` names, "…" when there are more; empty without any.
std::wstring DebugPackageLeftOutNote(const std::vector<std::string>& names, size_t shown);
// Unpacks into a fresh folder below `root`, adds its path table to the
// engine's remaps, chooses the log and loads it into the runner. False with
// 45547/45548 (unreadable or unwritable), 45549/45550 (no log) or
// 45551/45552 (no session); `progress` follows the unpacking, and when it
// stops it the answer is false with `cancelled` set and no error text.
bool PrepareDebugPackage(const std::wstring& package, const std::wstring& root,
                         ReplayRunner& runner, PreparedDebugPackage& out,
                         const DebugUnpackProgressFn& progress = {});
