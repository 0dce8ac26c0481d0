// The run estimate of the 3D forming and the refusal of a run past the
// machine. The rates below were measured on this program's own runs
// (geomcore_budget_bench) and are kept on the slow side.
#include "engraving/geomcore/RunEstimate.h"

#include <BRepAdaptor_Surface.hxx>
#include <Bnd_Box.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <system_error>

#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/WinFormat.h"

namespace {

// The set-up's own structures, when only the part's box is known (with the
// part at hand, its face mesh's own plan costs them instead): the face mesh
// of a curved part (capped by its
// own triangle budget; its mesher's working memory included), the kernel's
// section index and the copies of the part for the workers. Per square
// millimetre of the box's surface over the section tolerance, with a floor,
// up to the cap.
// The cap is that of the densest face kind: measured in the program, a
// 25 m degree-25 B-spline slab's set-up took 745-770 MB over the program's
// resident size before its mesher was planned within the resident ceiling
// (now about 320 MB, the ceiling bounds it below), a 50 m torus about
// 510 MB, 5 m and 50 m spheres about 280 MB. Past kMeshFullSpan the face mesh gets fewer triangles,
// and the set-up's memory falls with the part's size (a 500 m torus: about 160 MB).
constexpr double kSetUpFloorBytes = 40.0 * (1 << 20);
constexpr double kSetUpFreeFormCapBytes = 775.0 * (1 << 20);
constexpr double kSetUpTorusCapBytes = 560.0 * (1 << 20);
constexpr double kSetUpPlainCapBytes = 320.0 * (1 << 20);
constexpr double kSetUpBytesPerArea = 8.0;
constexpr double kMeshFullSpan = 1.0e5;  // mm
// What the driver keeps per output file (meta record, names) and per region
// of a pass (cell, text head, name).
constexpr double kRecordBytes = 160.0;
constexpr double kRegionBytes = 400.0;
// Throughput of the writers (bytes of output a second): a whole-layer pass
// is clipped and formatted by all workers at once; a banded or Voronoi pass
// clips in parallel but appends every region's text on one thread, so it is
// slower per byte. The cut of one layer of a curved or a planar part.
constexpr double kWholeOutputBytesPerSecond = 60.0 * (1 << 20);
constexpr double kRegionOutputBytesPerSecond = 50.0 * (1 << 20);
constexpr double kSecondsPerCurvedLayer = 0.1;
constexpr double kSecondsPerPlanarLayer = 0.05;
// The set-up: a planar part only builds its section index; a curved part is
// meshed first, which grows with its surface over the section tolerance up
// to the mesh's triangle budget, and past that the kernel mesher's own grid
// still grows with the part's absolute size (a 500 m torus: about 30 s).
constexpr double kPlanarSetUpSeconds = 0.5;
constexpr double kCurvedSetUpSeconds = 1.0;
constexpr double kFaceMeshSeconds = 7.0;
constexpr double kFaceMeshBudgetRatio = 1.5e8;
constexpr double kMesherGridSecondsPerRatio = 1.4e-12;
// A band line is tested against every cell of the pass.
constexpr double kCellTestsPerSecond = 4e8;
// Header and end of one DXF file.
constexpr double kFileFrameBytes = 282.0;

double PolylineBytes(double magnitude) {
    const double far = -(std::floor(std::min(magnitude, 1e12)) + 1.0);
    const DxfVertex probe[2] = {{far, far, -999.0}, {far, far, -999.0}};
    std::string text;
    return AppendDxfPolyline(text, probe, 2) ? static_cast<double>(text.size()) : 200.0;
}

double CellsAlong(double extent, double scan) {
    if (!(scan > 1e-6) || !(extent > 0.0)) return 1.0;
    return std::max(1.0, std::ceil(extent / scan));
}

}  // namespace

// Under the address sanitizer most of the resident size is its own shadow
// and quarantine, not the program's: only the run's own cost is judged there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentIsTheProgramsOwn = false;
#else
constexpr bool kResidentIsTheProgramsOwn = true;
#endif

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    if (!(statm >> pages >> resident)) return 0.0;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

RunEstimate EstimateGeomRun(double xMin, double xMax, double yMin, double yMax, double zMin,
                            double zMax, const EngravingParams& P, const EstimateContext& context) {
    RunEstimate e;
    e.partW = std::max(0.0, xMax - xMin);
    e.partH = std::max(0.0, yMax - yMin);
    e.partD = std::max(0.0, zMax - zMin);
    const bool subtractive = P.machineMode != 0;
    const double pad = subtractive ? (P.stockPadMm < 0.0 ? 5.0 : P.stockPadMm) : 0.0;
    e.areaW = e.partW + 2.0 * pad;
    e.areaH = e.partH + 2.0 * pad;
    const double h = static_cast<double>(P.layerH);
    if (P.layers > 0)
        e.layers = P.layers;
    else
        e.layers = h > 0.0 && e.partD > 0.0 ? std::ceil(e.partD / h) : 0.0;

    const double passes = std::max(1, P.hatchCount);
    double clean = 0.0;
    if (P.cleanEnabled && P.cleanInterval > 0 && e.layers > 0.0)
        clean = std::floor(e.layers / P.cleanInterval) + (P.cleanLastLayer ? 1.0 : 0.0);
    e.passesPerLayer = passes + (e.layers > 0.0 ? clean / e.layers : 0.0);
    const double spacing = P.hatchSpacing > 1e-6 ? P.hatchSpacing : 0.02;

    // Regions of a pass: Voronoi cells, band cells or the whole layer.
    const double cols = CellsAlong(e.areaW, P.bandScanW), rows = CellsAlong(e.areaH, P.bandScanH);
    if (P.voronoiEnabled)
        e.regionsPerLayer = P.voronoiNRegions >= 1 ? P.voronoiNRegions : cols * rows;
    else
        e.regionsPerLayer = cols * rows;
    const bool whole = e.regionsPerLayer <= 1.0;

    // Lines across the area at the run's angles, and the stretches on them:
    // up to three per line in the subtractive mode (stock beside the part
    // and in its hole), two in the additive, one more at every region border
    // a line crosses.
    double across = 0.0;
    const int angleCount = 64;
    for (int k = 0; k < angleCount; ++k) {
        const double a = (P.hatchAngle + k * P.hatchIncAng) * std::numbers::pi / 180.0;
        across += e.areaW * std::fabs(std::sin(a)) + e.areaH * std::fabs(std::cos(a));
    }
    across /= angleCount;
    const double lines = across / spacing;
    const double passLength = e.areaW * e.areaH / spacing;
    const double cellSize = std::sqrt(e.areaW * e.areaH / std::max(1.0, e.regionsPerLayer));
    const double passPolylines =
        lines * (subtractive ? 3.0 : 2.0) + (whole ? 0.0 : passLength / std::max(cellSize, 1e-9));
    const double magnitude =
        whole ? std::max({std::fabs(xMin), std::fabs(xMax), std::fabs(yMin), std::fabs(yMax)}) + pad
              : cellSize;
    const double bytesPerPolyline = PolylineBytes(magnitude);

    const double passCountRun = e.layers * e.passesPerLayer;
    e.hatchMm = passLength * passCountRun;
    e.polylines = passPolylines * passCountRun;
    // A whole-layer pass is written twice: the layer's file and its region copy.
    const double copies = whole ? 2.0 : 1.0;
    e.files = passCountRun * e.regionsPerLayer * copies;
    e.passTextBytes = passPolylines * bytesPerPolyline + kFileFrameBytes * e.regionsPerLayer;
    e.outputBytes = e.polylines * bytesPerPolyline * copies + e.files * kFileFrameBytes;

    const double perimeter = 2.0 * (e.partW + e.partH);
    e.stockPoints = subtractive ? std::min(perimeter / 0.5, kStockOutlinePoints) + 8.0 : 0.0;
    const double held = whole
                            ? std::min(e.passTextBytes, static_cast<double>(kDxfFlushBytes))
                            : std::min(e.passTextBytes, static_cast<double>(kRegionTextHoldBytes));
    // Texts made ahead: a window of layers, only while each is small.
    const double ahead = whole && AheadTextsFit(e.passTextBytes, static_cast<int32_t>(passes))
                             ? kAheadWindowLayers * passes * e.passTextBytes
                             : 0.0;
    const double tolerance = std::max(0.002, std::min(spacing / 4, 0.05));
    const double surface = 2.0 * (e.partW * e.partH + e.partW * e.partD + e.partH * e.partD);
    const double span = std::max({e.partW, e.partH, e.partD});
    const double meshShare = span > kMeshFullSpan ? kMeshFullSpan / span : 1.0;
    const double setUpCap = context.mesh == EstimateContext::Mesh::FreeForm ? kSetUpFreeFormCapBytes
                            : context.mesh == EstimateContext::Mesh::Torus  ? kSetUpTorusCapBytes
                                                                            : kSetUpPlainCapBytes;
    double setUp = context.curved
                       ? std::min(kSetUpFloorBytes + (setUpCap - kSetUpFloorBytes) * meshShare,
                                  kSetUpFloorBytes + kSetUpBytesPerArea * surface / tolerance)
                       : kSetUpFloorBytes;
    const double baseline = context.baselineBytes >= 0.0 ? context.baselineBytes
                            : kResidentIsTheProgramsOwn  ? ResidentBytes()
                                                         : 0.0;
    // A curved part's set-up never takes the program past the face mesh's
    // resident ceiling (its mesher is planned within the room under it and
    // given up past it), so a program that starts high is costed with the
    // room it has, not with the cap: a part that runs is not refused. Where
    // the ceiling does not hold, the set-up's growth is bounded instead.
    const double setUpRoom = facemesh::kResidentCeilingHolds ? facemesh::kResidentCeiling - baseline
                                                             : facemesh::kResidentAllowance;
    // With the part at hand the set-up is what its face mesh is planned to
    // take, from the same triangle estimate and plan the set-up meshes by;
    // a part past the coarsest mesh worth making gets none (its layers are
    // the kernel's).
    if (context.curved && context.shape != nullptr) {
        const double planned =
            GeomVuvezaProvider::FaceMeshSetUpBytes(*context.shape, tolerance, setUpRoom);
        setUp = kSetUpFloorBytes + std::max(0.0, planned);
    }
    if (context.curved) setUp = std::min(setUp, std::max(kSetUpFloorBytes, setUpRoom));
    e.peakBytes = baseline + setUp + held + ahead + kRegionBytes * e.regionsPerLayer * 2.0 +
                  kRecordBytes * e.files + e.stockPoints * 64.0;

    const double bandTests = whole || P.voronoiEnabled ? 0.0 : lines * e.regionsPerLayer;
    const double meshRatio = surface / tolerance;
    const double setUpSeconds =
        context.curved ? kCurvedSetUpSeconds +
                             kFaceMeshSeconds * std::min(1.0, meshRatio / kFaceMeshBudgetRatio) +
                             kMesherGridSecondsPerRatio * meshRatio * meshShare * meshShare
                       : kPlanarSetUpSeconds;
    e.setUpSeconds = setUpSeconds;
    e.sectionSeconds = context.curved ? kSecondsPerCurvedLayer : kSecondsPerPlanarLayer;
    const double writeSeconds =
        e.outputBytes / (whole ? kWholeOutputBytesPerSecond : kRegionOutputBytesPerSecond) +
        bandTests * passCountRun / kCellTestsPerSecond;
    e.passSeconds = e.layers > 0.0 ? writeSeconds / e.layers : 0.0;
    e.seconds = e.setUpSeconds + e.layers * (e.sectionSeconds + e.passSeconds);
    return e;
}

constexpr double kEstimateBoxBudgetMs = 100.0;
// Parts of up to this many faces are always measured exactly: a refusal names
// the same size for them on a busy machine as on a quiet one.
constexpr int kEstimateExactFaces = 8;

bool EstimatePartRun(const SceneNode& node, const EngravingParams& params, RunEstimate& out) {
    if (node.shape.IsNull()) return false;
    // The cached box when the scene has one (the tight one once computed),
    // else the tight box within a short budget, past which the fast box: the
    // estimate needs the part's size, not seconds of the run spent on it.
    Bnd_Box local;
    bool optimal = false;
    if (!ShapeBoxCache::Lookup(node.shape, local, optimal))
        ShapeBoundingBoxTimed(node.shape, kEstimateBoxBudgetMs, local, kEstimateExactFaces);
    const Bnd_Box box = TransformBox(local, node.transform);
    if (box.IsVoid()) return false;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    box.Get(x0, y0, z0, x1, y1, z1);
    EstimateContext context;
    context.curved = false;
    context.mesh = EstimateContext::Mesh::Plain;
    for (TopExp_Explorer ex(node.shape, TopAbs_FACE);
         ex.More() && context.mesh != EstimateContext::Mesh::FreeForm; ex.Next()) {
        GeomAbs_SurfaceType type = GeomAbs_OtherSurface;
        try {
            OCC_CATCH_SIGNALS
            const BRepAdaptor_Surface surface(TopoDS::Face(ex.Current()), Standard_False);
            type = surface.GetType();
        } catch (const Standard_Failure&) {
            type = GeomAbs_OtherSurface;
        }
        if (type == GeomAbs_Plane) continue;
        context.curved = true;
        if (type == GeomAbs_Torus)
            context.mesh = EstimateContext::Mesh::Torus;
        else if (type != GeomAbs_Sphere && type != GeomAbs_Cylinder && type != GeomAbs_Cone)
            context.mesh = EstimateContext::Mesh::FreeForm;
    }
    // The part as the run meshes it: placed, and scaled where the placement
    // scales (the mesh's chords are in world millimetres).
    TopoDS_Shape world;
    if (context.curved) {
        if (std::fabs(node.transform.ScaleFactor() - 1.0) > 1e-9)
            world = BuildWorldShape(node);
        else
            world = node.shape.Moved(TopLoc_Location(node.transform));
        if (!world.IsNull()) context.shape = &world;
    }
    out = EstimateGeomRun(x0, x1, y0, y1, z0, z1, params, context);
    return true;
}

RunLimit RunEstimateLimit(const RunEstimate& e, const RunLimits& limits) {
    if (!(e.peakBytes <= static_cast<double>(limits.memoryBytes))) return RunLimit::Memory;
    // Some room is left on the disk for everything else.
    if (limits.diskFreeBytes != UINT64_MAX &&
        !(e.outputBytes <= 0.9 * static_cast<double>(limits.diskFreeBytes)))
        return RunLimit::Disk;
    return RunLimit::None;
}

std::wstring FormatCount(double n) {
    if (!std::isfinite(n)) return L"∞";
    if (n >= 1e15) return plat::FormatWin(L"%.1e", n);
    const long long v = std::llround(std::max(0.0, n));
    std::wstring digits = std::to_wstring(v);
    std::wstring out;
    const size_t len = digits.size();
    for (size_t i = 0; i < len; ++i) {
        if (i > 0 && (len - i) % 3 == 0) out += L',';
        out += digits[i];
    }
    return out;
}

std::wstring FormatBytes(double bytes) {
    if (!std::isfinite(bytes)) return L"∞";
    const double kb = 1024.0, mb = kb * 1024.0, gb = mb * 1024.0, tb = gb * 1024.0;
    if (bytes >= tb) return FormatCount(bytes / tb) + L" TB";
    if (bytes >= 10 * gb) return FormatCount(bytes / gb) + L" GB";
    if (bytes >= gb) return plat::FormatWin(L"%.1f GB", bytes / gb);
    if (bytes >= mb) return FormatCount(bytes / mb) + L" MB";
    return FormatCount(std::ceil(bytes / kb)) + L" KB";
}

std::wstring FormatLength(double mm) {
    if (!std::isfinite(mm)) return L"∞";
    if (mm >= 1e6) return plat::FormatWin(L"%s km", FormatCount(mm / 1e6).c_str());
    if (mm >= 1e3) return plat::FormatWin(L"%.3g m", mm / 1e3);
    return plat::FormatWin(L"%.3g mm", mm);
}

std::wstring FormatSeconds(double s) {
    if (!std::isfinite(s) || s > 3600.0 * 24 * 365) return LoadResString(45946);
    if (s >= 3600.0 * 48)
        return plat::FormatWin(LoadResString(45943), FormatCount(s / 86400).c_str());
    if (s >= 3600.0) return plat::FormatWin(LoadResString(45944), FormatCount(s / 3600).c_str());
    if (s >= 60.0) return plat::FormatWin(LoadResString(45945), FormatCount(s / 60).c_str());
    return plat::FormatWin(LoadResString(45947), FormatCount(std::max(1.0, s)).c_str());
}

std::wstring RunEstimatePartSize(const RunEstimate& e) {
    return FormatLength(e.partW) + L" × " + FormatLength(e.partH) + L" × " + FormatLength(e.partD);
}

std::wstring RunEstimateSummary(const RunEstimate& e) {
    return plat::FormatWin(LoadResString(45940), FormatCount(e.layers).c_str(),
                           FormatCount(e.regionsPerLayer).c_str(), FormatLength(e.hatchMm).c_str(),
                           FormatBytes(e.outputBytes).c_str(), FormatBytes(e.peakBytes).c_str(),
                           FormatSeconds(e.seconds).c_str());
}

std::wstring RunEstimateRefusal(const RunEstimate& e, const RunLimits& limits) {
    const RunLimit limit = RunEstimateLimit(e, limits);
    if (limit == RunLimit::None) return {};
    const std::wstring what =
        limit == RunLimit::Memory
            ? plat::FormatWin(LoadResString(45941),
                              FormatBytes(static_cast<double>(limits.memoryBytes)).c_str())
            : plat::FormatWin(LoadResString(45942),
                              FormatBytes(static_cast<double>(limits.diskFreeBytes)).c_str());
    return plat::FormatWin(LoadResString(45948), RunEstimatePartSize(e).c_str(),
                           FormatCount(e.layers).c_str(), FormatCount(e.regionsPerLayer).c_str(),
                           FormatBytes(e.outputBytes).c_str(), FormatBytes(e.peakBytes).c_str(),
                           what.c_str());
}

uint64_t FreeDiskBytes(const std::wstring& folder) {
    if (folder.empty()) return UINT64_MAX;
    std::filesystem::path p = plat::ToPath(folder);
    std::error_code ec;
    for (int up = 0; up < 64 && !p.empty(); ++up) {
        if (std::filesystem::exists(p, ec)) {
            const std::filesystem::space_info s = std::filesystem::space(p, ec);
            if (ec) return UINT64_MAX;
            return s.available;
        }
        const std::filesystem::path parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    return UINT64_MAX;
}
