// The .slc project file: a stored ZIP. Writing holds each part's shape bytes
// once; reading takes the small entries from the file as they are needed and
// hands the shape entries to the geometry reader straight from the file.
//
//   slc_info.json        version record
//   manifest.json        the scene apart from the shapes (SceneManifest.h)
//   recipes.mfg          the scene's recipe collection
//   geometry/node_N.bin  one binary shape file per part with a shape; a part
//                        whose stored shape could not be read keeps its bytes
//
// Texture pictures stay outside the archive: the writer copies them into a
// "textures" folder beside the .slc and the manifest names both the copy and
// the original path, so the loader finds either.
#include "document/SlcFile.h"

#include <BRep_Tool.hxx>
#include <BinTools.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>

#include <cmath>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "document/DocumentHost.h"
#include "document/GeometryReader.h"
#include "document/HoledPlaneMesher.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/OpenRefusal.h"
#include "document/SceneManifest.h"
#include "document/SceneModel.h"
#include "document/TextureMapping.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "log/StoredZip.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSlcWriterVersion = 4;  // slc_version of the files written here
constexpr uint32_t kSlcMsgSceneEmpty = 45272;
constexpr uint32_t kSlcMsgSaveFailed = 45273;
constexpr uint32_t kSlcMsgSaved = 45274;
constexpr uint32_t kSlcMsgCannotOpen = 45275;
constexpr uint32_t kSlcMsgNewerVersion = 45276;
constexpr uint32_t kSlcMsgNoManifest = 45277;
constexpr uint32_t kSlcMsgBadManifest = 45278;
constexpr uint32_t kSlcMsgNoGeometry = 45279;
constexpr uint32_t kSlcMsgGeometryNotSaved = 45610;
constexpr uint32_t kSlcMsgOpened = 41005;
constexpr uint32_t kSlcMsgGeometryUnread = 45606;
constexpr uint32_t kSlcMsgOpenedPartly = 45607;
constexpr uint32_t kSlcMsgTooDeep = 45740;
constexpr size_t kSlcUnreadNamesShown = 10;  // lines of part names in the message
constexpr size_t kSlcUnreadNameChars = 60;   // characters of one name shown

// The folder part of a project path, with its separator ("./" without one).
std::wstring SlcFolderOf(const std::wstring& path) {
    const size_t sep = path.find_last_of(L"/\\");
    return sep == std::wstring::npos ? std::wstring(L"./") : path.substr(0, sep + 1);
}

std::string SlcPathParam(const std::wstring& path) {
    return "{\"path\":\"" + JsonEscapeText(plat::WideToUtf8(path)) + "\"}";
}

std::string SlcGeometryEntry(int32_t id) {
    return plat::CFormat("geometry/node_%d.bin", id);
}

std::string SlcIdParam(int32_t id) {
    return "{\"id\":" + std::to_string(id) + "}";
}

// A path written on Windows ("C:\...", "\\server\...") names nothing here.
bool SlcIsForeignAbsolute(const std::wstring& path) {
    if (path.size() >= 2 && path[1] == L':' && std::iswalpha(path[0])) return true;
    return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

// Only a regular file counts: a picture path that names a device or a folder
// is as good as missing (it would be read without end or not at all).
bool SlcFileExists(const std::wstring& path) {
    if (path.empty() || SlcIsForeignAbsolute(path)) return false;
    return plat::IsRegularFile(plat::ToPath(path));
}

bool SlcIsRegularFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// --- Saving: texture copies ------------------------------------------------

bool SlcSameContent(const fs::path& a, const fs::path& b) {
    const long long sa = plat::FileSize(a);
    if (sa < 0 || sa != plat::FileSize(b)) return false;
    std::string ba, bb;
    return plat::ReadFileBytes(a, ba) && plat::ReadFileBytes(b, bb) && ba == bb;
}

bool SlcSameFile(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// "node_7_wood.png" -> "node_7_wood_2.png" for k = 2 (the suffix goes before
// the extension so the copy keeps its picture type).
std::wstring SlcNumberedName(const std::wstring& name, int k) {
    const size_t dot = name.find_last_of(L'.');
    const std::wstring suffix = L"_" + std::to_wstring(k);
    if (dot == std::wstring::npos || dot == 0) return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

struct SlcTextureCopy {
    std::wstring name;  // copy name inside the textures folder
    bool copy = false;  // the file still has to be copied there
};

// Picks the copy name of one picture. The first choice is the picture's file
// name, or "node_<id>_" + file name when an earlier picture of this save took
// that name. When the picture is to be copied, a name whose file already
// exists with other content is passed over (node_<id>_<name>, then _2, _3 ...
// before the extension), so a save never overwrites a different picture; a
// target that is the source itself, or holds the same bytes, is not copied.
SlcTextureCopy SlcChooseTextureName(const std::wstring& picture, int32_t nodeId,
                                    const std::set<std::wstring>& used, const fs::path& texDir,
                                    bool checkDisk) {
    const std::wstring fileName = plat::FileNameOf(picture);
    const std::wstring prefixed = L"node_" + std::to_wstring(nodeId) + L"_" + fileName;
    const fs::path source = plat::ToPath(picture);

    SlcTextureCopy result;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        std::wstring candidate;
        if (attempt == 0)
            candidate = used.count(fileName) ? prefixed : fileName;
        else if (attempt == 1)
            candidate = prefixed;
        else
            candidate = SlcNumberedName(prefixed, attempt);
        if (used.count(candidate)) continue;
        if (!checkDisk) return {candidate, false};
        const fs::path target = texDir / plat::ToPath(candidate);
        std::error_code ec;
        if (!fs::exists(target, ec)) return {candidate, true};
        if (SlcSameFile(source, target) || SlcSameContent(source, target))
            return {candidate, false};
    }
    result.name = prefixed;  // every name taken: keep the manifest's rule, copy nothing
    return result;
}

// The copy names of a save's pictures (picture path -> copy name, for the
// manifest) and the copies still to be made into the textures folder.
struct SlcTexturePlan {
    TextureCopyNames names;
    std::vector<std::pair<std::wstring, std::wstring>> copies;  // picture, copy name
};

// Names the pictures of the scene's parts; autosave copies nothing.
SlcTexturePlan SlcPlanTextures(const SceneModel& scene, const std::wstring& texDir, bool autosave) {
    SlcTexturePlan plan;
    std::set<std::wstring> used;
    const fs::path dir = plat::ToPath(texDir);
    for (const SceneNode& node : scene.nodes) {
        if (!node.IsPart() || node.texture.texturePath.empty()) continue;
        const std::wstring& picture = node.texture.texturePath;
        if (plan.names.count(picture)) continue;
        const bool copyWanted = !autosave && SlcIsRegularFile(plat::ToPath(picture));
        const SlcTextureCopy choice = SlcChooseTextureName(picture, node.id, used, dir, copyWanted);
        used.insert(choice.name);
        plan.names[picture] = choice.name;
        if (choice.copy) plan.copies.emplace_back(picture, choice.name);
    }
    return plan;
}

// Makes the textures folder (an existing one is fine) and the planned copies.
void SlcCopyTextures(const SlcTexturePlan& plan, const std::wstring& texDir) {
    const fs::path dir = plat::ToPath(texDir);
    std::error_code ec;
    fs::create_directory(dir, ec);
    for (const auto& [picture, name] : plan.copies) {
        if (!plat::CopyFileOverwrite(plat::ToPath(picture), dir / plat::ToPath(name)))
            OrvoLogService::Instance().Debug("File", "TextureCopyFailed", nullptr,
                                             SlcPathParam(picture).c_str());
    }
}

// --- Saving: the archive ---------------------------------------------------

std::string SlcInfoText() {
    const plat::LocalTime t = plat::NowLocal();
    return plat::CFormat(
        "{\n  \"slc_version\": %d,\n  \"min_reader_version\": 1,\n  \"app_version\": \"1.0.0\",\n"
        "  \"created_at\": \"%04d-%02d-%02dT%02d:%02d:%02d\"\n}\n",
        kSlcWriterVersion, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// The shape in the binary shape format (triangles, no normals, version 4);
// empty when the kernel fails.
std::string SlcShapeBytes(const TopoDS_Shape& shape) {
    try {
        OCC_CATCH_SIGNALS
        std::ostringstream out(std::ios::out | std::ios::binary);
        BinTools::Write(shape, out, Standard_True, Standard_False,
                        BinTools_FormatVersion_VERSION_4);
        if (!out) return std::string();
        return std::move(out).str();  // the stream's buffer, not a copy of it
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    return std::string();
}

// --- Loading ---------------------------------------------------------------

std::string SlcEntryText(const ZipReader& zip, const char* name) {
    const std::optional<std::vector<uint8_t>> bytes = zip.Read(name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

SceneColour SlcColour(const ManifestNodeRecord& rec) {
    SceneColour c;
    c.r = static_cast<float>(rec.r);
    c.g = static_cast<float>(rec.g);
    c.b = static_cast<float>(rec.b);
    return c;
}

void SlcLogRepair(const ManifestRepair& repair) {
    if (!repair.Changed()) return;
    const auto list = [](const std::vector<int32_t>& ids) {
        std::string out = "[";
        for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
        return out + "]";
    };
    const std::string params = "{\"droppedIds\":" + list(repair.droppedIds) +
                               ",\"movedToTop\":" + list(repair.reparentedIds) + "}";
    OrvoLogService::Instance().Debug("File", "ManifestRepair", nullptr, params.c_str());
}

// The picture of a loaded node: the copy beside the project, the recorded
// path, the legacy path, else what the user names in the remap dialog.
std::wstring SlcResolvePicture(const ManifestNodeRecord& rec, const std::wstring& folder,
                               IDocumentHost& host) {
    if (!rec.texPath.empty()) {
        std::wstring rel = rec.texPath;
        for (wchar_t& c : rel)
            if (c == L'\\') c = L'/';
        const std::wstring local = folder + rel;
        if (SlcFileExists(local)) return local;
    }
    if (SlcFileExists(rec.texPathAbs)) return rec.texPathAbs;
    if (SlcFileExists(rec.legacyTexturePath)) return rec.legacyTexturePath;
    if (!rec.texEnabled) return std::wstring();
    const std::wstring recorded = !rec.texPathAbs.empty()          ? rec.texPathAbs
                                  : !rec.legacyTexturePath.empty() ? rec.legacyTexturePath
                                                                   : rec.texPath;
    if (recorded.empty()) return std::wstring();
    std::wstring replacement = recorded;
    return host.AskPathRemap(recorded, replacement) ? replacement : std::wstring();
}

struct SlcTopFace {
    TopoDS_Face face;
    Handle(Poly_Triangulation) triangulation;
    TopLoc_Location location;
};

// How much a face looks up: the area-weighted Z of the unit normals of its
// upward triangles over the area of all its triangles (world coordinates).
double SlcUpwardScore(const TopoDS_Face& face, const Handle(Poly_Triangulation) & tri,
                      const TopLoc_Location& loc, const gp_Trsf& placement) {
    const gp_Trsf combined = placement * loc.Transformation();
    const bool moved = combined.Form() != gp_Identity;
    return TriangulationUpwardScore(*tri, moved ? &combined : nullptr,
                                    face.Orientation() == TopAbs_REVERSED);
}

bool SlcHasTriangulation(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (!BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull()) return true;
    }
    return false;
}

bool SlcFindTopFace(const TopoDS_Shape& shape, const gp_Trsf& placement, SlcTopFace& top) {
    bool found = false;
    double best = 0.0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull() || tri->NbTriangles() == 0) continue;
        const double score = SlcUpwardScore(face, tri, loc, placement);
        if (!found || score > best) {
            found = true;
            best = score;
            top = {face, tri, loc};
        }
    }
    return found;
}

// Rebuilds the depth grid of a loaded textured part (the grid stays empty
// and gridDirty set when no mapping succeeds).
void SlcRemapTexture(SceneNode& node, int version) {
    TopoDS_Shape& shape = node.shape;
    if (shape.IsNull()) return;
    try {
        OCC_CATCH_SIGNALS
        if (!SlcHasTriangulation(shape)) {
            MeshShapeWithHoledPlanesApart(shape, 0.1, 0.5);
        }
        SlcTopFace top;
        if (!SlcFindTopFace(shape, node.transform, top)) return;

        TextureMappingParams& tex = node.texture;
        DepthGrid& grid = node.depthGrid;
        int32_t mode = tex.mappingSource;
        if (mode == 0) mode = tex.useNativeUV ? 1 : DetectTextureMappingMode(shape, node.transform);

        bool done = false;
        bool planarOnly = false;
        if (version < 4 && mode == 3) {
            // Older files sized wrapped pictures from the model.
            tex.scaleAnchor = 1;
            tex.fitMode = 1;
            done = ApplyTextureMapping(grid, shape, node.transform, tex, 3);
            planarOnly = true;
        } else if (version < 4 && mode == 2 && tex.scaleAnchor == 1) {
            tex.scaleAnchor = 0;
            planarOnly = true;
        }
        if (!done && !planarOnly) {
            if (mode == 1 && HasMeshUvFace(shape) &&
                MapTextureByMeshUv(grid, shape, node.transform, tex))
                done = true;
            else if (mode == 1 || mode == 3 || mode == 4)
                done = ApplyTextureMapping(grid, shape, node.transform, tex, mode == 1 ? 4 : mode);
        }
        if (!done) {
            MapTextureOnTriangulation(grid, top.triangulation, top.location, top.face,
                                      node.transform, tex);
            RasterizeShapeHeights(grid, shape, top.face, node.transform);
        }
    } catch (const Standard_Failure&) {
        OrvoLogService::Instance().Debug("File", "TextureRemapFailed", nullptr,
                                         SlcIdParam(node.id).c_str());
    } catch (const std::bad_alloc&) {
        OrvoLogService::Instance().Debug("File", "TextureRemapFailed", nullptr,
                                         SlcIdParam(node.id).c_str());
    }
}

// Adds the records' nodes to the (cleared) scene under their own ids and
// rebuilds the tree: groups first, then parts, each in file order.
void SlcBuildNodes(SceneModel& scene, const std::vector<ManifestNodeRecord>& records) {
    for (int pass = 0; pass < 2; ++pass) {
        for (const ManifestNodeRecord& rec : records) {
            if ((rec.isGroup == 1) != (pass == 0)) continue;
            if (rec.isGroup == 1)
                scene.AddGroupNode(rec.name, -1);
            else
                scene.AddPartNode(TopoDS_Shape(), rec.name, SlcColour(rec), -1);
            SceneNode& node = scene.nodes.back();
            node.id = rec.id;
            node.parentId = rec.parentId;
        }
    }
    // Every id was rewritten: the index and the lists are built afresh.
    scene.RebuildIdIndex();
    int32_t maxId = 0;
    for (const SceneNode& n : scene.nodes) maxId = std::max(maxId, n.id);
    scene.nextId = maxId < std::numeric_limits<int32_t>::max() ? maxId + 1 : maxId;
    if (scene.nextId < 1) scene.nextId = 1;
    scene.rootIds.clear();
    for (SceneNode& n : scene.nodes) n.children.clear();
    for (const SceneNode& n : scene.nodes) {
        if (n.parentId == -1) {
            scene.rootIds.push_back(n.id);
        } else if (SceneNode* parent = scene.FindNode(n.parentId)) {
            parent->children.push_back(n.id);
        }
    }
}

void SlcApplyFields(SceneNode& node, const ManifestNodeRecord& rec) {
    node.visible = rec.visible;
    node.sourceExt = rec.sourceExt;
    node.mfgRecipeId = rec.mfgRecipeId;
    node.zTop = rec.zTop;
    node.zBottom = rec.zBottom;
    node.colour = SlcColour(rec);
    node.transform = rec.placement;
    for (int k = 0; k < 3; ++k) node.scaleXYZ[k] = rec.scaleXYZ[k];
    TextureMappingParams& t = node.texture;
    t.enabled = rec.texEnabled;
    t.dpi = rec.texDpi;
    t.useNativeUV = rec.useNativeUV;
    t.alignToModelCenter = rec.alignToModelCenter;
    t.mappingSource = rec.mappingSource;
    t.requestedSource = rec.requestedSource < 0 ? rec.mappingSource : rec.requestedSource;
    t.fitMode = rec.fitMode;
    t.oobPolicy = rec.oobPolicy;
    t.scaleAnchor = rec.scaleAnchor;
    t.offsetXmm = static_cast<float>(rec.offsetXmm);
    t.offsetYmm = static_cast<float>(rec.offsetYmm);
    t.metaDpi = static_cast<float>(rec.metaDpi);
    t.gridDirty = true;
}

// The warning of a project whose stored geometry could not all be read: how
// many parts, the first names (each cut short) and that the bytes are kept.
std::wstring SlcUnreadMessage(const SceneModel& scene, const std::vector<int32_t>& ids) {
    std::wstring names;
    for (size_t i = 0; i < ids.size() && i < kSlcUnreadNamesShown; ++i) {
        const SceneNode* node = scene.FindNode(ids[i]);
        std::wstring name = node ? node->name : std::wstring();
        if (name.empty()) name = L"#" + std::to_wstring(ids[i]);
        if (name.size() > kSlcUnreadNameChars) name = name.substr(0, kSlcUnreadNameChars) + L"…";
        for (wchar_t& c : name)
            if (c == L'\n' || c == L'\r' || c == L'\t') c = L' ';
        names += L"  " + name + L"\n";
    }
    if (ids.size() > kSlcUnreadNamesShown) names += L"  …\n";
    return plat::FormatWin(LoadResString(kSlcMsgGeometryUnread), static_cast<int>(ids.size()),
                           names.c_str());
}

RecipeRecord SlcDefaultRecipe() {
    RecipeRecord r;
    r.name = L"default";
    return r;
}

// --- Loading: the steps ----------------------------------------------------

// Opens the archive. A path that names nothing, or a folder, is not a
// damaged project: it gets the unreadable-file message, a damaged archive
// its own. False after the message.
bool SlcOpenArchive(const std::wstring& path, ZipReader& zip) {
    if (const std::wstring unreadable = UnreadableFileText(path); !unreadable.empty()) {
        plat::MessageBox(unreadable, plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    if (!zip.Open(path)) {
        plat::MessageBox(LoadResString(kSlcMsgCannotOpen), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    return true;
}

// The file's slc_version (1 without a version record); a version newer than
// this writer's is warned about and read all the same.
int SlcReadVersion(const ZipReader& zip) {
    int version = 1;
    const std::string info = SlcEntryText(zip, "slc_info.json");
    if (!info.empty()) {
        const std::string raw = ReadJsonRawValue(info, "slc_version");
        size_t used = 0;
        const long long v = plat::ParseInt64(raw, &used);
        if (used > 0) version = plat::ClampToInt32(v);
    }
    if (version > kSlcWriterVersion)
        plat::MessageBox(LoadResString(kSlcMsgNewerVersion), plat::MB_OK | plat::MB_ICONWARNING);
    return version;
}

struct SlcManifest {
    std::vector<ManifestNodeRecord> records;  // mended, in file order
    int32_t mode = -1;                        // analysis mode: 0, 1, or -1 when not recorded
};

// The manifest's node records, mended, and the analysis mode. False (after
// the message) without a manifest, without a node, or for a tree deeper
// than a scene may be: the open document is not touched then.
bool SlcReadManifest(const ZipReader& zip, SlcManifest& out) {
    const std::string manifest = SlcEntryText(zip, "manifest.json");
    if (manifest.empty()) {
        plat::MessageBox(LoadResString(kSlcMsgNoManifest), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    ReadManifestJson(manifest, out.records);
    // Bad or repeated ids and broken parent links would leave nodes that no
    // list reaches (or lists that loop): mend them before building the tree.
    const ManifestRepair repair = RepairManifestHierarchy(out.records);
    if (out.records.empty()) {
        plat::MessageBox(LoadResString(kSlcMsgBadManifest), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    SlcLogRepair(repair);
    // Every walk over a scene is bounded by the scene's depth limit; a deeper
    // file is refused before the open document is touched.
    if (ManifestTreeDepth(out.records) > kMaxSceneDepth) {
        plat::MessageBox(
            plat::FormatWin(LoadResString(kSlcMsgTooDeep), static_cast<int>(kMaxSceneDepth)),
            plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    const std::string modeRaw = ReadJsonRawValue(manifest, "analysisMode");
    out.mode = modeRaw == "0" ? 0 : modeRaw == "1" ? 1 : -1;
    return true;
}

// The file's recipes over a "default" recipe.
RecipeCollection SlcReadRecipes(const ZipReader& zip) {
    RecipeCollection recipes;
    recipes.recipes["default"] = SlcDefaultRecipe();
    const std::string mfg = SlcEntryText(zip, "recipes.mfg");
    if (!mfg.empty()) recipes.LoadFromText(mfg);
    return recipes;
}

// The parts' shapes from their geometry entries. A part whose entry is there
// but cannot be read keeps its bytes (saving writes them back); the user is
// told of such parts, or that the file holds no geometry at all. Returns the
// ids of the unread parts.
std::vector<int32_t> SlcLoadGeometry(const ZipReader& zip,
                                     const std::vector<ManifestNodeRecord>& records,
                                     SceneModel& scene) {
    // The geometry is decoded in the reader process: a hostile entry costs
    // that entry, never the program. The entries go there straight from the
    // project file, a piece at a time: a part of a few hundred megabytes is
    // never held here besides the shape it becomes.
    std::vector<BinaryShapeSource> geometry;
    std::vector<int32_t> geometryIds;
    for (const ManifestNodeRecord& rec : records) {
        if (rec.isGroup == 1) continue;
        const std::string entry = SlcGeometryEntry(rec.id);
        const uint64_t size = zip.SizeOf(entry);
        if (size == 0 || !scene.FindNode(rec.id)) continue;
        geometry.push_back({size, [&zip, entry](const BinaryShapeSink& sink) {
                                return zip.ReadInPieces(entry, sink);
                            }});
        geometryIds.push_back(rec.id);
    }
    const std::vector<TopoDS_Shape> shapes = ReadBinaryShapes(geometry);
    bool anyGeometry = false;
    std::vector<int32_t> unreadIds;
    for (size_t i = 0; i < shapes.size(); ++i) {
        SceneNode& node = *scene.FindNode(geometryIds[i]);
        node.shape = shapes[i];
        if (!shapes[i].IsNull()) {
            anyGeometry = true;
            continue;
        }
        // Kept as stored, so saving writes them back.
        std::optional<std::vector<uint8_t>> bytes = zip.Read(SlcGeometryEntry(geometryIds[i]));
        if (bytes)
            node.unreadGeometry = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
        unreadIds.push_back(geometryIds[i]);
        OrvoLogService::Instance().Debug("File", "LoadGeometryFailed", nullptr,
                                         SlcIdParam(geometryIds[i]).c_str());
    }
    if (!unreadIds.empty())
        plat::MessageBox(SlcUnreadMessage(scene, unreadIds), plat::MB_OK | plat::MB_ICONWARNING);
    else if (!anyGeometry)
        plat::MessageBox(LoadResString(kSlcMsgNoGeometry), plat::MB_OK | plat::MB_ICONWARNING);
    return unreadIds;
}

// Each node's stored fields and its picture (found beside the project, at
// its recorded paths, or through the remap dialog); a node left without a
// picture has no grid to rebuild.
void SlcApplyRecords(SceneModel& scene, const std::vector<ManifestNodeRecord>& records,
                     const std::wstring& folder, IDocumentHost& host) {
    for (const ManifestNodeRecord& rec : records) {
        SceneNode* node = scene.FindNode(rec.id);
        if (!node) continue;
        SlcApplyFields(*node, rec);
        if (rec.placementRejected)
            OrvoLogService::Instance().Debug("File", "ManifestTransformIgnored", nullptr,
                                             SlcIdParam(rec.id).c_str());
        node->texture.texturePath = SlcResolvePicture(rec, folder, host);
        if (node->texture.texturePath.empty()) node->texture.gridDirty = false;
    }
}

// Rebuilds the depth grid of every part with an enabled texture and a picture.
void SlcRemapTextures(SceneModel& scene, const std::vector<ManifestNodeRecord>& records,
                      int version) {
    for (const ManifestNodeRecord& rec : records) {
        if (rec.isGroup == 1) continue;
        SceneNode* node = scene.FindNode(rec.id);
        if (node && node->texture.enabled && !node->texture.texturePath.empty())
            SlcRemapTexture(*node, version);
    }
}

// The file's recipes replace the scene's; a "default" recipe is always there.
void SlcAdoptRecipes(SceneModel& scene, const RecipeCollection& recipes) {
    if (!recipes.recipes.empty()) {
        scene.recipes.recipes = recipes.recipes;
        scene.recipes.assignments = recipes.assignments;
        scene.recipes.source = recipes.source;
    }
    if (!scene.recipes.Find(L"default")) scene.recipes.Store(SlcDefaultRecipe(), false);
}

// The document becomes the opened project: no undo history, its path, the
// views and panes refreshed, the session log told, and the open recorded
// (as partly opened when some geometry could not be read).
void SlcFinishOpen(COrvoVuvezaDoc& doc, SceneModel& scene, const std::wstring& path, int32_t mode,
                   const std::vector<int32_t>& unreadIds) {
    doc.ClearUndoHistory();
    doc.SetPathName(path);
    ++scene.revision;
    scene.analysisMode = mode;
    doc.UpdateAllViews();

    IDocumentHost& host = doc.Host();
    if (host.HasMainFrame()) {
        host.RefreshMainFramePanes();
        host.ApplySliceModeFromFile(mode);
    }

    // A restored autosave copy is named as the project the operator knows;
    // the session keeps the copy's path, the file whose content it starts
    // from (a replay or a debug package loads that).
    std::wstring fileName = host.RestoredNameOf(path);
    if (fileName.empty()) fileName = plat::FileNameOf(path);
    OrvoLogService::Instance().SetDocument(plat::WideToUtf8(fileName).c_str(),
                                           plat::WideToUtf8(path).c_str());
    // A project opened without some of its geometry is not a clean open: the
    // record says so (a replay still finds the document open).
    const std::wstring opened =
        unreadIds.empty() ? plat::FormatWin(LoadResString(kSlcMsgOpened), fileName.c_str())
                          : plat::FormatWin(LoadResString(kSlcMsgOpenedPartly), fileName.c_str(),
                                            static_cast<int>(unreadIds.size()));
    OrvoLogService::Instance().Op("Model", "OpenModel", unreadIds.empty(), opened.c_str(), "{}");
    doc.SetModifiedFlag(false);
}

}  // namespace

namespace {

// The archive at `path`: info, manifest, recipes and one shape file per part,
// with the pictures copied into the textures folder beside it unless
// `copyPictures` is false. Counts the parts whose shape could not be written
// in `unwritten`. False when the archive is not written, after the message
// unless `quiet` (the timed autosave, whose caller tells the operator once
// rather than at every tick).
bool SlcWriteArchive(const SceneModel& scene, const std::wstring& path, bool copyPictures,
                     int& unwritten, bool quiet = false) {
    const std::wstring texDir = SlcFolderOf(path) + L"textures/";
    const SlcTexturePlan textures = SlcPlanTextures(scene, texDir, !copyPictures);

    ZipWriter zip;
    zip.AddText("slc_info.json", SlcInfoText());
    zip.AddText("manifest.json", WriteManifestJson(&scene, textures.names));
    zip.AddText("recipes.mfg", scene.recipes.ToMfgText());
    unwritten = 0;
    for (const SceneNode& node : scene.nodes) {
        if (!node.IsPart()) continue;
        if (node.shape.IsNull()) {
            if (node.unreadGeometry && !node.unreadGeometry->empty())
                zip.AddEntry(SlcGeometryEntry(node.id), *node.unreadGeometry);
            continue;
        }
        std::string bytes = SlcShapeBytes(node.shape);
        if (bytes.empty()) {
            ++unwritten;
            OrvoLogService::Instance().Debug("File", "SaveGeometryFailed", nullptr,
                                             SlcIdParam(node.id).c_str());
            continue;
        }
        zip.AddEntry(SlcGeometryEntry(node.id), std::move(bytes));
    }

    if (!zip.Write(path)) {
        if (!quiet)
            plat::MessageBox(LoadResString(kSlcMsgSaveFailed), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    // Only a written project gets its textures folder: a failed save leaves
    // nothing beside its target.
    if (copyPictures) SlcCopyTextures(textures, texDir);
    return true;
}

// The analysis mode the file records: the engraving pane's, when it shows
// this document or the scene has none of its own.
int32_t SlcAnalysisMode(COrvoVuvezaDoc& doc, const SceneModel& scene) {
    IDocumentHost& host = doc.Host();
    if (host.HasMainFrame() && (host.EngravingPaneDocument() == &doc || scene.analysisMode < 0))
        return host.EngravingPaneMode();
    return scene.analysisMode;
}

}  // namespace

bool SaveSlcFile(COrvoVuvezaDoc& doc, const std::wstring& path) {
    SceneModel* scene = doc.Scene();
    if (!scene) {
        plat::MessageBox(LoadResString(kSlcMsgSceneEmpty), plat::MB_OK | plat::MB_ICONWARNING);
        return false;
    }
    // The timed autosave's copy leaves the document's pictures and state alone.
    const bool autosave = doc.Host().IsAutosaveCopy(doc, path);
    scene->analysisMode = SlcAnalysisMode(doc, *scene);
    int unwritten = 0;
    if (!SlcWriteArchive(*scene, path, !autosave, unwritten, autosave)) return false;
    if (!autosave) doc.SetModifiedFlag(false);
    const std::string params = SlcPathParam(path);
    if (autosave) {
        OrvoLogService::Instance().Debug("File", "AutoBackup", L"", params.c_str());
    } else {
        OrvoLogService::Instance().Op("File", "Save", true, LoadResString(kSlcMsgSaved),
                                      params.c_str());
        if (unwritten > 0)
            plat::MessageBox(plat::FormatWin(LoadResString(kSlcMsgGeometryNotSaved), unwritten),
                             plat::MB_OK | plat::MB_ICONWARNING);
    }
    return true;
}

bool SaveSlcCopy(COrvoVuvezaDoc& doc, const std::wstring& path) {
    SceneModel* scene = doc.Scene();
    if (!scene) return false;
    // The file records the pane's mode as a save would; the scene keeps its own.
    const int32_t own = scene->analysisMode;
    scene->analysisMode = SlcAnalysisMode(doc, *scene);
    int unwritten = 0;
    const bool written = SlcWriteArchive(*scene, path, /*copyPictures=*/true, unwritten);
    scene->analysisMode = own;
    if (written)
        OrvoLogService::Instance().Debug("File", "SaveCopy", L"", SlcPathParam(path).c_str());
    return written;
}

bool LoadSlcFile(COrvoVuvezaDoc& doc, const std::wstring& path) {
    ZipReader zip;
    if (!SlcOpenArchive(path, zip)) return false;
    const int version = SlcReadVersion(zip);
    SlcManifest manifest;
    if (!SlcReadManifest(zip, manifest)) return false;
    const RecipeCollection recipes = SlcReadRecipes(zip);

    SceneModel& scene = doc.EnsureScene();
    scene.Clear();
    SlcBuildNodes(scene, manifest.records);
    const std::vector<int32_t> unreadIds = SlcLoadGeometry(zip, manifest.records, scene);
    SlcApplyRecords(scene, manifest.records, SlcFolderOf(path), doc.Host());
    SlcRemapTextures(scene, manifest.records, version);
    SlcAdoptRecipes(scene, recipes);
    SlcFinishOpen(doc, scene, path, manifest.mode, unreadIds);
    return true;
}
