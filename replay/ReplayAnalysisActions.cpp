// The heavy replayed steps: re-running a recorded analysis on the current
// scene, reopening the run dialog on an output folder and reopening a slice
// package.
#include <algorithm>
#include <atomic>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayHost.h"
#include "replay/ReplayJson.h"
#include "replay/ReplayRunner.h"

namespace {

constexpr int32_t kCancelledResult = -4;

bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::towlower(a[k]) != std::towlower(b[k])) return false;
    return true;
}

bool HasCompleteDepthGrid(const SceneNode& n) {
    const DepthGrid& g = n.depthGrid;
    if (g.width <= 0 || g.height <= 0) return false;
    const size_t cells = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    return g.grey.size() == cells && g.heights.size() == cells;
}

// The first node that the analysis can run on, by name when one is given.
SceneNode* FindTarget(SceneModel& scene, bool geometry, const std::wstring& name) {
    for (SceneNode& n : scene.nodes) {
        const bool qualifies = geometry ? !n.shape.IsNull() : HasCompleteDepthGrid(n);
        if (!qualifies) continue;
        if (name.empty() || SameNameNoCase(n.name, name)) return &n;
    }
    return nullptr;
}

// Creates the output folder with its parents. A path recorded on Windows
// ("C:\…") is refused rather than created as a relative name here.
bool EnsureFolder(const std::wstring& folder) {
    if (IsForeignAbsolutePath(folder)) return false;
    std::error_code ec;
    const std::filesystem::path p = plat::ToPath(folder);
    std::filesystem::create_directories(p, ec);
    return std::filesystem::is_directory(p, ec);
}

// The layer at which the recorded analysis was cancelled, or -1.
int32_t RecordedCancelLayer(const ReplayRunner& runner, bool geometry) {
    const std::vector<std::string> found = runner.CollectFollowingOpParams(
        geometry ? "Engraving::GeomCore.Cancelled" : "Engraving::TexCore.Cancelled",
        {"Engraving::Generate", "Engraving::TexCore.Done", "Engraving::GeomCore.Done",
         "Engraving::RunAnalysis.Done"});
    if (found.empty()) return -1;
    static constexpr std::string_view kNeedle = "\"layersDone\":";
    const size_t at = found.front().find(kNeedle);
    if (at == std::string::npos) return 0;
    size_t used = 0;
    const long long v =
        plat::ParseInt64(std::string_view(found.front()).substr(at + kNeedle.size()), &used);
    return used == 0 || v < 0 ? 0 : plat::ClampToInt32(v);
}

void GenerateOp(bool ok, const std::wstring& msg, const std::string& params = "{}") {
    OrvoLogService::Instance().Op("Engraving", "Generate", ok, msg.c_str(), params.c_str());
}

// False for a parameter object that does not end with its closing brace: the
// trace file keeps at most 258 characters of a record, and an analysis run
// from a cut object would take defaults for everything after the cut (the
// output folder among them) and still count as reproduced.
bool WholeObject(const std::string& params) {
    const size_t last = params.find_last_not_of(" \t\r\n");
    return last != std::string::npos && params[last] == '}';
}

}  // namespace

bool ReplayEngravingGenerate(ReplayRunner& runner, IReplayHost& host, const std::string& params) {
    OrvoLogService& log = OrvoLogService::Instance();
    EngravingParams p;
    if (!WholeObject(params) || !p.FromJson(params)) {
        log.Debug("Replay", "Engraving::Generate", LoadResString(45222), params.c_str());
        return false;
    }
    p.folder = plat::Utf8ToWide(JsonGetString(params, "folder"));
    if (!p.folder.empty()) {
        p.folder = runner.State().RemapPath(p.folder);
        // The analysis goes into the replay's own folder for it: the
        // recorded one may hold a paused job's checkpoint and analysis.
        const std::wstring own = IsForeignAbsolutePath(p.folder)
                                     ? std::wstring()
                                     : runner.State().JobFolderFor(p.folder);
        if (own.empty() || !EnsureFolder(own)) {
            GenerateOp(false, LoadResString(45223) + p.folder);
            return false;
        }
        p.folder = own;
    }
    const std::wstring target = plat::Utf8ToWide(JsonGetString(params, "node_name"));
    const bool geometry = p.sliceMode == 1;

    COrvoVuvezaDoc* doc = host.ActiveDocument();
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    SceneNode* node =
        scene && !scene->nodes.empty() ? FindTarget(*scene, geometry, target) : nullptr;
    if (!node) {
        log.Debug("Replay", "Engraving::Generate", LoadResString(geometry ? 45224 : 45225), "{}");
        host.MessageBox(LoadResString(geometry ? 44301 : 44151),
                        plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    p.source = BuildSourceIdentity(*scene, doc->GetPathName(), doc->GetTitle());
    p.source.params_hash = p.MakeKey();

    const int32_t cancelLayer = RecordedCancelLayer(runner, geometry);

    // The dialog goes with this object on every way out, a thrown generator
    // failure included.
    std::unique_ptr<IReplayProgressDialog> dialog = host.CreateProgressDialog();
    if (!dialog) dialog = std::make_unique<IReplayProgressDialog>();
    dialog->SetStatus(cancelLayer < 0 ? std::wstring(LoadResString(45227))
                                      : plat::FormatWin(LoadResString(45226), cancelLayer));

    std::atomic<bool> cancel{false};
    bool userCancelled = false;
    IReplayProgressDialog& dlg = *dialog;
    const EngraveProgressFn progress = [&](int layer, int layerCount, int pass, int passCount,
                                           int percent, int region, int regionCount) {
        const bool regions = regionCount > 1;
        if (pass != kEngraveSectionsAheadPass)
            dlg.UpdateProgress(layer, layerCount, pass, passCount, percent, regions ? region : 0,
                               regions ? regionCount : 0);
        host.PumpMessages();
        if (dlg.Cancelled()) {
            userCancelled = true;
            cancel = true;
        }
        if (cancelLayer >= 0 && layer >= cancelLayer + 1 && pass >= 0) cancel = true;
    };

    DxfTextBuffer buffer;
    int32_t n = 0;
    try {
        n = geometry ? host.RunGeomCore(*node, p, buffer, progress, cancel)
                     : host.RunTexCore(*node, p, buffer, progress, cancel);
    } catch (const std::bad_alloc&) {
        dialog.reset();
        GenerateOp(false, LoadResString(44191));
        return false;
    } catch (const std::exception& e) {
        dialog.reset();
        GenerateOp(false, plat::Utf8ToWide(e.what()));
        return false;
    }
    userCancelled = userCancelled || dlg.Cancelled();
    dialog.reset();

    if (n != kCancelledResult) {
        GenerateOp(n > 0, plat::FormatWin(LoadResString(41031), n));
        return n > 0;
    }
    if (cancelLayer >= 0 && !userCancelled) {
        GenerateOp(true, plat::FormatWin(LoadResString(45228), cancelLayer),
                   plat::CFormat("{\"replayCancelAt\":%d}", cancelLayer));
        return true;
    }
    GenerateOp(false, LoadResString(45229));
    return false;
}

namespace {

// The replay's own copy of a recorded job folder that no replayed analysis
// wrote: its analysis and region files, never its checkpoint (the replayed
// run starts where the journal says, and a paused job's place stays where
// it is). Only plain files at the top: a job folder holds nothing else.
void CopyRecordedJob(const std::wstring& recorded, const std::wstring& own) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path to = plat::ToPath(own);
    fs::create_directories(to, ec);
    for (const fs::directory_entry& e : fs::directory_iterator(plat::ToPath(recorded), ec)) {
        const std::string name = e.path().filename().string();
        if (name == "mfg_resume.json" || (name.size() > 4 && name.ends_with(".tmp"))) continue;
        std::error_code fileEc;
        if (!e.is_symlink(fileEc) && e.is_regular_file(fileEc))
            fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing,
                          fileEc);
    }
}

}  // namespace

bool ReplayPreviewOpen(ReplayRunner& runner, IReplayHost& host, const std::string& params) {
    if (JsonGetString(params, "source") == "slcx") {
        OrvoLogService::Instance().Debug("Replay", "PreviewOpen", LoadResString(45230), "{}");
        return true;
    }
    std::wstring folder = plat::Utf8ToWide(JsonGetString(params, "folder"));
    const int32_t layers = JsonGetInt(params, "layers", 1);
    const int32_t hatches = JsonGetInt(params, "hatches", 1);
    if (!folder.empty()) folder = runner.State().RemapPath(folder);
    if (folder.empty()) {
        host.MessageBox(LoadResString(44152), plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    // The run dialog writes its checkpoints into its folder: it gets the
    // replay's own, with the replay's analysis or a copy of the recorded one.
    bool fresh = false;
    const std::wstring own = runner.State().JobFolderFor(folder, &fresh);
    if (own.empty()) {
        OrvoLogService::Instance().Debug("Replay", "PreviewOpen",
                                         (LoadResString(45223) + folder).c_str(), "{}");
        return false;
    }
    if (fresh) CopyRecordedJob(folder, own);
    ReplayStepContext context;
    runner.BuildStepContext(context);
    host.OpenRunDialog(own, std::max(layers, 1), std::max(hatches, 1), context);
    return true;
}

bool ReplaySlcxOpen(ReplayRunner& runner, IReplayHost& host, const std::string& params) {
    const std::string recorded = JsonGetString(params, "path");
    if (recorded.empty()) {
        OrvoLogService::Instance().Debug("Replay", "Slcx::Open", LoadResString(45231), "{}");
        return false;
    }
    const std::wstring path = runner.State().RemapPath(plat::Utf8ToWide(recorded));
    if (!host.HasMainFrame()) return false;
    ReplayStepContext context;
    runner.BuildStepContext(context);
    host.OpenExecutionPackage(path, context);
    return true;
}
