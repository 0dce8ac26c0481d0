// The run model's region worker thread, and the advance from region to
// region, slot to slot and part to part to the end of the run.
#include "job/RunModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "job/ControllerCommands.h"
#include "job/RunStatusText.h"
#include "job/StartRecord.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/RealTime.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayLog.h"
#include "replay/state/ReplayState.h"

#include "job/RunModelDetail.h"

using namespace runmodel;

// ---------------------------------------------------------------- worker

bool RunModel::StartRegionWorker() {
    if (workerBusy_.load()) {
        Dbg("Machine", "DuplicateRegionStart", R(45175),
            plat::CFormat("{\"pass\":%d,\"region\":%d}", currentSlot_, playRegion_));
        return false;
    }
    JoinWorker();
    workerBusy_.store(true);
    worker_ = std::thread([this] { RegionWorkerThread(); });
    return true;
}

void RunModel::JoinWorker() {
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

// Everything the worker knows about the one region it engraves.
struct RunModel::RegionJob {
    int32_t slotIndex = 0;  // 0-based over all parts
    const PreviewSlot* slot = nullptr;
    int32_t layer = 0, pass = 0, region = 0;
    std::string slotType;  // "main", "dot", "clean" or "polish", as the checkpoint names it
    PathKey key;
    double cx = 0, cy = 0;      // mm, the region's centre
    double effX = 0, effY = 0;  // mm, where the stage goes
    double z = 0;               // mm, the stage's depth
    int32_t pen = 0;
    bool found = false;  // the catalog holds the region
    std::wstring path;   // the resolved region file
    bool isTemp = false;
};

void RunModel::RegionWorkerThread() {
    // The controller's confirmation of a mark is acted on (the checkpoint
    // replaced) the moment it arrives, also on a machine whose every core is
    // busy.
    plat::PreferPromptWakeUp();
    if (!channel_ || runCancel_.load()) return PostWorkerEnd(2);
    const int32_t slotIndex = currentSlot_;
    if (!SlotIsLoaded(slotIndex)) return PostWorkerEnd(1);
    RegionJob job = DescribeRegion(slotIndex, std::max(1, playRegion_));
    if (!ResolveRegionFile(job)) {
        NoteMissingRegionFile(job);
        return PostWorkerEnd(0);
    }
    // An extraction is handed back when the worker leaves, after its end is posted.
    struct Hold {
        RunModel* model;
        const RegionJob& job;
        ~Hold() { model->ReleaseRegionFile(job); }
    } hold{this, job};
    if (!job.found) {
        ReportMissingMeta(job);
        return PostWorkerEnd(1);
    }
    PostWorkerEnd(EngraveRegion(job));
}

void RunModel::PostWorkerEnd(int32_t code) {
    plat::PostMessageTo(window_, WM_RUN_WORKER_END, code);
}

bool RunModel::SlotIsLoaded(int32_t slotIndex) const {
    return slotIndex >= 0 && slotIndex < static_cast<int32_t>(slots_.size()) &&
           !(IsMultiPart() && slots_[slotIndex].part != loadedPart_);
}

RunModel::RegionJob RunModel::DescribeRegion(int32_t slotIndex, int32_t region) const {
    RegionJob job;
    job.slotIndex = slotIndex;
    job.slot = &slots_[slotIndex];
    job.layer = job.slot->layer;
    job.pass = job.slot->pass;
    job.region = region;
    if (job.slot->clean)
        DescribeCleanRegion(job);
    else if (job.slot->polish)
        DescribePolishRegion(job);
    else
        DescribeMainRegion(job);
    return job;
}

void RunModel::DescribeCleanRegion(RegionJob& job) const {
    job.slotType = "clean";
    job.key = {kPathKindClean, job.layer, 1, job.region};
    for (const MetaCleanEntry& e : catalog_.clean)
        if (e.layer == job.layer && e.region == job.region) {
            job.cx = e.cx_world_mm, job.cy = e.cy_world_mm, job.effX = e.eff_cx_world_mm,
            job.effY = e.eff_cy_world_mm, job.pen = e.pen_no;
            job.found = true;
            break;
        }
    if (job.pen <= 0) job.pen = cleanPen_;
    // Clean regions are numbered apart from the main ones, and the depth
    // belongs to the layer: any main entry of (layer, pass 1) gives it.
    job.z = cleanZOffset_;
    if (const MetaCatalogEntry* e = FindMainEntry(job.layer, 1, job.region)) {
        job.z += e->depth_mm;
    } else {
        for (const MetaCatalogEntry& e : catalog_.main)
            if (e.layer == job.layer && e.pass == 1) {
                job.z += e.depth_mm;
                break;
            }
    }
}

void RunModel::DescribePolishRegion(RegionJob& job) const {
    job.slotType = "polish";
    job.key = {kPathKindPolish, 0, job.slot->polishPass, job.region};
    for (const MetaPolishEntry& e : catalog_.polish)
        if (e.pass == job.slot->polishPass && e.region == job.region) {
            job.cx = e.cx_world_mm, job.cy = e.cy_world_mm, job.effX = e.eff_cx_world_mm,
            job.effY = e.eff_cy_world_mm, job.pen = e.pen_no;
            job.found = true;
            break;
        }
    job.z = polishFinalZ_;
    if (job.pen <= 0) job.pen = polishPen_;
}

void RunModel::DescribeMainRegion(RegionJob& job) const {
    job.slotType = "main";
    const MetaCatalogEntry* e = FindMainEntry(job.layer, job.pass, job.region);
    bool dot = dotLayerStart_ > 0 && job.layer > dotLayerStart_;
    // Dot layers are written under the main file names in a folder and
    // filed under those names in a package too.
    job.key = {kPathKindMain, job.layer, job.pass, job.region};
    if (e) {
        job.cx = e->cx_world_mm, job.cy = e->cy_world_mm, job.z = e->depth_mm,
        job.effX = e->eff_cx_world_mm, job.effY = e->eff_cy_world_mm, job.pen = e->pen_no;
        job.found = true;
    }
    if (dot) {
        job.slotType = "dot";
        if (job.pen <= 0) job.pen = dotPen_;
    } else if (job.pen <= 0) {
        job.pen = mainPen_;
    }
}

bool RunModel::ResolveRegionFile(RegionJob& job) {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (!source_ || source_->ResolvePath(job.key, job.path, job.isTemp) != kSlcxOk) return false;
    std::error_code ec;
    auto size = std::filesystem::file_size(std::filesystem::path(job.path), ec);
    if (!ec && size > 0) return true;
    source_->ReleasePath(job.path, job.isTemp);
    return false;
}

void RunModel::ReleaseRegionFile(const RegionJob& job) {
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (source_) source_->ReleasePath(job.path, job.isTemp);
}

void RunModel::NoteMissingRegionFile(const RegionJob& job) {
    std::wstring fileName = W(PathKeyToFileName(job.key));
    if (job.slot->clean)
        fileName = plat::CFormatW(L"layer_%03d_clean_region_%03d.dxf", job.layer, job.region);
    std::wstring shown = externalSource_ ? fileName : WithTrailingSeparator(folder_) + fileName;
    if (job.slot->polish && job.found) {
        std::wstring m = plat::FormatWin(R(45169), shown.c_str());
        AppendNotes(m);
        Op("Machine", "PolishFileMiss", false, m);
    } else if (job.found) {
        // The analysis recorded this region, so its file was written and
        // has gone since (deleted, or the folder changed by hand): the
        // region is not an empty one and was never engraved.
        std::wstring m = plat::FormatWin(R(46382), shown.c_str());
        AppendNotes(m);
        Op("Machine", "RegionFileMiss", false, m);
    } else {
        AppendNotes(plat::FormatWin(R(44037), shown.c_str()));
    }
}

void RunModel::ReportMissingMeta(const RegionJob& job) {
    std::wstring m =
        plat::FormatWin(R(45170), job.region, job.layer, job.pass, W(job.slotType).c_str());
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        runError_ = m;
    }
    Op("Machine", "MetaMiss", false, m);
}

MachineContext RunModel::MakeMachineContext(const RegionJob& job) {
    MachineContext c;
    c.channel = channel_.get();
    c.layer = job.layer;
    c.pass = job.pass;
    c.region = job.region;
    c.window = window_;
    c.timeoutCell = &timeoutDecision_;
    c.ngCell = &ngDecision_;
    c.cancel = &runCancel_;
    c.sleeper = sleeper_;
    c.echo = &echoState_;
    c.label = R(45158);
    return c;
}

int32_t RunModel::EngraveRegion(const RegionJob& job) {
    const PreviewSlot& slot = *job.slot;
    Op("Machine", "RegionStart", true,
       plat::FormatWin(R(41084), job.slotIndex + 1, static_cast<int>(slots_.size()),
                       slot.label.c_str(), job.layer, job.pass, job.region),
       plat::CFormat("{\"slot\":%d,\"layer\":%d,\"pass\":%d,\"region\":%d}", job.slotIndex + 1,
                     job.layer, job.pass, job.region));
    MachineContext c = MakeMachineContext(job);
    // The checkpoint of a finished region is already written: by the
    // confirmation of its mark, or by the operator's skip.
    RegionOutcome out = RunRegionSequence(c, job);
    if (out == RegionOutcome::Finished) {
        partEngraved_.store(true);
        Op("Machine", "RegionDone", true,
           plat::FormatWin(R(41085), job.slotIndex + 1, slot.label.c_str(), job.layer, job.pass,
                           job.region));
        return 0;
    }
    // A controller that broke the protocol is named in the run's error, which
    // the end of the run shows.
    if (channel_->Fault() != ProtocolFault::None && !runCancel_.load()) {
        std::lock_guard<std::mutex> lock(textMutex_);
        runError_ = channel_->FaultText();
    }
    return out == RegionOutcome::Cancelled || runCancel_.load() ? 2 : 1;
}

std::string RunModel::RegionCheckpointText(const RegionJob& job) const {
    return WriteResumeCheckpoint(job.slotType, job.layer, job.pass, job.slot->polishPass,
                                 job.region + 1, machineStartJson_, documentPath_, modelHash_,
                                 modelName_, analysisKey_, partKey_);
}

void RunModel::WriteRegionCheckpoint(const RegionJob& job, StagedCheckpoint* staged,
                                     std::chrono::steady_clock::time_point replyRead) {
    bool ok = staged && staged->Commit();
    if (!ok) {
        const std::string text = RegionCheckpointText(job);
        std::lock_guard<std::mutex> lock(sourceMutex_);
        ok = source_ && source_->WriteResume(text);
    }
    // How long the confirmed region stood unrecorded after its reply was
    // read: the window in which a kill would mark it again on resume.
    std::string params = ok ? "{\"ok\":true}" : "{\"ok\":false}";
    if (ok && staged && replyRead != std::chrono::steady_clock::time_point{} &&
        staged->PlacedAt() >= replyRead) {
        {
            std::lock_guard<std::mutex> lock(timingMutex_);
            replyTimings_.push_back({replyRead, staged->PlacedAt()});
        }
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(staged->PlacedAt() - replyRead);
        params = plat::CFormat("{\"ok\":true,\"replyToCheckpointUs\":%lld}",
                               static_cast<long long>(us.count()));
    }
    Dbg("Resume", "Write",
        plat::FormatWin(L"WriteResumeCheckpoint %s: layer=%d pass=%d region=%d slotType=%S",
                        ok ? L"OK" : R(45118), job.layer, job.pass, job.region + 1,
                        job.slotType.c_str()),
        params);
}

std::vector<RunModel::ReplyCheckpointTiming> RunModel::ReplyCheckpointTimings() const {
    std::lock_guard<std::mutex> lock(timingMutex_);
    return replyTimings_;
}

// ---------------------------------------------------------------- one region's commands

int32_t RunModel::SendRegionCommand(MachineContext& c, ControllerCommandId id,
                                    std::string_view param) {
    const ControllerCommand& command = ControllerCommandFor(id);
    return SendMachineCommand(c, command.wire, param,
                              ReplyTimeoutMs(command, moveTimeoutMs_, markTimeoutMs_));
}

void RunModel::NoteLinkLostOnSend(const MachineContext& c, const ControllerCommand& command,
                                  const std::string& shown) {
    // A cancel or a broken protocol is reported by those who caused it.
    if (c.channel->Cancelled() || c.channel->Fault() != ProtocolFault::None) return;
    Op("Remote", "Disconnected", false,
       plat::FormatWin(R(45595), c.label.c_str(), W(shown).c_str()) + R(45159),
       plat::CFormat("{\"layer\":%d,\"pass\":%d,\"region\":%d,\"lastCmd\":\"%s\"}", c.layer, c.pass,
                     c.region, std::string(command.wire).c_str()));
}

bool RunModel::WaitEndedByLostLink(const MachineContext& c, bool ok) const {
    return !ok && !runCancel_.load() && !c.channel->Cancelled() &&
           c.channel->Fault() == ProtocolFault::None && !c.channel->IsConnected();
}

void RunModel::NoteWaitResult(const MachineContext& c, bool ok, const std::wstring& done,
                              const std::wstring& failed, const std::wstring& waitedFor) {
    // The operator is told the link was lost, not that the controller timed
    // out or refused; the lost-connection box says where.
    if (WaitEndedByLostLink(c, ok))
        Op("Remote", "SendCommand", false,
           plat::FormatWin(R(45595), c.label.c_str(), waitedFor.c_str()) + R(45159));
    else
        Op("Remote", "SendCommand", ok, ok ? done : failed);
}

bool RunModel::MoveTo(MachineContext& c, double x, double y, double z) {
    const ControllerCommand& move = ControllerCommandFor(ControllerCommandId::MoveTo);
    std::string param = plat::CFormat("X=%.4f,Y=%.4f,Z=%.4f:0", x, y, z);
    std::string shown = ShownCommand(move, param);
    if (!c.channel->DrainStale()) return false;
    if (!c.channel->Cancelled() && c.channel->IsConnected()) {
        if (!c.channel->SendRaw(move.wire, param)) {
            // A move that never left would make a forced-on echo time-out
            // mark without moving: treat it as the lost link it is.
            NoteLinkLostOnSend(c, move, shown);
            return false;
        }
    } else {
        return false;
    }
    Op("Remote", "SendCommand", true, plat::FormatWin(R(41076), W(shown).c_str()));
    bool ok =
        WaitMachineEcho(c, shown, ReplyTimeoutMs(move, moveTimeoutMs_, markTimeoutMs_), 0, shown);
    NoteWaitResult(c, ok, plat::FormatWin(R(41077), W(shown).c_str()),
                   plat::FormatWin(R(41078), W(shown).c_str()), W(shown));
    return ok;
}

RunModel::RegionOutcome RunModel::RunRegionSequence(MachineContext& c, const RegionJob& job) {
    auto outcome = [&](RegionStep step) {
        if (step == RegionStep::Finished) return RegionOutcome::Finished;
        return runCancel_.load() ? RegionOutcome::Cancelled : RegionOutcome::Error;
    };
    // A region the operator skipped is done as well, and recorded so.
    auto skipped = [&] {
        WriteRegionCheckpoint(job);
        return RegionOutcome::Finished;
    };
    for (;;) {  // a retry starts the sequence again
        RegionStep step = LoadGraphic(c, job);
        if (step == RegionStep::Retry) continue;
        if (step == RegionStep::Finished) return skipped();
        if (step != RegionStep::Next) return outcome(step);
        if (!MoveToRegion(c, job) || !OffsetGraphic(c, job)) return outcome(RegionStep::Aborted);
        step = ConvertGraphic(c, job);
        if (step == RegionStep::Retry) continue;
        if (step == RegionStep::Finished) return skipped();
        if (step != RegionStep::Next) return outcome(step);
        if (!AwaitConversion(c) || !MarkAndAwaitEnd(c, job)) return outcome(RegionStep::Aborted);
        return RegionOutcome::Finished;
    }
}

// The previous graphic goes, the region's file comes in as the new one, with
// the region's pen.
RunModel::RegionStep RunModel::LoadGraphic(MachineContext& c, const RegionJob& job) {
    if (SendRegionCommand(c, ControllerCommandId::DeleteObject, "WORKLOGO") == kAnswerAbort)
        return RegionStep::Aborted;
    sleeper_->SleepMs(30);
    // Paths go to the controller in UTF-8.
    int32_t a =
        SendRegionCommand(c, ControllerCommandId::AddLogoByName, U(job.path) + ":WORKLOGO:0");
    if (a == kAnswerAbort) return RegionStep::Aborted;
    if (a == kAnswerSkip) {
        AppendNotes(plat::FormatWin(R(44038), job.slotIndex + 1, job.region));
        return RegionStep::Finished;
    }
    if (a == kAnswerRetry) return RegionStep::Retry;
    sleeper_->SleepMs(30);
    if (SendRegionCommand(c, ControllerCommandId::MarkPen, plat::CFormat("%d", job.pen)) ==
        kAnswerAbort)
        return RegionStep::Aborted;
    sleeper_->SleepMs(30);
    return RegionStep::Next;
}

// The first region of a part, or the first after a part change, is
// approached from above: up at the last region, across at the safe height,
// then down.
bool RunModel::MoveToRegion(MachineContext& c, const RegionJob& job) {
    if (approachPending_.exchange(false)) {
        if (lastRegionValid_ && !MoveTo(c, lastRegionX_, lastRegionY_, partSafeZ_)) return false;
        if (runCancel_.load() || !MoveTo(c, job.effX, job.effY, partSafeZ_)) return false;
    }
    if (runCancel_.load() || !MoveTo(c, job.effX, job.effY, job.z) || runCancel_.load())
        return false;
    lastRegionX_ = job.effX;
    lastRegionY_ = job.effY;
    lastRegionValid_ = true;
    sleeper_->SleepMs(500);
    return true;
}

// The stage stands at the effective centre; the graphic is shifted by what
// separates it from the region's own centre.
bool RunModel::OffsetGraphic(MachineContext& c, const RegionJob& job) {
    if (std::fabs(job.cx - job.effX) < 1e-9 && std::fabs(job.cy - job.effY) < 1e-9) return true;
    if (SendRegionCommand(c, ControllerCommandId::GraphicName, "WORKLOGO") == kAnswerAbort)
        return false;
    return SendRegionCommand(c, ControllerCommandId::ObjectOffset,
                             plat::CFormat("%.4f,%.4f", job.cx - job.effX, job.cy - job.effY)) !=
           kAnswerAbort;
}

RunModel::RegionStep RunModel::ConvertGraphic(MachineContext& c, const RegionJob& job) {
    sleeper_->SleepMs(30);
    int32_t a = SendRegionCommand(c, ControllerCommandId::Execute, "");
    if (a == kAnswerAbort) return RegionStep::Aborted;
    if (a == kAnswerSkip) {
        AppendNotes(plat::FormatWin(R(44039), job.slotIndex + 1, job.region));
        return RegionStep::Finished;
    }
    if (a == kAnswerRetry) return RegionStep::Retry;
    return RegionStep::Next;
}

// E[] is answered twice: its echo (or "OK"), then "OK" once the graphic is
// converted, which may take as long as a mark.
bool RunModel::AwaitConversion(MachineContext& c) {
    c.channel->ExpectFurtherReply();
    bool ok = WaitMachineEcho(c, "OK", markTimeoutMs_, 1, U(R(45171)));
    NoteWaitResult(c, ok, R(45172), R(45173), R(45171));
    return ok && !runCancel_.load();
}

namespace {
std::atomic<bool> g_endReplyPriorityNoted{false};
}

bool RunModel::RaiseForEndReply() {
    int error = 0;
    const bool raised = plat::PreferRealTime(&error);
    // Said once a program: the system's answer does not change.
    if (g_endReplyPriorityNoted.exchange(true)) return raised;
    Dbg("Machine", "EndReplyPriority",
        raised ? std::wstring(L"END reply awaited at real-time priority")
               : plat::FormatWin(L"END reply awaited at normal priority (real-time refused: %d)",
                                 error),
        plat::CFormat("{\"realTime\":%s,\"errno\":%d}", raised ? "true" : "false", error));
    return raised;
}

// Once the controller has confirmed the mark, the region is done whatever
// happens next: its checkpoint is written and flushed before anything else
// (a kill or a stop right after the reply must not send it again on resume).
bool RunModel::MarkAndAwaitEnd(MachineContext& c, const RegionJob& job) {
    const ControllerCommand& end = ControllerCommandFor(ControllerCommandId::End);
    const std::string shown = ShownCommand(end, "");
    sleeper_->SleepMs(30);
    if (!c.channel->DrainStale()) return false;
    // Written and recorded before END goes: from the send on, nothing may
    // stand between the controller's reply and the region's checkpoint in
    // place but one rename.
    StagedCheckpoint staged;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        const std::wstring file = source_ ? source_->ResumeFile() : std::wstring();
        if (!file.empty()) staged.Stage(file, RegionCheckpointText(job));
    }
    Op("Remote", "SendCommand", true, R(41079));
    // With every core busy, an ordinary thread that wakes to the reply may
    // wait milliseconds for a CPU, or lose its CPU between the read and the
    // rename to a thread with more time owed. For the wait on this one
    // reply it runs ahead of them where the system allows it; the records
    // of the exchanges before go out first, at the ordinary priority.
    c.channel->Transport().FlushRecords();
    const bool raised = RaiseForEndReply();
    if (!c.channel->SendRaw(end.wire, "")) {
        if (raised) plat::LeaveRealTime();
        NoteLinkLostOnSend(c, end, shown);
        return false;
    }
    markInFlight_.store(true);
    // The reply puts the checkpoint in place on this thread, the moment it
    // is recognised: before the wait returns, before any record.
    struct EndReplyCheckpoint final : IReplyConfirmation {
        StagedCheckpoint* staged = nullptr;
        std::chrono::steady_clock::time_point readAt{};
        void OnConfirmed(std::chrono::steady_clock::time_point at) override {
            if (readAt != std::chrono::steady_clock::time_point{}) return;
            readAt = at;
            staged->Commit();
        }
    } confirmation;
    confirmation.staged = &staged;
    c.onConfirmed = &confirmation;
    bool ok = WaitMachineEcho(c, shown, ReplyTimeoutMs(end, moveTimeoutMs_, markTimeoutMs_), 1,
                              U(R(45174)));
    c.onConfirmed = nullptr;
    if (raised) plat::LeaveRealTime();
    if (ok) {
        // Already in place when the reply confirmed the mark; an operator's
        // skip of an error reply puts it in place here.
        WriteRegionCheckpoint(job, &staged, confirmation.readAt);
        markInFlight_.store(false);
    }
    // The reply's own records, held back by the transport so that nothing
    // came between the reply and its checkpoint.
    c.channel->Transport().FlushRecords();
    NoteWaitResult(c, ok, R(41080), R(41081), R(45174));
    return ok;
}

// ---------------------------------------------------------------- advance and end

void RunModel::ReleaseKeepAwake() {
    if (!keepAwake_.Held()) return;
    keepAwake_.Release();
    Dbg("Machine", "KeepAwakeOff", R(45599));
}

void RunModel::EndRunResources() {
    // An open time-out question closes itself (5) and decides nothing.
    ++runSerial_;
    timeoutDecision_.exchange(kAnswerRunOver);
    if (channel_) {
        // A replayed run that stopped short of the recorded one is no
        // completed replay; a stop by the engineer is reported as such.
        if (tape_ && !runCancel_.load()) tape_->CheckRunEnd();
        channel_->Disconnect();
        channel_.reset();
    }
    tape_ = nullptr;
}

void RunModel::OnWorkerFinished(int32_t code) {
    workerBusy_.store(false);
    if (code == 0) {
        AdvanceRun();
        return;
    }
    followRun_ = 0;
    running_ = false;
    ReleaseKeepAwake();
    JoinWorker();
    // Asked before the channel goes: a region that failed on a dead link
    // stopped because the controller is gone, not at an operator's answer.
    const bool lost = code == 1 && channel_ && !channel_->IsConnected();
    // The link goes while END waits for its confirmation: the machine may
    // still be marking, and the operator must know before resuming.
    const bool marking = markInFlight_.exchange(false);
    EndRunResources();
    ++runsEnded_;
    std::wstring err = RunError();
    const std::wstring note = marking ? std::wstring(R(45880)) : std::wstring();
    if (code == 1) {
        Op("Machine", "Done", false,
           err.empty() ? std::wstring(R(41160)) : plat::FormatWin(R(41091), err.c_str()));
    } else {
        Op("Machine", "Cancelled", false, R(41086));
    }
    if (marking) Op("Machine", "MarkMayBeRunning", false, note);
    if (IsSim()) {
        // A simulated replay asks nobody.
    } else if (code == 1 && !err.empty()) {
        plat::MessageBox(marking ? err + L"\n\n" + note : err, plat::MB_OK | plat::MB_ICONERROR);
    } else if (code == 1 && lost) {
        ReportLostConnection(note);
    } else if (marking) {
        plat::MessageBox(note, plat::MB_OK | plat::MB_ICONWARNING);
    }
    runCancel_.exchange(false);
    FinishReplayRun(code);
}

std::wstring RunModel::RegionPlaceText() const {
    const int32_t n = static_cast<int32_t>(slots_.size());
    if (currentSlot_ < 0 || currentSlot_ >= n) return std::wstring();
    const PreviewSlot& s = slots_[currentSlot_];
    SlotStatusInputs in;
    in.number = currentSlot_ + 1;
    in.count = n;
    in.label = s.label;
    in.polish = s.polish, in.clean = s.clean;
    in.layer = s.layer, in.layerCount = layerCount_, in.pass = s.pass;
    in.passes = dotLayerStart_ > 0 && dotLayerStart_ < s.layer ? 1 : std::max(1, passCount_);
    in.polishPass = s.polishPass + 1, in.polishPassCount = polishPassCount_;
    in.region = std::max(1, playRegion_);
    // Named even in a slot of one region: the operator looks for it.
    in.regionCount = std::max(1, regionCount_);
    in.nameOneRegion = true;
    SlotStatusParts parts;
    parts.bottomUp = catalog_.bottomUp;
    if (IsMultiPart()) {
        const int32_t part = PartIndexForSlot(currentSlot_ + 1);
        parts.partCount = static_cast<int32_t>(partFirstSlot_.size());
        parts.loadedPart = part;
        parts.partFirstSlot = partFirstSlot_[part];
        parts.partSlotCount = SlotCountOfPart(part);
    }
    return FormatSlotStatus(in, parts);
}

void RunModel::ReportLostConnection(const std::wstring& note) {
    // The checkpoint names the region after the last one finished: the one
    // that was cut off, when this or an earlier run finished any.
    std::string checkpoint;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        if (!source_ || !source_->ReadResume(checkpoint)) checkpoint.clear();
    }
    const uint32_t hint = checkpoint.empty() ? 45808 : externalSource_ ? 45807 : 45806;
    const uint32_t shortHint = checkpoint.empty() ? 45812 : externalSource_ ? 45811 : 45810;
    const std::wstring place = RegionPlaceText();
    stopNotice_ = plat::FormatWin(R(45809), place.c_str(), R(shortHint));
    std::wstring text = plat::FormatWin(R(45805), place.c_str(), R(hint));
    if (!note.empty()) text += L"\n\n" + note;
    plat::MessageBox(text, plat::MB_OK | plat::MB_ICONERROR);
}

void RunModel::AdvanceRun() {
    const int32_t n = static_cast<int32_t>(slots_.size());
    const int32_t last = endSlot - 1;
    int32_t limit = regionCount_;
    if (currentSlot_ == last && runEndRegion_ >= 1 && runEndRegion_ <= regionCount_ - 1)
        limit = runEndRegion_;
    if (regionCount_ > 1 && playRegion_ < limit) {
        ++playRegion_;
        SyncStartToCurrentSlot();
        StartRegionWorker();
        return;
    }
    plat::PostMessageTo(window_, WM_RUN_PROGRESS, static_cast<uintptr_t>(currentSlot_ + 1),
                        std::make_unique<LParamPayload>(n));
    regionCount_ = 0;
    playRegion_ = 0;
    ++currentSlot_;
    if (currentSlot_ > last) {
        JoinWorker();
        currentSlot_ = last;
        SyncStartToCurrentSlot();
        followRun_ = 0;
        running_ = false;
        EndRunResources();
        runCancel_.exchange(false);
        FinishRunOnDisk();
        plat::PostMessageTo(window_, WM_RUN_DONE, 0);
        return;
    }
    JoinWorker();
    SyncStartToCurrentSlot();
    StartPreviewLoad(currentSlot_);
}

// The run reached its end slot. A batch that goes on through its parts
// records its last part done before that part's checkpoint goes, and only
// then drops the progress file: a kill at any step leaves a place that says
// the batch is finished, never one that would engrave the last part again.
void RunModel::FinishRunOnDisk() {
    if (IsMultiPart() && runContinuesParts_ && loadedPart_ >= 0) {
        if (!WritePartsProgress(loadedPart_)) {
            // The checkpoint past the last region says the same: kept.
            Dbg("Resume", "PartsProgress",
                plat::FormatWin(R(46660), PartsProgressPath(parts_[0].folder).c_str()),
                "{\"ok\":false}");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(sourceMutex_);
            if (source_) source_->DeleteResume();
        }
        WritePartsProgress(-1);
        return;
    }
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (source_) source_->DeleteResume();
}

void RunModel::OnRunDone() {
    running_ = false;
    loadProgress_ = -1;
    ReleaseKeepAwake();
    JoinWorker();
    ++runsDone_;
    Op("Machine", "Done", true, R(41087));
    std::wstring msg = R(44047);
    std::wstring notes = RunNotes();
    if (!notes.empty()) msg += std::wstring(R(44048)) + notes;
    if (!IsSim()) plat::MessageBox(msg, plat::MB_OK | plat::MB_ICONINFORMATION);
    FinishReplayRun(0);
}
