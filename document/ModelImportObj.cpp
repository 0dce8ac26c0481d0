// Model import: the OBJ branch (read, meta blocks, textures, island split,
// parts, texture mapping on a worker thread) and its naming rules.
#include <BRep_Builder.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopoDS_Face.hxx>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "document/FiniteGeometry.h"
#include "document/LoadProgress.h"
#include "document/MeshIslands.h"
#include "document/ModelImport.h"
#include "document/ModelImportDetail.h"
#include "document/SceneModel.h"
#include "document/TextureMapping.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Picture.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

constexpr float kDefaultTextureDpi = 96.0f;
// Later steps sit above this: 87 for the meta blocks, 90 for textures and islands, 92 to 99 for
// the parts.
constexpr int32_t kObjReadEndPercent = 85;  // reading fills 0..85 % of the bar
constexpr auto kMappingCreepStep = std::chrono::milliseconds(700);
// Limits both how long the dialog goes without handling messages and how late the end of the
// mapping is noticed.
constexpr auto kMappingPollStep = std::chrono::milliseconds(25);

SceneColour ColourOfObjPart(const ObjMeshPart& part) {
    return SceneColour{float(part.colour.Red()), float(part.colour.Green()),
                       float(part.colour.Blue())};
}

// Failed means that no face could be built, so no node exists. Cancelled is reported after the
// node was added, so the caller has to delete it. A texture that could not be mapped still counts
// as Added.
enum class ObjPartResult { Added, Cancelled, Failed };

// Everything one OBJ import keeps between its steps.
struct ObjImportState {
    std::wstring mtlPath;  // the material library, for the nodes' objTexturePath
    std::vector<ObjMeshPart> parts;
    std::map<std::string, ObjMaterialMeta> meta;
    std::map<std::string, std::wstring> textures;  // material -> texture path
    // Filled after the island split, so it describes the final parts.
    ObjGroupCounts groupCounts;
    // Lives as long as the import, so parts that share a picture read its header once.
    TextureDpiCache dpiCache;
};

// One OBJ part as a node under parentId, with its texture mapped into the
// bar range from..to. *nodeId receives the new node's id (-1 when none).
ObjPartResult AddObjPartNode(ModelImportRun& run, ObjImportState& state, const ObjMeshPart& part,
                             int32_t parentId, int32_t fromPercent, int32_t toPercent,
                             int32_t* nodeId) {
    SceneModel& scene = run.scene;
    *nodeId = -1;
    TopoDS_Face face;
    std::string why;
    // The face is built before the node is added, so a failure here leaves nothing in the scene to
    // remove and *nodeId stays -1.
    if (!ImportGuarded([&] { BRep_Builder().MakeFace(face, part.triangulation); }, &why)) {
        LogImportFailure("obj face", why);
        return ObjPartResult::Failed;
    }
    const int32_t id = scene.AddPartNode(face, ObjPartName(part, state.groupCounts, run.fileName),
                                         ColourOfObjPart(part), parentId);
    *nodeId = id;
    SceneNode* node = scene.FindNode(id);
    if (!node) return ObjPartResult::Added;
    node->sourceExt = ModelSourceExt(ModelFormat::Obj);
    node->texture.objTexturePath = state.mtlPath;
    node->texture.objGroupKey = plat::Utf8ToWide(part.material);
    // Needed here as well as below, because a part without a texture returns early and would
    // otherwise miss its placement.
    ApplyObjMaterialMeta(state.meta, *node, part);

    const auto texture = state.textures.find(part.material);
    if (texture == state.textures.end() || texture->second.empty()) return ObjPartResult::Added;
    TextureMappingParams& tex = node->texture;
    tex.texturePath = texture->second;
    tex.enabled = true;
    // The picture's resolution is only the starting value: with a 300 dpi picture and a block that
    // gives 150, the second ApplyObjMaterialMeta call leaves 150.
    tex.dpi = TextureImageDpi(state.dpiCache, texture->second);
    tex.useNativeUV = true;
    tex.mappingSource = 1;
    ApplyObjMaterialMeta(state.meta, *node, part);  // the block may change UV use, dpi, placement
    // Set again because a block with enabled = 0 has just switched it off, while a part with a
    // texture path is to be mapped and shown.
    tex.enabled = true;

    run.dialog.SetStatus(45249);
    // The mapping creeps on from the bar's current percent, so the start of the range must be set
    // before the call.
    run.dialog.SetProgress(std::clamp(fromPercent, 0, 100));
    const bool mapped =
        RunTextureMappingOnWorker(run.dialog, scene, id, part.triangulation, toPercent);
    // The node is looked up again by id because messages were pumped during the mapping and the
    // earlier pointer may no longer be valid. The part stays in the scene without its texture.
    if (!mapped)
        if (SceneNode* again = scene.FindNode(id)) again->texture.enabled = false;
    // A cancel counts even when the mapping itself succeeded, since the worker runs to its end
    // regardless.
    return run.dialog.Cancelled() ? ObjPartResult::Cancelled : ObjPartResult::Added;
}

// Reads the file, its meta blocks and textures, and splits the islands.
// False when the import ends here (dialog closed, message shown).
bool ReadObjImportState(ModelImportRun& run, ObjImportState& state) {
    LoadProgress& dlg = run.dialog;
    const std::string& path = run.utf8Path;
    state.mtlPath = ObjMtlPath(path);
    const bool yUpSwap = ObjHasRhinoMarker(path);

    dlg.SetStatus(45244);
    dlg.SetProgress(0);
    dlg.PumpMessages();
    // The reader calls this on the worker thread and gets the result of PumpMessages as its
    // answer.
    const ObjReadProgressFn progress = [&dlg](int64_t bytesRead, int64_t fileSize) {
        // Reading 50 of 200 bytes gives 50 * 85 / 200 = 21 percent; a file size of 0 gives 0
        // instead of a division by zero.
        const int64_t p = fileSize > 0 ? bytesRead * kObjReadEndPercent / fileSize : 0;
        dlg.SetProgress(int32_t(std::clamp<int64_t>(p, 0, 100)));
        return dlg.PumpMessages();  // on the worker: only the flag
    };
    std::string why;
    // Written by the worker and read only after RunImportStepOnWorker has returned, so it needs no
    // lock.
    bool ok = false;
    RunImportStepOnWorker(dlg, [&] {
        ok = ImportGuarded(
            [&] {
                state.parts = ReadObjFile(path, plat::WideToUtf8(state.mtlPath), yUpSwap, progress);
            },
            &why);
    });
    if (!ok) LogImportFailure("obj read", why);
    // Tested before the result, because a cancelled read may also leave no parts and would then
    // show the unreadable-file message to a user who asked to stop.
    if (dlg.Cancelled()) return FailModelImport(run, 0);
    if (!ok || state.parts.empty()) return FailModelImport(run, 45245);
    // Done before the island split and before any node exists, so neither has to deal with NaN or
    // infinite coordinates.
    for (const ObjMeshPart& part : state.parts) {
        if (!TriangulationFinite(part.triangulation)) {
            LogImportFailure("obj coordinates", "not finite");
            return FailModelImport(run, kModelNotFiniteMessage);
        }
    }

    dlg.SetProgress(87);
    dlg.SetStatus(45246);
    dlg.PumpMessages();
    // Nothing may leave a worker's body: whatever the readers do not catch
    // themselves (exhausted memory while the results are copied, say) is
    // caught here and ends the import as unreadable.
    bool metaOk = false;
    RunImportStepOnWorker(dlg, [&] {
        if (!ImportGuarded([&] { state.meta = ReadObjMaterialMeta(path, &metaOk); }, &why)) {
            // The reader may have set the flag before the exception came, so it is forced back to
            // false.
            metaOk = false;
            LogImportFailure("obj meta", why);
        }
    });

    dlg.SetProgress(90);
    dlg.SetStatus(45247);
    dlg.PumpMessages();
    bool texturesOk = false;
    bool splitOk = false;
    RunImportStepOnWorker(dlg, [&] {
        const bool clean = ImportGuarded(
            [&] {
                state.textures = LoadObjTextureMap(path, &texturesOk);
                // Runs on the worker too, as its time grows with the meshes. Textures are looked
                // up by material, which the pieces keep, so the split does not disturb the map.
                splitOk = SplitObjPartIslands(state.parts);
            },
            &why);
        if (!clean) {
            splitOk = false;
            LogImportFailure("obj textures", why);
        }
    });
    // The results of both worker steps are judged together, so a failed meta step does not keep
    // the texture step from running.
    if (!metaOk || !texturesOk || !splitOk) return FailModelImport(run, 45245);
    // Must follow the split: pieces carry new group names such as Wall_1 and Wall_2, and counts
    // taken earlier would not contain them.
    state.groupCounts = CountObjGroups(state.parts);
    // A cancel during the meta or texture step takes effect here, as neither step is given a
    // progress callback to stop it.
    if (dlg.Cancelled()) return FailModelImport(run, 0);
    return true;
}

}  // namespace

// --- Naming and material rules ---------------------------------------------------------

ObjGroupCounts CountObjGroups(const std::vector<ObjMeshPart>& parts) {
    ObjGroupCounts counts;
    for (const ObjMeshPart& part : parts)
        if (!part.group.empty()) ++counts[part.group];
    return counts;
}

std::wstring ObjPartName(const ObjMeshPart& part, const ObjGroupCounts& groupCounts,
                         const std::wstring& fileName) {
    if (!part.group.empty()) {
        const auto it = groupCounts.find(part.group);
        // A group missing from the counts is treated as carried by this part alone.
        const int32_t carriers = it == groupCounts.end() ? 1 : it->second;
        if (carriers <= 1) return plat::Utf8ToWide(part.group);
        // Two parts of group Wall with materials Brick and Glass become Wall_Brick and Wall_Glass.
        return plat::Utf8ToWide(part.group + "_" + part.material);
    }
    if (part.material.empty() || part.material == kObjDefaultName) return fileName;
    return plat::Utf8ToWide(part.material);
}

void ApplyObjMaterialMeta(const std::map<std::string, ObjMaterialMeta>& meta, SceneNode& node,
                          const ObjMeshPart& part) {
    if (part.material.empty()) return;
    const auto it = meta.find(part.material);
    if (it == meta.end()) return;
    const ObjMaterialMeta& block = it->second;
    // A negative number means the block does not give the value: -1 leaves the node's setting
    // alone, 0 switches it off and 1 switches it on.
    if (block.useNativeUV >= 0) node.texture.useNativeUV = block.useNativeUV != 0;
    if (block.enabled >= 0) node.texture.enabled = block.enabled != 0;
    if (block.dpi >= 0.0f) node.texture.dpi = block.dpi;
    // The placement is replaced, not multiplied onto the old one, so the second call made for a
    // textured part does not move it twice.
    if (block.hasTrsf) node.transform = block.trsf;
}

bool SplitObjPartIslands(std::vector<ObjMeshPart>& parts) {
    // The new list is built aside and replaces parts only at the end, so a failure half-way leaves
    // the caller's list as it was.
    std::vector<ObjMeshPart> out;
    out.reserve(parts.size());
    for (const ObjMeshPart& part : parts) {
        bool ok = true;
        const auto islands = SplitMeshIslands(part.triangulation, &ok);
        if (!ok) return false;
        // A mesh with no islands reported is kept as well, so the split never loses a part.
        if (islands.size() <= 1) {
            out.push_back(part);
            continue;
        }
        const std::wstring msg = plat::FormatWin(
            LoadResString(45248), plat::Utf8ToWide(part.group).c_str(), int(islands.size()));
        OrvoLogService::Instance().Op("Model", "SplitIslands", true, msg.c_str(), "{}");
        const std::string base = part.group.empty() ? part.material : part.group;
        for (size_t k = 0; k < islands.size(); ++k) {
            // The copy keeps material and colour, so each piece still finds its texture and its
            // meta block.
            ObjMeshPart piece = part;
            piece.triangulation = islands[k];
            // The piece gets a group name even if the part had none: a part with only the material
            // Brick yields Brick_1 and Brick_2, and ObjPartName then uses these as groups.
            piece.group = base + "_" + std::to_string(k + 1);
            out.push_back(std::move(piece));
        }
    }
    parts = std::move(out);
    return true;
}

float TextureImageDpi(TextureDpiCache& cache, const std::wstring& path) {
    if (path.empty()) return kDefaultTextureDpi;
    const std::string key = plat::WideToUtf8(path);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    float dpi = kDefaultTextureDpi;
    double dpiX = 0.0, dpiY = 0.0;
    if (plat::IsRegularFile(plat::ToPath(path)) &&
        plat::ReadPictureDpi(plat::ToPath(path), dpiX, dpiY) && dpiX > 0.0)
        dpi = float(dpiX);
    // Stored under the same UTF-8 key whether the picture gave a value or the default was kept, so
    // a bad picture is tried once per import.
    cache[key] = dpi;
    return dpi;
}

// --- Texture mapping on a worker ------------------------------------------------------------

bool RunTextureMappingOnWorker(LoadProgress& dialog, SceneModel& scene, int32_t nodeId,
                               const opencascade::handle<Poly_Triangulation>& triangulation,
                               int32_t toPercent, const TextureMappingFn& mapping) {
    const SceneNode* node = scene.FindNode(nodeId);
    if (!node || triangulation.IsNull()) return false;

    // The worker sees only its own copies: the node may not be touched from
    // another thread, and it may be gone by the time the mapping ends.
    struct MappingJob {
        TopoDS_Shape shape;
        gp_Trsf placement;
        TextureMappingParams params;
        DepthGrid grid;
        bool result = false;
        std::string why;
    };
    // Copying a TopoDS_Shape copies a reference to its geometry, so the shape still shares that
    // with the node. The parameters and the grid are the job's own to write.
    MappingJob job{node->shape, node->transform, node->texture, DepthGrid{}, false, {}};
    std::atomic<bool> done{false};

    std::thread worker;
    try {
        worker = std::thread([&job, &done, &mapping] {
            bool mapped = false;
            // An exception that left the thread's function would end the program, so it is caught
            // here and its reason kept for the calling thread to log.
            const bool clean = ImportGuarded(
                [&] {
                    mapped = mapping ? mapping(job.grid, job.shape, job.placement, job.params)
                                     : MapTextureByMeshUv(job.grid, job.shape, job.placement,
                                                          job.params);
                },
                &job.why);
            job.result = clean && mapped;
            // Set last, after the result is stored, so the waiting loop cannot see the end before
            // the job is complete.
            done.store(true);
        });
    } catch (const std::system_error& e) {
        // Unlike RunImportStepOnWorker, the mapping is not run on this thread instead; the caller
        // then leaves the texture switched off.
        LogImportFailure("texture thread", e.what());
        return false;
    }

    struct JoinOnExit {  // also when a message handler throws
        // Declared after job and done, the guard is destroyed before them, so the thread has ended
        // before the variables it refers to go away.
        std::thread& thread;
        ~JoinOnExit() {
            if (thread.joinable()) thread.join();
        }
    } joinOnExit{worker};
    // With a range of 92 to 94 the bar makes at most two steps and then waits at 94, however long
    // the mapping takes.
    const int32_t creepLimit = std::min(toPercent, 99);
    auto lastStep = std::chrono::steady_clock::now();
    do {
        dialog.PumpMessages();  // a Cancel only raises the flag; the mapping runs to its end
        const auto now = std::chrono::steady_clock::now();
        if (now - lastStep >= kMappingCreepStep && dialog.Percent() < creepLimit) {
            dialog.SetProgress(std::clamp(dialog.Percent() + 1, 0, 100));
            lastStep = now;
        }
        // Leaves before the sleep, so a mapping that has already ended does not cost another 25
        // ms.
        if (done.load()) break;
        std::this_thread::sleep_for(kMappingPollStep);
    } while (!done.load());
    // Joined before job is read, so the worker's writes are complete and visible here. The guard
    // then finds nothing left to join.
    worker.join();

    // Only an exception leaves a reason; a mapping that simply returned false is not logged here.
    if (!job.why.empty()) LogImportFailure("texture mapping", job.why);
    if (!job.result) return false;
    // The node may have been deleted while messages were pumped, so the pointer from the start is
    // not reused.
    SceneNode* target = scene.FindNode(nodeId);
    if (!target) return false;
    target->depthGrid = std::move(job.grid);
    // The parameters are replaced as a whole, which brings back anything the mapping wrote into
    // its copy, such as the picture's size.
    target->texture = std::move(job.params);
    return true;
}

// --- The OBJ branch ----------------------------------------------------------------------

bool ImportObjNodes(ModelImportRun& run) {
    ObjImportState state;
    if (!ReadObjImportState(run, state)) return false;
    SceneModel& scene = run.scene;
    LoadProgress& dlg = run.dialog;

    // A single part becomes the top-level node itself, without a group around it.
    if (state.parts.size() == 1) {
        int32_t id = -1;
        const ObjPartResult result = AddObjPartNode(run, state, state.parts[0], -1, 92, 99, &id);
        if (result == ObjPartResult::Added) return true;
        // After a cancel the node is already in the scene and has to go; after a failed face id is
        // still -1.
        if (id >= 0) scene.DeleteNode(id);
        return FailModelImport(run, result == ObjPartResult::Failed ? 45245 : 0);
    }

    // All parts go under this one group, so stopping at any part needs only the group to be
    // deleted.
    const int32_t group = scene.AddGroupNode(run.fileName, -1);
    if (SceneNode* groupNode = scene.FindNode(group))
        groupNode->sourceExt = ModelSourceExt(ModelFormat::Obj);
    // At least 2 here: an empty list was refused while reading, and a single part has returned
    // above. The divisions below rely on it not being 0.
    const int32_t n = int32_t(state.parts.size());
    for (int32_t i = 0; i < n; ++i) {
        dlg.SetStatus(45247);
        // A cancel between two parts is noticed here, which also covers parts without a texture,
        // as they return before the cancel test in AddObjPartNode.
        if (!dlg.PumpMessages()) {
            scene.DeleteNode(group);
            return FailModelImport(run, 0);
        }
        int32_t id = -1;
        // Shares the 7 percent from 92 to 99 among the parts, each range starting where the last
        // ended: three parts get 92 to 94, 94 to 96 and 96 to 99. With more than seven parts some
        // ranges are empty and the bar stands still.
        const int32_t from = 92 + (7 * i) / n;
        const int32_t to = 92 + (7 * i + 7) / n;
        const ObjPartResult result =
            AddObjPartNode(run, state, state.parts[size_t(i)], group, from, to, &id);
        if (result != ObjPartResult::Added) {
            scene.DeleteNode(group);
            return FailModelImport(run, result == ObjPartResult::Failed ? 45245 : 0);
        }
    }
    return true;
}
