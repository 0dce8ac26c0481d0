#pragma once
// Model import: one STEP, IGES, STL or OBJ (with MTL) file becomes new part
// nodes of a scene, behind the load dialog (LoadProgress).
//
// In:  a file path (UTF-16); the scene to add to.
// Out: one top-level node (a part, or a group of parts) per imported file,
//      named after the lower-cased file name, with sourceExt "step", "iges",
//      "stl" or "obj"; OBJ parts also get their material colour, texture,
//      placement and depth grid. One Model/Import OP record on success.
//
// STEP, IGES and STL are decoded by the geometry reader process
// (GeometryReader.h) while the UI thread keeps the dialog alive and a cancel
// kills the reader; the shape is rebuilt from its output on a worker thread.
// Nodes are added only after the file has been read completely, on the UI
// thread. Every failure (unreadable file, a kernel
// exception or exhausted memory in any step, a cancel) closes the dialog,
// shows at most one message and leaves the scene as it was.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Poly_Triangulation.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "document/DepthGrid.h"
#include "document/ObjReader.h"
#include "document/TextureMappingParams.h"

class LoadProgress;
class SceneModel;
struct SceneNode;

// --- Formats -------------------------------------------------------------------

enum class ModelFormat { Obj, Stl, Iges, Step };

// By the extension of the file name (never of a folder): ".obj", ".stl",
// ".iges"/".igs"; anything else, no extension included, is read as STEP.
ModelFormat ModelFormatOfPath(const std::wstring& path);
// The node's sourceExt for a format: "obj", "stl", "iges", "step".
const wchar_t* ModelSourceExt(ModelFormat format);

// The Import command's file dialog filter.
inline constexpr const wchar_t* kModelImportFilter =
    L"3D Files (*.obj;*.stl;*.step;*.stp;*.iges;*.igs)|*.obj;*.stl;*.step;*.stp;*.iges;*.igs|"
    L"OBJ (*.obj)|*.obj|STL (*.stl)|*.stl|STEP (*.step;*.stp)|*.step;*.stp|"
    L"IGES (*.iges;*.igs)|*.iges;*.igs||";

// --- The whole pipeline ------------------------------------------------------------

// Imports one file into `scene`. updateViews is called once the nodes are in
// place, before the dialog closes. True on success; false on failure or
// cancel (the scene is then unchanged). Neither pushes an undo snapshot nor
// marks anything modified.
bool ImportModelIntoScene(SceneModel& scene, const std::wstring& path,
                          const std::function<void()>& updateViews = {});

// The parameters of the Model/Import record: {"path":"<UTF-8 path>","ext":"<ext>"}
// with the path escaped for JSON and ext lower-case without its dot.
std::string ModelImportRecordParams(const std::wstring& path);

// --- STL size question -------------------------------------------------------------

// Files estimated above this many triangles ask before they are read.
inline constexpr int64_t kStlQuestionTriangles = 2'000'000;

struct StlTriangleEstimate {
    int64_t triangles = 0;  // the header's count (binary) or file size / 280
    bool binary = false;    // 84 + 50 * count equals the file size
};

// From the first 84 bytes and the file size (64-bit arithmetic throughout).
StlTriangleEstimate EstimateStlTriangles(const unsigned char (&header)[84], int64_t fileSize);
// The question 45251 for an estimate: "含"/"估計", ten-thousands of
// triangles, and about 2 GB of memory per started million.
std::wstring StlSizeQuestionText(const StlTriangleEstimate& estimate);
// Asks the size question (Yes/No, warning icon, No the default) when the
// file is estimated above kStlQuestionTriangles; true when reading may go on.
// Asks nothing while a replay session is executing steps, nor for a file
// that cannot be opened or is shorter than 84 bytes.
bool ConfirmLargeStl(const std::string& utf8Path);

// --- B-Rep shapes into nodes -------------------------------------------------------

// True when the shape is a compound whose direct children are all shells or
// faces and number at least two; count receives the children counted
// (counting stops at the first child of another kind; 0 for no compound).
bool IsLooseSurfaceCompound(const TopoDS_Shape& shape, int32_t& count);

// Sews the direct children of `shape` (tolerance in mm). True only when the
// sewn shape holds exactly one shell outside any solid. A kernel failure or
// exhausted memory returns false and sets *kernelFailure.
bool SewFacesToShell(const TopoDS_Shape& shape, TopoDS_Shape& result, double tolerance,
                     bool* kernelFailure = nullptr);

// name + "  [N 面]" (45280) with the shape's face count; the name alone
// when the shape has no face.
std::wstring FaceCountName(const std::wstring& name, const TopoDS_Shape& shape);

// The nodes of one B-Rep shape under parentId (-1: top level), each part in
// the first palette colour:
//  - not a compound/compsolid: one part named FaceCountName(name, shape);
//  - an empty compound: one part named name + "  [空]";
//  - one child that is no compound: one part for the child;
//  - 300 or more children of one kind that is no compound: one part for the
//    whole shape, "name  [xN 個<kind>]";
//  - a group that would put its parts deeper than kMaxSceneDepth: one part
//    for the whole shape, named FaceCountName(name, shape);
//  - otherwise a group `name` with a node per child ("實體 k", "面 k", ...),
//    compound children recursing as groups.
void AddImportedShapeNodes(SceneModel& scene, const TopoDS_Shape& shape, const std::wstring& name,
                           int32_t parentId);

// --- OBJ parts -------------------------------------------------------------------------

// Group name (UTF-8) to the number of parts that carry it; empty names are
// not counted.
using ObjGroupCounts = std::map<std::string, int32_t>;
ObjGroupCounts CountObjGroups(const std::vector<ObjMeshPart>& parts);

// The node name of an OBJ part: its group name when only this part carries
// it, "group_material" when several do; without a group its material name,
// or the file name for an empty or "__default__" material.
std::wstring ObjPartName(const ObjMeshPart& part, const ObjGroupCounts& groupCounts,
                         const std::wstring& fileName);

// Applies the "# Orvo:" block of the part's material to the node: the
// values it gives (useNativeUV, enabled, dpi) and its placement.
void ApplyObjMaterialMeta(const std::map<std::string, ObjMaterialMeta>& meta, SceneNode& node,
                          const ObjMeshPart& part);

// Splits every part into its texture islands (SplitMeshIslands); a split
// part becomes one part per island named "<group or material>_<k>" and is
// reported with a Model/SplitIslands record. False (parts unchanged) when a
// kernel failure or exhausted memory stopped the split.
bool SplitObjPartIslands(std::vector<ObjMeshPart>& parts);

// Texture path (UTF-8 key) to its horizontal DPI; failures are cached too.
using TextureDpiCache = std::map<std::string, float>;
// The picture header's horizontal DPI; 96 for an empty path, a picture that
// cannot be read or a resolution that is not above 0.
float TextureImageDpi(TextureDpiCache& cache, const std::wstring& path);

// The mapping the texture worker runs: MapTextureByMeshUv unless a caller
// (a test) passes another.
// It may write the picture's size into the parameters.
using TextureMappingFn =
    std::function<bool(DepthGrid&, const TopoDS_Shape&, const gp_Trsf&, TextureMappingParams&)>;

// Maps the node's texture through the mesh's own UV on one worker thread
// while this thread pumps the dialog and creeps the bar from its current
// percent (the caller sets it to the step's start) towards min(toPercent, 99) by one percent every
// 700 ms. The worker fills a grid of its own from copies of the node's shape, placement and texture
// parameters; after the join they are moved into the node, looked up again by id (a node gone
// meanwhile gets nothing). A cancel meanwhile only raises the dialog's flag. False when the node is
// missing, the triangulation is null, no thread can be started, or the mapping failed.
bool RunTextureMappingOnWorker(LoadProgress& dialog, SceneModel& scene, int32_t nodeId,
                               const opencascade::handle<Poly_Triangulation>& triangulation,
                               int32_t toPercent, const TextureMappingFn& mapping = {});
