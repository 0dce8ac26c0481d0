// The run model's START: range, settings, start record, checks, transport,
// connect, base document and launch.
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

// ---------------------------------------------------------------- START

void RunModel::Refuse(bool dropChannel) {
    if (dropChannel && channel_) {
        channel_->Disconnect();
        channel_.reset();
    }
    running_ = false;
}

void RunModel::EndReplay(int32_t result, bool close) {
    auto& engine = ReplayEngine::Instance();
    engine.stopReason.store(result);
    engine.stopRequested.exchange(true);
    g_replaySessionRunning.store(false);
    if (close) closeRequested_ = true;
}

void RunModel::OnStart() {
    const bool hasContext = replayActive_;
    // 1-3: replay guards and the engineer's manual start.
    if (IsSim() && !autoStart_) return;
    if (hasContext && !autoStart_ && ReplayEngine::Instance().unattended) {
        Op("Replay", "UnattendedStartRefused", false, R(45144));
        return;
    }
    if (hasContext && !running_ && !autoStart_) {
        init_.replay = ReplayStepContext{};
        replayActive_ = false;
        replayMode_ = 0;
        EndReplay(ReplayEndedByManualStart, false);
        Op("Replay", "RunEnd", true, R(45145),
           "{\"mode\":\"nav\",\"result\":\"EndedByManualStart\"}");
        ReplayLog::Instance().WriteLine(U(R(45146)));
        ReplayLog::Instance().Close(L"EndedByManualStart", L"");
        Op("Replay", "ManualStart", true, R(45147));
    }
    // 4: a START during a run stops it.
    if (running_) {
        runCancel_.exchange(true);
        timeoutDecision_.exchange(kAnswerSkip);
        return;
    }
    // Nothing to run without an analysis or a package.
    if (folder_.empty() && !externalSource_) {
        plat::MessageBox(R(44021), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    const std::string& rec = init_.replay.machineStartParams;
    const int32_t nSlots = static_cast<int32_t>(slots_.size());
    // 7-8: the recorded selection and resume point (automatic start only).
    if (autoStart_) {
        if (rec.size() >= 9 && rec.find("\"uiSlot\":") != std::string::npos) {
            startSlot = ReadJsonIntField(rec, "uiSlot", startSlot);
            endSlot = ReadJsonIntField(rec, "uiSlotEnd", endSlot);
            startRegion = ReadJsonIntField(rec, "uiRegion", startRegion);
            endRegion = ReadJsonIntField(rec, "uiRegionEnd", endRegion);
            if (IsMultiPart()) {
                selectedPart = ReadJsonIntField(rec, "uiPart", selectedPart);
                continueParts = ReadJsonIntField(rec, "uiContParts", continueParts ? 1 : 0) != 0;
            }
        }
        resume_ = ResumeCheckpoint{};
        size_t at = rec.find("\"resumeFrom\":");
        if (rec.size() >= 13 && at != std::string::npos) {
            std::string_view from = std::string_view(rec).substr(at);
            resume_.slotType = ReadJsonRawStringField(from, "slotType");
            if (resume_.slotType.empty()) resume_.slotType = "main";
            resume_.layer1 = ReadJsonIntField(from, "layer", 0);
            resume_.pass1 = ReadJsonIntField(from, "pass", 0);
            resume_.polishPi = ReadJsonIntField(from, "polishPi", -1);
            resume_.nextRegion = ReadJsonIntField(from, "region", 0);
            resume_.nextLayer = resume_.layer1;
            resume_.nextPass = resume_.pass1;
        }
    }
    // A multi-part run that goes on through the parts ends at the last part's last region.
    if (IsMultiPart() && continueParts && nSlots > 0)
        endRegion = std::max(1, RegionCountForSlot(PartIndexForSlot(endSlot), nSlots - 1));
    runContinuesParts_ = IsMultiPart() && continueParts;
    // 10: everything from the first slot.
    if (markMode == 1) {
        startSlot = 1;
        startRegion = 1;
        endSlot = std::max(1, nSlots);
        if (IsMultiPart()) {
            selectedPart = 0;
            continueParts = true;
            runContinuesParts_ = true;
        }
        endRegion =
            nSlots > 0 ? std::max(1, RegionCountForSlot(PartIndexForSlot(endSlot), nSlots - 1)) : 1;
        resume_ = ResumeCheckpoint{};
    }
    // 11: resume decision.
    const ResumeCheckpoint& c = resume_;
    bool resumed = c.slotType == "polish"  ? (c.polishPi >= 0 && c.nextRegion >= 1)
                   : c.slotType == "clean" ? (c.layer1 >= 1 && c.nextRegion >= 1)
                                           : (c.layer1 >= 1 && c.pass1 >= 1 && c.nextRegion >= 1);
    int32_t rsLayer = 0, rsPass = 1, rsPi = c.polishPi, rsRegion = 1;
    if (resumed) {
        if (c.slotType == "polish") {
            rsLayer = 0;
        } else if (c.slotType == "clean") {
            rsLayer = c.layer1 + 1;
        } else {
            rsLayer = c.layer1;
            rsPass = c.pass1;
            rsRegion = c.nextRegion;
        }
    }
    int32_t runStartRegion = resumed ? rsRegion : (startRegion >= 1 ? startRegion : 1);
    int32_t regionEndRun = resumed ? 0 : (endRegion >= 1 ? endRegion : 0);
    // 12: settings, overridden by the recorded start.
    RunConnectionSettings cs = settings_->Connection();
    std::wstring kqm = cs.kqmPath;
    if (autoStart_ && !rec.empty()) {
        std::string ip = ReadJsonStringField(rec, "ip");
        if (!ip.empty()) cs.ip = ip;
        cs.port = ReadJsonIntField(rec, "port", cs.port);
        cs.timeoutSec = ReadJsonIntField(rec, "markTimeoutSec", cs.timeoutSec);
        cs.moveTimeoutSec = ReadJsonIntField(rec, "moveTimeoutSec", cs.moveTimeoutSec);
        std::string k = ReadJsonStringField(rec, "kqmPath");
        kqm = k.empty() ? std::wstring() : ReplayEngine::Instance().RemapPath(W(k));
    }
    // 13: slot and layer range.
    startSlot = std::clamp(startSlot, 1, std::max(1, nSlots));
    endSlot = std::clamp(endSlot, 1, std::max(1, nSlots));
    endSlot = std::max(endSlot, startSlot);
    auto layerOf = [&](int32_t s) {
        if (s < 1 || s > nSlots) return 1;
        return slots_[s - 1].polish ? layerCount_ : slots_[s - 1].layer;
    };
    int32_t layerStart = std::max(1, std::min(layerOf(startSlot), layerOf(endSlot)));
    int32_t layerEnd = std::min(layerCount_, std::max(layerOf(startSlot), layerOf(endSlot)));
    if (resumed && c.slotType == "main" && (rsLayer < layerStart || rsLayer > layerEnd))
        rsLayer = layerStart;
    // The run begins.
    documentPath_ = init_.documentPath;
    running_ = true;
    runCancel_.exchange(false);
    timeoutDecision_.exchange(0);
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        runError_.clear();
        runNotes_.clear();
    }
    stopNotice_.clear();
    // 16: the start record.
    StartParams sp;
    sp.layerStart = layerStart;
    sp.layerEnd = layerEnd;
    sp.hatchCount = passCount_;
    sp.ip = cs.ip;
    sp.port = cs.port;
    sp.penNo = mainPen_;
    sp.markTimeoutSec = cs.timeoutSec;
    sp.moveTimeoutSec = cs.moveTimeoutSec;
    sp.kqmPath = U(kqm);
    sp.folder = U(folder_);
    sp.bottomUp = catalog_.bottomUp;
    if (resumed) sp.resumeFrom = StartResumeFrom{c.slotType, rsLayer, rsPass, rsPi, rsRegion};
    std::string record = BuildStartRecord(sp);
    StartUiState ui{startSlot,     endSlot,      startRegion,  endRegion,
                    markMode == 1, selectedPart, continueParts};
    std::wstring startMsg;
    if (!resumed)
        startMsg =
            plat::FormatWin(R(41082), layerStart, layerEnd, passCount_, W(cs.ip).c_str(), cs.port);
    else
        startMsg = plat::FormatWin(R(41083), W(c.slotType).c_str(), layerStart, layerEnd,
                                   W(cs.ip).c_str(), cs.port);
    Op("Machine", "Start", true, startMsg, AppendStartUiSuffix(record, ui));
    // The controller's time-outs for this run.
    markTimeoutMs_ = cs.timeoutSec * 1000;
    moveTimeoutMs_ = cs.moveTimeoutSec * 1000;
    machineStartJson_ = record;
    runEndRegion_ = regionEndRun;
    BuildMetaIndex();
    startRegion = startRegion >= 1 ? startRegion : (resumed ? rsRegion : 1);
    runStartRegion = startRegion;
    // 18: multi-part checks.
    if (IsMultiPart()) {
        for (const PartRecord& p : parts_)
            if (p.catalog.bottomUp != parts_[0].catalog.bottomUp) {
                Op("Machine", "MixedLayerOrder", false, R(44299));
                plat::MessageBox(R(44299), plat::MB_OK | plat::MB_ICONERROR);
                Refuse(false);
                return;
            }
        bool any = false;
        double top = 0;
        for (const PartRecord& p : parts_)
            if (p.catalog.hasModelTopZ) {
                top = any ? std::max(top, p.catalog.modelTopZ) : p.catalog.modelTopZ;
                any = true;
            }
        if (any && top > partSafeZ_) {
            std::wstring m = plat::FormatWin(R(44298), partSafeZ_, top);
            Op("Machine", "SafeZTooLow", false, m);
            plat::MessageBox(m, plat::MB_OK | plat::MB_ICONERROR);
            Refuse(false);
            return;
        }
    }
    // 19: confirmation.
    if (!(autoStart_ && IsSim()) &&
        !ConfirmStart(layerStart, layerEnd, runStartRegion, regionEndRun)) {
        Refuse(false);
        return;
    }
    // 20-21: transport, clock, connect.
    if (!MakeChannel()) {
        Refuse(true);
        return;
    }
    if (!channel_->Connect(cs.ip, cs.port)) {
        channel_.reset();
        Refuse(false);
        plat::MessageBox(R(44022), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    Op("Remote", "Connect", true, plat::FormatWin(R(41075), W(cs.ip).c_str()));
    // 22: base document.
    if (kqm.empty()) {
        bool yes =
            (autoStart_ && IsSim()) ||
            plat::MessageBox(R(44023), plat::MB_YESNO | plat::MB_ICONINFORMATION) == plat::IDYES;
        if (!yes) {
            Refuse(true);
            return;
        }
        Op("Remote", "SendCommand", true, R(41071));
    } else {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::path(kqm), ec)) {
            Op("Remote", "SendCommand", false, plat::FormatWin(R(41072), kqm.c_str()));
            if (plat::MessageBox(plat::FormatWin(R(44024), kqm.c_str()),
                                 plat::MB_YESNO | plat::MB_ICONWARNING) != plat::IDYES) {
                Refuse(true);
                return;
            }
        } else {
            std::string reply = channel_->SendCommand("FILE", U(kqm), 5000, nullptr);
            if (reply == "DISCONNECTED" || reply == "SEND_ERROR" || reply == "PROTOCOL_ERROR") {
                // The controller never got the document: no run on a dead link
                // nor on one whose controller breaks the protocol.
                Op("Remote", "SendCommand", false,
                   plat::FormatWin(R(41073), W(reply).c_str(), L""));
                const std::wstring why = channel_->Fault() != ProtocolFault::None
                                             ? channel_->FaultText()
                                             : std::wstring(R(44022));
                Refuse(true);
                plat::MessageBox(why, plat::MB_OK | plat::MB_ICONERROR);
                return;
            }
            if (IsNgReply(reply) || reply == "CANCEL") {
                std::wstring reason = NgCodeToMessage(reply);
                Op("Remote", "SendCommand", false,
                   plat::FormatWin(R(41073), W(reply).c_str(), reason.c_str()));
                if (plat::MessageBox(plat::FormatWin(R(44025), reply.c_str(), reason.c_str()),
                                     plat::MB_YESNO | plat::MB_ICONWARNING) != plat::IDYES) {
                    Refuse(true);
                    return;
                }
            } else {
                Op("Remote", "SendCommand", true, R(41074));
            }
        }
    }
    // 23: launch.
    followRun_ = 1;
    partEngraved_.store(false);
    lastRegionValid_ = false;
    approachPending_.store(false);
    currentSlot_ = std::min(startSlot, std::max(1, nSlots)) - 1;
    playStartSlot_ = currentSlot_;
    playStartRegion_ = runStartRegion;
    playEndRegion_ = resumed ? 0 : regionEndRun;
    playRegion_ = 0;
    regionCount_ = 0;
    SyncStartToCurrentSlot();
    if (runStartRegion > 1) startRegion = runStartRegion;
    if (!keepAwake_.Held()) {
        keepAwake_.Acquire();
        Dbg("Machine", "KeepAwakeOn", R(45598));
    }
    StartPreviewLoad(currentSlot_);
}

bool RunModel::ConfirmStart(int32_t layerStart, int32_t layerEnd, int32_t runStartRegion,
                            int32_t regionEndRun) {
    std::wstring part;
    if (documentPath_.empty()) {
        part = R(45154);
    } else {
        size_t cut = documentPath_.rfind("\\\\");
        size_t slash = documentPath_.rfind('/');
        size_t at = cut != std::string::npos ? cut + 2 : std::string::npos;
        if (slash != std::string::npos && (at == std::string::npos || slash + 1 > at))
            at = slash + 1;
        part = W(at == std::string::npos ? documentPath_ : documentPath_.substr(at));
    }
    std::wstring focus = catalog_.worldTable ? plat::FormatWin(R(44295), catalog_.modelTopZ)
                                             : std::wstring(R(44296));
    if (IsMultiPart()) focus += plat::FormatWin(R(44297), partSafeZ_);
    std::wstring regions = regionEndRun == 0
                               ? plat::FormatWin(R(45155), runStartRegion)
                               : plat::FormatWin(R(45156), runStartRegion, regionEndRun);
    std::wstring text;
    if (IsMultiPart()) {
        // Each part has layers of its own: name the parts and their layers,
        // and the slots over all parts, as the run will take them.
        std::vector<std::wstring> names;
        for (const PartRecord& p : parts_) names.push_back(p.name);
        const std::wstring list = RunPartsText(slots_, names, startSlot, endSlot);
        text = plat::FormatWin(R(45801), list.c_str(), focus.c_str(), startSlot, endSlot,
                               static_cast<int>(slots_.size()), regions.c_str());
    } else {
        text = plat::FormatWin(R(45157), part.c_str(), focus.c_str(), layerStart, layerEnd,
                               passCount_, regions.c_str());
    }
    return plat::MessageBox(text, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
}

bool RunModel::MakeChannel() {
    if (channel_) {
        channel_->Disconnect();
        channel_.reset();
    }
    if (!IsSim()) {
        channel_ = std::make_unique<RemoteChannel>(
            init_.makeTransport ? init_.makeTransport()
                                : std::make_unique<CWinSockTransport>(init_.tapeSink));
        channel_->SetDrainWindowMs(init_.drainWindowMs);
        return true;
    }
    std::vector<TapeRecord> records;
    for (const auto& [line, number] : init_.replay.tapeRecords) {
        TapeRecord r;
        if (ParseTapeRecord(line, number, r))
            records.push_back(std::move(r));
        else
            ReplayLog::Instance().WriteLine(
                "[tape] \xE7\x84\xA1\xE6\xB3\x95\xE8\xA7\xA3\xE6\x9E\x90\xE7\x9A\x84\xE9\x8C\x84"
                "\xE9\x9F\xB3\xE8\xA1\x8C\xEF\xBC\x88\xE7\x95\xA5\xE9\x81\x8E\xEF\xBC\x89\xEF"
                "\xBC\x9A" +
                line.substr(0, 120));
    }
    ReplayLog::Instance().WriteLine(
        plat::CFormat("[tape] \xE8\xBC\x89\xE5\x85\xA5 %zu \xE5\x8F\xA5", records.size()));
    // Paths are sent in UTF-8, so one pair per remapped path.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& [from, to] : ReplayEngine::Instance().PathRemaps())
        pairs.emplace_back(U(from), U(to));
    runClock_ = std::make_unique<CVirtualClock>(100000);
    auto transport = std::make_unique<CTapeTransport>(
        std::move(records), runClock_.get(), [this](const TapeDivergence& d) { OnDiverged(d); },
        [pairs](const std::string& s) { return RewriteTapeText(s, pairs); },
        [](const std::string& line) { ReplayLog::Instance().WriteLine(line); });
    channel_ = std::make_unique<RemoteChannel>(std::move(transport), runClock_.get());
    return true;
}

void RunModel::OnDiverged(const TapeDivergence& d) {
    {
        std::lock_guard<std::mutex> lock(divergenceMutex_);
        divergence_ = d;
        divergencePending_ = true;
    }
    runCancel_.exchange(true);
    ngDecision_.exchange(kAnswerAbort);
    timeoutDecision_.exchange(kAnswerAbort);
    plat::PostMessageTo(window_, WM_REPLAY_TAPE_DIVERGED, 0);
}
