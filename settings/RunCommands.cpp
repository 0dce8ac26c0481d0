// The view's run commands: the output-folder state, resume, run from the
// start, discard, Run and the unfinished-job prompt.
#include "settings/RunCommands.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "engraving/toolkit/EngravingParams.h"
#include "job/MetaCatalog.h"
#include "job/RunDialogLogic.h"
#include "job/RunSlots.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "platform/Files.h"
#include "settings/AnalysisRunner.h"
#include "settings/OutputMeta.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kThrottleMs = 100;

template <typename... A>
std::wstring CommandFmt(uint32_t id, A... args) {
    return plat::FormatWin(LoadResString(id), args...);
}

std::wstring Text(uint32_t id) {
    return LoadResString(id);
}

bool NonEmptyFile(const std::wstring& folder, const wchar_t* name) {
    return FileSizeOf(FolderFile(folder, name)) > 0;
}

void LogMetaRead(uint32_t textId) {
    OrvoLogService::Instance().Op("Engraving", "MetaRead", false, Text(textId).c_str(), "{}");
}

std::wstring DocumentName(const std::wstring& folder) {
    SourceIdentity block;
    ReadMetaSourceBlock(folder, kMetaFile, block);
    return block.display_name.empty() ? Text(45176) : plat::Utf8ToWide(block.display_name);
}

// Layer and pass counts of the folder's analysis: the pane's last result,
// else the meta summary. `summary` receives ReadMetaSummary's result (0
// when the pane held a result).
struct RunCounts {
    int32_t total = 0, passes = 0, mainLayers = 0;
};
bool CountsOf(const PaneAnalysis& pane, const std::wstring& folder, RunCounts& c, int& summary) {
    summary = 0;
    if (pane.Held()) {
        c.mainLayers = pane.mainLayers;
        c.passes = pane.passes;
        c.total = pane.mainLayers + pane.dotLayers;
        return true;
    }
    int32_t nLayers = 0, passes = 0, maxLayer = 0;
    summary = ReadMetaSummary(folder, nLayers, passes, maxLayer);
    if (summary != 0) return false;
    c.mainLayers = nLayers;
    c.total = std::max(nLayers, maxLayer);
    c.passes = passes;
    return true;
}
bool CountsOf(IRunCommandHost& host, const std::wstring& folder, RunCounts& c, int& summary) {
    return CountsOf(host.LastAnalysis(), folder, c, summary);
}

// The counts a resume works with: without the pane's result or the meta
// summary the checkpoint's own numbers stand in (`fromCheckpoint` set).
RunCounts ResumeCountsOf(const PaneAnalysis& pane, const std::wstring& folder,
                         const ResumeCheckpoint& cp, bool& fromCheckpoint) {
    RunCounts c;
    int summary = 0;
    fromCheckpoint = !CountsOf(pane, folder, c, summary);
    if (fromCheckpoint) {
        c.total = cp.layerEnd > 0 ? cp.layerEnd : std::max(1, cp.nextLayer);
        c.passes = std::max(1, cp.hatchCount);
        c.mainLayers = c.total;
    }
    return c;
}

// What the run dialog over `folder` is opened with.
RunDialogArgs DialogArgsOf(const std::wstring& folder, const RunCounts& c) {
    RunDialogArgs a;
    a.folder = folder;
    a.layerCount = c.total;
    a.passCount = c.passes;
    if (c.mainLayers > 0) a.dotLayerStart = c.mainLayers;
    std::vector<int32_t> clean;
    if (ReadMetaCleanLayers(folder, clean) && !clean.empty()) {
        a.cleanLayers = std::move(clean);
        double z = 0.0;
        if (ReadMetaNumber(folder, "clean_z_offset_mm", z)) {
            a.cleanEnabled = true;
            a.cleanZOffset = z;
        }
    }
    int32_t polish = 0;
    if (CountMetaPolishPasses(folder, polish) && polish > 0) {
        a.polishPasses = polish;
        double z = 0.0;
        a.polishZ = ReadMetaNumber(folder, "polish_z_final_mm", z) ? z : 0.0;
    }
    return a;
}

std::wstring KindText(const std::string& slotType) {
    if (slotType == "polish") return Text(43075);
    if (slotType == "clean") return Text(44004);
    if (slotType == "dot") return Text(43076);
    return Text(43004);
}

std::atomic<bool> g_unfinishedChecked{false};

// "name（path）", or the one of them that is set.
std::wstring NameAndPath(const std::string& name, const std::string& path) {
    if (name.empty()) return plat::Utf8ToWide(path);
    if (path.empty()) return plat::Utf8ToWide(name);
    return plat::Utf8ToWide(name) + L"（" + plat::Utf8ToWide(path) + L"）";
}

// The document a checkpoint's run engraved, when another one than the
// folder's analysis was made of (a meta replaced by another model's, or
// edited since the run began; a checkpoint copied from another job) or than
// the open document: `mine` names the checkpoint's model, `label` and
// `other` what it differs from. The layer files carry no mark of their
// model; the analysis records it in the meta's source block, and the run
// copies it into each checkpoint. A checkpoint or an analysis that names no
// document cannot be told apart. `kind` says which of them differs.
enum class CheckpointMismatch { Model, Analysis, Part };

// The part and folder a MetaPartKey names; the folder alone when the
// analysis recorded no part name.
std::wstring PartKeyText(const std::string& key) {
    const size_t cut = key.find('/');
    const std::string folder = cut == std::string::npos ? key : key.substr(0, cut);
    const std::string name = cut == std::string::npos ? std::string() : key.substr(cut + 1);
    if (name.empty()) return plat::Utf8ToWide(folder);
    return CommandFmt(46702, plat::Utf8ToWide(name).c_str(), plat::Utf8ToWide(folder).c_str());
}

bool CheckpointOfAnotherModel(const std::wstring& folder, const ResumeCheckpoint& cp,
                              const std::wstring& openDocument, std::wstring& mine,
                              std::wstring& label, std::wstring& other, CheckpointMismatch& kind) {
    kind = CheckpointMismatch::Model;
    SourceIdentity meta;
    ReadMetaSourceBlock(folder, kMetaFile, meta);
    mine = plat::Utf8ToWide(cp.docPath);
    if (!cp.docPath.empty() && !meta.doc_path.empty() &&
        !SameDocumentPath(cp.docPath, plat::Utf8ToWide(meta.doc_path))) {
        label = Text(46431);
        other = NameAndPath(meta.display_name, meta.doc_path);
        return true;
    }
    // The run recorded the model the analysis named when it began; a meta
    // naming another one (another hash or name for the same file) was
    // replaced or edited since, and its layers need not be the ones the
    // checkpoint's place counts in. Checkpoints of older runs record none.
    if (!cp.modelHash.empty() && !meta.geom_hash.empty() &&
        (cp.modelHash != meta.geom_hash || cp.modelName != meta.display_name)) {
        label = Text(46431);
        mine = CommandFmt(46505, NameAndPath(cp.modelName, cp.docPath).c_str(),
                          plat::Utf8ToWide(cp.modelHash).c_str());
        other = CommandFmt(46505, NameAndPath(meta.display_name, meta.doc_path).c_str(),
                           plat::Utf8ToWide(meta.geom_hash).c_str());
        return true;
    }
    // The same model analysed with other parameters (a checkpoint copied or
    // linked from another job folder of it): its place counts in another
    // analysis's layers and regions.
    if (!cp.analysisKey.empty() && !meta.params_hash.empty() &&
        cp.analysisKey != meta.params_hash) {
        kind = CheckpointMismatch::Analysis;
        mine = CommandFmt(46571, NameAndPath(cp.modelName, cp.docPath).c_str(),
                          plat::Utf8ToWide(cp.analysisKey).c_str());
        other = CommandFmt(46571, NameAndPath(meta.display_name, meta.doc_path).c_str(),
                           plat::Utf8ToWide(meta.params_hash).c_str());
        return true;
    }
    // The same analysis of another part: the parts of one batch share the
    // model and may share the parameters, and a checkpoint copied from one
    // part's folder into another's counts the first part's regions.
    if (!cp.partKey.empty()) {
        const std::string here = MetaPartKey(folder);
        if (!here.empty() && here != cp.partKey) {
            kind = CheckpointMismatch::Part;
            mine = PartKeyText(cp.partKey);
            other = PartKeyText(here);
            return true;
        }
    }
    if (cp.docPath.empty()) return false;
    if (!openDocument.empty() && !SameDocumentPath(cp.docPath, openDocument)) {
        label = Text(46432);
        other = openDocument;
        return true;
    }
    return false;
}

void TellUnusableCheckpoint(const std::wstring& text) {
    OrvoLogService::Instance().Debug("Resume", "CheckpointUnusable", text.c_str(), "{}");
    plat::MessageBox(text, plat::MB_OK | plat::MB_ICONWARNING);
}

// "part_" and digits: a folder the batch made.
bool IsBatchPartName(const std::wstring& name) {
    if (name.size() <= 5 || name.compare(0, 5, L"part_") != 0) return false;
    return std::all_of(name.begin() + 5, name.end(),
                       [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The part folders the folder's manifest names, with trailing separators.
std::vector<std::wstring> BatchPartFolders(const std::wstring& folder) {
    std::vector<std::wstring> out;
    std::string text;
    if (!plat::ReadFileBytes(plat::ToPath(FolderFile(folder, kManifestFile)), text)) return out;
    for (const ManifestPart& p : ScanManifestParts(text))
        out.push_back(FolderFile(folder, plat::Utf8ToWide(p.dir).c_str()) + L"/");
    return out;
}

// "last_done_part" of the batch's progress file (0 without one; nothing,
// with the reason in `read`, when the file cannot be read or holds no count
// within range).
std::optional<int32_t> BatchLastDonePart(const std::wstring& folder, CheckpointRead& read) {
    return ReadPartsProgressFile(FolderFile(folder, kProgressFile), read);
}

// ResumePlace; `done` also tells that the checkpoint lies behind the last
// region of the last slot, so nothing of the job is left.
bool StartPlace(const RunDialogArgs& args, const ResumeCheckpoint& cp, ResumeCheckpoint& place,
                bool& done) {
    // The slot list and region counts as the run dialog builds them over the
    // folder, and its own start decision.
    const MetaCatalog catalog = ReadMetaCatalog(args.folder, nullptr, nullptr).catalog;
    SlotPlan plan;
    plan.layerCount = args.layerCount;
    plan.passes = std::max(1, args.passCount);
    plan.dotLayerStart = args.dotLayerStart;
    plan.cleanLayers = catalog.clean.empty() ? args.cleanLayers : CatalogCleanLayers(catalog);
    plan.polishEnabled = args.polishPasses > 0;
    plan.polishPasses = std::max(1, args.polishPasses);
    plan.bottomUp = catalog.bottomUp;
    const std::vector<PreviewSlot> slots = BuildSlotList(plan);

    StartPositionInput in;
    in.slots = &slots;
    in.checkpoint = cp;
    in.layerCount = args.layerCount;
    in.catalogBottomUp = catalog.bottomUp;
    in.regionCountInFolder = [&](int32_t i) {
        return FolderRegionCount(catalog, args.folder, slots[i]);
    };
    const StartPosition pos = DecideStartPosition(in);
    const bool resumes = CheckpointUsable(cp) && !pos.resetCheckpoint;
    done = resumes && pos.notice == StartNotice::AllDone;
    place = slots.empty()
                ? cp
                : CheckpointForSlot(slots[pos.startSlot - 1], pos.startRegion, args.dotLayerStart);
    return resumes;
}

// The part's own checkpoint names the place behind the last region of its
// folder's last slot: every region of the part was marked.
bool CheckpointPastTheEnd(const std::wstring& partFolder) {
    ResumeCheckpoint cp;
    if (ReadResumeCheckpointFile(partFolder, cp) != CheckpointRead::Ok) return false;
    std::wstring mine, label, other;
    CheckpointMismatch kind = CheckpointMismatch::Model;
    if (CheckpointOfAnotherModel(partFolder, cp, std::wstring(), mine, label, other, kind))
        return false;
    bool fromCheckpoint = false;
    const RunDialogArgs args =
        DialogArgsOf(partFolder, ResumeCountsOf(PaneAnalysis(), partFolder, cp, fromCheckpoint));
    ResumeCheckpoint place;
    bool done = false;
    return !fromCheckpoint && StartPlace(args, cp, place, done) && done;
}

// The batch's progress records the end of a run through every part its
// manifest names, cut short before it dropped the progress file; or it
// counts every part but the last done, and the last part's checkpoint lies
// behind its last region (a run cut short, or unable to write, between the
// last region's checkpoint and the record of its end). Nothing is left to
// resume, whatever checkpoint the last part still holds.
bool BatchFinished(const std::wstring& folder) {
    std::string text;
    const std::vector<std::wstring> parts = BatchPartFolders(folder);
    const auto n = static_cast<int32_t>(parts.size());
    if (n < 2 || ReadCheckpointBytes(FolderFile(folder, kProgressFile), text) != CheckpointRead::Ok)
        return false;
    if (ProgressSaysFinished(text, n)) return true;
    const std::optional<int32_t> last = ReadLastDonePart(text);
    return last && *last == n - 1 && CheckpointPastTheEnd(parts.back());
}

// Engraving of the batch in `folder` has begun and is not finished: a part
// is recorded as done, or a part folder holds a checkpoint (a run stopped
// inside its first part writes no progress file, yet its regions must not
// be engraved twice).
bool BatchStarted(const std::wstring& folder) {
    if (BatchFinished(folder)) return false;
    if (NonEmptyFile(folder, kProgressFile)) return true;
    for (const std::wstring& part : BatchPartFolders(folder))
        if (NonEmptyFile(part, kResumeFile)) return true;
    return false;
}

// What differs between the batch's manifest and the open document, one line
// each; empty when they match or nothing is open to tell (an empty document:
// the run works on the part folders alone). `batchModel` and `openModel`
// name the two.
std::wstring BatchModelMismatch(const COrvoVuvezaDoc* doc, std::string_view manifest,
                                const std::vector<ManifestPart>& entries, std::wstring& batchModel,
                                std::wstring& openModel) {
    if (!doc || !doc->Scene()) return {};
    const SceneModel& scene = *doc->Scene();
    if (std::none_of(scene.nodes.begin(), scene.nodes.end(),
                     [](const SceneNode& n) { return n.IsPart(); }))
        return {};
    SourceIdentity stored;
    if (!ParseMetaSourceBlock(manifest, stored)) return {};
    const SourceIdentity now = BuildSourceIdentity(scene, doc->GetPathName(), doc->GetTitle());
    // The one comparison the resume command's flags make.
    if (SourceIdentityMatches(stored, now)) return {};
    batchModel = NameAndPath(stored.display_name, stored.doc_path);
    openModel = NameAndPath(now.display_name, now.doc_path);
    if (!stored.doc_path_norm.empty() && !now.doc_path_norm.empty() &&
        stored.doc_path_norm != now.doc_path_norm)
        return Text(46504);
    constexpr int kMaxLines = 10;
    std::wstring lines;
    int listed = 0, more = 0;
    auto add = [&](const std::wstring& line) {
        if (listed == kMaxLines) {
            ++more;
            return;
        }
        if (!lines.empty()) lines += L"\n";
        lines += line;
        ++listed;
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const ManifestPart& p = entries[i];
        if (!p.hasNodeId) continue;
        const int number = static_cast<int>(i + 1);
        const std::wstring name = plat::Utf8ToWide(p.name);
        const SceneNode* node = scene.FindNode(p.nodeId);
        if (!node || !node->IsPart())
            add(CommandFmt(46501, number, name.c_str()));
        else if (p.hasRecipe && plat::Utf8ToWide(p.recipe) != node->mfgRecipeId)
            add(CommandFmt(46502, number, name.c_str(), plat::Utf8ToWide(p.recipe).c_str(),
                           node->mfgRecipeId.c_str()));
    }
    if (more > 0) lines += L"\n" + CommandFmt(46506, more);
    // Moved, reshaped, another part added or removed outside the batch: the
    // model is not the analysed one, though each batch part is still there.
    return lines.empty() ? Text(46503) : lines;
}

}  // namespace

std::wstring BatchFolderOf(const std::wstring& folder) {
    if (folder.empty()) return folder;
    std::wstring trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == L'/' || trimmed.back() == L'\\'))
        trimmed.pop_back();
    const size_t cut = trimmed.find_last_of(L"/\\");
    if (cut == std::wstring::npos || !IsBatchPartName(trimmed.substr(cut + 1))) return folder;
    const std::wstring parent = trimmed.substr(0, cut + 1);
    return NonEmptyFile(parent, kManifestFile) ? parent : folder;
}

std::wstring IRunCommandHost::TempOutputFolder() {
    return GetTempOutputDirSlash();
}

uint32_t IRunCommandHost::Tick() {
    return plat::TickCount();
}

std::wstring GetTempOutputDirSlash() {
    const fs::path local = plat::LocalDataDir();
    if (local.empty()) return {};
    return plat::FromPath(local / "OrvoVuveza" / "temp") + L"/";
}

std::wstring RunCommands::OutputFolder() {
    std::wstring folder = host_.PaneOutputFolder();
    if (folder.empty()) folder = host_.TempOutputFolder();
    // After a batch the pane keeps its last part's folder; the commands run
    // the whole batch.
    return BatchFolderOf(folder);
}

void RunCommands::Refresh() {
    OutputFolderState& s = state_;
    if (!host_.HasMainWindow() || !host_.ViewReady()) {
        s.canResume = s.canRunFromStart = false;
        return;
    }
    const std::wstring folder = OutputFolder();
    if (folder.empty()) {
        s.canResume = s.canRunFromStart = false;
        return;
    }
    const uint32_t now = host_.Tick();
    if (folder == s.cachedFolder && !s.dirty &&
        static_cast<uint32_t>(now - s.lastTick) < kThrottleMs)
        return;
    s.cachedFolder = folder;
    s.dirty = false;
    s.lastTick = now;

    const bool hasMeta = NonEmptyFile(folder, kMetaFile);
    const bool hasResume = hasMeta && NonEmptyFile(folder, kResumeFile);
    const bool hasManifest = NonEmptyFile(folder, kManifestFile);
    const bool hasProgress = hasManifest && BatchStarted(folder);

    bool metaMatches = false, paramsMatch = false, manifestMatches = false;
    COrvoVuvezaDoc* doc = host_.ViewDocument();
    if ((hasMeta || hasManifest) && doc && doc->Scene()) {
        const SceneModel& scene = *doc->Scene();
        // Saving under another name bumps no revision but changes the path.
        if (scene.revision != s.cachedRevision || s.cachedIdentity.geom_hash.empty() ||
            doc->GetPathName() != s.cachedPath || doc->GetTitle() != s.cachedTitle) {
            s.cachedIdentity = BuildSourceIdentity(scene, doc->GetPathName(), doc->GetTitle());
            s.cachedRevision = scene.revision;
            s.cachedPath = doc->GetPathName();
            s.cachedTitle = doc->GetTitle();
        }
        if (hasMeta) {
            SourceIdentity block;
            metaMatches = ReadMetaSourceBlock(folder, kMetaFile, block) &&
                          SourceIdentityMatches(block, s.cachedIdentity);
            if (metaMatches && !block.params_hash.empty()) {
                EngravingParams params;
                paramsMatch = host_.CollectParams(params, host_.SliceMode()) &&
                              params.MakeKey() == block.params_hash;
            }
        }
        if (hasManifest) {
            SourceIdentity block;
            manifestMatches = ReadMetaSourceBlock(folder, kManifestFile, block) &&
                              SourceIdentityMatches(block, s.cachedIdentity);
        }
    }
    s.manifestMatches = manifestMatches;
    s.canResume = (hasMeta && hasResume && metaMatches) || (manifestMatches && hasProgress);
    s.canRunFromStart =
        (hasMeta && !hasResume && metaMatches && paramsMatch) || (manifestMatches && !hasProgress);
    s.paramsChanged = hasMeta && !hasResume && metaMatches && !paramsMatch;
}

void RunCommands::OnResumeEngraving() {
    if (!host_.HasMainWindow()) return;
    const std::wstring folder = OutputFolder();
    if (folder.empty()) {
        plat::MessageBox(Text(45401), plat::MB_ICONWARNING);
        return;
    }
    Force();
    Refresh();
    if (NonEmptyFile(folder, kManifestFile) && BatchFinished(folder)) {
        const int parts = static_cast<int>(BatchPartFolders(folder).size());
        plat::MessageBox(CommandFmt(46700, parts, folder.c_str()), plat::MB_ICONINFORMATION);
        state_.dirty = true;
        return;
    }
    if (NonEmptyFile(folder, kManifestFile) && BatchStarted(folder)) {
        // What the start-up question offers, and no more.
        const BatchVerdict batch = CheckBatchAgainstModel(folder);
        if (!batch.resumes) {
            TellUnusableCheckpoint(batch.text);
            state_.dirty = true;
            return;
        }
        if (state_.manifestMatches || batch.parts >= 2) {
            host_.OpenMultiPartRun(true);
            return;
        }
    }
    if (!NonEmptyFile(folder, kMetaFile)) {
        plat::MessageBox(Text(44196), plat::MB_ICONWARNING);
        state_.dirty = true;
        return;
    }

    ResumeCheckpoint cp;
    const CheckpointRead read = ReadResumeCheckpointFile(folder, cp);
    if (read != CheckpointRead::Ok) {
        // A checkpoint that is there but cannot be read (damaged or replaced
        // since the start-up question offered it) is no "no checkpoint":
        // named as the start-up question names it, before the confirmation
        // that the run begins at the first region.
        if (read != CheckpointRead::Missing)
            TellUnusableCheckpoint(CommandFmt(45980, ResumeCheckpointPath(folder).c_str(),
                                              CheckpointReadText(read).c_str()));
        cp = ResumeCheckpoint();
    }
    const CheckpointVerdict verdict = CheckCheckpointAgainstJob(folder, cp);
    if (verdict.fit == CheckpointFit::AnotherModel) {
        // Said as the start-up question says it; the dialog then opens at
        // the first region, never at another job's place.
        TellUnusableCheckpoint(verdict.text);
        cp = ResumeCheckpoint();
    } else if (read == CheckpointRead::Ok && verdict.fit == CheckpointFit::BeyondJob) {
        // Said as at start-up: the run begins at the first region, and the
        // operator checks the part before anything is engraved again.
        TellUnusableCheckpoint(verdict.text);
    }
    if (verdict.countsFromCheckpoint) LogMetaRead(45403);
    RunDialogArgs args = verdict.args;
    args.jobDocument = JobDocumentPath(folder, cp);

    const std::wstring name = DocumentName(folder);
    std::wstring when = ReadMetaGeneratedAt(folder);
    if (when.empty()) when = Text(45409);
    // The place the run begins at, not the stored "last done + 1".
    const std::wstring progress = CheckpointProgressText(
        verdict.fit == CheckpointFit::Resumes ? verdict.place : ResumeCheckpoint());
    const std::wstring ask = CommandFmt(45408, name.c_str(), when.c_str(), args.layerCount,
                                        args.passCount, progress.c_str());
    if (plat::MessageBox(ask, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK) return;
    OpenRunDialog(args, cp);
}

void RunCommands::OnRunFromStart() {
    if (!host_.HasMainWindow()) return;
    const std::wstring folder = OutputFolder();
    if (folder.empty()) {
        plat::MessageBox(Text(45410), plat::MB_ICONWARNING);
        return;
    }
    Force();
    Refresh();
    if (!state_.canRunFromStart) {
        plat::MessageBox(Text(45411), plat::MB_ICONWARNING);
        return;
    }
    if (state_.manifestMatches) {
        host_.OpenMultiPartRun(false);
        return;
    }
    const std::wstring name = DocumentName(folder);
    std::wstring when = ReadMetaGeneratedAt(folder);
    if (when.empty()) when = Text(45086);

    RunCounts c;
    int summary = 0;
    if (!CountsOf(host_, folder, c, summary)) {
        // Never engrave from a guess: without counts the run is refused.
        const bool unreadable = summary == 2;
        LogMetaRead(unreadable ? 45412 : 45414);
        plat::MessageBox(Text(unreadable ? 45413 : 45415), plat::MB_ICONWARNING);
        return;
    }
    const std::wstring ask = CommandFmt(45416, name.c_str(), when.c_str(), c.total, c.passes);
    if (plat::MessageBox(ask, plat::MB_OKCANCEL | plat::MB_ICONINFORMATION) != plat::IDOK) return;
    OpenRunDialog(DialogArgsOf(folder, c), ResumeCheckpoint());
}

void RunCommands::OpenRunDialog(const RunDialogArgs& args, const ResumeCheckpoint& start) {
    host_.OpenRunDialog(args, start);
    state_.dirty = true;
}

void RunCommands::OnRun() {
    if (!host_.HasMainWindow()) return;
    Force();
    Refresh();
    switch (DecideRunAction(state_.canResume, state_.canRunFromStart, host_.SliceMode())) {
        case RunAction::Resume:
            OnResumeEngraving();
            break;
        case RunAction::RunFromStart:
            OnRunFromStart();
            break;
        case RunAction::BatchTexture:
            host_.BatchTextureAnalysis();
            break;
        case RunAction::FormingRun:
            host_.FormingRun();
            break;
    }
}

void RunCommands::OnDiscardProgress() {
    Force();
    Refresh();
    if (state_.canResume) {
        if (plat::MessageBox(Text(44172), plat::MB_OKCANCEL | plat::MB_ICONWARNING) != plat::IDOK)
            return;
        std::wstring folder = host_.HasMainWindow() ? host_.PaneOutputFolder() : std::wstring();
        if (folder.empty()) folder = host_.TempOutputFolder();
        folder = BatchFolderOf(folder);
        if (!folder.empty()) {
            // A batch keeps its checkpoints in the part folders.
            for (const std::wstring& part : BatchPartFolders(folder)) DeleteResumeCheckpoint(part);
            DeleteResumeCheckpoint(folder);
            std::error_code ec;
            fs::remove(plat::ToPath(FolderFile(folder, kProgressFile)), ec);
        }
        Force();
    }
    OnRunFromStart();
}

void RunCommands::OnCheckUnfinishedJob() {
    if (!host_.HasMainWindow()) return;
    const std::wstring folder = OutputFolder();
    if (folder.empty()) return;
    if (NonEmptyFile(folder, kManifestFile) && BatchStarted(folder)) {
        OfferUnfinishedBatch(folder);
        return;
    }
    ResumeCheckpoint cp;
    const CheckpointRead read = ReadResumeCheckpointFile(folder, cp);
    if (read == CheckpointRead::Missing) return;
    // A folder this user cannot look into (another user's job folder) hides
    // its analysis record too: said as what it is, not as a record missing.
    if (read != CheckpointRead::Unreadable && !NonEmptyFile(folder, kMetaFile)) {
        // A job stopped here, but without its analysis record nothing can be
        // resumed (the run command refuses it too): said, not passed over.
        const std::wstring text = CommandFmt(46301, folder.c_str());
        OrvoLogService::Instance().Debug("Resume", "CheckpointUnusable", text.c_str(), "{}");
        plat::MessageBox(text, plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    if (read != CheckpointRead::Ok) {
        // A job stopped here, and where it stopped cannot be known: said, so
        // the operator checks the part before anything is engraved again.
        const std::wstring path = ResumeCheckpointPath(folder);
        const std::wstring why = CheckpointReadText(read);
        const std::wstring text = CommandFmt(45980, path.c_str(), why.c_str());
        OrvoLogService::Instance().Debug("Resume", "CheckpointUnusable", text.c_str(), "{}");
        plat::MessageBox(text, plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    // Named where the run begins, not at the stored "last done + 1"; checked
    // against the job as the resume does.
    const CheckpointVerdict verdict = CheckCheckpointAgainstJob(folder, cp);
    if (verdict.fit != CheckpointFit::Resumes) {
        TellUnusableCheckpoint(verdict.text);
        return;
    }
    if (verdict.finished) {
        // Every region was marked: a run cut short between its last
        // region's checkpoint and its end left it. The job is finished, not
        // stopped; the checkpoint goes as that end would have removed it.
        OrvoLogService::Instance().Debug("Resume", "Finished",
                                         L"The checkpoint lies behind the job's last region: "
                                         L"removed, nothing offered.",
                                         "{}");
        DeleteResumeCheckpoint(folder);
        Force();
        return;
    }
    const ResumeCheckpoint& place = verdict.place;
    std::wstring kind;
    if (place.slotType == "main" || place.slotType == "clean" || place.slotType == "polish" ||
        place.slotType == "dot")
        kind = KindText(place.slotType);
    else
        kind = plat::Utf8ToWide(place.slotType);
    const std::wstring ask =
        place.slotType == "polish"
            ? CommandFmt(45417, kind.c_str(), place.polishPi + 1, place.nextRegion)
            : CommandFmt(45418, kind.c_str(), place.layer1, place.pass1, place.nextRegion);
    if (plat::MessageBox(ask, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES)
        OnResumeEngraving();
}

void RunCommands::OfferUnfinishedBatch(const std::wstring& folder) {
    const BatchVerdict v = CheckBatchAgainstModel(folder);
    if (v.parts < 2) return;
    if (!v.resumes) {
        // Named as for a single job, never offered as "no checkpoint, from
        // the start" (which engraves the part's done regions again) nor over
        // a model the batch was not made of.
        TellUnusableCheckpoint(v.text);
        return;
    }
    const std::wstring progress = v.hasCheckpoint ? CheckpointProgressText(v.place) : Text(45407);
    const std::wstring ask = CommandFmt(45800, v.parts, v.part + 1, progress.c_str());
    if (plat::MessageBox(ask, plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES)
        host_.OpenMultiPartRun(true);
}

BatchVerdict RunCommands::CheckBatchAgainstModel(const std::wstring& folder) {
    BatchVerdict v;
    std::string manifest;
    if (!plat::ReadFileBytes(plat::ToPath(FolderFile(folder, kManifestFile)), manifest)) return v;
    const std::vector<ManifestPart> entries = ScanManifestParts(manifest);
    v.parts = static_cast<int32_t>(entries.size());
    if (v.parts < 2) return v;
    std::wstring batchModel, openModel;
    const std::wstring lines =
        BatchModelMismatch(host_.ViewDocument(), manifest, entries, batchModel, openModel);
    if (!lines.empty()) {
        v.resumes = false;
        v.text = CommandFmt(46500, v.parts, batchModel.c_str(), openModel.c_str(), folder.c_str(),
                            lines.c_str());
        return v;
    }
    // The part the multi-part run resumes with, as it picks it.
    CheckpointRead progressRead = CheckpointRead::Ok;
    const std::optional<int32_t> last = BatchLastDonePart(folder, progressRead);
    if (!last) {
        v.resumes = false;
        v.text = CommandFmt(45980, FolderFile(folder, kProgressFile).c_str(),
                            CheckpointReadText(progressRead).c_str());
        return v;
    }
    v.part = std::clamp(*last, 0, v.parts - 1);
    const std::wstring partFolder =
        FolderFile(folder, plat::Utf8ToWide(entries[static_cast<size_t>(v.part)].dir).c_str()) +
        L"/";
    ResumeCheckpoint cp;
    const CheckpointRead read = ReadResumeCheckpointFile(partFolder, cp);
    if (read == CheckpointRead::Missing) return v;
    if (read != CheckpointRead::Ok) {
        v.resumes = false;
        v.text = CommandFmt(45980, ResumeCheckpointPath(partFolder).c_str(),
                            CheckpointReadText(read).c_str());
        return v;
    }
    // A part's job is the part folder's analysis; the pane's last result is
    // of another part.
    const CheckpointVerdict part = CheckCheckpoint(partFolder, cp, PaneAnalysis());
    if (part.fit != CheckpointFit::Resumes) {
        v.resumes = false;
        v.text = part.text;
        return v;
    }
    v.hasCheckpoint = true;
    v.place = part.place;
    return v;
}

CheckpointVerdict RunCommands::CheckCheckpointAgainstJob(const std::wstring& folder,
                                                         const ResumeCheckpoint& cp) {
    return CheckCheckpoint(folder, cp, host_.LastAnalysis());
}

CheckpointVerdict RunCommands::CheckCheckpoint(const std::wstring& folder,
                                               const ResumeCheckpoint& cp,
                                               const PaneAnalysis& pane) {
    CheckpointVerdict v;
    std::wstring mine, label, other;
    CheckpointMismatch kind = CheckpointMismatch::Model;
    const bool anotherModel =
        CheckpointOfAnotherModel(folder, cp, host_.ActiveDocumentPath(), mine, label, other, kind);
    // Another model's checkpoint lends the job none of its numbers.
    const ResumeCheckpoint none;
    v.args = DialogArgsOf(
        folder, ResumeCountsOf(pane, folder, anotherModel ? none : cp, v.countsFromCheckpoint));
    if (anotherModel) {
        v.fit = CheckpointFit::AnotherModel;
        switch (kind) {
            case CheckpointMismatch::Analysis:
                v.text = CommandFmt(46570, mine.c_str(), other.c_str(), folder.c_str());
                break;
            case CheckpointMismatch::Part:
                v.text = CommandFmt(46701, mine.c_str(), other.c_str(), folder.c_str());
                break;
            case CheckpointMismatch::Model:
                v.text =
                    CommandFmt(46430, mine.c_str(), label.c_str(), other.c_str(), folder.c_str());
                break;
        }
        return v;
    }
    bool done = false;
    if (StartPlace(v.args, cp, v.place, done)) {
        // Counts the checkpoint lends itself would make any place the end.
        v.finished = done && !v.countsFromCheckpoint;
    } else {
        // Beyond the job (another analysis, a damaged number): a resume would
        // start from the first region, never from where the job stopped.
        v.fit = CheckpointFit::BeyondJob;
        v.text = CommandFmt(45985, CheckpointProgressText(cp).c_str(), v.args.layerCount,
                            std::max(1, v.args.passCount));
    }
    return v;
}

std::wstring RunCommands::RunCaption() {
    Refresh();
    const uint32_t id = state_.canResume         ? 42087
                        : state_.canRunFromStart ? 42086
                        : state_.paramsChanged   ? 42088
                                                 : 42055;
    return SplitRunCaption(Text(id));
}

std::wstring SplitRunCaption(const std::wstring& caption) {
    if (caption.find(L' ') != std::wstring::npos || caption.size() <= 3) return caption;
    size_t at = caption.find(L'(');
    if (at == std::wstring::npos || at == 0) at = caption.find(L'\xFF08');
    if (at == std::wstring::npos || at == 0) at = caption.size() / 2;
    return caption.substr(0, at) + L"\n" + caption.substr(at);
}

RunAction DecideRunAction(bool canResume, bool canRunFromStart, int32_t sliceMode) {
    if (canResume) return RunAction::Resume;
    if (canRunFromStart) return RunAction::RunFromStart;
    return sliceMode == 0 ? RunAction::BatchTexture : RunAction::FormingRun;
}

std::wstring CheckpointReadText(CheckpointRead read) {
    switch (read) {
        case CheckpointRead::NotAFile:
            return Text(45981);
        case CheckpointRead::Link:
            return Text(46201);
        case CheckpointRead::TooLarge:
            return CommandFmt(45982, static_cast<int>(kMaxCheckpointBytes / 1024));
        case CheckpointRead::Unreadable:
            return Text(45983);
        case CheckpointRead::Invalid:
            return Text(45984);
        case CheckpointRead::Ok:
        case CheckpointRead::Missing:
            break;
    }
    return std::wstring();
}

std::wstring CheckpointProgressText(const ResumeCheckpoint& cp) {
    const std::wstring kind = KindText(cp.slotType);
    if (cp.slotType == "polish") {
        if (cp.polishPi >= 0 && cp.nextRegion >= 1)
            return CommandFmt(45404, cp.polishPi + 1, cp.nextRegion, kind.c_str());
    } else if (cp.slotType == "clean") {
        if (cp.layer1 >= 1 && cp.nextRegion >= 1)
            return CommandFmt(45405, cp.layer1, cp.nextRegion, kind.c_str());
    } else if (cp.layer1 >= 1 && cp.pass1 >= 1 && cp.nextRegion >= 1) {
        return CommandFmt(45406, cp.layer1, cp.pass1, cp.nextRegion, kind.c_str());
    }
    return Text(45407);
}

bool ResumePlace(const RunDialogArgs& args, const ResumeCheckpoint& cp, ResumeCheckpoint& place) {
    bool done = false;
    return StartPlace(args, cp, place, done);
}

std::string JobDocumentPath(const std::wstring& folder, const ResumeCheckpoint& cp) {
    if (!cp.docPath.empty()) return cp.docPath;
    SourceIdentity block;
    ReadMetaSourceBlock(folder, kMetaFile, block);
    std::string doubled;
    for (char c : block.doc_path) {
        doubled += c;
        if (c == '\\') doubled += c;
    }
    return doubled;
}

bool SameDocumentPath(const std::string& checkpointPathUtf8, const std::wstring& documentPath) {
    auto canonical = [](std::wstring path) {
        std::replace(path.begin(), path.end(), L'\\', L'/');
        std::error_code ec;
        const fs::path full = fs::weakly_canonical(plat::ToPath(path), ec);
        return ec || full.empty() ? path : plat::FromPath(full);
    };
    return canonical(plat::Utf8ToWide(checkpointPathUtf8)) == canonical(documentPath);
}

bool AnyVisibleSelectedPart(const SceneModel& scene) {
    for (int32_t id : scene.CollectSelectedPartIds())
        if (const SceneNode* node = scene.FindNode(id); node && node->visible) return true;
    return false;
}

UnfinishedCheckStep NextUnfinishedCheckStep(bool ready, int& tries) {
    ++tries;
    if (ready) return UnfinishedCheckStep::Run;
    if (tries < kUnfinishedCheckMaxTries) return UnfinishedCheckStep::Retry;
    const std::string params =
        plat::CFormat("{\"tries\":%d,\"intervalMs\":%d}", tries, kUnfinishedCheckIntervalMs);
    OrvoLogService::Instance().Debug("View", "CheckUnfinished",
                                     L"The viewer never became ready: the unfinished-job check "
                                     L"is given up.",
                                     params.c_str());
    return UnfinishedCheckStep::GiveUp;
}

bool TakeUnfinishedCheckTurn() {
    return !g_unfinishedChecked.exchange(true);
}

void ResetUnfinishedCheckTurnForTests() {
    g_unfinishedChecked = false;
}

}  // namespace settings
