// The run model's START: range, settings, start record, checks, transport,
// connect, base document and launch.
#include "job/RunModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "job/ControllerCommands.h"
#include "job/ResumeCheckpoint.h"
#include "job/RunStatusText.h"
#include "job/StartRecord.h"
#include "job/SystemSettings.h"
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
    if (!channel_) tape_ = nullptr;
    running_ = false;
}

void RunModel::EndReplay(int32_t result, bool close) {
    auto& engine = ReplayEngine::Instance();
    engine.stopReason.store(result);
    engine.stopRequested.exchange(true);
    g_replaySessionRunning.store(false);
    if (close) closeRequested_ = true;
}

// What one START settles on its way to the run: where it resumes, the layers
// and regions it covers, and the controller and base document it uses.
struct RunModel::StartPlan {
    int32_t slotCount = 0;
    bool resumed = false;  // the checkpoint names a region to go on from
    int32_t resumeLayer = 0, resumePass = 1, resumePolishPass = -1, resumeRegion = 1;
    int32_t runStartRegion = 1;  // settled once the run is prepared
    int32_t runEndRegion = 0;    // 0 = to the last region of the end slot
    int32_t layerStart = 1, layerEnd = 1;
    RunConnectionSettings connection;
    std::wstring baseDocument;  // empty = none
    std::string record;         // the start record
};

void RunModel::OnStart() {
    if (!ReplayAllowsStart()) return;
    if (running_) return StopRunningRun();
    // Nothing to run without an analysis or a package.
    if (folder_.empty() && !externalSource_) {
        plat::MessageBox(R(44021), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    StartPlan plan;
    plan.slotCount = static_cast<int32_t>(slots_.size());
    if (autoStart_) {
        ApplyRecordedSelection();
        ApplyRecordedResume();
    }
    SettleRunScope(plan);
    PlanResume(plan);
    ReadConnection(plan);
    SettleRange(plan);
    BeginRun();
    RecordStart(plan);
    PrepareRun(plan);
    if (!PartsAllowStart()) return Refuse(false);
    if (!(autoStart_ && IsSim()) &&
        !ConfirmStart(plan.layerStart, plan.layerEnd, plan.runStartRegion, plan.runEndRegion))
        return Refuse(false);
    if (!ConnectController(plan) || !OpenBaseDocument(plan)) return;
    Launch(plan);
}

// The replay's guards: a simulated replay starts only by itself, an
// unattended one refuses the operator, and the operator's own START ends a
// navigation replay and goes on as a live run.
bool RunModel::ReplayAllowsStart() {
    const bool hasContext = replayActive_;
    if (IsSim() && !autoStart_) return false;
    if (hasContext && !autoStart_ && ReplayEngine::Instance().unattended) {
        Op("Replay", "UnattendedStartRefused", false, R(45144));
        return false;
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
    return true;
}

// A START during a run stops it; an open time-out question is skipped.
void RunModel::StopRunningRun() {
    runCancel_.exchange(true);
    timeoutDecision_.exchange(kAnswerSkip);
}

// The slots, regions and parts the recorded start chose.
void RunModel::ApplyRecordedSelection() {
    const std::string& rec = init_.replay.machineStartParams;
    if (rec.size() < 9 || rec.find("\"uiSlot\":") == std::string::npos) return;
    startSlot = ReadJsonIntField(rec, "uiSlot", startSlot);
    endSlot = ReadJsonIntField(rec, "uiSlotEnd", endSlot);
    startRegion = ReadJsonIntField(rec, "uiRegion", startRegion);
    endRegion = ReadJsonIntField(rec, "uiRegionEnd", endRegion);
    if (IsMultiPart()) {
        selectedPart = ReadJsonIntField(rec, "uiPart", selectedPart);
        continueParts = ReadJsonIntField(rec, "uiContParts", continueParts ? 1 : 0) != 0;
    }
}

// The recorded start's resume point replaces the pending checkpoint.
void RunModel::ApplyRecordedResume() {
    const std::string& rec = init_.replay.machineStartParams;
    resume_ = ResumeCheckpoint{};
    size_t at = rec.find("\"resumeFrom\":");
    if (rec.size() < 13 || at == std::string::npos) return;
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

int32_t RunModel::LastSlotRegionCount(int32_t slotCount) const {
    return slotCount > 0 ? std::max(1, RegionCountForSlot(PartIndexForSlot(endSlot), slotCount - 1))
                         : 1;
}

// Whether the run goes on through the parts, and "everything from the first
// slot", which also forgets the checkpoint.
void RunModel::SettleRunScope(const StartPlan& plan) {
    const int32_t nSlots = plan.slotCount;
    // A multi-part run that goes on through the parts ends at the last part's last region.
    if (IsMultiPart() && continueParts && nSlots > 0) endRegion = LastSlotRegionCount(nSlots);
    runContinuesParts_ = IsMultiPart() && continueParts;
    if (markMode != 1) return;
    startSlot = 1;
    startRegion = 1;
    endSlot = std::max(1, nSlots);
    if (IsMultiPart()) {
        selectedPart = 0;
        continueParts = true;
        runContinuesParts_ = true;
    }
    endRegion = LastSlotRegionCount(nSlots);
    resume_ = ResumeCheckpoint{};
}

// Whether the checkpoint is complete enough to go on from, and where.
void RunModel::PlanResume(StartPlan& plan) const {
    const ResumeCheckpoint& c = resume_;
    plan.resumed = c.slotType == "polish"  ? (c.polishPi >= 0 && c.nextRegion >= 1)
                   : c.slotType == "clean" ? (c.layer1 >= 1 && c.nextRegion >= 1)
                                           : (c.layer1 >= 1 && c.pass1 >= 1 && c.nextRegion >= 1);
    plan.resumePolishPass = c.polishPi;
    if (plan.resumed) {
        if (c.slotType == "polish") {
            plan.resumeLayer = 0;
        } else if (c.slotType == "clean") {
            plan.resumeLayer = c.layer1 + 1;
        } else {
            plan.resumeLayer = c.layer1;
            plan.resumePass = c.pass1;
            plan.resumeRegion = c.nextRegion;
        }
    }
    plan.runEndRegion = plan.resumed ? 0 : (endRegion >= 1 ? endRegion : 0);
}

// The machine connection from the settings, overridden by the recorded start.
void RunModel::ReadConnection(StartPlan& plan) const {
    RunConnectionSettings& cs = plan.connection;
    cs = settings_->Connection();
    plan.baseDocument = cs.kqmPath;
    const std::string& rec = init_.replay.machineStartParams;
    if (!autoStart_ || rec.empty()) return;
    std::string ip = ReadJsonStringField(rec, "ip");
    if (!ip.empty()) cs.ip = ip;
    // A recorded value that the settings' own check refuses was never a live
    // run's (a time-out beyond 32-bit milliseconds would overflow the wait, a
    // negative one would end it at once): the settings' value stands.
    auto recorded = [&rec](std::string_view key, syscfg::SettingId id, int32_t current) {
        const int32_t v = ReadJsonIntField(rec, key, current);
        return syscfg::Accepts(syscfg::Rule(id), v) ? v : current;
    };
    cs.port = recorded("port", syscfg::SettingId::Port, cs.port);
    cs.timeoutSec = recorded("markTimeoutSec", syscfg::SettingId::TimeoutSec, cs.timeoutSec);
    cs.moveTimeoutSec =
        recorded("moveTimeoutSec", syscfg::SettingId::MoveTimeoutSec, cs.moveTimeoutSec);
    std::string k = ReadJsonStringField(rec, "kqmPath");
    plan.baseDocument = k.empty() ? std::wstring() : ReplayEngine::Instance().RemapPath(W(k));
}

// The slot range within the list, and the layers it spans.
void RunModel::SettleRange(StartPlan& plan) {
    const int32_t nSlots = plan.slotCount;
    startSlot = std::clamp(startSlot, 1, std::max(1, nSlots));
    endSlot = std::clamp(endSlot, 1, std::max(1, nSlots));
    endSlot = std::max(endSlot, startSlot);
    auto layerOf = [&](int32_t s) {
        if (s < 1 || s > nSlots) return 1;
        return slots_[s - 1].polish ? layerCount_ : slots_[s - 1].layer;
    };
    plan.layerStart = std::max(1, std::min(layerOf(startSlot), layerOf(endSlot)));
    plan.layerEnd = std::min(layerCount_, std::max(layerOf(startSlot), layerOf(endSlot)));
    if (plan.resumed && resume_.slotType == "main" &&
        (plan.resumeLayer < plan.layerStart || plan.resumeLayer > plan.layerEnd))
        plan.resumeLayer = plan.layerStart;
}

// The run begins: a clean error, notes and notice, no cancel pending.
void RunModel::BeginRun() {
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
}

// The start record, with the selection the operator made.
void RunModel::RecordStart(StartPlan& plan) {
    const RunConnectionSettings& cs = plan.connection;
    StartParams sp;
    sp.layerStart = plan.layerStart;
    sp.layerEnd = plan.layerEnd;
    sp.hatchCount = passCount_;
    sp.ip = cs.ip;
    sp.port = cs.port;
    sp.penNo = mainPen_;
    sp.markTimeoutSec = cs.timeoutSec;
    sp.moveTimeoutSec = cs.moveTimeoutSec;
    sp.kqmPath = U(plan.baseDocument);
    sp.folder = U(folder_);
    sp.bottomUp = catalog_.bottomUp;
    if (plan.resumed)
        sp.resumeFrom = StartResumeFrom{resume_.slotType, plan.resumeLayer, plan.resumePass,
                                        plan.resumePolishPass, plan.resumeRegion};
    plan.record = BuildStartRecord(sp);
    StartUiState ui{startSlot,     endSlot,      startRegion,  endRegion,
                    markMode == 1, selectedPart, continueParts};
    std::wstring startMsg;
    if (!plan.resumed)
        startMsg = plat::FormatWin(R(41082), plan.layerStart, plan.layerEnd, passCount_,
                                   W(cs.ip).c_str(), cs.port);
    else
        startMsg = plat::FormatWin(R(41083), W(resume_.slotType).c_str(), plan.layerStart,
                                   plan.layerEnd, W(cs.ip).c_str(), cs.port);
    Op("Machine", "Start", true, startMsg, AppendStartUiSuffix(plan.record, ui));
}

// The controller's time-outs, the record the checkpoints carry, the end
// region and the catalog index for this run.
void RunModel::PrepareRun(StartPlan& plan) {
    markTimeoutMs_ = plan.connection.timeoutSec * 1000;
    moveTimeoutMs_ = plan.connection.moveTimeoutSec * 1000;
    machineStartJson_ = plan.record;
    runEndRegion_ = plan.runEndRegion;
    BuildMetaIndex();
    startRegion = startRegion >= 1 ? startRegion : (plan.resumed ? plan.resumeRegion : 1);
    plan.runStartRegion = startRegion;
}

// The parts of a batch must share their layer order, and the safe height
// must clear the highest of them.
bool RunModel::PartsAllowStart() {
    if (!IsMultiPart()) return true;
    for (const PartRecord& p : parts_)
        if (p.catalog.bottomUp != parts_[0].catalog.bottomUp) {
            Op("Machine", "MixedLayerOrder", false, R(44299));
            plat::MessageBox(R(44299), plat::MB_OK | plat::MB_ICONERROR);
            return false;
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
        return false;
    }
    return true;
}

// The transport (live or the replay's tape) and the connection; false after
// refusing the start.
bool RunModel::ConnectController(const StartPlan& plan) {
    const RunConnectionSettings& cs = plan.connection;
    if (!MakeChannel()) {
        Refuse(true);
        return false;
    }
    if (!channel_->Connect(cs.ip, cs.port)) {
        channel_.reset();
        tape_ = nullptr;
        Refuse(false);
        plat::MessageBox(R(44022), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    Op("Remote", "Connect", true, plat::FormatWin(R(41075), W(cs.ip).c_str()));
    return true;
}

// The base document the controller marks with: none (the operator agrees),
// a missing file (the operator may go on) or one sent by FILE. False after
// refusing the start.
bool RunModel::OpenBaseDocument(const StartPlan& plan) {
    const std::wstring& kqm = plan.baseDocument;
    if (kqm.empty()) {
        bool yes =
            (autoStart_ && IsSim()) ||
            plat::MessageBox(R(44023), plat::MB_YESNO | plat::MB_ICONINFORMATION) == plat::IDYES;
        if (!yes) {
            Refuse(true);
            return false;
        }
        Op("Remote", "SendCommand", true, R(41071));
        return true;
    }
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::path(kqm), ec)) return SendBaseDocument(kqm);
    Op("Remote", "SendCommand", false, plat::FormatWin(R(41072), kqm.c_str()));
    if (plat::MessageBox(plat::FormatWin(R(44024), kqm.c_str()),
                         plat::MB_YESNO | plat::MB_ICONWARNING) != plat::IDYES) {
        Refuse(true);
        return false;
    }
    return true;
}

bool RunModel::SendBaseDocument(const std::wstring& kqm) {
    const ControllerCommand& file = ControllerCommandFor(ControllerCommandId::File);
    std::string reply = channel_->SendCommand(
        file.wire, U(kqm), ReplyTimeoutMs(file, moveTimeoutMs_, markTimeoutMs_), nullptr);
    if (reply == "DISCONNECTED" || reply == "SEND_ERROR" || reply == "PROTOCOL_ERROR") {
        // The controller never got the document: no run on a dead link
        // nor on one whose controller breaks the protocol.
        Op("Remote", "SendCommand", false, plat::FormatWin(R(41073), W(reply).c_str(), L""));
        const std::wstring why = channel_->Fault() != ProtocolFault::None ? channel_->FaultText()
                                                                          : std::wstring(R(44022));
        Refuse(true);
        plat::MessageBox(why, plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    if (IsNgReply(reply) || reply == "CANCEL") {
        std::wstring reason = NgCodeToMessage(reply);
        Op("Remote", "SendCommand", false,
           plat::FormatWin(R(41073), W(reply).c_str(), reason.c_str()));
        if (plat::MessageBox(plat::FormatWin(R(44025), reply.c_str(), reason.c_str()),
                             plat::MB_YESNO | plat::MB_ICONWARNING) != plat::IDYES) {
            Refuse(true);
            return false;
        }
        return true;
    }
    Op("Remote", "SendCommand", true, R(41074));
    return true;
}

// The first slot of the range is loaded; its load starts the first region.
void RunModel::Launch(const StartPlan& plan) {
    followRun_ = 1;
    partEngraved_.store(false);
    lastRegionValid_ = false;
    approachPending_.store(false);
    currentSlot_ = std::min(startSlot, std::max(1, plan.slotCount)) - 1;
    playStartSlot_ = currentSlot_;
    playStartRegion_ = plan.runStartRegion;
    playEndRegion_ = plan.resumed ? 0 : plan.runEndRegion;
    playRegion_ = 0;
    regionCount_ = 0;
    SyncStartToCurrentSlot();
    if (plan.runStartRegion > 1) startRegion = plan.runStartRegion;
    SettleProgressAtStart();
    if (!keepAwake_.Held()) {
        keepAwake_.Acquire();
        Dbg("Machine", "KeepAwakeOn", R(45598));
    }
    StartPreviewLoad(currentSlot_);
}

// A batch that goes on through its parts counts no part from its start part
// on as done: a progress file left counting more (a finished batch whose
// end was cut short, begun again) would otherwise, after a stop in this
// run, send a resume past the parts it has yet to engrave.
void RunModel::SettleProgressAtStart() {
    if (!IsMultiPart() || !runContinuesParts_ || parts_.empty()) return;
    const int32_t startPart = PartIndexForSlot(currentSlot_ + 1);
    std::string text;
    int32_t done = 0;
    if (ReadCheckpointBytes(PartsProgressPath(parts_[0].folder), text) != CheckpointRead::Ok ||
        !MetaFindInt(text, "last_done_part", done) || done <= startPart)
        return;
    if (startPart > 0)
        WritePartsProgress(startPart - 1);
    else
        WritePartsProgress(-1);
}

bool RunModel::ConfirmStart(int32_t layerStart, int32_t layerEnd, int32_t runStartRegion,
                            int32_t regionEndRun) {
    // The part this job engraves, as its analysis recorded it: the open
    // document may be another one (a resume after a restart, a package).
    std::wstring part = catalog_.partName;
    if (part.empty() && documentPath_.empty()) {
        part = R(45154);
    } else if (part.empty()) {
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
    tape_ = nullptr;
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
    // The replay runs the job from a folder of its own, so the files the
    // recorded run sent from the recorded folder are sent from that one
    // (after the remaps, which the recorded folder's key has already had).
    // Only whole folder names before a separator are taken for it.
    for (const auto& [recorded, own] : ReplayEngine::Instance().JobFolders())
        for (const char* sep : {"/", "\\"})
            if (!recorded.empty() && !own.empty())
                pairs.emplace_back(U(recorded) + sep, U(own) + "/");
    runClock_ = std::make_unique<CVirtualClock>(100000);
    auto transport = std::make_unique<CTapeTransport>(
        std::move(records), runClock_.get(), [this](const TapeDivergence& d) { OnDiverged(d); },
        [pairs](const std::string& s) { return RewriteTapeText(s, pairs); },
        [](const std::string& line) { ReplayLog::Instance().WriteLine(line); });
    tape_ = transport.get();
    channel_ = std::make_unique<RemoteChannel>(std::move(transport), runClock_.get());
    return true;
}

void RunModel::OnDiverged(const TapeDivergence& d) {
    {
        std::lock_guard<std::mutex> lock(divergenceMutex_);
        divergence_ = d;
        divergencePending_ = true;
        divergenceReported_ = false;
    }
    runCancel_.exchange(true);
    ngDecision_.exchange(kAnswerAbort);
    timeoutDecision_.exchange(kAnswerAbort);
    plat::PostMessageTo(window_, WM_REPLAY_TAPE_DIVERGED, 0);
}
