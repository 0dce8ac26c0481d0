// RunTexCore: a short sequence of named steps over one run context. The
// layer phase is in TexLayerLoop.cpp, dots and polish in TexFinishLayers.cpp.
#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <omp.h>

#include <algorithm>
#include <cmath>

#include "document/HoledPlaneMesher.h"
#include "document/RecipeRecord.h"
#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "document/TextureMapping.h"
#include "document/TriangulationMapping.h"
#include "engraving/texcore/TexCore.h"
#include "engraving/texcore/TexCoreRun.h"
#include "engraving/toolkit/GalvoChecks.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

// Runs one texture engraving job from a scene node to engraving files plus a meta record.
// RunTexCore refuses unsuitable input, refreshes the node's depth grid, then fills a TexRunContext
// that the steps read and extend. DeriveTexRunValues must come before SetUpTexPartition, which
// needs the working area and band layout. The Z checks sit between the dot layers and the polish
// passes because they set the polish plane the passes measure from. The meta is written last, when
// the clean, polish and region records are complete. A write failure or a cancel ends the sequence
// early through its own return value.
bool ShapeHasTriangulation(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        if (!BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc).IsNull()) return true;
    }
    return false;
}

// The planar mapping on the most upward-facing face. Meshing happens on a
// copy, so the scene's shape is never written from the analysis thread.
bool PlanarFallback(SceneNode& node) {
    TopoDS_Shape work = node.shape;
    // One triangulated face is enough to skip meshing; faces that have no triangles are passed
    // over in the scan below. Assigning a TopoDS_Shape shares its underlying data, so a shape that
    // is already meshed is only read here.
    if (!ShapeHasTriangulation(work)) {
        // The flags copy the geometry but not the mesh, so the new triangulation lands on faces
        // the scene does not hold.
        work = BRepBuilderAPI_Copy(node.shape, Standard_True, Standard_False).Shape();
        MeshShapeWithHoledPlanesApart(work, 0.1, 0.5);
    }
    const gp_Trsf& placement = node.transform;
    const bool placed = placement.Form() != gp_Identity;
    double best = -2.0;
    TopoDS_Face bestFace;
    Handle(Poly_Triangulation) bestTri;
    TopLoc_Location bestLoc;
    for (TopExp_Explorer ex(work, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull() || tri->NbTriangles() < 1) continue;
        gp_Trsf t;
        bool apply = false;
        // The face location is applied first and the node placement second, which is what
        // Multiplied gives in this order. With neither in play the score gets a null transform and
        // reads the triangles as they are.
        if (placed || !loc.IsIdentity()) {
            t = loc.IsIdentity() ? placement : placement.Multiplied(loc.Transformation());
            apply = true;
        }
        const double score = TriangulationUpwardScore(*tri, apply ? &t : nullptr);
        // The strict comparison keeps the first face met when two score the same.
        if (score > best) {
            best = score;
            bestFace = face;
            bestTri = tri;
            bestLoc = loc;
        }
    }
    // No face had triangles: the node's grid has not been touched yet, and the caller leaves it
    // marked dirty.
    if (bestFace.IsNull()) return false;
    DepthGrid& grid = node.depthGrid;
    MapTextureOnTriangulation(grid, bestTri, bestLoc, bestFace, placement, node.texture);
    // The mapping works from the chosen face alone, while the heights are rasterized with the
    // whole shape at hand. Success is judged by the finished grid, not by either call.
    RasterizeShapeHeights(grid, work, bestFace, placement);
    return TexGridValid(grid);
}

// Brings the node's grid up to date with its picture when it is marked dirty.
void RefreshTextureGrid(SceneNode& node) {
    TextureMappingParams& tex = node.texture;
    if (!tex.gridDirty || node.shape.IsNull() || !tex.enabled || tex.texturePath.empty()) return;
    // Mode 0 leaves the choice to the code: the shape's own UV when the recipe asks for it,
    // otherwise whatever detection returns.
    int32_t mode = tex.mappingSource;
    if (mode == 0)
        mode = tex.useNativeUV ? 1 : DetectTextureMappingMode(node.shape, node.transform);
    bool ok = false;
    // Mode 1 needs a face with mesh UV. When there is none, or its mapping fails, the mode becomes
    // 4 so that the next step still tries a mapping before the planar fallback.
    if (mode == 1) {
        if (HasMeshUvFace(node.shape) &&
            MapTextureByMeshUv(node.depthGrid, node.shape, node.transform, tex))
            ok = true;
        else
            mode = 4;
    }
    if (!ok && (mode == 3 || mode == 4))
        ok = ApplyTextureMapping(node.depthGrid, node.shape, node.transform, tex, mode);
    // Reached after a failed mapping, and directly for a mode other than 1, 3 or 4.
    if (!ok) ok = PlanarFallback(node);
    // A failed refresh keeps the flag set, so the next run tries again.
    tex.gridDirty = !ok;
}

// A part whose texture is off has no business in a texture run: its grid
// may be left from an earlier picture.
bool CheckTextureEnabled(const SceneNode& node) {
    if (node.texture.enabled) return true;
    const std::wstring text = plat::FormatWin(LoadResString(45611), node.name.c_str());
    const std::string prm = "{\"node\":\"" + JsonEscapeText(plat::WideToUtf8(node.name)) + "\"}";
    OrvoLogService::Instance().Op("Engraving", "TexCore.TextureDisabled", false, text.c_str(),
                                  prm.c_str());
    return false;
}

bool PassReverseGate(const EngravingParams& P) {
    // Reverse order is refused in combination with slice mode 1 or with Z by layer. When both
    // apply, the message for slice mode is the one logged.
    if (!(P.reverseOrder && (P.sliceMode == 1 || P.zByLayer))) return true;
    OrvoLogService::Instance().Op("Analysis", "ReverseGate", false,
                                  LoadResString(P.sliceMode == 1 ? 43325 : 43324), "{}");
    return false;
}

// The Start record, built in a growing string: any name gives valid JSON.
void LogTexCoreStart(const TexRunContext& run) {
    const EngravingParams& P = *run.params;
    const DepthGrid& g = run.Grid();
    const std::wstring msg = plat::FormatWin(LoadResString(45051), run.node->name.c_str(),
                                             run.layers, static_cast<double>(run.layerH));
    std::string prm = "{\"node\":\"" + JsonEscapeText(plat::WideToUtf8(run.node->name)) + "\"";
    // Spacing, hatch count, minimum length and step come from the run, not the recipe, so the
    // record shows the values in use: a recipe spacing of 0 is logged as 0.1. This is why the
    // record is written after the values are derived.
    prm += plat::CFormat(
        ",\"layers\":%d,\"layerH\":%.4f,\"machMode\":\"%s\",\"zByLayer\":%d,\"hatchAng\":%.3f,"
        "\"hatchSpc\":%.4f,\"hatchCnt\":%d,\"hatchInc\":%.2f,\"hatchMin\":%.4f,\"hatchStep\":%.4f,"
        "\"imgW\":%d,\"imgH\":%d,\"worldW\":%.3f,\"worldH\":%.3f,\"bandW\":%.2f,\"bandH\":%.2f,"
        "\"nCols\":%d,\"nRows\":%d,\"shiftX\":%.3f,\"shiftY\":%.3f,\"overlap\":%.4f,\"jitter\":%."
        "2f,\"edge\":%d,\"voronoi\":%d,\"voronoiN\":%d,\"dot\":%d,\"dotLayers\":%d,"
        "\"dotDensity\":%.6f}",
        run.layers, static_cast<double>(run.layerH), P.machineMode != 0 ? "Sub" : "Add",
        P.zByLayer ? 1 : 0, P.hatchAngle, run.spacing, run.hatchCount, P.hatchIncAng, run.minLen,
        run.step, g.width, g.height, g.sizeX, g.sizeY, P.bandScanW, P.bandScanH, run.layout.cols,
        run.layout.rows, P.bandShiftX, P.bandShiftY, P.bandOverlap, P.bandJitter, P.bandEdge,
        run.useVoronoi ? 1 : 0, P.voronoiNRegions, P.dotEnabled ? 1 : 0, P.dotLayers, P.dotDensity);
    OrvoLogService::Instance().Debug("Engraving", "TexCore.Start", msg.c_str(), prm.c_str());
}

void PrepareBuffers(TexRunContext& run) {
    const EngravingParams& P = *run.params;
    std::string& text = run.dxf->text();
    if (text.capacity() < kDxfFlushBytes) text.reserve(kDxfFlushBytes);
    const size_t n = run.Grid().CellCount();
    // The size of levelMask decides for both vectors, so the caller must keep the two equally
    // long. Buffers that are already large enough keep their size and contents.
    if (run.levelMask->size() < n) {
        run.levelMask->assign(n, 0);
        run.cellDepth->assign(n, 0.0f);
    }
    run.mainPens = ParsePenNumberList(P.strMainPenNo, 1);
    run.cleanPens = ParsePenNumberList(P.strCleanPenNo, 2);
    run.finishPens = ParsePenNumberList(P.strFinishPenNo, 3);
}

void ReportEmptyLayers(const TexRunContext& run, std::wstring* message) {
    // Empty layers matter only when files are written. They are a warning, not a failure: the text
    // goes to the log and, if the caller gave a place for it, replaces the message there.
    if (!run.writeDxf || run.emptyLayers.empty()) return;
    const std::wstring text =
        FormatEmptyLayersWarning(FormatLayerRuns(run.emptyLayers), run.minLen);
    OrvoLogService::Instance().Op("Engraving", "EmptyLayers", false, text.c_str(), "{}");
    if (message != nullptr) *message = text;
}

// Polish Z, the Z range of the DXF vertices, and the galvo warnings.
void RunTexGalvoChecks(TexRunContext& run) {
    const EngravingParams& P = *run.params;
    const DepthGrid& g = run.Grid();
    const double layerH = static_cast<double>(run.layerH);
    // Mode 1 takes the plane from the recipe. Otherwise Z by layer puts it at the bottom of the
    // layer stack, e.g. model top 10 mm with 20 layers of 0.05 mm gives 9 mm, and the remaining
    // case uses 0.
    if (P.polishZModeInt == 1)
        run.polishZ = P.polishZ;
    else if (P.zByLayer)
        run.polishZ = run.modelTopZ - layerH * run.layers;
    else
        run.polishZ = 0.0;
    double hmin = 0, hmax = 0;
    bool any = false;
    for (float h : g.heights) {
        // Empty cells carry a marker instead of a height and would ruin the minimum.
        if (h == EmptyHeight) continue;
        if (!any) {
            hmin = hmax = h;
            any = true;
        } else {
            hmin = std::min<double>(hmin, h);
            hmax = std::max<double>(hmax, h);
        }
    }
    double zmin = 0, zmax = 0;
    // A grid without any surface cell reports the range 0 to 0. The examples below use heights
    // from 8 to 10 mm and a stack of 1 mm, so the deepest point is 7.
    if (any) {
        const double deepest = hmin - layerH * run.layers;
        // Z by layer measures from the model top: with the top at 10 the range is -2 to 0.
        // Otherwise the heights are absolute and the stack depth counts, giving 7 to 10.
        if (P.zByLayer) {
            zmin = hmin - run.modelTopZ;
            zmax = hmax - run.modelTopZ;
        } else {
            zmin = deepest;
            zmax = hmax;
        }
        // Polish files hold heights relative to the polish plane, so the same subtraction is made
        // here. With the plane at 9 the polish range is -2 to 1, which raises the upper end of the
        // Z-by-layer range from 0 to 1.
        if (P.polishEnabled && P.polishPasses > 0) {
            zmin = std::min(zmin, deepest - run.polishZ);
            zmax = std::max(zmax, hmax - run.polishZ);
        }
        // Dots keep absolute heights even when the layers are measured from the model top, so they
        // widen the range with the values as they are.
        if (P.dotEnabled && P.dotLayers > 0) {
            zmin = std::min(zmin, deepest);
            zmax = std::max(zmax, hmax);
        }
    }
    run.dxfZMin = zmin;
    run.dxfZMax = zmax;
    GalvoCheckInput in;
    in.stackDepth = layerH * run.layers;
    in.dxfZMin = zmin;
    in.dxfZMax = zmax;
    in.checkPartFit = true;
    in.partW = g.sizeX;
    in.partH = g.sizeY;
    LogGalvoRangeWarnings(P, in);
}

bool WriteTexMeta(TexRunContext& run) {
    const EngravingParams& P = *run.params;
    const DepthGrid& g = run.Grid();
    // Only zero or not zero matters here. A density counts as 1 because the real number of dots
    // depends on the domain, and the result merely decides whether dot layers are recorded.
    const int64_t dots = P.dotEnabled ? (P.dotDensity > 1e-9 ? 1 : P.dotCount) : 0;
    EngravingMetaArgs a;
    a.folder = run.folder;
    a.shapeName = run.node->name;
    a.worldWidth = g.sizeX;
    a.worldHeight = g.sizeY;
    a.isCylindrical = g.cylinderWrap;
    a.cylRadius = g.cylinder.radius;
    a.modelTopZ = run.modelTopZ;
    a.darkZero = run.invert;
    a.zByLayer = P.zByLayer;
    a.reverseOrder = P.reverseOrder;
    a.dxfZMin = run.dxfZMin;
    a.dxfZMax = run.dxfZMax;
    a.polishZFinal = run.polishZ;
    a.cleanZOffset = P.cleanZOffset;
    a.nLayers = run.layers;
    a.layerH = run.layerH;
    a.hatchCount = run.hatchCount;
    a.hatchBaseAngle = run.baseAngle;
    a.hatchIncAngle = run.incAngle;
    a.hatchSpacing = run.spacing;
    a.hatchMinLen = run.minLen;
    a.hatchStep = run.step;
    // The record holds pointers into the run and the parameters, so it must not outlive this call.
    a.bandLayout = &run.layout;
    a.dotLayers = P.dotEnabled && dots > 0 ? P.dotLayers : 0;
    a.worldCentreX = g.centreX;
    a.worldCentreY = g.centreY;
    // Without a Voronoi partition the record gets a null pointer and seed 0, even though the run
    // always has a seed of its own.
    a.partition = run.useVoronoi ? &run.partition : nullptr;
    a.baseSeed = run.useVoronoi ? run.seed : 0;
    a.geometryMode = false;
    a.params = &P;
    a.layersDone = 0;
    a.cleanRecords = &run.cleanEntries;
    a.polishRecords = &run.polishEntries;
    a.orderMode = P.voronoiSort;
    a.source = &P.source;
    // The region maps go along only when the run was cut into cells, be they Voronoi regions or
    // bands.
    const bool maps = run.useVoronoi || run.useBands;
    a.centreMap = maps ? &run.centres : nullptr;
    a.renumberMap = maps ? &run.renumber : nullptr;
    a.mainPens = &run.mainPens;
    a.finishPens = &run.finishPens;
    return WriteEngravingMeta(a);
}

void LogTexCoreDone(const TexRunContext& run, double elapsed, bool ok) {
    const std::wstring msg =
        plat::FormatWin(LoadResString(41041), run.layersDone, run.layers, elapsed);
    const std::string prm =
        plat::CFormat("{\"layersDone\":%d,\"totalLayers\":%d,\"elapsed_s\":%.3f}", run.layersDone,
                      run.layers, elapsed);
    OrvoLogService::Instance().Op("Engraving", "TexCore.Done", ok, msg.c_str(), prm.c_str());
}

void LogPartitionStats(const TexRunContext& run) {
    if (!run.useVoronoi) return;
    const PartitionStats& s = run.partition.Stats();
    const std::wstring msg = plat::FormatWin(LoadResString(45049), s.small, s.merged, s.standalone,
                                             s.standaloneArea_mm2);
    const std::string prm = plat::CFormat(
        "{\"phases\":%d,\"small\":%d,\"merged\":%d,\"standalone\":%d,\"standaloneArea_mm2\":%.2f,"
        "\"smallPerPhaseMax\":%d}",
        s.phases, s.small, s.merged, s.standalone, s.standaloneArea_mm2, s.smallPerPhaseMax);
    OrvoLogService::Instance().Op("Engraving", "Partition.SmallCells", true, msg.c_str(),
                                  prm.c_str());
}

// Common exit for failures once the run context exists. The refusals at the start of RunTexCore
// return directly, since no buffer has been used by then.
int32_t FailRun(TexRunContext& run) {
    ResetTexCoreBuffers(*run.dxf, *run.levelMask, *run.cellDepth);
    return kTexCoreFailed;
}

}  // namespace

void DeriveTexRunValues(TexRunContext& run) {
    const EngravingParams& P = *run.params;
    const DepthGrid& g = run.Grid();
    run.hatchCount = std::max(1, P.hatchCount);
    // A spacing or step of zero or below is replaced by a default, here 0.1 mm and 0.5 mm. The
    // hatch count is raised to at least 1, and a negative minimum length becomes 0, which is a
    // valid setting.
    run.spacing = P.hatchSpacing > 1e-6 ? P.hatchSpacing : 0.1;
    run.minLen = P.hatchMinLen < 0 ? 0.0 : P.hatchMinLen;
    run.step = P.hatchStep > 1e-6 ? P.hatchStep : 0.5;
    run.baseAngle = P.hatchAngle;
    run.incAngle = P.hatchIncAng;
    run.layers = P.layers;
    run.layerH = P.layerH;
    run.folder = P.folder;
    // Gives the folder a closing separator so that file names can be appended. An empty folder
    // stays empty and turns file writing off for the whole run.
    if (!run.folder.empty() && run.folder.back() != L'\\' && run.folder.back() != L'/')
        run.folder += L'/';
    run.writeDxf = !run.folder.empty();
    run.bidirectional = P.hatchDir == 1;
    run.invert = P.machineMode == 0;
    run.depthMode = P.zByLayer ? 2 : 1;
    const Bnd_Box box = PartBoundingBox(*run.node);
    // Bnd_Box::Get throws on a void box, so a part without extent takes its top from the recipe.
    if (box.IsVoid()) {
        run.modelTopZ = P.zTop;
    } else {
        double x0, y0, z0, x1, y1, z1;
        box.Get(x0, y0, z0, x1, y1, z1);
        run.modelTopZ = z1;
    }
    // The working area is the footprint, but never more than the grid: on a 50 mm grid a footprint
    // of 40 gives 40 and one of 60 gives 50. Without a footprint the whole grid counts.
    run.effW = g.footprintSizeX > 1e-6 ? std::min(g.footprintSizeX, g.sizeX) : g.sizeX;
    run.effH = g.footprintSizeY > 1e-6 ? std::min(g.footprintSizeY, g.sizeY) : g.sizeY;
    // Widened before the multiplication, so a large number of layers cannot overflow 32 bits.
    run.totalPasses = static_cast<int64_t>(run.hatchCount) * std::max(0, run.layers);
    // One seed for every partition, dot and polish layer of the run and the
    // meta, so the meta describes the regions the files were cut with.
    run.seed = P.voronoiSeed != 0 ? static_cast<uint32_t>(P.voronoiSeed) : plat::TickCount();

    // A refused tiling leaves no grid (cols = rows = 0): the run goes on
    // without bands.
    run.layout = BandLayoutFromParams(P);
    run.layout.SetArea(run.effW, run.effH);
    LimitJitterToCell(run.layout);
}

void SetUpTexPartition(TexRunContext& run) {
    const EngravingParams& P = *run.params;
    const DepthGrid& g = run.Grid();
    if (P.voronoiEnabled) {
        // A mapped grid can have its footprint away from the grid centre, so the partition is
        // centred on the footprint there.
        const double cx = g.mapped ? g.footprintCentreX : g.centreX;
        const double cy = g.mapped ? g.footprintCentreY : g.centreY;
        Polygon2D hull = ComputeStockOutlineXY(run.node->shape, run.node->transform);
        // An outline needs three points to enclose an area. Failing that, the working rectangle
        // stands in: 40 by 20 mm around the origin gives corners at x ±20 and y ±10.
        if (hull.size() < 3)
            hull = {{cx - run.effW / 2, cy - run.effH / 2},
                    {cx + run.effW / 2, cy - run.effH / 2},
                    {cx + run.effW / 2, cy + run.effH / 2},
                    {cx - run.effW / 2, cy + run.effH / 2}};
        // A working area without real width or height is not clipped: the partition then gets a
        // null outline.
        const bool clip = run.effW / 2 > 1e-6 && run.effH / 2 > 1e-6;
        const std::wstring msg = plat::FormatWin(
            L"[VoronoiBuild] hullN=%d clipPolyN=%d bandEdge=%d scanW=%.2f scanH=%.2f",
            static_cast<int>(hull.size()), clip ? static_cast<int>(hull.size()) : 0, P.bandEdge,
            P.bandScanW, P.bandScanH);
        OrvoLogService::Instance().Debug("Voronoi", "Build", msg.c_str(),
                                         "{\"loc\":\"VoronoiBuild.TexAnalysis\"}");
        run.partition.Setup(run.effW, run.effH, cx, cy, P.bandScanW, P.bandScanH,
                            P.voronoiLloydIter, P.voronoiNRegions, 0.15, P.voronoiSort,
                            clip ? &hull : nullptr);
        if (P.bandEdge == 0) run.partition.EnableThinMerge(0.35);
    }
    // Voronoi takes precedence over bands, and an invalid partition falls back to them. A layout
    // of 1 by 1 or 0 by 0 cells means whole-layer files, while 3 by 1 is enough for bands.
    run.useVoronoi = P.voronoiEnabled && run.partition.IsValid();
    run.useBands = !run.useVoronoi && (run.layout.cols > 1 || run.layout.rows > 1);
}

int32_t RunTexCore(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfText,
                   std::vector<uint8_t>& levelMask, std::vector<float>& cellDepth,
                   const EngraveProgressFn& progress, std::wstring* message,
                   std::atomic<bool>* cancel) {
    // The cheap refusals come before the grid refresh, so a refused run leaves the node's grid as
    // it was.
    if (node == nullptr) return kTexCoreFailed;
    if (!CheckTextureEnabled(*node)) return kTexCoreFailed;
    if (!PassReverseGate(params)) return kTexCoreFailed;
    RefreshTextureGrid(*node);
    if (!TexGridValid(node->depthGrid)) return kTexCoreFailed;

    // Stands in when the caller passes no text buffer. It is declared before the context that
    // points to it, so it outlives that context.
    DxfTextBuffer ownBuffer;
    TexRunContext run;
    run.node = node;
    run.params = &params;
    run.dxf = dxfText != nullptr ? dxfText : &ownBuffer;
    run.levelMask = &levelMask;
    run.cellDepth = &cellDepth;
    // The context stores addresses of the caller's arguments and is therefore valid only within
    // this call.
    run.progress = &progress;
    run.cancel = cancel;

    DeriveTexRunValues(run);
    SetUpTexPartition(run);
    LogTexCoreStart(run);
    PrepareBuffers(run);
    const double started = omp_get_wtime();

    RunTexLayerLoop(run, params.reverseOrder);
    // Failure is tested before cancellation, so a run that has both is reported as failed.
    if (run.failed) return FailRun(run);
    if (run.Cancelled())
        return ReportTexCoreCancelled(run.layersDone, run.layers, *run.dxf, levelMask, cellDepth);
    run.Progress(run.layers, run.layers, run.hatchCount, run.hatchCount, 100, 0, 1);
    ReportEmptyLayers(run, message);

    RunTexDotLayers(run);
    if (run.failed) return FailRun(run);
    // This must follow the derived values and precede polishing, which reads polishZ. A cancel
    // during the dot layers is not tested here; the check after the polish passes picks it up.
    RunTexGalvoChecks(run);
    RunTexPolishPasses(run);
    if (run.failed) return FailRun(run);
    if (run.Cancelled())
        return ReportTexCoreCancelled(run.layersDone, run.layers, *run.dxf, levelMask, cellDepth);

    bool ok = true;
    // With no folder or no finished layer there is nothing to describe, and the run still counts
    // as successful.
    if (run.writeDxf && run.layersDone > 0) ok = WriteTexMeta(run);
    LogTexCoreDone(run, omp_get_wtime() - started, ok && run.layersDone >= 0);
    if (!ok) return FailRun(run);
    LogPartitionStats(run);
    ResetTexCoreBuffers(*run.dxf, levelMask, cellDepth);
    // Success returns the number of layers done, which can be 0.
    return run.layersDone;
}
