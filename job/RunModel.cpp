/*
 * Holds the state behind the run dialog: the slot list, the start and end of the range, the loaded
 * part and the preview and run progress. Setup reads the catalogs, builds the slots and places the
 * start from a pending checkpoint, so it comes before the other calls. After that, work arrives as
 * window messages: OnMessage hands each to its handler, StartPreviewLoad asks the loader for a
 * slot, and the loader's answer comes back to OnLayerReady, which during a run starts the region
 * worker. In a multi-part run, SwitchPart exchanges the folder, catalog and path source as the
 * current slot crosses into another part.
 */
#include "job/RunModel.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <tuple>

#include "job/ResumeCheckpoint.h"
#include "job/RunDialogLogic.h"
#include "job/StartRecord.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayLog.h"
#include "replay/state/ReplayState.h"

#include "job/RunModelDetail.h"

using namespace runmodel;
// Does no background work: it looks up the region count and posts the same message a loader would,
// with the generation passed through so that OnLayerReady can tell an outdated answer. A slot
// outside the list reports 0 regions.
void ImmediatePreviewLoader::Load(RunModel& model, int32_t slot, int32_t generation) {
    int32_t n = 0;
    if (slot >= 0 && slot < static_cast<int32_t>(model.Slots().size()))
        n = model.RegionCountForSlot(model.Slots()[slot].part, slot);
    plat::PostMessageTo(model.Window(), WM_PREVIEW_LAYER_READY, static_cast<uintptr_t>(slot),
                        std::make_unique<RunModel::LayerReady>(generation, n));
}

bool RunDialogOpenedByUnattendedReplay() {
    return g_replaySessionRunning && ReplayEngine::Instance().unattended;
}

// Parts that the caller does not supply are filled in with the shared settings, the real sleeper
// and the immediate loader. The fields are read from init_, because the parameter has already been
// moved from.
RunModel::RunModel(RunModelInit init) : init_(std::move(init)) {
    settings_ = init_.settings ? init_.settings : &ProfileRunSettings::Instance();
    sleeper_ = init_.sleeper ? init_.sleeper : &RealSleeper::Instance();
    loader_ = init_.loader ? init_.loader : &immediateLoader_;
    folder_ = init_.folder;
    layerCount_ = init_.layerCount;
    passCount_ = std::max(1, init_.passCount);
    resume_ = init_.resume;
    replayMode_ = init_.replay.mode;
    // A selected layer list, start parameters or an unattended replay session each count as a
    // replay even when the mode is 0. This flag later suppresses the message boxes of the
    // checkpoint check.
    replayActive_ = init_.replay.mode != 0 || !init_.replay.selectedLayers.empty() ||
                    !init_.replay.machineStartParams.empty() || RunDialogOpenedByUnattendedReplay();
    cleanLayers_ = init_.cleanLayers;
    cleanZOffset_ = init_.cleanZOffset;
    polishFinalZ_ = init_.polishFinalZ;
    polishEnabled_ = init_.polishEnabled;
    polishPassCount_ = init_.polishPassCount;
    dotLayerStart_ = init_.dotLayerStart;
    mainPen_ = init_.mainPen;
    // The model takes over ownership of the external source, and the flag keeps BindFolderSource
    // from replacing it.
    if (init_.externalSource) {
        source_ = std::move(init_.externalSource);
        externalSource_ = true;
    }
    // Without a window from the caller the model registers itself as the receiver, and only then
    // does the destructor unregister it.
    ownWindow_ = init_.window == 0;
    window_ = ownWindow_ ? plat::RegisterWindow(this) : init_.window;
}

RunModel::~RunModel() {
    // A running preview load reads the catalog and the path source: it ends
    // before they go.
    loader_->CancelAndWait(*this);
    ReleaseKeepAwake();
    if (worker_.joinable()) {
        // The cancel flag is set first, then both questions are answered, because a worker waiting
        // for the operator's decision would otherwise keep the join from returning.
        runCancel_.exchange(true);
        timeoutDecision_.exchange(kAnswerSkip);
        ngDecision_.exchange(kAnswerAbort);
        worker_.join();
    }
    if (ownWindow_) plat::UnregisterWindow(window_);
    channel_.reset();
}

// ---------------------------------------------------------------- set-up

void RunModel::BindFolderSource() {
    if (externalSource_) return;
    SourceIdentity analysed;
    // A missing or unreadable source block gives a blank identity, so the values of a folder bound
    // earlier do not linger.
    if (folder_.empty() || !ReadMetaSourceBlock(folder_, L"engraving_meta.json", analysed))
        analysed = SourceIdentity();
    std::string partKey = folder_.empty() ? std::string() : MetaPartKey(folder_);
    // The files are read before the lock is taken. The lock covers the exchange of the identity
    // together with the source, so a reader holding it sees both from the same folder.
    std::lock_guard<std::mutex> lock(sourceMutex_);
    modelHash_ = analysed.geom_hash;
    modelName_ = analysed.display_name;
    analysisKey_ = analysed.params_hash;
    partKey_ = std::move(partKey);
    if (folder_.empty())
        source_.reset();
    else
        source_ = std::make_unique<FolderPathSource>(folder_);
}

// The slot order follows the catalog's layer order, so catalog_ has to be loaded before this is
// called.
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
    // A list with just one part is not treated as multi-part and takes the single-folder path.
    if (init_.parts.size() >= 2) {
        LoadParts();
    } else {
        BindFolderSource();
        // An external source is passed along with its mutex, while a folder is read without
        // either.
        MetaLoadResult r = LoadMetaCatalog(folder_, externalSource_ ? source_.get() : nullptr,
                                           externalSource_ ? &sourceMutex_ : nullptr);
        catalog_ = std::move(r.catalog);
        // Clean layers found in the catalog replace those given by the caller.
        if (!catalog_.clean.empty()) cleanLayers_ = CatalogCleanLayers(catalog_);
        BuildSlotListSingle();
    }
    endSlot = std::max<int32_t>(1, static_cast<int32_t>(slots_.size()));
    // This needs the finished slot list and, for its region counts, the loaded catalog. It
    // overwrites the end slot set just above.
    ApplyResumeStart();
    BuildMetaIndex();
}

// Builds the slots of the parts one after another and joins them into a single list, so the run
// can treat the parts as one sequence. Each part keeps its own catalog for later switches.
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
        // Dot layers follow the main layers, so the last main layer is the boundary; 0 says the
        // part has none.
        plan.dotLayerStart = part.dotMax > 0 ? part.mainLayers : 0;
        plan.cleanLayers = part.cleanLayers;
        plan.polishEnabled = part.polishPasses > 0;
        plan.polishPasses = part.polishPasses > 0 ? part.polishPasses : polishPassCount_;
        plan.bottomUp = part.catalog.bottomUp;
        std::vector<PreviewSlot> slots = BuildSlotList(plan);
        // Taken before this part's slots are added, and 1-based: parts of 5 and 4 slots give first
        // slots 1 and 6.
        partFirstSlot_.push_back(static_cast<int32_t>(joined.size()) + 1);
        for (PreviewSlot& s : slots) {
            // The prefix shows the part counted from 1, so slots of the second part begin with
            // "P2".
            s.label = plat::CFormatW(L"P%d\x00B7", static_cast<int>(i + 1)) + s.label;
            s.part = static_cast<int32_t>(i);
            joined.push_back(std::move(s));
        }
        parts_.push_back(std::move(part));
    }
    slots_ = std::move(joined);
    partSafeZ_ = settings_->PartSafeZmm();
    // With -1 the switch to part 0 is not skipped as already loaded, and no earlier part is
    // recorded as finished.
    loadedPart_ = -1;
    SwitchPart(0);
}

// Makes another part the loaded one. It replaces catalog_ and the path source, so a preview load
// that reads them must have ended; StartPreviewLoad sees to that before it calls here.
void RunModel::SwitchPart(int32_t index) {
    if (index == loadedPart_ || index < 0 || index >= static_cast<int32_t>(parts_.size())) return;
    // A part counts as finished only when this run engraved a region in it;
    // the first load of a run may pass over parts it never touched.
    if (loadedPart_ >= 0 && followRun_ == 1 && partEngraved_.exchange(false)) {
        // The part entered now begins at its first region: a checkpoint in
        // its folder is an earlier run's (one behind its last region, left
        // by a run whose end was cut short), and once the part before is
        // recorded as done a resume would start from it and pass over the
        // part. It goes first.
        std::error_code ec;
        // Only a step forward deletes the checkpoint of the part entered; going back to an earlier
        // part leaves that part's checkpoint alone.
        if (index > loadedPart_ &&
            std::filesystem::exists(plat::ToPath(ResumeCheckpointPath(parts_[index].folder)), ec))
            DeleteResumeCheckpoint(parts_[index].folder);
        // The part is recorded as done before its checkpoint goes: a run
        // killed in between, or a progress file that cannot be written,
        // still leaves the batch's place on disk, never a batch that looks
        // unbegun and would have its finished part engraved again.
        if (WritePartsProgress(loadedPart_))
            DeleteResumeCheckpoint(parts_[loadedPart_].folder);
        else
            Dbg("Resume", "PartsProgress",
                plat::FormatWin(R(46660), PartsProgressPath(parts_[0].folder).c_str()),
                "{\"ok\":false}");
        approachPending_.store(true);
    }
    const PartRecord& p = parts_[index];
    folder_ = p.folder;
    catalog_ = p.catalog;
    // A catalog without main entries does not count as valid, even if the part has clean or polish
    // entries.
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
    // The index holds positions in catalog_.main, so it must be rebuilt whenever the catalog is
    // exchanged.
    BuildMetaIndex();
    loadedPart_ = index;
    // Comes after folder_ is set, because the new path source and the identity are read from that
    // folder.
    BindFolderSource();
}

// Records the parts up to and including `index` as done: index 1 of three parts is written as 2 of
// 3. The file lies in the first part's folder, and a negative index removes it.
bool RunModel::WritePartsProgress(int32_t index) {
    if (parts_.empty()) return false;
    const std::wstring path = PartsProgressPath(parts_[0].folder);
    // The error code keeps a failed removal from throwing; its result is not passed on.
    std::error_code ec;
    if (index < 0) {
        std::filesystem::remove(plat::ToPath(path), ec);
        return true;
    }
    // Whole or not at all: a file cut short by a kill reads as no part done.
    const std::string text = PartsProgressText(static_cast<int32_t>(parts_.size()), index + 1);
    return plat::WriteFileAtomic(plat::ToPath(path), text);
}

void RunModel::ApplyResumeStart() {
    StartPositionInput in;
    in.slots = &slots_;
    in.checkpoint = resume_;
    in.layerCount = layerCount_;
    in.catalogBottomUp = catalog_.bottomUp;
    in.multiPart = IsMultiPart();
    in.resumePart = init_.resumePart;
    // Both lookups read the catalogs at hand, so the slots and the first part must be loaded by
    // now.
    in.regionCountInFolder = [this](int32_t i) { return RegionCountInFolder(i); };
    in.regionCountForSlot = [this](int32_t p, int32_t i) { return RegionCountForSlot(p, i); };
    const StartPosition pos = DecideStartPosition(in);
    switch (pos.notice) {
        case StartNotice::OrderMismatch: {
            // The first text names the order of the checkpoint and the second that of the present
            // catalog.
            const wchar_t* mine = R(pos.checkpointBottomUp ? 43322 : 43321);
            const wchar_t* now = R(catalog_.bottomUp ? 43322 : 43321);
            const std::wstring msg = plat::FormatWin(R(44294), mine, now);
            Op("Resume", "OrderMismatch", false, msg,
               pos.checkpointBottomUp ? "{\"checkpoint\":\"bottom_up\"}"
                                      : "{\"checkpoint\":\"top_down\"}");
            // A replay gets no message box, here or for the notices below, but the mismatch is
            // still logged.
            if (!replayActive_) plat::MessageBox(msg, plat::MB_OK | plat::MB_ICONWARNING);
            break;
        }
        case StartNotice::SlotMissing:
            if (!replayActive_) plat::MessageBox(R(44000), plat::MB_OK | plat::MB_ICONWARNING);
            break;
        case StartNotice::AllDone:
            if (!replayActive_) plat::MessageBox(R(44001), plat::MB_OK | plat::MB_ICONINFORMATION);
            break;
        case StartNotice::RegionMissing:
            if (!replayActive_) plat::MessageBox(R(46300), plat::MB_OK | plat::MB_ICONWARNING);
            break;
        case StartNotice::None:
            break;
    }
    // A dropped checkpoint is cleared here too, so that later code reading resume_ cannot return
    // to it.
    if (pos.resetCheckpoint) resume_ = ResumeCheckpoint{};
    startSlot = pos.startSlot;
    startRegion = pos.startRegion;
    endSlot = pos.endSlot;
    endRegion = pos.endRegion;
}

namespace {

// Tuples compare by layer, then pass, then region, which gives the order used by both the sort and
// the lookup.
std::tuple<int32_t, int32_t, int32_t> MainKey(const MetaCatalogEntry& e) {
    return {e.layer, e.pass, e.region};
}

}  // namespace

void RunModel::BuildMetaIndex() {
    const std::vector<MetaCatalogEntry>& main = catalog_.main;
    // The swap with an empty vector also gives back the memory of a larger index from before.
    std::vector<uint32_t>().swap(metaIndex_);
    metaIndex_.resize(main.size());
    for (size_t i = 0; i < main.size(); ++i) metaIndex_[i] = static_cast<uint32_t>(i);
    // The stable sort keeps entries with equal keys in catalog order, which decides the entry
    // FindMainEntry returns.
    std::stable_sort(metaIndex_.begin(), metaIndex_.end(),
                     [&](uint32_t a, uint32_t b) { return MainKey(main[a]) < MainKey(main[b]); });
}

// Searches metaIndex_ and returns a pointer into catalog_.main, or null if the key is absent. The
// pointer does not outlive a change of the catalog, such as a switch to another part.
const MetaCatalogEntry* RunModel::FindMainEntry(int32_t layer, int32_t pass, int32_t region) const {
    const std::vector<MetaCatalogEntry>& main = catalog_.main;
    const std::tuple<int32_t, int32_t, int32_t> key{layer, pass, region};
    auto it = std::upper_bound(metaIndex_.begin(), metaIndex_.end(), key,
                               [&](const auto& k, uint32_t i) { return k < MainKey(main[i]); });
    // The entry just before the upper bound is the last one with this key, so of two duplicates
    // the later in the catalog wins. The first test covers an empty index and a key below the
    // smallest entry.
    if (it == metaIndex_.begin() || MainKey(main[*(it - 1)]) != key) return nullptr;
    return &main[*(it - 1)];
}

// ---------------------------------------------------------------- numbering

int32_t RunModel::SlotCountOfPart(int32_t p) const {
    const int32_t n = static_cast<int32_t>(slots_.size());
    if (!IsMultiPart() || p < 0 || p >= static_cast<int32_t>(partFirstSlot_.size()))
        return std::max(1, n);
    // The distance to the next part's first slot is this part's length; the last part runs to the
    // end of the list.
    if (p + 1 < static_cast<int32_t>(partFirstSlot_.size()))
        return std::max(1, partFirstSlot_[p + 1] - partFirstSlot_[p]);
    return std::max(1, n - partFirstSlot_[p] + 1);
}

int32_t RunModel::PartIndexForSlot(int32_t s) const {
    if (!IsMultiPart()) return 0;
    int32_t part = 0;
    // The last part that begins at or before the slot holds it. With first slots {1, 6}, slot 5 is
    // in part 0 and slot 6 in part 1.
    for (size_t i = 0; i < partFirstSlot_.size(); ++i)
        if (partFirstSlot_[i] <= s) part = static_cast<int32_t>(i);
    return part;
}

int32_t RunModel::LocalSlotNumber(int32_t s) const {
    if (!IsMultiPart()) return s;
    int32_t first = selectedPart >= 0 && selectedPart < static_cast<int32_t>(partFirstSlot_.size())
                        ? partFirstSlot_[selectedPart]
                        : 1;
    // With part 1 beginning at slot 6, slot 7 shows as 2. A slot before the part shows as 1 and
    // one behind it as the part's last number.
    return std::clamp(s - first + 1, 1, SlotCountOfPart(selectedPart));
}

int32_t RunModel::RegionCountInFolder(int32_t slotIndex) const {
    if (slotIndex < 0 || slotIndex >= static_cast<int32_t>(slots_.size())) return 0;
    // With an external source the folder is passed as empty, so the count does not depend on files
    // in folder_.
    return FolderRegionCount(catalog_, externalSource_ ? std::wstring() : folder_,
                             slots_[slotIndex]);
}

// The loaded part is counted through its folder. For another part only the stored catalog is
// asked, and the answer is at least 1, so an unknown count cannot be told from a single region
// there.
int32_t RunModel::RegionCountForSlot(int32_t p, int32_t slotIndex) const {
    if (!IsMultiPart() || p < 0 || p >= static_cast<int32_t>(parts_.size()) || p == loadedPart_)
        return RegionCountInFolder(slotIndex);
    if (slotIndex < 0 || slotIndex >= static_cast<int32_t>(slots_.size())) return 1;
    return std::max(1, CatalogRegionCount(parts_[p].catalog, slots_[slotIndex]));
}

// Takes a 1-based slot number, clamps it into the list and answers at least 1, which makes it fit
// as the upper limit of a region field.
int32_t RunModel::RegionCountOfSlot(int32_t s) const {
    const int32_t n = static_cast<int32_t>(slots_.size());
    if (n == 0) return 1;
    s = std::clamp(s, 1, n);
    return std::max(1, RegionCountForSlot(PartIndexForSlot(s), s - 1));
}

std::wstring RunModel::SlotLabel(int32_t s) const {
    if (slots_.empty()) return R(44003);
    // A number outside the list falls back to the label of the last slot.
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
        // The start may go no further than the end, and the end no lower than the start, so the
        // two fields cannot cross.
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
    // The end slot may have changed to one with fewer regions, so the stored end region is brought
    // back into range as well.
    endRegion = std::clamp(endRegion, 1, r.endRegionMax);
    r.startLabel = SlotLabel(startSlot);
    r.endLabel = SlotLabel(endSlot);
    return r;
}

void RunModel::BeginReplayScript() {
    std::vector<int32_t>& script = init_.replay.selectedLayers;
    // Indices outside the slot list are removed first, since a step to a missing slot would not be
    // the slot that OnLayerReady waits for.
    script = FilterLayerScript(script, static_cast<int32_t>(slots_.size()));
    scriptCursor_ = 0;
    if (!script.empty()) {
        Op("Replay", "LayerScript", true,
           plat::FormatWin(R(45120), static_cast<int>(script.size())));
        // Only the first step is posted here; OnLayerReady posts each following one when its slot
        // has loaded. An empty script in a replay goes directly to the dry run.
        plat::PostMessageTo(window_, WM_REPLAY_LAYER_STEP, static_cast<uintptr_t>(script[0]));
    } else if (replayActive_) {
        plat::PostMessageTo(window_, WM_REPLAY_DRY_RUN, 0);
    }
}

void RunModel::SelectSlotIndex(int32_t index) {
    const int32_t n = static_cast<int32_t>(slots_.size());
    if (n == 0) return;
    currentSlot_ = std::clamp(index, 0, n - 1);
    stopNotice_.clear();
    // The counts belong to the slot shown before and are cleared until the new load reports its
    // own.
    regionCount_ = 0;
    playRegion_ = 0;
    StartPreviewLoad(currentSlot_);
}

void RunModel::SyncStartToCurrentSlot() {
    const int32_t n = static_cast<int32_t>(slots_.size());
    // currentSlot_ is 0-based and -1 means none, so index 4 becomes start slot 5 and -1 becomes 1.
    startSlot = std::min(currentSlot_ < 0 ? 1 : currentSlot_ + 1, std::max(1, n));
    startRegion = running_ ? std::max(1, playRegion_) : 1;
    endSlot = std::clamp(endSlot, 1, std::max(1, n));
    if (IsMultiPart()) selectedPart = PartIndexForSlot(startSlot);
}

std::wstring RunModel::RunNotes() const {
    // The copy is made under the lock, since the text can be appended to from elsewhere while the
    // caller reads it.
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
            // A missing payload or one of another type casts to null, and the handler then gets
            // generation -1 and no regions.
            auto* p = dynamic_cast<LayerReady*>(payload.get());
            OnLayerReady(static_cast<int32_t>(wParam), p ? p->generation : -1,
                         p ? p->regionCount : 0);
            break;
        }
        case WM_PREVIEW_LOAD_PROGRESS:
            loadProgress_ = static_cast<int32_t>(wParam);
            break;
        case WM_RUN_PROGRESS: {
            auto* p = dynamic_cast<LParamPayload*>(payload.get());
            intptr_t count = p ? p->lParam : 0;
            // The count guards the division: 3 of 12 slots gives 25 percent, and a count of 0
            // shows 0.
            loadProgress_ = count <= 0 ? 0 : static_cast<int32_t>(wParam * 100 / count);
            break;
        }
        case WM_RUN_DONE:
            OnRunDone();
            break;
        case WM_RUN_CURRENT_SLOT:
            // The slot is set before the load starts, because OnLayerReady discards an answer for
            // any slot other than the current one.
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
        case WM_REPLAY_LAYER_STEP:
            OnLayerStep(static_cast<int32_t>(wParam));
            break;
        case WM_REPLAY_DRY_RUN:
            OnMachineDryRun();
            break;
        case WM_REPLAY_TAPE_DIVERGED:
            OnTapeDivergence();
            break;
        case WM_RUN_WORKER_END:
            OnWorkerFinished(static_cast<int32_t>(wParam));
            break;
        default:
            break;
    }
}

// Ends the previous load, switches the part if the slot lies in another one, and starts the new
// load under a fresh generation number.
void RunModel::StartPreviewLoad(int32_t index) {
    // A request that arrives while an earlier one waits for the old loader
    // only records its slot: the last request wins.
    if (loaderWaiting_) {
        pendingSlot_ = index;
        return;
    }
    loaderWaiting_ = true;
    loader_->CancelAndWait(*this);
    loaderWaiting_ = false;
    // If slots 3 and 4 were requested during the wait, pendingSlot_ holds 4, and only that one is
    // loaded.
    if (pendingSlot_ >= 0) {
        index = pendingSlot_;
        pendingSlot_ = -1;
    }
    if (IsMultiPart() && index >= 0 && index < static_cast<int32_t>(slots_.size()))
        SwitchPart(slots_[index].part);
    // The raised number makes answers from earlier loads outdated, even those for the same slot.
    int32_t gen = ++loaderGeneration_;
    loadProgress_ = 0;
    loader_->Load(*this, index, gen);
}

void RunModel::OnLayerReady(int32_t slot, int32_t generation, int32_t count) {
    loadProgress_ = -1;
    if (slot != currentSlot_) return;
    if (generation != loaderGeneration_.load()) {
        Dbg("Preview", "StaleLayerReady", R(45137));
        return;
    }
    // The script advances only when the slot it waits for has loaded. With a script of 2 and 5,
    // the answer for 2 posts the step to 5, and the answer for 5 posts the dry run.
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
    // Outside a followed run a loaded slot only updates the region count; no worker is started.
    if (!(running_ && followRun_ == 1)) return;
    // During a run the loaded slot starts its first region at once.
    int32_t d = 1;
    // The chosen start region applies to the first slot of the range only. With 4 regions, a start
    // region of 6 is taken as 4, and later slots begin at 1.
    if (currentSlot_ == playStartSlot_ && count > 1) d = std::clamp(playStartRegion_, 1, count);
    // Set before the two calls below, as SyncStartToCurrentSlot takes the start region from
    // playRegion_ during a run.
    playRegion_ = d;
    SyncStartToCurrentSlot();
    StartRegionWorker();
}
