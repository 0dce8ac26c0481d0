/*
 * Cuts a log's text records into sessions and answers questions about them by scanning the records
 * again on demand. LoadLogFile reads the records and hands them to LoadRecords, which finds the
 * session headers and then counts the replayable operations in each range given by SessionRange.
 * The scanning methods work on the same line vector, so a log must be loaded before they have
 * anything to report. BuildStepContext and CollectFollowingOpParams also depend on stepIndex and
 * currentStep, whose entries are positions in that vector. The mutex covers the handler registry
 * and the books shared with the OP hook, but not the lines or sessions.
 */
#include "replay/ReplayRunner.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <system_error>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "replay/ReplayJson.h"
#include "replay/ReplayLogFile.h"
#include "replay/state/ReplayRecordField.h"
#include "replay/state/ReplayState.h"

namespace {

// substr clamps the length, so a string shorter than the prefix compares unequal and needs no
// length check.
bool StartsWith(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// The eight operator decisions that the run dialog replays from its context.
bool IsDecisionKey(std::string_view k) {
    static constexpr std::string_view kKeys[] = {
        "Machine::NgForceSkip",         "Machine::NgAbort",
        "Machine::TimeoutForceSkip",    "Machine::TimeoutAbort",
        "Machine::TimeoutAutoResolved", "Remote::Disconnected",
        "Remote::EchoTimeout",          "Remote::EchoMismatch"};
    for (const std::string_view key : kKeys)
        if (k == key) return true;
    return false;
}

}  // namespace

// The tests run from broad to narrow: whole categories, then every Machine action but Start, then
// dotted actions, then single keys. LoadRecords and ListSessionSteps both filter with it, so an
// entry added here changes the operation count and the step list together.
bool IsNonReplayableOp(std::string_view cat, std::string_view act) {
    static constexpr std::string_view kCats[] = {"Replay", "App",     "Remote", "Analysis", "Clean",
                                                 "Polish", "Preview", "Resume", "Tape"};
    for (const std::string_view c : kCats)
        if (cat == c) return true;
    if (cat == "Machine" && act != "Start") return true;
    if (act.find('.') != std::string_view::npos) return true;
    static constexpr std::string_view kKeys[] = {
        "Engraving::BatchStart", "Engraving::BatchDone",      "Engraving::BatchAbort",
        "Engraving::DotDomain",  "Engraving::EmptyLayers",    "Engraving::MemPrecheck",
        "Engraving::MetaRead",   "Engraving::PartsPreview",   "Engraving::PreviewSelectEndLayer",
        "Model::SplitIslands",   "PropPane::SliceModeEnforce"};
    const std::string key = std::string(cat) + "::" + std::string(act);
    for (const std::string_view k : kKeys)
        if (key == k) return true;
    return false;
}

std::string ReplayActionKey(std::string_view cat, std::string_view act) {
    if (cat.empty()) return std::string(act);
    return std::string(cat) + "::" + std::string(act);
}

const char* ReplayResultName(int32_t code) {
    switch (code) {
        case ReplayCompleted:
            return "Completed";
        case ReplayDiverged:
            return "Diverged";
        case ReplayTapeExhausted:
            return "TapeExhausted";
        case ReplayStreamOmitted:
            return "StreamOmitted";
        case ReplayEndedByManualStart:
            return "EndedByManualStart";
        case ReplayCancelledByEngineer:
            return "CancelledByEngineer";
        case ReplayRealStartRefused:
            return "RealStartRefused";
        case ReplayNoTape:
            return "NoTape";
        case ReplayAborted:
            return "Aborted";
        default:
            return "None";
    }
}

bool IsForeignAbsolutePath(const std::wstring& path) {
    // Two characters are enough: "C:" and "D:\jobs\a.slc" both match, while "/home/a" and "jobs/a"
    // do not.
    if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) return true;
    return !path.empty() && path[0] == L'\\';  // a share or the root of a Windows drive
}

bool ReplayPathExists(const std::wstring& path) {
    if (path.empty() || IsForeignAbsolutePath(path)) return false;
    std::error_code ec;
    // With the error_code overload a failed lookup, such as a denied folder, yields false instead
    // of throwing.
    return std::filesystem::exists(plat::ToPath(path), ec);
}

ReplayRunner& ReplayRunner::Instance() {
    // Never destroyed: the OP hook may still be called while the process
    // exits (records written from static destructors).
    static ReplayRunner* runner = new ReplayRunner(ReplayEngine::Instance());
    return *runner;
}

void ReplayRunner::RegisterAction(const std::string& key, ReplayActionHandler handler) {
    if (key.empty()) return;
    std::lock_guard<std::mutex> lock(lock_);
    registry_[key] = std::move(handler);
}

bool ReplayRunner::HasAction(const std::string& key) const {
    std::lock_guard<std::mutex> lock(lock_);
    return registry_.count(key) != 0;
}

// The full key is tried first, so a handler registered for "Machine::Start" wins over one
// registered for plain "Start". The returned pointer refers into the map and is used after the
// lock is released; rehashing does not move map elements, but replacing the handler of the same
// key changes what the pointer sees.
const ReplayActionHandler* ReplayRunner::FindHandler(const std::string& key,
                                                     const std::string& act) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = registry_.find(key);
    if (it == registry_.end()) it = registry_.find(act);
    return it == registry_.end() ? nullptr : &it->second;
}

void ReplayRunner::LoadRecords(std::vector<std::string> records) {
    lines = std::move(records);
    sessions.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (!StartsWith(line, "[SES|")) continue;
        ReplaySession s;
        s.firstLine = static_cast<int32_t>(i);
        const size_t bar1 = line.find('|');
        const size_t bar2 = line.find('|', bar1 + 1);
        // The timestamp is the text between the first two bars: "[SES|T1|..." gives "T1". A header
        // without a second bar keeps an empty timestamp.
        if (bar2 != std::string::npos)
            s.ts = plat::Utf8ToWide(std::string_view(line).substr(bar1 + 1, bar2 - bar1 - 1));
        s.doc = plat::Utf8ToWide(SessionHeaderDoc(line));
        s.docPath = plat::Utf8ToWide(SessionHeaderDocPath(line));
        sessions.push_back(std::move(s));
    }
    // Records without a header still get one session, titled from the resources, so the session
    // list is not empty after a load.
    if (sessions.empty()) {
        ReplaySession s;
        s.ts = LoadResString(45564);
        sessions.push_back(std::move(s));
    }
    // Counting needs a second pass because a session ends at the next header, which is known only
    // once all headers have been collected.
    for (size_t k = 0; k < sessions.size(); ++k) {
        size_t first = 0, last = 0;
        SessionRange(static_cast<int32_t>(k), first, last);
        int32_t count = 0;
        for (size_t i = first; i < last; ++i) {
            const std::string& line = lines[i];
            if (!StartsWith(line, "[OP ")) continue;
            const std::string act = ReplayRecordField(line, "act");
            if (!act.empty() && !IsNonReplayableOp(ReplayRecordField(line, "cat"), act)) ++count;
        }
        sessions[k].opCount = count;
    }
}

bool ReplayRunner::LoadLogFile(const std::wstring& path, std::vector<ReplaySession>& sessionsOut) {
    lines.clear();
    sessions.clear();
    sessionsOut.clear();
    std::vector<std::string> records;
    int err = 0;
    OrvoLogService& log = OrvoLogService::Instance();
    // A read error is logged but does not end the load. Whatever records were obtained are still
    // used, and only an empty list makes the load fail.
    if (!ReadLogRecords(path, records, err)) {
        const std::wstring msg = std::wstring(LoadResString(45562)) + path;
        log.Debug("Replay", "ReadKvlogEntries", msg.c_str(),
                  plat::CFormat("{\"err\":%d}", err).c_str());
    }
    if (records.empty()) {
        log.Debug("Replay", "LoadLogFile", LoadResString(45563), "{}");
        return false;
    }
    LoadRecords(std::move(records));
    logPath = path;
    // The caller gets a copy, taken after LoadRecords has filled in the operation counts.
    sessionsOut = sessions;
    log.Debug(
        "Replay", "LoadLogFile", LoadResString(45565),
        plat::CFormat("{\"sessions\":%zu,\"lines\":%zu}", sessions.size(), lines.size()).c_str());
    return true;
}

void ReplayRunner::SessionRange(int32_t session, size_t& first, size_t& last) const {
    first = last = 0;
    if (session < 0 || static_cast<size_t>(session) >= sessions.size()) return;
    first = static_cast<size_t>(sessions[session].firstLine) + 1;
    last = static_cast<size_t>(session) + 1 < sessions.size()
               ? static_cast<size_t>(sessions[session + 1].firstLine)
               : lines.size();
    // With no lines at all, the substitute session would give first 1 and last 0; the clamp makes
    // that an empty range.
    if (first > last) first = last;
}

// Gathers what was recorded after the current step, up to the next session header, package opening
// or preview opening. Without a valid current step only the mode is filled in.
void ReplayRunner::BuildStepContext(ReplayStepContext& ctx) const {
    ctx = ReplayStepContext{};
    ctx.mode = mode;
    if (currentStep < 0 || static_cast<size_t>(currentStep) >= stepIndex.size()) return;
    const size_t L = static_cast<size_t>(stepIndex[currentStep]);
    if (L >= lines.size()) return;
    // Opening a package is followed by a preview opening of its own. This flag lets the scan pass
    // that one once; a second preview opening ends the context like any other.
    bool packageStep = ReplayActionKey(ReplayRecordField(lines[L], "cat"),
                                       ReplayRecordField(lines[L], "act")) == "Slcx::Open";
    for (size_t j = L + 1; j < lines.size(); ++j) {
        const std::string& line = lines[j];
        if (StartsWith(line, "[SES|")) break;
        const bool isOp = StartsWith(line, "[OP ");
        if (!isOp && !StartsWith(line, "[DBG|")) continue;
        const std::string act = ReplayRecordField(line, "act");
        if (act.empty()) continue;
        const std::string cat = ReplayRecordField(line, "cat");
        const std::string k = ReplayActionKey(cat, act);
        if (isOp) {
            const std::string p = ReplayRecordField(line, "p");
            if (k == "Slcx::Open") break;
            if (k == "Engraving::PreviewOpen") {
                if (packageStep && p.find("\"source\":\"slcx\"") != std::string::npos) {
                    packageStep = false;
                    continue;
                }
                break;
            }
            if (k == "Engraving::PreviewSelectLayer") {
                // "pass" counts from 0 and is used as it is. When it is absent or negative, the
                // 1-based "slot" is converted instead: slot 3 selects layer 2. A record with
                // neither value usable is skipped.
                int32_t n = JsonGetInt(p, "pass", -1);
                if (n < 0) {
                    const int32_t slot = JsonGetInt(p, "slot", 0);
                    if (slot < 1) continue;
                    n = slot - 1;
                }
                ctx.selectedLayers.push_back(n);
            } else if (k == "Machine::Start") {
                // A later start within the same context overwrites an earlier one, whereas
                // decisions accumulate in log order.
                ctx.machineStartParams = p;
            } else if (IsDecisionKey(k)) {
                ctx.decisions.emplace_back(k, p);
            }
        } else if (cat == "Tape") {
            // The line index is stored with the text, so a tape record can be traced back to its
            // place in the log.
            ctx.tapeRecords.emplace_back(line, static_cast<int32_t>(j));
        }
    }
}

void ReplayRunner::CountTapeRecords(int32_t session, int32_t& count, bool& endsInReceive) const {
    count = 0;
    endsInReceive = false;
    if (session < 0 || static_cast<size_t>(session) >= sessions.size()) return;
    size_t first = 0, last = 0;
    SessionRange(session, first, last);
    std::string lastAct;
    for (size_t i = first; i < last; ++i) {
        if (!StartsWith(lines[i], "[DBG|") || ReplayRecordField(lines[i], "cat") != "Tape")
            continue;
        ++count;
        lastAct = ReplayRecordField(lines[i], "act");
    }
    // True when the last tape record is a begun receive or a gap, that is, when nothing on the
    // tape follows it. A session without tape records gives false.
    endsInReceive = count > 0 && (lastAct == "RxBegin" || lastAct == "Gap");
}

void ReplayRunner::ListSessionSteps(int32_t session, std::vector<ReplayStepRow>& rows) const {
    rows.clear();
    if (session < 0 || static_cast<size_t>(session) >= sessions.size()) return;
    size_t first = 0, last = 0;
    SessionRange(session, first, last);
    for (size_t i = first; i < last; ++i) {
        const std::string& line = lines[i];
        const bool isOp = StartsWith(line, "[OP |");
        if (!isOp && !StartsWith(line, "[DBG|")) continue;
        const std::string cat = ReplayRecordField(line, "cat");
        const std::string act = ReplayRecordField(line, "act");
        // Only operations are filtered. Debug records are listed whatever their category, so there
        // can be more rows than the session's opCount.
        if (isOp && (act.empty() || IsNonReplayableOp(cat, act))) continue;
        ReplayStepRow row;
        row.category = plat::Utf8ToWide(cat);
        row.action = plat::Utf8ToWide(act);
        row.isOp = isOp;
        row.ok = isOp && ReplayRecordField(line, "ok") == "1";
        std::string p = ReplayRecordField(line, "p");
        // 120 bytes stay whole; 121 become 117 plus three dots, which is 120 again.
        if (p.size() > 120) p = p.substr(0, 117) + "...";
        row.parameters = plat::Utf8ToWide(p);
        rows.push_back(std::move(row));
    }
}

std::vector<std::string> ReplayRunner::CollectFollowingOpParams(
    const std::string& target, const std::vector<std::string>& stopKeys) const {
    std::vector<std::string> found;
    // Starts after the current step; a negative currentStep counts as -1, so the search then
    // begins at step 0.
    for (size_t pos = static_cast<size_t>(std::max(currentStep, -1) + 1); pos < stepIndex.size();
         ++pos) {
        const size_t L = static_cast<size_t>(stepIndex[pos]);
        if (L >= lines.size()) continue;
        const std::string act = ReplayRecordField(lines[L], "act");
        if (act.empty()) continue;
        const std::string k = ReplayActionKey(ReplayRecordField(lines[L], "cat"), act);
        bool stop = false;
        // Stop keys and the target may each be a full key or a bare action. Stops are tested
        // first, so a key that is both ends the search without being collected.
        for (const std::string& s : stopKeys) stop = stop || k == s || act == s;
        if (stop) break;
        if (k == target || act == target) found.push_back(ReplayRecordField(lines[L], "p"));
    }
    return found;
}

// The copy is made while the lock is held, so the caller can walk it while the hook keeps
// recording on other threads.
std::vector<std::string> ReplayRunner::OpsSeen() const {
    std::lock_guard<std::mutex> lock(lock_);
    return opsSeen;
}

std::set<std::string> ReplayRunner::ReportedUnregistered() const {
    std::lock_guard<std::mutex> lock(lock_);
    return reportedUnregistered_;
}
