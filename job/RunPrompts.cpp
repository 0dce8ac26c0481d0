// The run model's operator prompts and its replay hooks.
#include "job/RunModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "job/StartRecord.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayLog.h"
#include "replay/state/ReplayState.h"

#include "job/RunModelDetail.h"

using namespace runmodel;

// ---------------------------------------------------------------- prompts

int RunModel::RunAlert(const RemoteAlert& a) {
    // The serial is taken before asking because EndRunResources counts runSerial_ up when a run
    // ends. If it differs afterwards, the question belonged to an earlier run, even if running_ is
    // true again for a new one.
    const int32_t serial = runSerial_;
    // With no answerer installed, the question counts as answered with abort, so the run stops
    // rather than waits.
    int r = init_.answerer ? init_.answerer(a) : kAnswerAbort;
    // The run ended while the question was open (the link dropped, or the
    // controller broke the protocol): its answer decides nothing any more.
    if (r == kAnswerRunOver || serial != runSerial_ || !running_) return kAnswerRunOver;
    // Only skip and abort are put in the cell here. Any other answer is just returned, and the
    // caller decides what becomes of it.
    if (a.cell && (r == kAnswerSkip || r == kAnswerAbort)) a.cell->exchange(r);
    return r;
}

// What the alert says about a line the controller answered instead.
static void AddOtherAnswer(RemoteAlert& a, const std::wstring& other) {
    // An empty line leaves the alert as it was. Otherwise the text is appended to a.reason, so
    // callers must set the reason before calling this.
    if (other.empty()) return;
    a.other = other;
    a.reason += L"\n" + plat::FormatWin(R(45765), other.c_str());
}

// Leaves a debug record only. It stores no decision, so each caller must settle its own cell.
void RunModel::NoteRunOverPrompt(int32_t layer, int32_t pass, int32_t region) {
    Dbg("Machine", "PromptClosedRunOver", plat::FormatWin(R(45768), layer, pass, region),
        plat::CFormat("{\"layer\":%d,\"pass\":%d,\"region\":%d}", layer, pass, region));
}

// Asks about a command whose echo did not come in time and leaves the answer in timeoutDecision_.
// A simulated run takes the answer from the recorded decisions instead of asking.
void RunModel::OnMachineTimeout(int32_t layer, intptr_t lParam, const EchoTimeoutState& st) {
    // lParam packs two 16-bit numbers, region above pass: 0x00030002 is region 3, pass 2. The
    // masks keep both within 0 to 65535 and drop any sign extension from the shift.
    int32_t region = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
    int32_t pass = static_cast<int32_t>(lParam & 0xFFFF);
    std::wstring position = PositionText(layer, pass, region);
    std::wstring label = W(st.label);
    if (IsSim()) {
        // A d of 0 means the record holds no decision for this time-out. The cell then stays
        // untouched.
        int32_t d = 0;
        if (RecordAutoDecision(true, ShortenCommandPath(label), L"TIMEOUT", layer, pass, region,
                               d) &&
            d != 0)
            timeoutDecision_.exchange(d);
        return;
    }
    // A question the worker asked before the run ended is not shown.
    if (!running_) {
        NoteRunOverPrompt(layer, pass, region);
        return;
    }
    RemoteAlert a;
    a.timeoutVariant = true;
    a.command = ShortenCommandPath(label);
    a.position = position;
    a.reason = CommandDisplayName(label);
    AddOtherAnswer(a, st.other.empty() ? std::wstring() : ShownControllerLine(st.other));
    a.cell = &timeoutDecision_;
    int r = RunAlert(a);
    std::string pos = plat::CFormat("\"layer\":%d,\"pass\":%d,\"region\":%d", layer, pass, region);
    // The cell is left alone here: EndRunResources puts kAnswerRunOver in it when it ends a run,
    // and an answer to a finished run must not replace that.
    if (r == kAnswerRunOver) {
        NoteRunOverPrompt(layer, pass, region);
        return;
    }
    // The question settled itself, so no decision is stored. The record still matters:
    // RecordAutoDecision recognises this name and uses up the entry without deciding anything.
    if (r == kAnswerLate) {
        Op("Machine", "TimeoutAutoResolved", true, R(41095), "{" + pos + "}");
        return;
    }
    std::wstring m = plat::FormatWin(R(45186), R(r == kAnswerSkip ? 45187 : 45188), layer, pass);
    // With "Machine::" in front, these action names are the keys RecordAutoDecision compares, and
    // it reads the decision and the position back from the parameters. Changing either here means
    // changing it there.
    Op("Machine", r == kAnswerSkip ? "TimeoutForceSkip" : "TimeoutAbort", r == kAnswerSkip, m,
       plat::CFormat("{\"decision\":%d,", r) + pos + "}");
    // Skip and abort were already stored by RunAlert through a.cell; any other answer reaches the
    // cell only here.
    timeoutDecision_.exchange(r);
}

// Serves two kinds of question, told apart by the tag: a time-out, or an error reply from the
// controller. The answer goes to ngDecision_ for both, and a time-out's skip or abort also goes to
// the cell the prompt brought along.
void RunModel::OnMachinePrompt(const MachinePrompt& p) {
    const bool timeout = p.tag == L"TIMEOUT";
    if (IsSim()) {
        int32_t d = 0;
        if (RecordAutoDecision(timeout, p.command, p.reply, p.layer, p.pass, p.region, d) &&
            d != 0) {
            if (p.cell) p.cell->exchange(d);
            ngDecision_.exchange(d);
        }
        // Without a recorded decision neither cell changes. For an error reply, RecordAutoDecision
        // has then already reported a divergence.
        return;
    }
    if (!running_) {
        NoteRunOverPrompt(p.layer, p.pass, p.region);
        ngDecision_.exchange(kAnswerAbort);  // a worker still asking stops
        return;
    }
    RemoteAlert a;
    a.timeoutVariant = timeout;
    a.command = p.command;
    a.position = PositionText(p.layer, p.pass, p.region);
    a.reason = p.detail;
    a.code = timeout ? std::wstring(R(44052)) : p.reply;
    AddOtherAnswer(a, p.other);
    // An error reply gets no cell, so RunAlert stores nothing for it and its answer is handed over
    // at the end of this method.
    a.cell = timeout ? p.cell : nullptr;
    int d = RunAlert(a);
    std::string pos =
        plat::CFormat("\"layer\":%d,\"pass\":%d,\"region\":%d", p.layer, p.pass, p.region);
    if (d == kAnswerRunOver) {
        NoteRunOverPrompt(p.layer, p.pass, p.region);
        // EndRunResources settles timeoutDecision_ but not ngDecision_, so the abort for this one
        // has to come from here.
        ngDecision_.exchange(kAnswerAbort);
        return;
    }
    if (d == kAnswerLate) {
        Op("Machine", "TimeoutAutoResolved", true, R(41095), "{" + pos + "}");
        return;
    }
    // The command and the reply are free text and may hold quotes or backslashes, hence the
    // escaping. RecordAutoDecision later compares both fields with the prompt it has to answer.
    std::string params = plat::CFormat("{\"decision\":%d,\"cmd\":\"", d) +
                         JsonEscapeText(U(p.command)) + "\",\"ngCode\":\"" +
                         JsonEscapeText(U(p.reply)) + "\"," + pos + "}";
    std::wstring m =
        plat::FormatWin(R(45189), R(d == kAnswerSkip ? 45190 : 45188), p.command.c_str());
    const char* act = timeout ? (d == kAnswerSkip ? "TimeoutForceSkip" : "TimeoutAbort")
                              : (d == kAnswerSkip ? "NgForceSkip" : "NgAbort");
    Op("Machine", act, d == kAnswerSkip, m, params);
    // Stored after the call to Op, so an answer to an error reply is logged before the worker can
    // act on it.
    ngDecision_.exchange(d);
}

// ---------------------------------------------------------------- replay hooks

bool RunModel::RecordAutoDecision(bool timeoutKind, const std::wstring& command,
                                  const std::wstring& reply, int32_t layer, int32_t pass,
                                  int32_t region, int32_t& decision) {
    // Returns true when the prompt is dealt with, where a decision of 0 means there is nothing to
    // store. It returns false only for an error reply that does not match the record, after
    // reporting the divergence.
    decision = 0;
    const std::string cmd = U(command), rep = U(reply);
    const std::string pos = plat::CFormat("L%d P%d R%d", layer, pass, region);
    const auto& list = init_.replay.decisions;
    // The search moves a local index past entries of other categories. decisionCursor_ advances
    // only when an entry is taken, so one that does not fit stays for the next prompt. Nothing
    // beyond the first "Machine::" entry is tried, which keeps the decisions in recorded order.
    size_t i = decisionCursor_;
    while (i < list.size() &&
           !(list[i].first.size() > 8 && list[i].first.rfind("Machine::", 0) == 0))
        ++i;
    auto& log = ReplayLog::Instance();
    if (i < list.size()) {
        const std::string& key = list[i].first;
        const std::string& params = list[i].second;
        bool isTimeout = key == "Machine::TimeoutForceSkip" || key == "Machine::TimeoutAbort" ||
                         key == "Machine::TimeoutAutoResolved";
        // A missing field reads as -1, so an entry without a position fits no prompt whose numbers
        // start at 0.
        bool posOk = ReadJsonIntField(params, "layer", -1) == layer &&
                     ReadJsonIntField(params, "pass", -1) == pass &&
                     ReadJsonIntField(params, "region", -1) == region;
        // Older logs wrote "cmd" and "ngCode" unescaped; newer ones escape them.
        auto fieldIs = [&](const char* k, const std::string& v) {
            return ReadJsonRawStringField(params, k) == v || ReadJsonStringField(params, k) == v;
        };
        // OnMachineTimeout records no "cmd", so an entry without one, or with an empty one, is
        // matched by kind and position alone.
        bool cmdOk = ReadJsonRawStringField(params, "cmd").empty() || fieldIs("cmd", cmd);
        bool take = false;
        if (timeoutKind && isTimeout && posOk && cmdOk) {
            take = true;
            decisionCursor_ = i + 1;
            // The recorded time-out resolved itself. The entry is used up, but decision stays 0
            // and the caller leaves the waiting worker undisturbed.
            if (key == "Machine::TimeoutAutoResolved") {
                log.WriteLine("[decision] " + key + U(R(45200)) + pos + U(R(45596)));
                return true;
            }
            decision = ReadJsonIntField(params, "decision", 0);
            // Only 2 (skip) and 3 (abort) count. Anything else is derived from the entry's name: a
            // TimeoutForceSkip without a "decision" field reads 0 and becomes 2, a TimeoutAbort
            // becomes 3.
            if (decision != 2 && decision != 3)
                decision = key == "Machine::TimeoutForceSkip" ? 2 : 3;
        } else if (!timeoutKind && !isTimeout && posOk && cmdOk && fieldIs("ngCode", rep)) {
            take = true;
            decisionCursor_ = i + 1;
            decision = ReadJsonIntField(params, "decision", 0);
            if (decision != 2 && decision != 3) decision = key == "Machine::NgForceSkip" ? 2 : 3;
        }
        // A taken entry has 2 or 3 by now, so it always returns here. Falling through means that
        // no entry fitted.
        if (take && decision != 0) {
            std::wstring m =
                plat::FormatWin(R(45201), W(key).c_str(), R(decision == 2 ? 45202 : 45188),
                                W(pos).c_str(), command.c_str());
            log.WriteLine(U(m));
            Op("Replay", "AutoDecision", decision == 2, m, params);
            return true;
        }
    }
    // A time-out the record does not know is no divergence, since it depends on timing: it is
    // noted, the cursor stays, and no decision is given.
    if (timeoutKind) {
        log.WriteLine(U(R(45203)) + pos + U(R(45596)));
        return true;
    }
    TapeDivergence d;
    d.kind = 0;
    d.detail = "NG prompt " + cmd + " " + rep;
    // Shows the entry the replay stood at, or a fixed text when no "Machine::" entry is left.
    d.tapeText = i < list.size() ? list[i].first + " " + list[i].second
                                 : U(L"\xFF08\x6C7A\x5B9A\x8173\x672C\x5DF2\x7528\x5B8C\xFF09");
    d.layer = layer;
    d.pass = pass;
    d.region = region;
    OnDiverged(d);
    return false;
}

void RunModel::OnLayerStep(int32_t a) {
    // The index is 0-based. One outside the slots, for instance 7 with 5 slots, falls back to the
    // first slot instead of failing.
    if (a < 0 || a >= static_cast<int32_t>(slots_.size())) a = 0;
    currentSlot_ = a;
    StartPreviewLoad(a);
    SyncStartToCurrentSlot();
    Op("Replay", "LayerStep", true,
       plat::FormatWin(R(45191), static_cast<int>(scriptCursor_ + 1),
                       static_cast<int>(init_.replay.selectedLayers.size()), a + 1));
}

// Acts on the recorded machine start. A simulated replay really starts the run from it; any other
// replay only logs what would have been started.
void RunModel::OnMachineDryRun() {
    const std::string& rec = init_.replay.machineStartParams;
    if (rec.empty()) {
        // With no machine start recorded there is nothing to do, and the dialog closes only if a
        // replay is active.
        closeRequested_ = replayActive_;
        return;
    }
    std::wstring ip = W(ReadJsonStringField(rec, "ip"));
    // Fields missing from the record fall back to port 5000 and to the whole range, layer 1 to
    // layerCount_.
    int port = static_cast<int>(ReadJsonNumberField(rec, "port", 5000));
    int ls = static_cast<int>(ReadJsonNumberField(rec, "layerStart", 1));
    int le = static_cast<int>(ReadJsonNumberField(rec, "layerEnd", layerCount_));
    auto& log = ReplayLog::Instance();
    if (IsSim()) {
        if (init_.replay.tapeRecords.empty()) {
            log.WriteLine(U(R(45192)));
            Op("Replay", "NoTape", false, R(45193));
            EndReplay(ReplayNoTape);
            return;
        }
        std::wstring m = plat::FormatWin(R(45194), ip.c_str(), port, ls, le,
                                         static_cast<int>(init_.replay.tapeRecords.size()),
                                         static_cast<int>(init_.replay.decisions.size()));
        Op("Replay", "AutoStart", true, m, rec);
        log.WriteLine(U(m));
        // The key with its quotes and colon is 13 characters long, so a record of 12 or fewer
        // cannot hold it. Without the key, markMode keeps its present value instead of being reset
        // to false.
        size_t at = rec.find("\"uiMarkMode\":");
        if (rec.size() > 12 && at != std::string::npos)
            markMode = ReadJsonIntField(std::string_view(rec).substr(at), "uiMarkMode", 0) != 0;
        // The flag is up only for the length of this OnStart call, so a later start is not taken
        // for an automatic one.
        autoStart_ = true;
        OnStart();
        autoStart_ = false;
        // OnStart returns no result; running_ tells whether the run began. If it did not, no end
        // of run would follow to finish the replay, so it is ended here.
        if (!running_) {
            log.WriteLine(U(R(45195)));
            Op("Replay", "AutoStart", false, R(45196));
            EndReplay(ReplayAborted);
        }
        return;
    }
    std::wstring m = plat::FormatWin(R(45197), ip.c_str(), port, ls, le);
    Op("Replay", "MachineDryRun", true, m, rec);
    log.WriteLine(U(m));
    if (ReplayEngine::Instance().unattended) {
        log.WriteLine(U(R(45199)));
        closeRequested_ = true;
    }
}

// Reports the stored divergence and returns true only to the caller that did so. FinishReplayRun
// relies on this to know whether the report was made just now or earlier.
bool RunModel::OnTapeDivergence() {
    TapeDivergence d;
    {
        // Reported once: by the run's end or by the posted message,
        // whichever comes first.
        std::lock_guard<std::mutex> lock(divergenceMutex_);
        if (divergenceReported_) return false;
        divergenceReported_ = true;
        // Copied under the lock, so that the logging and EndReplay below run without holding it.
        d = divergence_;
    }
    const bool exhausted = d.kind == kTapeExhausted;
    const bool omitted = d.kind == kTapeStreamOmitted;
    const char* word = omitted ? "StreamOmitted" : exhausted ? "TapeExhausted" : "Diverged";
    auto& log = ReplayLog::Instance();
    log.WriteLine(std::string("*** ") +
                  (omitted     ? "STREAM OMITTED"
                   : exhausted ? "TAPE EXHAUSTED"
                               : "DIVERGED") +
                  " ***");
    std::wstring m = plat::FormatWin(R(45204),
                                     R(omitted     ? 45881
                                       : exhausted ? 45205
                                                   : 45206),
                                     d.tapeSeq, d.tapePos, d.layer, d.pass, d.region,
                                     W(d.tapeText).c_str(), W(d.detail).c_str());
    // A journal that left part of the stream out is no divergence of the
    // program: the report says what is missing and where the replay stopped.
    if (omitted)
        m += L"\r\n" +
             plat::FormatWin(R(45882), d.omittedReceives, static_cast<long long>(d.omittedBytes),
                             static_cast<long long>(d.omittedLines), d.layer, d.pass, d.region);
    log.WriteLine(U(m));
    Op("Replay", word, false, m,
       plat::CFormat("{\"kind\":\"%s\",\"tapeSeq\":%d,\"tapePos\":%d,\"layer\":%d,\"pass\":%d,"
                     "\"region\":%d,\"omittedReceives\":%d}",
                     word, d.tapeSeq, d.tapePos, d.layer, d.pass, d.region, d.omittedReceives));
    // This assignment replaces the whole text. FinishReplayRun appends the run's own error to it,
    // so it must come after this.
    ReplayEngine::Instance().divergence = m;
    // The dialog stays open until the run has ended (FinishReplayRun).
    EndReplay(omitted     ? ReplayStreamOmitted
              : exhausted ? ReplayTapeExhausted
                          : ReplayDiverged,
              false);
    return true;
}

// The code is 0 for a completed run, 1 for a failed one and 2 for a cancelled one. Outside a
// simulated replay nothing happens, and the dialog stays open.
void RunModel::FinishReplayRun(int32_t code) {
    if (!IsSim()) return;
    ReplayLog::Instance().WriteLine(U(plat::FormatWin(R(45209), R(code == 0   ? 45210
                                                                  : code == 1 ? 45211
                                                                              : 44158))));
    bool pending;
    {
        // The lock covers only this read. OnTapeDivergence takes the same mutex, which is not
        // recursive, so holding it across that call would deadlock.
        std::lock_guard<std::mutex> lock(divergenceMutex_);
        pending = divergencePending_;
    }
    // A divergence found while the run ended (the tape had more to say when
    // the run stopped short) is reported here, before the dialog closes:
    // its posted message would reach a dialog already gone, and the replay
    // would count the failed run as completed.
    const bool stoppedShort = pending && OnTapeDivergence();
    // A cancel is reported as such only when no divergence is pending; otherwise the divergence's
    // own result stands.
    if (!pending && code == 2) {
        Op("Replay", "CancelledByEngineer", false, R(45212));
        EndReplay(ReplayCancelledByEngineer);
    }
    // A simulated run that failed on its own (a region missing from the
    // analysis, a refused command) reproduced nothing: the replay ends as
    // aborted where the tape had nothing more to say, and its report names
    // the run's own failure beside the divergence where it had. A run that
    // failed because the tape left it was told by its divergence already.
    if (code == 1 && (!pending || stoppedShort)) {
        const std::wstring err = RunError();
        // When a divergence was just reported, OnTapeDivergence has already ended the replay with
        // its own result, and only the error text is added.
        if (!pending) EndReplay(ReplayAborted);
        if (!err.empty()) {
            ReplayLog::Instance().WriteLine(U(err));
            std::wstring& reason = ReplayEngine::Instance().divergence;
            reason += (reason.empty() ? L"" : L"\r\n") + err;
        }
    }
    // Set last and for every code, once the result and the report are complete.
    closeRequested_ = true;
}
