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

namespace {

void Op(const char* cat, const char* act, bool ok, const std::wstring& msg,
        const std::string& params = "{}") {
    OrvoLogService::Instance().Op(cat, act, ok, msg.c_str(), params.c_str());
}
void Dbg(const char* cat, const char* act, const std::wstring& msg,
         const std::string& params = "{}") {
    OrvoLogService::Instance().Debug(cat, act, msg.c_str(), params.c_str());
}
std::wstring W(std::string_view s) { return plat::Utf8ToWide(s); }
std::string U(std::wstring_view s) { return plat::WideToUtf8(s); }
const wchar_t* R(uint32_t id) { return LoadResString(id); }

std::wstring PositionText(int32_t layer, int32_t pass, int32_t region) {
    return region > 0 ? plat::FormatWin(R(44050), layer, pass, region)
                      : plat::FormatWin(R(44051), layer, pass);
}

}  // namespace

void ImmediatePreviewLoader::Load(RunModel& model, int32_t slot, int32_t generation) {
    int32_t n = 0;
    if (slot >= 0 && slot < static_cast<int32_t>(model.Slots().size()))
        n = model.RegionCountForSlot(model.Slots()[slot].part, slot);
    plat::PostMessageTo(model.Window(), WM_PREVIEW_LAYER_READY, static_cast<uintptr_t>(slot),
                        std::make_unique<RunModel::LayerReady>(generation, n));
}

RunModel::RunModel(RunModelInit init) : init_(std::move(init)) {
    settings_ = init_.settings ? init_.settings : &ProfileRunSettings::Instance();
    sleeper_ = init_.sleeper ? init_.sleeper : &RealSleeper::Instance();
    loader_ = init_.loader ? init_.loader : &immediateLoader_;
    folder_ = init_.folder;
    layerCount_ = init_.layerCount;
    passCount_ = std::max(1, init_.passCount);
    resume_ = init_.resume;
    replayMode_ = init_.replay.mode;
    replayActive_ = init_.replay.mode != 0 || !init_.replay.selectedLayers.empty() ||
                    !init_.replay.machineStartParams.empty();
    cleanLayers_ = init_.cleanLayers;
    cleanZOffset_ = init_.cleanZOffset;
    polishFinalZ_ = init_.polishFinalZ;
    polishEnabled_ = init_.polishEnabled;
    polishPassCount_ = init_.polishPassCount;
    dotLayerStart_ = init_.dotLayerStart;
    mainPen_ = init_.mainPen;
    if (init_.externalSource) {
        source_ = std::move(init_.externalSource);
        externalSource_ = true;
    }
    window_ = plat::RegisterWindow(this);
}

RunModel::~RunModel() {
    ReleaseKeepAwake();
    if (worker_.joinable()) {
        runCancel_.exchange(true);
        timeoutDecision_.exchange(kAnswerSkip);
        ngDecision_.exchange(kAnswerAbort);
        worker_.join();
    }
    plat::UnregisterWindow(window_);
    channel_.reset();
}

// ---------------------------------------------------------------- set-up

void RunModel::BindFolderSource() {
    if (externalSource_)
        return;
    std::lock_guard<std::mutex> lock(sourceMutex_);
    if (folder_.empty())
        source_.reset();
    else
        source_ = std::make_unique<FolderPathSource>(folder_);
}

void RunModel::BuildSlotListSingle() {
    SlotPlan plan;
    plan.layerCount = layerCount_;
    plan.passes = passCount_;
    plan.dotLayerStart = dotLayerStart_;
    plan.cleanLayers = cleanLayers_;
    plan.polishEnabled = polishEnabled_;
    plan.polishPasses = polishPassCount_;
    plan.bottomUp = catalog_.bottomUp;
    slots_ = BuildSlotList(plan);
}

void RunModel::Setup() {
    if (init_.parts.size() >= 2) {
        LoadParts();
    } else {
        BindFolderSource();
        MetaLoadResult r = LoadMetaCatalog(folder_, externalSource_ ? source_.get() : nullptr,
                                           externalSource_ ? &sourceMutex_ : nullptr);
        catalog_ = std::move(r.catalog);
        if (!catalog_.clean.empty()) {
            std::vector<int32_t> layers;
            for (const auto& e : catalog_.clean)
                layers.push_back(e.layer);
            std::sort(layers.begin(), layers.end());
            layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
            cleanLayers_ = layers;
        }
        BuildSlotListSingle();
    }
    endSlot = std::max<int32_t>(1, static_cast<int32_t>(slots_.size()));
    ApplyResumeStart();
    BuildMetaIndex();
}

void RunModel::LoadParts() {
    std::vector<PreviewSlot> joined;
    partFirstSlot_.clear();
    for (size_t i = 0; i < init_.parts.size(); ++i) {
        PartRecord part;
        part.folder = WithTrailingSeparator(init_.parts[i].first);
        part.name = init_.parts[i].second;
        part.catalog = LoadMetaCatalog(part.folder, nullptr, nullptr).catalog;
        FillPartRecord(part);
        SlotPlan plan;
        plan.layerCount = part.layers;
        plan.passes = part.passes;
        plan.dotLayerStart = part.dotMax > 0 ? part.mainLayers : 0;
        plan.cleanLayers = part.cleanLayers;
        plan.polishEnabled = part.polishPasses > 0;
        plan.polishPasses = part.polishPasses > 0 ? part.polishPasses : polishPassCount_;
        plan.bottomUp = part.catalog.bottomUp;
        std::vector<PreviewSlot> slots = BuildSlotList(plan);
        partFirstSlot_.push_back(static_cast<int32_t>(joined.size()) + 1);
        for (PreviewSlot& s : slots) {
            s.label = plat::CFormatW(L"P%d\x00B7", static_cast<int>(i + 1)) + s.label;
            s.part = static_cast<int32_t>(i);
            joined.push_back(std::move(s));
        }
        parts_.push_back(std::move(part));
    }
    slots_ = std::move(joined);
    partSafeZ_ = settings_->PartSafeZmm();
    loadedPart_ = -1;
    SwitchPart(0);
}

void RunModel::SwitchPart(int32_t index) {
    if (index == loadedPart_ || index < 0 || index >= static_cast<int32_t>(parts_.size()))
        return;
    // A part counts as finished only when this run engraved a region in it;
    // the first load of a run may pass over parts it never touched.
    if (loadedPart_ >= 0 && followRun_ == 1 && partEngraved_.exchange(false)) {
        DeleteResumeCheckpoint(parts_[loadedPart_].folder);
        WritePartsProgress(loadedPart_);
        approachPending_.store(true);
    }
    const PartRecord& p = parts_[index];
    folder_ = p.folder;
    catalog_ = p.catalog;
    catalog_.valid = !catalog_.main.empty();
    layerCount_ = p.layers;
    passCount_ = p.passes;
    dotLayerStart_ = p.dotMax > 0 ? p.mainLayers : 0;
    cleanLayers_ = p.cleanLayers;
    if (p.polishPasses > 0) {
        polishEnabled_ = true;
        polishPassCount_ = p.polishPasses;
    } else {
        polishEnabled_ = false;
    }
    BuildMetaIndex();
    loadedPart_ = index;
    BindFolderSource();
}

void RunModel::WritePartsProgress(int32_t index) {
    if (parts_.empty())
        return;
    std::wstring path = PartsProgressPath(parts_[0].folder);
    std::error_code ec;
    if (index < 0) {
        std::filesystem::remove(std::filesystem::path(path), ec);
        return;
    }
    std::string text = PartsProgressText(static_cast<int32_t>(parts_.size()), index + 1);
    if (std::FILE* f = std::fopen(U(path).c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

void RunModel::ApplyResumeStart() {
    const ResumeCheckpoint& c = resume_;
    bool usable = c.slotType == "polish" ? (c.polishPi >= 0 && c.nextRegion > 0)
                  : c.slotType == "clean" ? (c.layer1 >= 1 && c.nextRegion > 0)
                                          : (c.layer1 > 0 && c.pass1 > 0 && c.nextRegion > 0);
    auto matches = [&](const PreviewSlot& s) {
        if (c.slotType == "polish")
            return s.polish && !s.clean && s.polishPass == c.polishPi;
        if (c.slotType == "clean")
            return s.clean && !s.polish && s.layer == c.layer1;
        return !s.clean && !s.polish && s.layer == c.layer1 && s.pass == c.pass1;
    };
    startSlot = 1;
    startRegion = 1;
    const int32_t n = static_cast<int32_t>(slots_.size());
    int32_t part = init_.resumePart;
    if (IsMultiPart() && part >= 0) {
        int32_t found = -1;
        for (int32_t i = 0; usable && i < n && found < 0; ++i)
            if (slots_[i].part == part && matches(slots_[i]))
                found = i;
        if (found < 0)
            for (int32_t i = 0; i < n && found < 0; ++i)
                if (slots_[i].part == part)
                    found = i;
        if (found >= 0) {
            startSlot = found + 1;
            startRegion = usable && c.nextRegion >= 1 ? c.nextRegion : 1;
            // Past the last region of the slot: begin at the next slot.
            int32_t count = RegionCountForSlot(part, found);
            if (count > 0 && count < startRegion && found + 1 < n) {
                startSlot = found + 2;
                startRegion = 1;
            }
        }
        endSlot = std::max(1, n);
        endRegion = 1;
        return;
    }
    if (!usable) {
        endRegion = n > 0 ? std::max(1, RegionCountForSlot(slots_.back().part, n - 1)) : 1;
        return;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < n && found < 0; ++i)
        if (matches(slots_[i]))
            found = i;
    if (found < 0) {
        if (!replayActive_)
            plat::MessageBox(R(44000), plat::MB_OK | plat::MB_ICONWARNING);
        resume_ = ResumeCheckpoint{};
    } else {
        startSlot = found + 1;
        startRegion = std::max(1, c.nextRegion);
        int32_t count = RegionCountInFolder(found);
        if (count > 0 && count < startRegion) {
            if (found + 1 < n) {
                startSlot = found + 2;
                startRegion = 1;
            } else {
                if (!replayActive_)
                    plat::MessageBox(R(44001), plat::MB_OK | plat::MB_ICONINFORMATION);
                startRegion = count;
            }
        }
    }
    endSlot = std::max(1, n);
    if (c.layerEnd >= 1 && n > 0 && c.layerEnd < layerCount_) {
        for (int32_t i = n - 1; i >= 0; --i)
            if (!slots_[i].polish && slots_[i].layer <= c.layerEnd) {
                endSlot = i + 1;
                break;
            }
    }
    endSlot = std::max(endSlot, startSlot);
    endRegion = std::max(1, RegionCountInFolder(endSlot - 1));
}

void RunModel::BuildMetaIndex() {
    metaIndex_.clear();
    metaIndex_.reserve(catalog_.main.size());
    for (const MetaCatalogEntry& e : catalog_.main)
        metaIndex_[MetaKey(e.layer, e.pass, e.region)] = {e.cx_world_mm, e.cy_world_mm,
                                                           e.depth_mm,   e.eff_cx_world_mm,
                                                           e.eff_cy_world_mm, e.pen_no};
}

// ---------------------------------------------------------------- numbering

int32_t RunModel::SlotCountOfPart(int32_t p) const {
    const int32_t n = static_cast<int32_t>(slots_.size());
    if (!IsMultiPart() || p < 0 || p >= static_cast<int32_t>(partFirstSlot_.size()))
        return std::max(1, n);
    if (p + 1 < static_cast<int32_t>(partFirstSlot_.size()))
        return std::max(1, partFirstSlot_[p + 1] - partFirstSlot_[p]);
    return std::max(1, n - partFirstSlot_[p] + 1);
}

int32_t RunModel::PartIndexForSlot(int32_t s) const {
    if (!IsMultiPart())
        return 0;
    int32_t part = 0;
    for (size_t i = 0; i < partFirstSlot_.size(); ++i)
        if (partFirstSlot_[i] <= s)
            part = static_cast<int32_t>(i);
    return part;
}

int32_t RunModel::LocalSlotNumber(int32_t s) const {
    if (!IsMultiPart())
        return s;
    int32_t first = selectedPart >= 0 && selectedPart < static_cast<int32_t>(partFirstSlot_.size())
                        ? partFirstSlot_[selectedPart]
                        : 1;
    return std::clamp(s - first + 1, 1, SlotCountOfPart(selectedPart));
}

int32_t RunModel::RegionCountInFolder(int32_t slotIndex) const {
    if (slotIndex < 0 || slotIndex >= static_cast<int32_t>(slots_.size()))
        return 0;
    if (catalog_.valid) {
        int32_t n = CatalogRegionCount(catalog_, slots_[slotIndex]);
        if (n > 0)
            return n;
    }
    return externalSource_ ? 0 : ProbeRegionFiles(folder_, slots_[slotIndex]);
}

int32_t RunModel::RegionCountForSlot(int32_t p, int32_t slotIndex) const {
    if (!IsMultiPart() || p < 0 || p >= static_cast<int32_t>(parts_.size()) || p == loadedPart_)
        return RegionCountInFolder(slotIndex);
    if (slotIndex < 0 || slotIndex >= static_cast<int32_t>(slots_.size()))
        return 1;
    return std::max(1, CatalogRegionCount(parts_[p].catalog, slots_[slotIndex]));
}

int32_t RunModel::RegionCountOfSlot(int32_t s) const {
    const int32_t n = static_cast<int32_t>(slots_.size());
    if (n == 0)
        return 1;
    s = std::clamp(s, 1, n);
    return std::max(1, RegionCountForSlot(PartIndexForSlot(s), s - 1));
}

std::wstring RunModel::SlotLabel(int32_t s) const {
    if (slots_.empty())
        return R(44003);
    const PreviewSlot& slot =
        s >= 1 && s <= static_cast<int32_t>(slots_.size()) ? slots_[s - 1] : slots_.back();
    if (catalog_.bottomUp && !slot.polish)
        return plat::FormatWin(R(44293), slot.label.c_str(), slot.layer);
    return slot.label;
}

RunModel::SpinRanges RunModel::Refresh() {
    SpinRanges r;
    const int32_t n = std::max<int32_t>(1, static_cast<int32_t>(slots_.size()));
    if (!IsMultiPart()) {
        r.startMax = endSlot;
        r.startPos = startSlot;
        r.endMin = startSlot;
        r.endMax = n;
        r.endPos = endSlot;
    } else {
        int32_t c = SlotCountOfPart(selectedPart);
        int32_t s = LocalSlotNumber(startSlot);
        int32_t e = continueParts ? c : LocalSlotNumber(endSlot);
        r.startMax = e;
        r.startPos = s;
        r.endMin = s;
        r.endMax = c;
        r.endPos = e;
    }
    r.endRegionMax = RegionCountOfSlot(endSlot);
    endRegion = std::clamp(endRegion, 1, r.endRegionMax);
    r.startLabel = SlotLabel(startSlot);
    r.endLabel = SlotLabel(endSlot);
    return r;
}

void RunModel::SyncStartToCurrentSlot() {
    const int32_t n = static_cast<int32_t>(slots_.size());
    startSlot = std::min(currentSlot_ < 0 ? 1 : currentSlot_ + 1, std::max(1, n));
    startRegion = running_ ? std::max(1, playRegion_) : 1;
    endSlot = std::clamp(endSlot, 1, std::max(1, n));
    if (IsMultiPart())
        selectedPart = PartIndexForSlot(startSlot);
}

std::wstring RunModel::RunNotes() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return runNotes_;
}

std::wstring RunModel::RunError() const {
    std::lock_guard<std::mutex> lock(textMutex_);
    return runError_;
}

TapeDivergence RunModel::Divergence() {
    std::lock_guard<std::mutex> lock(divergenceMutex_);
    return divergence_;
}

void RunModel::AppendNotes(const std::wstring& s) {
    std::lock_guard<std::mutex> lock(textMutex_);
    runNotes_ += s;
}

// ---------------------------------------------------------------- messages

void RunModel::OnMessage(uint32_t msg, uintptr_t wParam,
                         std::unique_ptr<plat::MessagePayload> payload) {
    switch (msg) {
    case WM_PREVIEW_LAYER_READY: {
        auto* p = dynamic_cast<LayerReady*>(payload.get());
        OnLayerReady(static_cast<int32_t>(wParam), p ? p->generation : -1,
                     p ? p->regionCount : 0);
        break;
    }
    case WM_PREVIEW_LOAD_PROGRESS: loadProgress_ = static_cast<int32_t>(wParam); break;
    case WM_RUN_PROGRESS: {
        auto* p = dynamic_cast<LParamPayload*>(payload.get());
        intptr_t count = p ? p->lParam : 0;
        loadProgress_ = count <= 0 ? 0 : static_cast<int32_t>(wParam * 100 / count);
        break;
    }
    case WM_RUN_DONE: OnRunDone(); break;
    case WM_RUN_CURRENT_SLOT:
        currentSlot_ = static_cast<int32_t>(wParam);
        SyncStartToCurrentSlot();
        StartPreviewLoad(currentSlot_);
        break;
    case WM_RUN_TIMEOUT: {
        auto* p = dynamic_cast<EchoTimeoutPayload*>(payload.get());
        OnMachineTimeout(static_cast<int32_t>(wParam), p ? p->lParam : 0,
                         p ? p->state : EchoTimeoutState{});
        break;
    }
    case WM_RUN_PROMPT:
        if (auto* p = dynamic_cast<MachinePromptPayload*>(payload.get()))
            OnMachinePrompt(p->prompt);
        break;
    case WM_REPLAY_LAYER_STEP: OnLayerStep(static_cast<int32_t>(wParam)); break;
    case WM_REPLAY_DRY_RUN: OnMachineDryRun(); break;
    case WM_REPLAY_TAPE_DIVERGED: OnTapeDivergence(); break;
    case WM_RUN_WORKER_END: OnWorkerFinished(static_cast<int32_t>(wParam)); break;
    default: break;
    }
}

void RunModel::StartPreviewLoad(int32_t index) {
    if (IsMultiPart() && index >= 0 && index < static_cast<int32_t>(slots_.size()))
        SwitchPart(slots_[index].part);
    int32_t gen = ++loaderGeneration_;
    loadProgress_ = 0;
    loader_->Load(*this, index, gen);
}

void RunModel::OnLayerReady(int32_t slot, int32_t generation, int32_t count) {
    loadProgress_ = -1;
    if (slot != currentSlot_)
        return;
    if (generation != loaderGeneration_.load()) {
        Dbg("Preview", "StaleLayerReady", R(45137));
        return;
    }
    if (replayActive_ && scriptCursor_ < init_.replay.selectedLayers.size() &&
        init_.replay.selectedLayers[scriptCursor_] == slot) {
        ++scriptCursor_;
        if (scriptCursor_ < init_.replay.selectedLayers.size())
            plat::PostMessageTo(window_, WM_REPLAY_LAYER_STEP,
                                static_cast<uintptr_t>(init_.replay.selectedLayers[scriptCursor_]));
        else
            plat::PostMessageTo(window_, WM_REPLAY_DRY_RUN, 0);
    }
    regionCount_ = count;
    if (!(running_ && followRun_ == 1))
        return;
    // During a run the loaded slot starts its first region at once.
    int32_t d = 1;
    if (currentSlot_ == playStartSlot_ && count > 1)
        d = std::clamp(playStartRegion_, 1, count);
    playRegion_ = d;
    SyncStartToCurrentSlot();
    StartRegionWorker();
}

// ---------------------------------------------------------------- START

void RunModel::Refuse(bool dropChannel) {
    if (dropChannel && channel_) {
        channel_->Disconnect();
        channel_.reset();
    }
    running_ = false;
}

void RunModel::EndReplay(int32_t result) {
    auto& engine = ReplayEngine::Instance();
    engine.stopReason.store(result);
    engine.stopRequested.exchange(true);
    g_replaySessionRunning.store(false);
}

void RunModel::OnStart() {
    const bool hasContext = replayActive_;
    // 1-3: replay guards and the engineer's manual start.
    if (IsSim() && !autoStart_)
        return;
    if (hasContext && !autoStart_ && ReplayEngine::Instance().unattended) {
        Op("Replay", "UnattendedStartRefused", false, R(45144));
        return;
    }
    if (hasContext && !running_ && !autoStart_) {
        init_.replay = ReplayStepContext{};
        replayActive_ = false;
        replayMode_ = 0;
        EndReplay(ReplayEndedByManualStart);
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
    // 5.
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
            if (resume_.slotType.empty())
                resume_.slotType = "main";
            resume_.layer1 = ReadJsonIntField(from, "layer", 0);
            resume_.pass1 = ReadJsonIntField(from, "pass", 0);
            resume_.polishPi = ReadJsonIntField(from, "polishPi", -1);
            resume_.nextRegion = ReadJsonIntField(from, "region", 0);
            resume_.nextLayer = resume_.layer1;
            resume_.nextPass = resume_.pass1;
        }
    }
    // 9.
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
        endRegion = nSlots > 0
                        ? std::max(1, RegionCountForSlot(PartIndexForSlot(endSlot), nSlots - 1))
                        : 1;
        resume_ = ResumeCheckpoint{};
    }
    // 11: resume decision.
    const ResumeCheckpoint& c = resume_;
    bool resumed = c.slotType == "polish" ? (c.polishPi >= 0 && c.nextRegion >= 1)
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
        if (!ip.empty())
            cs.ip = ip;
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
        if (s < 1 || s > nSlots)
            return 1;
        return slots_[s - 1].polish ? layerCount_ : slots_[s - 1].layer;
    };
    int32_t layerStart = std::max(1, std::min(layerOf(startSlot), layerOf(endSlot)));
    int32_t layerEnd = std::min(layerCount_, std::max(layerOf(startSlot), layerOf(endSlot)));
    if (resumed && c.slotType == "main" && (rsLayer < layerStart || rsLayer > layerEnd))
        rsLayer = layerStart;
    // 14-15.
    documentPath_ = init_.documentPath;
    running_ = true;
    runCancel_.exchange(false);
    timeoutDecision_.exchange(0);
    {
        std::lock_guard<std::mutex> lock(textMutex_);
        runError_.clear();
        runNotes_.clear();
    }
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
    if (resumed)
        sp.resumeFrom = StartResumeFrom{c.slotType, rsLayer, rsPass, rsPi, rsRegion};
    std::string record = BuildStartRecord(sp);
    StartUiState ui{startSlot, endSlot, startRegion, endRegion, markMode == 1, selectedPart,
                    continueParts};
    std::wstring startMsg;
    if (!resumed)
        startMsg = plat::FormatWin(R(41082), layerStart, layerEnd, passCount_,
                                   W(cs.ip).c_str(), cs.port);
    else
        startMsg = plat::FormatWin(R(41083), W(c.slotType).c_str(), layerStart, layerEnd,
                                   W(cs.ip).c_str(), cs.port);
    Op("Machine", "Start", true, startMsg, AppendStartUiSuffix(record, ui));
    // 17.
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
        bool yes = (autoStart_ && IsSim()) ||
                   plat::MessageBox(R(44023), plat::MB_YESNO | plat::MB_ICONINFORMATION) ==
                       plat::IDYES;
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
            if (reply == "DISCONNECTED" || reply == "SEND_ERROR") {
                // The controller never got the document: no run on a dead link.
                Op("Remote", "SendCommand", false,
                   plat::FormatWin(R(41073), W(reply).c_str(), L""));
                Refuse(true);
                plat::MessageBox(R(44022), plat::MB_OK | plat::MB_ICONERROR);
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
    if (runStartRegion > 1)
        startRegion = runStartRegion;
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
    if (IsMultiPart())
        focus += plat::FormatWin(R(44297), partSafeZ_);
    std::wstring regions = regionEndRun == 0
                               ? plat::FormatWin(R(45155), runStartRegion)
                               : plat::FormatWin(R(45156), runStartRegion, regionEndRun);
    std::wstring text = plat::FormatWin(R(45157), part.c_str(), focus.c_str(), layerStart,
                                        layerEnd, passCount_, regions.c_str());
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
    ReplayLog::Instance().WriteLine(plat::CFormat(
        "[tape] \xE8\xBC\x89\xE5\x85\xA5 %zu \xE5\x8F\xA5", records.size()));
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
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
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
        if (pen <= 0)
            pen = cleanPen_;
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
        if (pen <= 0)
            pen = polishPen_;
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
            if (pen <= 0)
                pen = dotPen_;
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
            if (!resolved)
                source_->ReleasePath(path, isTemp);
        }
    }
    struct Guard {
        RunModel* m;
        std::wstring path;
        bool isTemp, active;
        ~Guard() {
            if (!active)
                return;
            std::lock_guard<std::mutex> lock(m->sourceMutex_);
            if (m->source_)
                m->source_->ReleasePath(path, isTemp);
        }
    } guard{this, path, isTemp, resolved};
    std::wstring fileName = W(PathKeyToFileName(key));
    if (slot.clean)
        fileName = plat::CFormatW(L"layer_%03d_clean_region_%03d.dxf", layer, region);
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
       plat::FormatWin(R(41084), slotIndex + 1, static_cast<int>(slots_.size()),
                       slot.label.c_str(), layer, pass, region),
       plat::CFormat("{\"slot\":%d,\"layer\":%d,\"pass\":%d,\"region\":%d}", slotIndex + 1,
                     layer, pass, region));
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
        std::string text = WriteResumeCheckpoint(slotType, layer, pass, slot.polishPass,
                                                 region + 1, machineStartJson_, documentPath_);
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
    end(out == RegionOutcome::Cancelled || runCancel_.load() ? 2 : 1);
}

bool RunModel::MoveTo(MachineContext& c, double x, double y, double z) {
    std::string param = plat::CFormat("X=%.4f,Y=%.4f,Z=%.4f:0", x, y, z);
    std::string shown = "MOVE_TO[" + param + "]";
    c.channel->DrainStale();
    if (!c.channel->Cancelled() && c.channel->IsConnected()) {
        if (!c.channel->SendRaw("MOVE_TO", param)) {
            // A move that never left would make a forced-on echo time-out
            // mark without moving: treat it as the lost link it is.
            if (!c.channel->Cancelled())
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
                                                    const std::string& addLogoParam,
                                                    double effX, double effY, double z,
                                                    double cx, double cy, int32_t pen,
                                                    int32_t slotIndex, int32_t region) {
    auto aborted = [&] {
        return runCancel_.load() ? RegionOutcome::Cancelled : RegionOutcome::Error;
    };
    for (;;) {  // a retry starts the sequence again
        if (SendMachineCommand(c, "DEL_OBJ", "WORKLOGO", 3000) == kAnswerAbort)
            return aborted();
        sleeper_->SleepMs(30);
        int32_t a = SendMachineCommand(c, "ADD_LOGO_BYNAME", addLogoParam, 5000);
        if (a == kAnswerAbort)
            return aborted();
        if (a == kAnswerSkip) {
            AppendNotes(plat::FormatWin(R(44038), slotIndex + 1, region));
            return RegionOutcome::Finished;
        }
        if (a == kAnswerRetry)
            continue;
        sleeper_->SleepMs(30);
        if (SendMachineCommand(c, "G_MARK_PEN", plat::CFormat("%d", pen), 1000) == kAnswerAbort)
            return aborted();
        sleeper_->SleepMs(30);
        if (approachPending_.exchange(false)) {
            if (lastRegionValid_ && !MoveTo(c, lastRegionX_, lastRegionY_, partSafeZ_))
                return aborted();
            if (runCancel_.load() || !MoveTo(c, effX, effY, partSafeZ_))
                return aborted();
        }
        if (runCancel_.load() || !MoveTo(c, effX, effY, z) || runCancel_.load())
            return aborted();
        lastRegionX_ = effX;
        lastRegionY_ = effY;
        lastRegionValid_ = true;
        sleeper_->SleepMs(500);
        if (std::fabs(cx - effX) >= 1e-9 || std::fabs(cy - effY) >= 1e-9) {
            if (SendMachineCommand(c, "GRAPHIC_NAME", "WORKLOGO", 1000) == kAnswerAbort)
                return aborted();
            if (SendMachineCommand(c, "OBJ_OFFSET", plat::CFormat("%.4f,%.4f", cx - effX, cy - effY),
                                   1000) == kAnswerAbort)
                return aborted();
        }
        sleeper_->SleepMs(30);
        a = SendMachineCommand(c, "E", "", 5000);
        if (a == kAnswerAbort)
            return aborted();
        if (a == kAnswerSkip) {
            AppendNotes(plat::FormatWin(R(44039), slotIndex + 1, region));
            return RegionOutcome::Finished;
        }
        if (a == kAnswerRetry)
            continue;
        bool ok = WaitMachineEcho(c, "OK", markTimeoutMs_, 1, U(R(45171)));
        Op("Remote", "SendCommand", ok, R(ok ? 45172 : 45173));
        if (!ok || runCancel_.load())
            return aborted();
        sleeper_->SleepMs(30);
        c.channel->DrainStale();
        if (!c.channel->SendRaw("END", "")) {
            if (!c.channel->Cancelled())
                Op("Remote", "Disconnected", false,
                   plat::FormatWin(R(45595), c.label.c_str(), L"END[]") + R(45159),
                   plat::CFormat("{\"layer\":%d,\"pass\":%d,\"region\":%d,\"lastCmd\":\"END\"}",
                                 c.layer, c.pass, c.region));
            return aborted();
        }
        Op("Remote", "SendCommand", true, R(41079));
        ok = WaitMachineEcho(c, "END[]", markTimeoutMs_, 1, U(R(45174)));
        Op("Remote", "SendCommand", ok, R(ok ? 41080 : 41081));
        if (ok && !runCancel_.load())
            return RegionOutcome::Finished;
        return aborted();
    }
}

// ---------------------------------------------------------------- advance and end

void RunModel::ReleaseKeepAwake() {
    if (!keepAwake_.Held())
        return;
    keepAwake_.Release();
    Dbg("Machine", "KeepAwakeOff", R(45599));
}

void RunModel::EndRunResources() {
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
    EndRunResources();
    ++runsEnded_;
    std::wstring err = RunError();
    if (code == 1) {
        Op("Machine", "Done", false,
           err.empty() ? std::wstring(R(41160)) : plat::FormatWin(R(41091), err.c_str()));
        if (!err.empty() && !IsSim())
            plat::MessageBox(err, plat::MB_OK | plat::MB_ICONERROR);
    } else {
        Op("Machine", "Cancelled", false, R(41086));
    }
    runCancel_.exchange(false);
    FinishReplayRun(code);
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
            if (source_)
                source_->DeleteResume();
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
    if (IsMultiPart() && runContinuesParts_)
        WritePartsProgress(-1);
    ++runsDone_;
    Op("Machine", "Done", true, R(41087));
    std::wstring msg = R(44047);
    std::wstring notes = RunNotes();
    if (!notes.empty())
        msg += std::wstring(R(44048)) + notes;
    if (!IsSim())
        plat::MessageBox(msg, plat::MB_OK | plat::MB_ICONINFORMATION);
    FinishReplayRun(0);
}

// ---------------------------------------------------------------- prompts

int RunModel::RunAlert(const RemoteAlert& a) {
    int r = init_.answerer ? init_.answerer(a) : kAnswerAbort;
    if (a.cell && (r == kAnswerSkip || r == kAnswerAbort))
        a.cell->exchange(r);
    return r;
}

void RunModel::OnMachineTimeout(int32_t layer, intptr_t lParam, const EchoTimeoutState& st) {
    int32_t region = static_cast<int32_t>((lParam >> 16) & 0xFFFF);
    int32_t pass = static_cast<int32_t>(lParam & 0xFFFF);
    std::wstring position = PositionText(layer, pass, region);
    std::wstring label = W(st.label);
    if (IsSim()) {
        int32_t d = 0;
        if (RecordAutoDecision(true, ShortenCommandPath(label), L"TIMEOUT", layer, pass, region,
                               d) &&
            d != 0)
            timeoutDecision_.exchange(d);
        return;
    }
    RemoteAlert a;
    a.timeoutVariant = true;
    a.command = ShortenCommandPath(label);
    a.position = position;
    a.reason = CommandDisplayName(label);
    a.cell = &timeoutDecision_;
    int r = RunAlert(a);
    std::string pos = plat::CFormat("\"layer\":%d,\"pass\":%d,\"region\":%d", layer, pass, region);
    if (r == kAnswerLate) {
        Op("Machine", "TimeoutAutoResolved", true, R(41095), "{" + pos + "}");
        return;
    }
    std::wstring m = plat::FormatWin(R(45186), R(r == kAnswerSkip ? 45187 : 45188), layer, pass);
    Op("Machine", r == kAnswerSkip ? "TimeoutForceSkip" : "TimeoutAbort", r == kAnswerSkip, m,
       plat::CFormat("{\"decision\":%d,", r) + pos + "}");
    timeoutDecision_.exchange(r);
}

void RunModel::OnMachinePrompt(const MachinePrompt& p) {
    const bool timeout = p.tag == L"TIMEOUT";
    if (IsSim()) {
        int32_t d = 0;
        if (RecordAutoDecision(timeout, p.command, p.reply, p.layer, p.pass, p.region, d) &&
            d != 0) {
            if (p.cell)
                p.cell->exchange(d);
            ngDecision_.exchange(d);
        }
        return;
    }
    RemoteAlert a;
    a.timeoutVariant = timeout;
    a.command = p.command;
    a.position = PositionText(p.layer, p.pass, p.region);
    a.reason = p.detail;
    a.code = timeout ? std::wstring(R(44052)) : p.reply;
    a.cell = timeout ? p.cell : nullptr;
    int d = RunAlert(a);
    std::string pos =
        plat::CFormat("\"layer\":%d,\"pass\":%d,\"region\":%d", p.layer, p.pass, p.region);
    if (d == kAnswerLate) {
        Op("Machine", "TimeoutAutoResolved", true, R(41095), "{" + pos + "}");
        return;
    }
    std::string params = plat::CFormat("{\"decision\":%d,\"cmd\":\"", d) +
                         JsonEscapeText(U(p.command)) + "\",\"ngCode\":\"" +
                         JsonEscapeText(U(p.reply)) + "\"," + pos + "}";
    std::wstring m =
        plat::FormatWin(R(45189), R(d == kAnswerSkip ? 45190 : 45188), p.command.c_str());
    const char* act = timeout ? (d == kAnswerSkip ? "TimeoutForceSkip" : "TimeoutAbort")
                              : (d == kAnswerSkip ? "NgForceSkip" : "NgAbort");
    Op("Machine", act, d == kAnswerSkip, m, params);
    ngDecision_.exchange(d);
}

// ---------------------------------------------------------------- replay hooks

bool RunModel::RecordAutoDecision(bool timeoutKind, const std::wstring& command,
                                  const std::wstring& reply, int32_t layer, int32_t pass,
                                  int32_t region, int32_t& decision) {
    decision = 0;
    const std::string cmd = U(command), rep = U(reply);
    const std::string pos = plat::CFormat("L%d P%d R%d", layer, pass, region);
    const auto& list = init_.replay.decisions;
    size_t i = decisionCursor_;
    while (i < list.size() && !(list[i].first.size() > 8 && list[i].first.rfind("Machine::", 0) == 0))
        ++i;
    auto& log = ReplayLog::Instance();
    if (i < list.size()) {
        const std::string& key = list[i].first;
        const std::string& params = list[i].second;
        bool isTimeout = key == "Machine::TimeoutForceSkip" || key == "Machine::TimeoutAbort" ||
                         key == "Machine::TimeoutAutoResolved";
        bool posOk = ReadJsonIntField(params, "layer", -1) == layer &&
                     ReadJsonIntField(params, "pass", -1) == pass &&
                     ReadJsonIntField(params, "region", -1) == region;
        // Older logs wrote "cmd" and "ngCode" unescaped; newer ones escape them.
        auto fieldIs = [&](const char* k, const std::string& v) {
            return ReadJsonRawStringField(params, k) == v || ReadJsonStringField(params, k) == v;
        };
        bool cmdOk = ReadJsonRawStringField(params, "cmd").empty() || fieldIs("cmd", cmd);
        bool take = false;
        if (timeoutKind && isTimeout && posOk && cmdOk) {
            take = true;
            decisionCursor_ = i + 1;
            if (key == "Machine::TimeoutAutoResolved") {
                log.WriteLine("[decision] " + key + U(R(45200)) + pos + U(R(45596)));
                return true;
            }
            decision = ReadJsonIntField(params, "decision", 0);
            if (decision != 2 && decision != 3)
                decision = key == "Machine::TimeoutForceSkip" ? 2 : 3;
        } else if (!timeoutKind && !isTimeout && posOk && cmdOk && fieldIs("ngCode", rep)) {
            take = true;
            decisionCursor_ = i + 1;
            decision = ReadJsonIntField(params, "decision", 0);
            if (decision != 2 && decision != 3)
                decision = key == "Machine::NgForceSkip" ? 2 : 3;
        }
        if (take && decision != 0) {
            std::wstring m = plat::FormatWin(R(45201), W(key).c_str(),
                                             R(decision == 2 ? 45202 : 45188), W(pos).c_str(),
                                             command.c_str());
            log.WriteLine(U(m));
            Op("Replay", "AutoDecision", decision == 2, m, params);
            return true;
        }
    }
    if (timeoutKind) {
        log.WriteLine(U(R(45203)) + pos + U(R(45596)));
        return true;
    }
    TapeDivergence d;
    d.kind = 0;
    d.detail = "NG prompt " + cmd + " " + rep;
    d.tapeText = i < list.size() ? list[i].first + " " + list[i].second
                                 : U(L"\xFF08\x6C7A\x5B9A\x8173\x672C\x5DF2\x7528\x5B8C\xFF09");
    d.layer = layer;
    d.pass = pass;
    d.region = region;
    {
        std::lock_guard<std::mutex> lock(divergenceMutex_);
        divergence_ = d;
        divergencePending_ = true;
    }
    runCancel_.exchange(true);
    ngDecision_.exchange(kAnswerAbort);
    timeoutDecision_.exchange(kAnswerAbort);
    plat::PostMessageTo(window_, WM_REPLAY_TAPE_DIVERGED, 0);
    return false;
}

void RunModel::OnLayerStep(int32_t a) {
    if (a < 0 || a >= static_cast<int32_t>(slots_.size()))
        a = 0;
    currentSlot_ = a;
    StartPreviewLoad(a);
    SyncStartToCurrentSlot();
    Op("Replay", "LayerStep", true,
       plat::FormatWin(R(45191), static_cast<int>(scriptCursor_ + 1),
                       static_cast<int>(init_.replay.selectedLayers.size()), a + 1));
}

void RunModel::OnMachineDryRun() {
    const std::string& rec = init_.replay.machineStartParams;
    if (rec.empty())
        return;  // the dialog closes; headless there is nothing to close
    std::wstring ip = W(ReadJsonStringField(rec, "ip"));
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
        size_t at = rec.find("\"uiMarkMode\":");
        if (rec.size() > 12 && at != std::string::npos)
            markMode = ReadJsonIntField(std::string_view(rec).substr(at), "uiMarkMode", 0) != 0;
        autoStart_ = true;
        OnStart();
        autoStart_ = false;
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
    if (ReplayEngine::Instance().unattended)
        log.WriteLine(U(R(45199)));
}

void RunModel::OnTapeDivergence() {
    TapeDivergence d = Divergence();
    bool exhausted = d.kind == 1;
    auto& log = ReplayLog::Instance();
    log.WriteLine(std::string("*** ") + (exhausted ? "TAPE EXHAUSTED" : "DIVERGED") + " ***");
    std::wstring m = plat::FormatWin(R(45204), R(exhausted ? 45205 : 45206), d.tapeSeq, d.tapePos,
                                     d.layer, d.pass, d.region, W(d.tapeText).c_str(),
                                     W(d.detail).c_str());
    log.WriteLine(U(m));
    Op("Replay", exhausted ? "TapeExhausted" : "Diverged", false, m,
       plat::CFormat("{\"kind\":\"%s\",\"tapeSeq\":%d,\"tapePos\":%d,\"layer\":%d,\"pass\":%d,"
                     "\"region\":%d}",
                     exhausted ? "TapeExhausted" : "Diverged", d.tapeSeq, d.tapePos, d.layer,
                     d.pass, d.region));
    ReplayEngine::Instance().divergence = m;
    EndReplay(exhausted ? ReplayTapeExhausted : ReplayDiverged);
}

void RunModel::FinishReplayRun(int32_t code) {
    if (!IsSim())
        return;
    ReplayLog::Instance().WriteLine(U(plat::FormatWin(
        R(45209), R(code == 0 ? 45210 : code == 1 ? 45211 : 44158))));
    bool pending;
    {
        std::lock_guard<std::mutex> lock(divergenceMutex_);
        pending = divergencePending_;
    }
    if (!pending && code == 2) {
        Op("Replay", "CancelledByEngineer", false, R(45212));
        EndReplay(ReplayCancelledByEngineer);
    }
}
