// The run model's region worker thread, and the advance from region to
// region, slot to slot and part to part to the end of the run.
#include "job/RunModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "job/RunStatusText.h"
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

void RunModel::RegionWorkerThread() {
    auto end = [this](int code) { plat::PostMessageTo(window_, WM_RUN_WORKER_END, code); };
    if (!channel_ || runCancel_.load()) {
        end(2);
        return;
    }
    const int32_t slotIndex = currentSlot_;
    if (slotIndex < 0 || slotIndex >= static_cast<int32_t>(slots_.size()) ||
        (IsMultiPart() && slots_[slotIndex].part != loadedPart_)) {
        end(1);
        return;
    }
    const PreviewSlot& slot = slots_[slotIndex];
    const int32_t region = std::max(1, playRegion_);
    const int32_t layer = slot.layer, pass = slot.pass;
    std::string slotType;
    PathKey key;
    double cx = 0, cy = 0, effX = 0, effY = 0, z = 0;
    int32_t pen = 0;
    bool found = false;
    if (slot.clean) {
        slotType = "clean";
        key = {kPathKindClean, layer, 1, region};
        for (const MetaCleanEntry& e : catalog_.clean)
            if (e.layer == layer && e.region == region) {
                cx = e.cx_world_mm, cy = e.cy_world_mm, effX = e.eff_cx_world_mm,
                effY = e.eff_cy_world_mm, pen = e.pen_no;
                found = true;
                break;
            }
        if (pen <= 0) pen = cleanPen_;
        // Clean regions are numbered apart from the main ones, and the depth
        // belongs to the layer: any main entry of (layer, pass 1) gives it.
        z = cleanZOffset_;
        auto it = metaIndex_.find(MetaKey(layer, 1, region));
        if (it != metaIndex_.end()) {
            z += it->second.depth;
        } else {
            for (const MetaCatalogEntry& e : catalog_.main)
                if (e.layer == layer && e.pass == 1) {
                    z += e.depth_mm;
                    break;
                }
        }
    } else if (slot.polish) {
        slotType = "polish";
        key = {kPathKindPolish, 0, slot.polishPass, region};
        for (const MetaPolishEntry& e : catalog_.polish)
            if (e.pass == slot.polishPass && e.region == region) {
                cx = e.cx_world_mm, cy = e.cy_world_mm, effX = e.eff_cx_world_mm,
                effY = e.eff_cy_world_mm, pen = e.pen_no;
                found = true;
                break;
            }
        z = polishFinalZ_;
        if (pen <= 0) pen = polishPen_;
    } else {
        slotType = "main";
        auto it = metaIndex_.find(MetaKey(layer, pass, region));
        bool dot = dotLayerStart_ > 0 && layer > dotLayerStart_;
        // Dot layers are written under the main file names in a folder and
        // filed under those names in a package too.
        key = {kPathKindMain, layer, pass, region};
        if (it != metaIndex_.end()) {
            const MetaIndexValue& v = it->second;
            cx = v.cx, cy = v.cy, z = v.depth, effX = v.effCx, effY = v.effCy, pen = v.pen;
            found = true;
        }
        if (dot) {
            slotType = "dot";
            if (pen <= 0) pen = dotPen_;
        } else if (pen <= 0) {
            pen = mainPen_;
        }
    }
    // Resolve the region file; an extraction is handed back when we leave.
    std::wstring path;
    bool isTemp = false, resolved = false;
    {
        std::lock_guard<std::mutex> lock(sourceMutex_);
        if (source_ && source_->ResolvePath(key, path, isTemp) == kSlcxOk) {
            std::error_code ec;
            auto size = std::filesystem::file_size(std::filesystem::path(path), ec);
            resolved = !ec && size > 0;
            if (!resolved) source_->ReleasePath(path, isTemp);
        }
    }
    struct Guard {
        RunModel* m;
        std::wstring path;
        bool isTemp, active;
        ~Guard() {
            if (!active) return;
            std::lock_guard<std::mutex> lock(m->sourceMutex_);
            if (m->source_) m->source_->ReleasePath(path, isTemp);
        }
    } guard{this, path, isTemp, resolved};
    std::wstring fileName = W(PathKeyToFileName(key));
    if (slot.clean) fileName = plat::CFormatW(L"layer_%03d_clean_region_%03d.dxf", layer, region);
    std::wstring shown = externalSource_ ? fileName : WithTrailingSeparator(folder_) + fileName;
    if (!resolved) {
        if (slot.polish && found) {
            std::wstring m = plat::FormatWin(R(45169), shown.c_str());
            AppendNotes(m);
            Op("Machine", "PolishFileMiss", false, m);
        } else {
            AppendNotes(plat::FormatWin(R(44037), shown.c_str()));
        }
        end(0);
        return;
    }
    if (!found) {
        std::wstring m = plat::FormatWin(R(45170), region, layer, pass, W(slotType).c_str());
        {
            std::lock_guard<std::mutex> lock(textMutex_);
            runError_ = m;
        }
        Op("Machine", "MetaMiss", false, m);
        end(1);
        return;
    }
    Op("Machine", "RegionStart", true,
       plat::FormatWin(R(41084), slotIndex + 1, static_cast<int>(slots_.size()), slot.label.c_str(),
                       layer, pass, region),
       plat::CFormat("{\"slot\":%d,\"layer\":%d,\"pass\":%d,\"region\":%d}", slotIndex + 1, layer,
                     pass, region));
    MachineContext c;
    c.channel = channel_.get();
    c.layer = layer;
    c.pass = pass;
    c.region = region;
    c.window = window_;
    c.timeoutCell = &timeoutDecision_;
    c.ngCell = &ngDecision_;
    c.cancel = &runCancel_;
    c.sleeper = sleeper_;
    c.echo = &echoState_;
    c.label = R(45158);
    // Paths go to the controller in UTF-8.
    std::string addLogo = U(path) + ":WORKLOGO:0";
    RegionOutcome out =
        RunRegionSequence(c, addLogo, effX, effY, z, cx, cy, pen, slotIndex, region);
    if (out == RegionOutcome::Finished) {
        std::string text = WriteResumeCheckpoint(slotType, layer, pass, slot.polishPass, region + 1,
                                                 machineStartJson_, documentPath_);
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(sourceMutex_);
            ok = source_ && source_->WriteResume(text);
        }
        Dbg("Resume", "Write",
            plat::FormatWin(L"WriteResumeCheckpoint %s: layer=%d pass=%d region=%d slotType=%S",
                            ok ? L"OK" : R(45118), layer, pass, region + 1, slotType.c_str()),
            ok ? "{\"ok\":true}" : "{\"ok\":false}");
        partEngraved_.store(true);
        Op("Machine", "RegionDone", true,
           plat::FormatWin(R(41085), slotIndex + 1, slot.label.c_str(), layer, pass, region));
        end(0);
        return;
    }
    // A controller that broke the protocol is named in the run's error, which
    // the end of the run shows.
    if (channel_->Fault() != ProtocolFault::None && !runCancel_.load()) {
        std::lock_guard<std::mutex> lock(textMutex_);
        runError_ = channel_->FaultText();
    }
    end(out == RegionOutcome::Cancelled || runCancel_.load() ? 2 : 1);
}

bool RunModel::MoveTo(MachineContext& c, double x, double y, double z) {
    std::string param = plat::CFormat("X=%.4f,Y=%.4f,Z=%.4f:0", x, y, z);
    std::string shown = "MOVE_TO[" + param + "]";
    if (!c.channel->DrainStale()) return false;
    if (!c.channel->Cancelled() && c.channel->IsConnected()) {
        if (!c.channel->SendRaw("MOVE_TO", param)) {
            // A move that never left would make a forced-on echo time-out
            // mark without moving: treat it as the lost link it is.
            if (!c.channel->Cancelled() && c.channel->Fault() == ProtocolFault::None)
                Op("Remote", "Disconnected", false,
                   plat::FormatWin(R(45595), c.label.c_str(), W(shown).c_str()) + R(45159),
                   plat::CFormat("{\"layer\":%d,\"pass\":%d,\"region\":%d,\"lastCmd\":\"MOVE_TO\"}",
                                 c.layer, c.pass, c.region));
            return false;
        }
    } else {
        return false;
    }
    Op("Remote", "SendCommand", true, plat::FormatWin(R(41076), W(shown).c_str()));
    bool ok = WaitMachineEcho(c, shown, moveTimeoutMs_, 0, shown);
    Op("Remote", "SendCommand", ok, plat::FormatWin(R(ok ? 41077 : 41078), W(shown).c_str()));
    return ok;
}

RunModel::RegionOutcome RunModel::RunRegionSequence(MachineContext& c,
                                                    const std::string& addLogoParam, double effX,
                                                    double effY, double z, double cx, double cy,
                                                    int32_t pen, int32_t slotIndex,
                                                    int32_t region) {
    auto aborted = [&] {
        return runCancel_.load() ? RegionOutcome::Cancelled : RegionOutcome::Error;
    };
    for (;;) {  // a retry starts the sequence again
        if (SendMachineCommand(c, "DEL_OBJ", "WORKLOGO", 3000) == kAnswerAbort) return aborted();
        sleeper_->SleepMs(30);
        int32_t a = SendMachineCommand(c, "ADD_LOGO_BYNAME", addLogoParam, 5000);
        if (a == kAnswerAbort) return aborted();
        if (a == kAnswerSkip) {
            AppendNotes(plat::FormatWin(R(44038), slotIndex + 1, region));
            return RegionOutcome::Finished;
        }
        if (a == kAnswerRetry) continue;
        sleeper_->SleepMs(30);
        if (SendMachineCommand(c, "G_MARK_PEN", plat::CFormat("%d", pen), 1000) == kAnswerAbort)
            return aborted();
        sleeper_->SleepMs(30);
        if (approachPending_.exchange(false)) {
            if (lastRegionValid_ && !MoveTo(c, lastRegionX_, lastRegionY_, partSafeZ_))
                return aborted();
            if (runCancel_.load() || !MoveTo(c, effX, effY, partSafeZ_)) return aborted();
        }
        if (runCancel_.load() || !MoveTo(c, effX, effY, z) || runCancel_.load()) return aborted();
        lastRegionX_ = effX;
        lastRegionY_ = effY;
        lastRegionValid_ = true;
        sleeper_->SleepMs(500);
        if (std::fabs(cx - effX) >= 1e-9 || std::fabs(cy - effY) >= 1e-9) {
            if (SendMachineCommand(c, "GRAPHIC_NAME", "WORKLOGO", 1000) == kAnswerAbort)
                return aborted();
            if (SendMachineCommand(c, "OBJ_OFFSET",
                                   plat::CFormat("%.4f,%.4f", cx - effX, cy - effY),
                                   1000) == kAnswerAbort)
                return aborted();
        }
        sleeper_->SleepMs(30);
        a = SendMachineCommand(c, "E", "", 5000);
        if (a == kAnswerAbort) return aborted();
        if (a == kAnswerSkip) {
            AppendNotes(plat::FormatWin(R(44039), slotIndex + 1, region));
            return RegionOutcome::Finished;
        }
        if (a == kAnswerRetry) continue;
        // E[] is answered twice: its echo (or "OK"), then "OK" once the
        // graphic is converted.
        c.channel->ExpectFurtherReply();
        bool ok = WaitMachineEcho(c, "OK", markTimeoutMs_, 1, U(R(45171)));
        Op("Remote", "SendCommand", ok, R(ok ? 45172 : 45173));
        if (!ok || runCancel_.load()) return aborted();
        sleeper_->SleepMs(30);
        if (!c.channel->DrainStale()) return aborted();
        if (!c.channel->SendRaw("END", "")) {
            if (!c.channel->Cancelled() && c.channel->Fault() == ProtocolFault::None)
                Op("Remote", "Disconnected", false,
                   plat::FormatWin(R(45595), c.label.c_str(), L"END[]") + R(45159),
                   plat::CFormat("{\"layer\":%d,\"pass\":%d,\"region\":%d,\"lastCmd\":\"END\"}",
                                 c.layer, c.pass, c.region));
            return aborted();
        }
        Op("Remote", "SendCommand", true, R(41079));
        ok = WaitMachineEcho(c, "END[]", markTimeoutMs_, 1, U(R(45174)));
        Op("Remote", "SendCommand", ok, R(ok ? 41080 : 41081));
        if (ok && !runCancel_.load()) return RegionOutcome::Finished;
        return aborted();
    }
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
        channel_->Disconnect();
        channel_.reset();
    }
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
    EndRunResources();
    ++runsEnded_;
    std::wstring err = RunError();
    if (code == 1) {
        Op("Machine", "Done", false,
           err.empty() ? std::wstring(R(41160)) : plat::FormatWin(R(41091), err.c_str()));
        if (!err.empty() && !IsSim())
            plat::MessageBox(err, plat::MB_OK | plat::MB_ICONERROR);
        else if (err.empty() && lost && !IsSim())
            ReportLostConnection();
    } else {
        Op("Machine", "Cancelled", false, R(41086));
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
    in.regionCount = std::max(2, regionCount_);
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

void RunModel::ReportLostConnection() {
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
    plat::MessageBox(plat::FormatWin(R(45805), place.c_str(), R(hint)),
                     plat::MB_OK | plat::MB_ICONERROR);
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
        {
            std::lock_guard<std::mutex> lock(sourceMutex_);
            if (source_) source_->DeleteResume();
        }
        plat::PostMessageTo(window_, WM_RUN_DONE, 0);
        return;
    }
    JoinWorker();
    SyncStartToCurrentSlot();
    StartPreviewLoad(currentSlot_);
}

void RunModel::OnRunDone() {
    running_ = false;
    loadProgress_ = -1;
    ReleaseKeepAwake();
    JoinWorker();
    // Finishing the last part of a continued batch: the whole job is done.
    if (IsMultiPart() && runContinuesParts_) WritePartsProgress(-1);
    ++runsDone_;
    Op("Machine", "Done", true, R(41087));
    std::wstring msg = R(44047);
    std::wstring notes = RunNotes();
    if (!notes.empty()) msg += std::wstring(R(44048)) + notes;
    if (!IsSim()) plat::MessageBox(msg, plat::MB_OK | plat::MB_ICONINFORMATION);
    FinishReplayRun(0);
}
