// The run estimate of the 3D forming and the refusal of a run past the
// machine. The rates below were measured on this program's own runs
// (geomcore_budget_bench) and are kept on the slow side.
#include "engraving/geomcore/RunEstimate.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepBndLib.hxx>
#include <BRepTools.hxx>
#include <BRep_Tool.hxx>
#include <GeomAdaptor_Surface.hxx>
#include <Poly_Triangulation.hxx>
#include <Bnd_Box.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>
#include <TopoDS_Wire.hxx>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <system_error>
#include <tuple>
#include <vector>

#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/HatchWritersDetail.h"
#include "engraving/geomcore/RunEstimateCut.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/SectionKernel.h"
#include "engraving/toolkit/CatalogueLoad.h"
#include "engraving/toolkit/ConvexHull.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "engraving/toolkit/LayerCount.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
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
// The set-up's memory per face of the part besides its face mesh, whether
// or not that mesh is made (measured on plates drilled with 1,000 to 3,000
// round and square holes, 1,000 to 12,000 faces: 19 to 37 KB a face), and
// per solid besides its faces': each solid's section, classifier and
// contours of the layers drafted ahead. Over what the rest of the estimate
// gives, the peaks measured left 86 KB a solid on 5,000 boxes of 1 mm (a
// 1.8 GB peak), 56 KB on 5,000 spheres of 1 mm in a program already holding
// 525 MB, 42 KB on 1,000 boxes of 10 mm, 31 KB and less on 100 to 5,000
// spheres and a mixed grid of 2,000: a little over the most of them. (At
// 128 KB, fitted on compounds of 1,000 alone, the 5,000 spheres were costed
// 1.7 times their peak and refused where they ran in 650 MB.)
constexpr double kSetUpBytesPerFace = 40.0 * 1024;
constexpr double kSetUpBytesPerSolid = 96.0 * 1024;
constexpr double kCurvedHoleEdgeBytes = 0.8 * (1 << 20);
// Over the ceiling once the mesh is given up: the kernel's copies and cuts
// of the layers (the arch of 300 holes from 525 MB held: 932 MB, the
// ceiling 768 MB).
constexpr double kGivenUpMeshBytes = 128.0 * (1 << 20);
constexpr double kSetUpFreeFormCapBytes = 775.0 * (1 << 20);
constexpr double kSetUpTorusCapBytes = 560.0 * (1 << 20);
constexpr double kSetUpPlainCapBytes = 320.0 * (1 << 20);
constexpr double kSetUpBytesPerArea = 8.0;
constexpr double kMeshFullSpan = 1.0e5;  // mm
// What the driver keeps per region of a pass (cell, text head, name, the
// writer's lists and the spool's marks), counted twice below for the
// blocks its pools leave spread between layers. Measured over layers of
// 40,000 and 123,000 band regions of a few lines each (2 mm spacing in
// 20 mm scan fields), the resident size a layer reached over the one it
// started from, less the texts held: 3.3 kB a region in the first layer,
// 4.3 kB by the tenth (400 bytes were costed: a run of 1.2 million files
// costed at 1,000 MB reached 1,055 MB).
constexpr double kRegionBytes = 2500.0;
// One entry of the map from a region file's written number to its final
// one, held while its pass is compacted: its node (key, number, cached
// hash, link: a 48-byte block) and up to two bucket slots.
constexpr double kRenumberEntryBytes = 64.0;
// The meta writer's buffer as it reserves it: the text it hands to the file
// at kMetaFlushBytes, and room for the entry that passes that. Only the
// pages its text reaches are resident: the head's (the run's settings and
// layers) and about 570 bytes an entry (1.14 GB for 2,020,588 files).
constexpr double kMetaWriterBytes = static_cast<double>(kMetaFlushBytes) + 4096.0;
constexpr double kMetaHeadBytes = 64.0 * 1024.0;
constexpr double kMetaEntryBytes = 600.0;
// Throughput of the writers (bytes of output a second): a whole-layer pass
// is clipped and formatted by all workers at once; a Voronoi pass forms and
// writes its regions' texts beside finding the lines' pieces among its
// cells (kVoronoiLineCellSeconds), which is most of its time on a large
// part. The cut of one layer of a curved or a planar part.
constexpr double kWholeOutputBytesPerSecond = 60.0 * (1 << 20);
constexpr double kRegionOutputBytesPerSecond = 200.0 * (1 << 20);
// A band grid's pass clips and formats its lines on every worker, then
// appends each cell's text and writes the cells' files a few cells to a
// worker. Its time goes mostly to moving the text (copies into the cells'
// texts and the files, and the pages they grow into), the same per byte
// whatever the cell's side: one worker wrote 21-30 MB a processor-second
// (spheres of 5, 10 and 50 m in 1 m and 10 m bands, load 25-42 on 8
// processors). The workers it keeps busy: in the program a 50 m sphere in
// 36 cells of 10 m kept 3.7 processors busy (20-25 s a layer); a 10 m
// sphere in 4 cells wrote its 161 MB in 3.4 s on a quiet machine, as if
// about a third of its work ran on one worker per four cells and the rest
// on all of them.
constexpr double kBandBytesPerWorkerSecond = 25.0 * (1 << 20);
constexpr double kBandWritersBusy = 3.7;
constexpr double kBandCellStepShare = 0.37;
constexpr double kBandCellsPerWorker = 4.0;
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
// With the part at hand its set-up follows its counts besides its size
// (measured on compounds of 100 to 1,000 boxes, spheres and cylinders 10 mm
// across, at load 35-40 on 8 threads: 3 to 42 s before the first layer,
// where the box alone gave 0.5-1.6 s), by a least-squares fit: each solid
// (copied, sampled, classified and indexed on its own) and the face mesh's
// triangles (meshed, indexed and meshed again for the cut), the estimate's
// own time not counted.
constexpr double kSetUpSecondsPerSolid = 0.03;
constexpr double kSetUpSecondsPerTriangle = 10.0e-6;
// Besides: the kernel's exact box of every torus (a numerical search; the
// box of a plane, cylinder or sphere is closed-form), and the mesh of a
// plane drilled with holes, which grows with the hole edges in it. Fitted
// by least squares (load 30-40 on 8 threads) on plates of 300 round holes
// (26 s before the first layer where 1.6 s were costed) and of 25 and 100
// filleted holes (14.5 s and 39 s for 3.1 s and 9.9 s) and five sample
// models of 8 to 223 faces. Taken again on plates of 100 to 2,000 round
// holes (default recipe, their own Z range, load 22-40 on 8 threads, the
// processor seconds before the first layer read beside the wall time):
// 1.9, 4.5, 15.1 and 31.3 processor-seconds where 0.042 s an edge costed
// 2.2, 6.0, 19.6 and 38.8, and the 1,000-hole plate's set-up took 16.8 s
// in the program where 24.5 s were shown; a tenth less an edge (a quarter
// less fits those runs, but runs of the 300-hole plate that busy threads
// slowed after their estimate then take more than twice it).
constexpr double kSetUpSecondsPerTorus = 0.19;
constexpr double kSetUpSecondsPerPlaneHoleEdge = 0.038;
// And a free-form face of many knot spans (costed by its spans in its
// layers' sections, KernelSpanHeights): before the first layer the set-up
// goes over it span by span, which its box and plan leave out. A 10 mm
// slab whose two faces have 200 x 200 spans each spent 1.3 processor-
// seconds there where 0.2 were costed (1.5-4 s in the program on a busy
// machine, 0.3 s shown), the same slab of 100 x 100 spans 2.2 where 0.5
// were (its faces are meshed besides).
constexpr double kSetUpSecondsPerKernelSpan = 7.0e-5;
// And the kernel's Delaunay of a large sphere, torus or cone face, on one
// thread: a small face's triangles cost what the term per triangle says,
// but past about 10,000 in one face each costs ten times as much (its
// search grid for the triangles' circles stays coarse as the nodes grow):
// a single sphere of any size from 0.5 to 50 m, meshed within the face's
// budget (72,000 triangles), spent 8-12 processor-seconds before its first
// layer where 1.9 were costed; spheres of 21,000 and 42,000 triangles 2.3
// and 5.7, a torus of 72,000 9-17. Fitted on those runs (default recipe,
// the part's own Z range, load 20-45 on 8 threads): 1.2e-4
// processor-seconds a triangle past the knee (kLargeRoundFaceTriangles),
// 5.5e-4 in the terms' seconds (which stand for 0.22 of a processor, see
// kSetUpTermsProcessors).
constexpr double kSetUpSecondsPerLargeRoundTriangle = 5.5e-4;
// A drilled plate's passes cost what they write, like any other part's:
// the work once spent per hole in them (up to 2.3 processor-seconds a
// layer besides the bytes on plates of 1,000 and 2,000 holes, costed by a
// term in the square root of the holes' edges) is gone from the program as
// it is now (its travel order and band texts were made quicker). Measured again
// (default recipe, the part's own Z range, load 25-40 on 8 processors),
// plates of 100, 300, 1,000 and 2,000 round holes and of 100 filleted
// holes spent 0.7, 2.8, 7.1, 16.8 and about 1.5 processor-seconds on their
// 16 layers' passes, what their bytes say within a third, where that term
// costed them 7 to 17 times as much.
// Heights at which the spans are counted: every layer of a short run, else
// this many spread over it.
constexpr int kKernelSpanSampleLayers = 64;
// A layer's section takes longer the more solids it meets: the kernel
// sections each, and its contours are joined, offset and checked (1,000
// boxes, spheres or cylinders in 40 layers of 1 mm, 22 of which cut 100 of
// them: 5 to 8 ms a solid a layer).
constexpr double kSectionSecondsPerSolid = 7.0e-3;
// And with the holes in it: a drilled plate's every section holds a contour
// per hole, joined, offset and checked, which layer 1's batch does for all
// the layers at once. Plates of 1,000 and 2,000 holes spent 3.1 and 4.8
// processor-seconds in that batch for their 16 layers (3.9 s and 7.0 s at
// load 35-40, where 13.6 s and 10.6 s were measured on an earlier
// program), those of 100 and 300 under half a second.
constexpr double kSectionSecondsPerPlaneHoleEdge = 7.5e-5;
// The terms above were measured on a busy machine where a run was given a
// fraction of a processor: the forming shares the processors with the other
// programs, and the scheduler gives the threads of one session together one
// share of them. What a run costs is its processor time: in the program,
// plates of 300 and 1,000 round holes and of 100 filleted holes (default
// recipe, the layers cutting the part's top, load 27-62 on 8 processors,
// quiet and beside eight busy threads of the program's own session) took
// 0.18-0.25 processor-seconds of set-up per second of its terms, and
// 0.70-0.94 of layers, whatever share they were given. Both run mostly on
// one thread: the set-up meshes face by face, and the layers' passes, though
// their clipping runs on every thread, kept no more than 0.9 of a processor
// busy in any run (0.24-0.88 as the machine gave it). So the terms stand
// for a run given 0.22 of a processor in its set-up (the middle) and 0.9 in
// its layers (the most measured: the layers are most of a run, and the time
// shown should seldom be under).
// Given more than a processor (a machine with processors to spare), each
// stage goes faster up to the processors its threads keep busy. The layers'
// sections are drafted ahead on every thread and their passes clipped and
// written on every worker: on a quiet machine (load 5-16 on 8 processors)
// the program's runs of a 2 m B-spline slab in 100 mm bands and of a 2.5 m
// torus in Voronoi regions kept 3.5 and 3.1 processors busy over their
// length (71 and 163 processor-seconds, what the terms say at one), and a
// 50 m sphere's layers in 10 m bands 3.7; the set-up meshes face by face,
// one at a time. A run's time past one processor follows what they use,
// not the processors the machine has: the layers' three, the set-up's one.
constexpr double kSetUpTermsProcessors = 0.22;
constexpr double kLayerTermsProcessors = 0.9;
constexpr double kSetUpProcessorsUsed = 1.0;
constexpr double kLayersProcessorsUsed = 3.0;
// Each output file costs its making besides its bytes: the file opened in
// the run's folder and closed, its record kept and sorted, its entry in
// the catalogue written at the run's end. Spheres of 15 m at a 2 mm
// spacing in scan bands of 1 m, 100 mm and 50 mm (449, 36,176 and 142,613
// files in two layers; load 24 on 8 processors) spent 0.3, 7.6 and 28.1
// processor-seconds in their layers where their bytes and lines were
// costed 0.5, 3.4 and 6.5: 120-150 microseconds a file, most of it in the
// system, on one processor at a time (the files of one folder are made
// one after another). Costed by bytes alone, a 40 m sphere's 2,020,588
// files were shown 5 minutes for a run of 11 to 18.
constexpr double kFileProcessorSeconds = 1.4e-4;
// Below this the share cannot be told from none (the probe saw nothing).
constexpr double kLeastProcessors = 0.01;
// A band line is tested against the cells whose rows or columns it
// crosses, and every cell is then written on its own, on all workers: a
// 10 m cube in 100 mm scan bands (10,201 cells, about 500,000 lines a pass,
// only the stock's ring hatched) spent 8.3-8.9 processor-seconds a layer,
// a 5 m cube (2,601 cells) 1.9-2.5: about 1.2e7 line-cell tests a second,
// the cells' text included.
constexpr double kCellTestsPerSecond = 1.2e7;
// The workers a band grid's pass of `cells` cells keeps busy (see
// kBandWritersBusy), on a machine of `threads` workers.
double BandWriterWorkers(double cells, int threads) {
    const double busy = std::clamp(static_cast<double>(threads), 1.0, kBandWritersBusy);
    const double cellStep = std::clamp(cells / kBandCellsPerWorker, 1.0, busy);
    return 1.0 / ((1.0 - kBandCellStepShare) / busy + kBandCellStepShare / cellStep);
}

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

// The convex outline a layer's hatch stays inside: the part's hull in XY
// (its box when no hull is known), grown by the stock pad in the
// subtractive mode, as the stock outline is. Its width across the hatch
// lines of an angle gives the lines of a pass; its area the hatch length.
struct EstimateOutline {
    Polygon2D hull;  // counter-clockwise, convex
    double pad = 0.0;

    // Extent across lines at `angle` (radians: lines run along (cos, sin)).
    double Width(double angle) const {
        const double nx = -std::sin(angle), ny = std::cos(angle);
        double lo = 0.0, hi = 0.0;
        for (size_t i = 0; i < hull.size(); ++i) {
            const double d = hull[i].x * nx + hull[i].y * ny;
            lo = i == 0 ? d : std::min(lo, d);
            hi = i == 0 ? d : std::max(hi, d);
        }
        // The mitred widening moves each side out by the pad; across a
        // corner it reaches at most √2 times the pad further.
        return hi - lo + 2.0 * std::numbers::sqrt2 * pad;
    }
    double Perimeter() const {
        double sum = 0.0;
        for (size_t i = 0; i < hull.size(); ++i) {
            const Point2D& a = hull[i];
            const Point2D& b = hull[(i + 1) % hull.size()];
            sum += std::hypot(b.x - a.x, b.y - a.y);
        }
        return sum;
    }
    // The grown outline's area: the hull, a strip of the pad along every
    // side and at most the pad's square at the corners.
    double Area() const {
        return std::fabs(PolygonSignedArea(hull)) + Perimeter() * pad + 4.0 * pad * pad;
    }
    // The hull's span in y over x in [x0, x1] (false: it does not reach).
    bool SpanOverX(double x0, double x1, double& y0, double& y1) const;
};

bool EstimateOutline::SpanOverX(double x0, double x1, double& y0, double& y1) const {
    bool any = false;
    auto take = [&](double y) {
        y0 = any ? std::min(y0, y) : y;
        y1 = any ? std::max(y1, y) : y;
        any = true;
    };
    for (size_t i = 0; i < hull.size(); ++i) {
        const Point2D& a = hull[i];
        const Point2D& b = hull[(i + 1) % hull.size()];
        if (a.x >= x0 && a.x <= x1) take(a.y);
        for (const double x : {x0, x1})
            if ((a.x < x && b.x > x) || (a.x > x && b.x < x))
                take(a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x));
    }
    return any;
}

// The grown outline's chord along the line x = `x` (its length in y; 0
// where the hull does not reach).
double ChordAtX(const EstimateOutline& o, double x) {
    double lo = 0.0, hi = 0.0;
    return o.SpanOverX(x, x, lo, hi) ? hi - lo + 2.0 * o.pad : 0.0;
}

// Past this many columns or rows a grid's borders are spread evenly over
// the outline: so many borders meet it as often as its area says.
constexpr double kChordedBorders = 1024.0;

// The inner sides of a band grid of `cols` columns from x0 (cells `cellW`
// wide) that the grown outline meets, summed by their length inside it,
// over the passes' shifts of the grid (none, and `shift`, half the passes
// each). A line at angle a crosses the sides along y |cos a| times their
// length over the spacing. The EXTRA edge policy adds a side at the low edge
// where the grid is shifted.
double GridSidesAlongY(const EstimateOutline& o, double x0, double cellW, double cols, double shift,
                       bool extraEdge) {
    if (cols <= 1.0) return 0.0;
    double sum = 0.0;
    for (const double s : {0.0, shift}) {
        for (int k = 1; k < static_cast<int>(cols); ++k) sum += ChordAtX(o, x0 + s + k * cellW);
        if (extraEdge && s > 0.0) sum += ChordAtX(o, x0 + s);
    }
    return sum / 2.0;
}

// The share of the run's layers whose height meets the part's box in Z: the
// others are hatched without a section (the stock alone when subtractive,
// nothing when additive). All of them when the heights are not told.
double LayersMeetingThePart(const EngravingParams& P, double layers, double zMin, double zMax) {
    const double h = static_cast<double>(P.layerH);
    if (!(h > 0.0) || !(layers >= 1.0) || !(zMax >= zMin)) return 1.0;
    // Layer k (from 0) lies at z0 - h (k + 1) when subtractive, z0 + h (k + 1)
    // when additive; a layer a little outside the box still counts.
    const bool subtractive = P.machineMode != 0;
    const double z0 = subtractive ? P.zTop : P.zBottom;
    const double slack = 1e-6 + 1e-9 * std::max(std::fabs(zMin), std::fabs(zMax));
    const double a = subtractive ? (z0 - zMax - slack) / h - 1.0 : (zMin - slack - z0) / h - 1.0;
    const double b = subtractive ? (z0 - zMin + slack) / h - 1.0 : (zMax + slack - z0) / h - 1.0;
    const double first = std::max(0.0, std::ceil(a)), last = std::min(layers - 1.0, std::floor(b));
    return last >= first ? (last - first + 1.0) / layers : 0.0;
}

// What the set-up and the sections follow besides the part's size: its
// faces and solids (its shells where it has none), the face mesh's planned
// triangles, and the solids the run's layers meet (each once per layer its
// height range meets).
// Also the edges of holes in its curved faces (the inner wires' edges of
// every face that is not a plane).
// And what one kernel cut of the faces the layers meet holds (their knot
// spans', KernelCutBytes).
// And the kernel sections' seconds of a mean layer over the faces' knot
// spans (KernelSpanHeights::SecondsAt).
struct EstimatePartCounts {
    double faces = 0.0, solids = 0.0, triangles = 0.0, solidLayers = 0.0, curvedHoleEdges = 0.0;
    double tori = 0.0, planeHoleEdges = 0.0;
    double largeRoundFaceTriangles = 0.0;  // MesherPlan::largeRoundFaceTriangles
    double kernelCutBytes = 0.0;
    double kernelSectionSeconds = 0.0;
    std::vector<double> kernelSectionsByLayer;  // the same at each layer sampled
    double kernelSpans = 0.0;                   // of those faces, all their spans
};
// A solid's box (void when the kernel fails on it).
Bnd_Box EstimateSolidBox(const TopoDS_Shape& solid) {
    Bnd_Box box;
    try {
        OCC_CATCH_SIGNALS
        BRepBndLib::Add(solid, box, Standard_False);
    } catch (const Standard_Failure&) {
        box.SetVoid();
    }
    return box;
}
// Faces and solids the counts below have looked at in this process.
std::atomic<uint64_t> gEstimateShapesLookedAt{0};
// Faces the part's outline has sampled in this process.
std::atomic<uint64_t> gEstimateOutlineFaces{0};
bool EstimateCancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}
// What one kernel cut of `face` holds when the run's layers meet it, else 0.
double FaceKernelCutBytes(const TopoDS_Face& face, const EngravingParams& P, double layers) {
    const double cut = KernelCutBytes(face);
    if (!(cut > 0.0)) return 0.0;
    const Bnd_Box box = EstimateSolidBox(face);
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
    if (!box.IsVoid()) box.Get(x0, y0, z0, x1, y1, z1);
    return box.IsVoid() || LayersMeetingThePart(P, layers, z0, z1) > 0.0 ? cut : 0.0;
}
// The same over the part's faces, as CountEstimateParts sums it; -1 when
// `cancel` rose first.
double PartKernelCutBytes(const TopoDS_Shape& shape, const EngravingParams& P, double layers,
                          const std::atomic<bool>* cancel) {
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    double bytes = 0.0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        if (EstimateCancelled(cancel)) return -1.0;
        bytes += FaceKernelCutBytes(TopoDS::Face(faces(i)), P, layers);
    }
    return bytes;
}
// The seconds of the kernel's section of a mean layer of the run, from the
// knot spans of the faces of many spans its planes meet (0 for analytic
// faces alone): the face mesh does not vouch for such a face, so every
// layer that meets one is cut by the kernel (the slabs of 100 x 100 and
// 200 x 200 spans were, at every layer); the cuts are costed as a run given
// kLayerTermsProcessors takes them, like the other layer terms. -1 when
// `cancel` rose first.
// `perLayer` (may be null): the seconds of each layer sampled, evenly
// spread over the run from its first layer to its last.
double KernelSectionSeconds(const TopoDS_Shape& shape, const EngravingParams& P, double layers,
                            const std::atomic<bool>* cancel,
                            std::vector<double>* perLayer = nullptr, double* faceSpans = nullptr) {
    const double h = static_cast<double>(P.layerH);
    if (!(h > 0.0) || !(layers >= 1.0) || !(layers < 1e12)) return 0.0;
    const KernelSpanHeights spans(shape, kKernelManySpans, cancel);
    if (EstimateCancelled(cancel)) return -1.0;
    if (spans.Empty()) return 0.0;
    if (faceSpans != nullptr) *faceSpans = spans.Spans();
    const bool subtractive = P.machineMode != 0;
    const double z0 = subtractive ? P.zTop : P.zBottom;
    const double n = std::floor(layers);
    const int samples = static_cast<int>(std::min<double>(n, kKernelSpanSampleLayers));
    double sum = 0.0;
    for (int i = 0; i < samples; ++i) {
        const double k = samples == n ? i : std::round(i * (n - 1.0) / std::max(1, samples - 1));
        const double z = subtractive ? z0 - h * (k + 1.0) : z0 + h * (k + 1.0);
        const double seconds = spans.SecondsAt(z);
        sum += seconds;
        if (perLayer != nullptr) perLayer->push_back(seconds);
    }
    return samples > 0 ? sum / samples : 0.0;
}
// The look-ahead's kernel cuts side by side, each with its working memory
// (bounded by the room they share, one cut at least), for cuts of
// `cutBytes` each.
double KernelCutsHeld(double cutBytes, double layers) {
    return cutBytes *
           std::min(std::max(1.0, layers), static_cast<double>(KernelCutsSideBySide(
                                               cutBytes, std::max(1, omp_get_max_threads()))));
}
// False when `cancel` rose before they were all counted (every face and
// solid is boxed: thousands of them take a second or more).
bool CountEstimateParts(const TopoDS_Shape& shape, const EngravingParams& P, double layers,
                        EstimatePartCounts& counts, const std::atomic<bool>* cancel) {
    if (EstimateCancelled(cancel)) return false;
    TopTools_IndexedMapOfShape faces, solids;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    TopExp::MapShapes(shape, TopAbs_SOLID, solids);
    if (solids.IsEmpty()) TopExp::MapShapes(shape, TopAbs_SHELL, solids);
    counts.faces = faces.Extent();
    counts.solids = solids.Extent();
    counts.curvedHoleEdges = counts.planeHoleEdges = counts.tori = 0.0;
    counts.kernelCutBytes = 0.0;
    for (int i = 1; i <= faces.Extent(); ++i) {
        if (EstimateCancelled(cancel)) return false;
        ++gEstimateShapesLookedAt;
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        counts.kernelCutBytes += FaceKernelCutBytes(face, P, layers);
        const GeomAbs_SurfaceType type = BRepAdaptor_Surface(face, Standard_False).GetType();
        if (type == GeomAbs_Torus) counts.tori += 1.0;
        double& holeEdges = type == GeomAbs_Plane ? counts.planeHoleEdges : counts.curvedHoleEdges;
        const TopoDS_Wire outer = BRepTools::OuterWire(face);
        for (TopoDS_Iterator wire(face); wire.More(); wire.Next()) {
            if (wire.Value().ShapeType() != TopAbs_WIRE || wire.Value().IsSame(outer)) continue;
            for (TopExp_Explorer edge(wire.Value(), TopAbs_EDGE); edge.More(); edge.Next())
                holeEdges += 1.0;
        }
    }
    counts.solidLayers = 0.0;
    for (int i = 1; i <= solids.Extent(); ++i) {
        if (EstimateCancelled(cancel)) return false;
        ++gEstimateShapesLookedAt;
        const Bnd_Box box = EstimateSolidBox(solids(i));
        if (box.IsVoid()) {
            counts.solidLayers += layers;  // not told: every layer meets it
            continue;
        }
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        counts.solidLayers += layers * LayersMeetingThePart(P, layers, z0, z1);
    }
    return true;
}

// The hatch angles of a run's passes, in radians: the angle steps on by
// the increment with every pass. At most kAngleSamples of them, spread
// evenly over the run.
constexpr int kAngleSamples = 4096;
std::vector<double> RunHatchAngles(const EngravingParams& P, double passCount) {
    const double n = std::clamp(passCount, 1.0, 1e12);
    const int samples = static_cast<int>(std::min<double>(n, kAngleSamples));
    std::vector<double> out;
    out.reserve(static_cast<size_t>(samples));
    for (int k = 0; k < samples; ++k) {
        const double step = samples == n ? k : std::floor(k * n / samples);
        out.push_back(std::fmod(P.hatchAngle + step * P.hatchIncAng, 360.0) * std::numbers::pi /
                      180.0);
    }
    return out;
}

// Band cells of a cols x rows grid over the outline's box (grown by the
// pad) that the grown outline reaches: the run writes no file for the rest.
double CellsReached(const EstimateOutline& o, double x0, double y0, double w, double h, double cols,
                    double rows) {
    if (o.hull.size() < 3 || cols > 65536.0 || cols * rows <= 1.0) return cols * rows;
    double reached = 0.0;
    const double cw = w / cols, ch = h / rows;
    for (int c = 0; c < static_cast<int>(cols); ++c) {
        double lo = 0.0, hi = 0.0;
        // The column's x range less the pad, clamped to the hull's own.
        if (!o.SpanOverX(x0 + c * cw - o.pad, x0 + (c + 1) * cw + o.pad, lo, hi)) {
            reached += rows;  // not told: every cell of the column
            continue;
        }
        lo -= o.pad;
        hi += o.pad;
        const double first = std::clamp(std::floor((lo - y0) / ch), 0.0, rows - 1.0);
        const double last = std::clamp(std::floor((hi - y0) / ch), 0.0, rows - 1.0);
        reached += last - first + 1.0;
    }
    return std::max(1.0, reached);
}

// Voronoi cells are seeded a fixed distance apart over the partition's
// domain (the stock outline when subtractive, the part's hull when
// additive), not one to a scan field of the box: the partitioner's own
// cells over discs, squares and strips of 3 to 3,600 fields of 50 and
// 100 mm numbered 0.85 a field inside and 0.45 a field's side along the
// border (thin border cells included: they are counted as regions), within
// 12 % (a 3 m disc: 665 cells where its box's 961 fields were costed). A
// line crossed 1.10-1.24 borders per mean cell side on every domain of ten
// cells or more: a little under a square grid's 4 / π, the cells being
// nearly hexagonal.
constexpr double kVoronoiCellsPerField = 0.85;
constexpr double kVoronoiCellsPerSide = 0.45;
constexpr double kVoronoiBorderRate = 1.25;
// A Voronoi pass finds each line's pieces among the cells near the line,
// every stretch between two of their borders held against each of them:
// a line's work grows with the square of the cells along it, so a pass's
// with its lines' chords squared over a cell's area. Fitted with the
// writing's bytes (kRegionOutputBytesPerSecond) on Voronoi passes of the
// default recipe (100 mm fields, 0.02 mm), processor seconds a layer at
// load 25-40 on 8 processors: tori of 3 m and 6 m (653 and 2,463 regions,
// 11.1 and 86 s a layer), a sphere of 1.5 m (187 regions, 2.2 s) and an
// additive 1.5 m cube (225 regions, 2.9 s), each within a tenth. Costed by
// its bytes alone (at a quarter of that rate, on borders counted from the
// box's fields) the 3 m torus was shown 2.6 times its run.
constexpr double kVoronoiLineCellSeconds = 1.2e-7;
// ∫ chord² over the lines of `angle` (radians: lines run along (cos, sin))
// across the grown outline, mm³.
double ChordsSquared(const EstimateOutline& o, double angle) {
    if (o.hull.size() < 3) return 0.0;
    // Turned so that the lines run along y.
    EstimateOutline turned = o;
    const double c = std::cos(std::numbers::pi / 2 - angle),
                 s = std::sin(std::numbers::pi / 2 - angle);
    double lo = 0.0, hi = 0.0;
    for (size_t i = 0; i < turned.hull.size(); ++i) {
        const Point2D p = turned.hull[i];
        turned.hull[i] = {c * p.x - s * p.y, s * p.x + c * p.y};
        lo = i == 0 ? turned.hull[i].x : std::min(lo, turned.hull[i].x);
        hi = i == 0 ? turned.hull[i].x : std::max(hi, turned.hull[i].x);
    }
    constexpr int kStrips = 64;
    const double width = hi - lo, step = width / kStrips;
    double sum = 0.0;
    for (int k = 0; k < kStrips; ++k) {
        const double chord = ChordAtX(turned, lo + (k + 0.5) * step);
        sum += chord * chord * step;
    }
    // The pad's strips beyond the hull's own width, as wide as the pad.
    const double edge = ChordAtX(turned, lo) + ChordAtX(turned, hi);
    return sum + 0.5 * edge * edge * o.pad;
}
// The Voronoi cells a pass of scan fields of scanW x scanH makes over
// `outline` (the partition's domain).
double VoronoiCells(const EstimateOutline& outline, double scanW, double scanH) {
    const double field = scanW * scanH;
    if (!(field > 1e-12) || !std::isfinite(field)) return 1.0;
    const double perimeter = outline.Perimeter() + 2.0 * std::numbers::pi * outline.pad;
    return std::max(1.0, std::floor(kVoronoiCellsPerField * outline.Area() / field +
                                    kVoronoiCellsPerSide * perimeter / std::sqrt(field) + 1.0));
}
// Heights at which the part's cut is worked out: every layer of a short run,
// else this many spread over the run, the layers between two of them costed
// as the dearer of the two. Layers within kThinRunMm of each other cut the
// part alike: the first and the last stand for them.
constexpr int kCutSampleLayers = 9;
constexpr double kThinRunMm = 1.0;
// The kernel's work over all of a run's cuts, in faces of a simple kind
// (each costs a millisecond or more): past this the cut is bounded by its
// faces' boxes.
constexpr int kEstimateCutFaceWork = 400;
// The cut's area against the part's own: its chords and scan lines can fall
// a little short of a curved outline (a sphere's disc by 0.05 %).
constexpr double kCutAreaGrowth = 1.01;
// Region borders are costed as if the hatched area were spread evenly over
// the layer. A band grid's borders are measured along its sides inside the
// outline (GridSidesAlongY), which counts the long middle sides of a round
// part: a 500 m torus in 100 m fields wrote 1.3 % more than the even spread
// gives, and a 50 m sphere in 10 m bands 11 %. Voronoi borders, counted by
// the partitioner's own cells (VoronoiCells), need no more: with a quarter
// more for the stock ring beside them, tori of 200 mm to 6 m, a 1.5 m
// sphere and an additive cube were costed 1.38-1.49 times what they wrote.

// The stretches one pass writes beyond one per line across the stock,
// averaged over the run's layers: a pair of the cut's outline crossings adds
// one, a region border inside the hatched area (the stock less the cut when
// subtractive, the cut when additive) one more. Where the kernel's cuts
// would take too long, each face's cut is bounded by its box and the
// hatched area by the stock or the part's hull. < 0 when neither is known.
// `hatchedArea` (may be null): the area hatched, mm², averaged the same way.
double EstimateCutPolylines(const TopoDS_Shape& shape, const EngravingParams& P, double layers,
                            const std::vector<double>& runAngles, double spacing, bool subtractive,
                            double stockArea, double hullArea, double borderRate,
                            const std::atomic<bool>* cancel, double* hatchedArea = nullptr) {
    const double h = static_cast<double>(P.layerH);
    if (!(h > 0.0) || !(layers >= 1.0) || !(layers < 1e12) || runAngles.empty()) return -1.0;
    const double z0 = subtractive ? P.zTop : P.zBottom;
    // The cutter boxes every face of the part: not after a Cancel.
    if (EstimateCancelled(cancel)) return -1.0;
    // A few of the run's angles: the outline's crossings vary slowly with it.
    std::vector<double> angles;
    const size_t every = std::max<size_t>(1, runAngles.size() / 16);
    for (size_t i = 0; i < runAngles.size(); i += every) angles.push_back(runAngles[i]);
    const EstimateCutter cutter(shape, cancel);
    auto zOf = [&](double k) { return subtractive ? z0 - h * (k + 1.0) : z0 + h * (k + 1.0); };
    const double n = std::floor(layers);
    const int most = h * (n - 1.0) <= kThinRunMm ? 2 : kCutSampleLayers;
    const int samples = static_cast<int>(std::min<double>(n, most));
    std::vector<double> ks;
    int64_t work = 0;
    for (int i = 0; i < samples; ++i) {
        const double k = samples == n ? i : std::round(i * (n - 1.0) / std::max(1, samples - 1));
        work += cutter.WorkAt(zOf(k));
        ks.push_back(k);
    }
    const bool exact = work <= kEstimateCutFaceWork;
    auto layerCost = [&](double k, bool& known, double& hatched) {
        const double z = zOf(k);
        // A line more or less than the mean may cross each piece of the
        // outline: half a stretch more per piece.
        double across = 0.0, area = 0.0, pieces = 0.0;
        if (exact) {
            const EstimateLayerCut cut = cutter.At(z, cancel);
            known = cut.known;
            for (const double a : angles) across += cut.Across(a);
            area = cut.area;
            pieces = static_cast<double>(cut.chains.size());
        } else {
            pieces = cutter.FacesAt(z);
            for (const double a : angles) {
                const double bound = cutter.AcrossBound(z, a);
                known = bound >= 0.0;
                if (!known) return 0.0;
                across += bound;
            }
            area = subtractive ? 0.0 : (cutter.FacesAt(z) > 0 ? hullArea : 0.0);
        }
        across /= static_cast<double>(angles.size());
        hatched = subtractive ? std::max(0.0, stockArea - area) : area;
        return across / (2.0 * spacing) + 0.5 * pieces + borderRate * hatched / spacing;
    };
    double total = 0.0, prevK = 0.0, prevCost = 0.0;
    double hatchedTotal = 0.0, prevHatched = 0.0;
    for (size_t i = 0; i < ks.size(); ++i) {
        const double k = ks[i];
        // A Cancel ends the cuts at the next one (and inside one, at the
        // kernel's next break): the figures are not used then.
        if (cancel != nullptr && cancel->load()) return -1.0;
        bool known = false;
        double hatched = 0.0;
        const double cost = layerCost(k, known, hatched);
        if (!known) return -1.0;
        total += cost;
        hatchedTotal += hatched;
        if (i > 0) {
            total += (k - prevK - 1.0) * std::max(cost, prevCost);
            hatchedTotal += (k - prevK - 1.0) * std::max(hatched, prevHatched);
        }
        prevK = k;
        prevCost = cost;
        prevHatched = hatched;
    }
    if (hatchedArea != nullptr) *hatchedArea = hatchedTotal / n;
    return total / n;
}

}  // namespace

// Under the address sanitizer most of the resident size is its own shadow
// and quarantine, not the program's: only the run's own cost is judged there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentIsTheProgramsOwn = false;
#else
constexpr bool kResidentIsTheProgramsOwn = true;
#endif

double RunFileCatalogueBytes(double files) {
    if (!(files > 0.0)) return 0.0;
    // Past its reserve the list doubles, and its room is the program's even
    // where the records do not fill it.
    double room = files;
    if (files > static_cast<double>(kFileRecordsReserved)) {
        room = static_cast<double>(kFileRecordsReserved);
        while (room < files) room *= 2.0;
    }
    const double record = static_cast<double>(sizeof(MetaFileRecord));
    // The meta writer then formats them through its buffer.
    return record * (room + files) +
           std::min(kMetaWriterBytes, kMetaHeadBytes + kMetaEntryBytes * files);
}

double ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0, resident = 0.0;
    if (!(statm >> pages >> resident)) return 0.0;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

namespace {

// The text a scan-band or Voronoi pass holds at its most (HatchWritersBand,
// HatchWritersVoronoi): the regions' texts, within the spool's hold, in
// buffers grown by doubling, which the spool keeps up to twice what it
// holds so a region still taking lines refills its own; beside them the
// chunk of scan lines being formatted, its share of the pass's text, in
// buffers each slot keeps at the longest line it took. The buffers the
// spool lets go stay with the heaps of the threads that grew them, up to
// another hold's worth. One solid of a 20 m shaft (a lying cylinder 4 m
// across, 1,066 bands a layer, about 1 GB of text a pass) costed at the
// hold alone peaked 1.3 times its figure: 2 layers peaked at 376 MiB, 355
// with the heaps in one arena, where the hold alone gave 299.
double RegionWriterTextBytes(double passTextBytes, double lines) {
    const double hold = std::min(passTextBytes, static_cast<double>(kRegionTextHoldBytes));
    const double chunkShare =
        lines > 1.0
            ? std::min(1.0, static_cast<double>(hatchwriters_detail::kRegionLineChunk) / lines)
            : 1.0;
    return 3.0 * hold + 2.0 * passTextBytes * chunkShare;
}

// What a run takes at least, whatever its part's cut and face mesh: the
// stock's lines when subtractive (the cut only adds stretches to them),
// the files' frames and records, the regions, the held text of those lines,
// the stock outline and the set-up's floor over the program's own size,
// and the kernel cuts of its faces (`kernelCuts`, known from their knot
// spans alone); the regions are the cells a pass walks (`walkedPerLayer`).
RunEstimate SizeAloneFloor(const RunEstimate& e, double stockLines, double bytesPerPolyline,
                           double copies, double passCountRun, bool whole, double baseline,
                           double kernelCuts, double walkedPerLayer) {
    RunEstimate floor = e;
    const double passText = stockLines * bytesPerPolyline + kFileFrameBytes * e.regionsPerLayer;
    floor.outputBytes =
        stockLines * passCountRun * bytesPerPolyline * copies + e.files * kFileFrameBytes;
    const double held =
        std::min(passText, static_cast<double>(whole ? kDxfFlushBytes : kRegionTextHoldBytes));
    floor.peakBytes = baseline + kSetUpFloorBytes + kernelCuts + held +
                      (kRegionBytes * 2.0 + kRenumberEntryBytes) * walkedPerLayer +
                      RunFileCatalogueBytes(e.files) + e.stockPoints * 64.0;
    return floor;
}

}  // namespace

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
    e.layers = FormingRunLayers(P.layers, e.partD, h);

    const double passes = std::max(1, P.hatchCount);
    double clean = 0.0;
    if (P.cleanEnabled && P.cleanInterval > 0 && e.layers > 0.0)
        clean = std::floor(e.layers / P.cleanInterval) + (P.cleanLastLayer ? 1.0 : 0.0);
    e.passesPerLayer = passes + (e.layers > 0.0 ? clean / e.layers : 0.0);
    const double spacing = P.hatchSpacing > 1e-6 ? P.hatchSpacing : 0.02;

    // The outline the hatch stays inside: the part's hull when known, else
    // its box.
    EstimateOutline outline;
    outline.pad = pad;
    if (context.outline.size() >= 3)
        outline.hull = context.outline;
    else
        outline.hull = {{xMin, yMin}, {xMax, yMin}, {xMax, yMax}, {xMin, yMax}};
    EstimateOutline part = outline;
    part.pad = 0.0;

    // Regions of a pass: Voronoi cells, band cells the outline reaches or
    // the whole layer.
    const double cols = CellsAlong(e.areaW, P.bandScanW), rows = CellsAlong(e.areaH, P.bandScanH);
    if (P.voronoiEnabled)
        e.regionsPerLayer = P.voronoiNRegions >= 1 ? P.voronoiNRegions
                            : subtractive          ? VoronoiCells(outline, P.bandScanW, P.bandScanH)
                                                   : VoronoiCells(part, P.bandScanW, P.bandScanH);
    else
        e.regionsPerLayer =
            CellsReached(outline, xMin - pad, yMin - pad, e.areaW, e.areaH, cols, rows);
    const bool whole = P.voronoiEnabled ? e.regionsPerLayer <= 1.0 : cols * rows <= 1.0;
    // A band pass walks every cell of the grid, the outline's or not: what
    // it keeps per region is kept for each of them.
    const double walkedPerLayer = P.voronoiEnabled || whole ? e.regionsPerLayer : cols * rows;

    // Lines across the outline at the run's own angles, and the stretches
    // on them: a line that meets the part's section has up to three in the
    // subtractive mode (stock on both sides of the part and in its hole)
    // and two in the additive; one that only meets the stock has one; one
    // more at every region border a line crosses. Layers above or below
    // the part have no section.
    const double passCountRun = e.layers * e.passesPerLayer;
    const std::vector<double> angles = RunHatchAngles(P, passCountRun);
    double across = 0.0, partAcross = 0.0;
    for (const double a : angles) {
        across += outline.Width(a);
        partAcross += part.Width(a);
    }
    across /= static_cast<double>(angles.size());
    partAcross /= static_cast<double>(angles.size());
    const double lines = across / spacing,
                 partLines = partAcross / spacing * LayersMeetingThePart(P, e.layers, zMin, zMax);
    const double passLength = outline.Area() / spacing;
    const double cellSize = std::sqrt(e.areaW * e.areaH / std::max(1.0, cols * rows));
    // Region borders a millimetre of hatch crosses, over the run's angles: a
    // band grid's columns and rows by the line's slope; Voronoi cells by
    // their mean size over the partition's domain.
    double borderRate = 0.0;
    if (!whole) {
        if (P.voronoiEnabled) {
            const double domain = subtractive ? outline.Area() : part.Area();
            borderRate = kVoronoiBorderRate / std::max(std::sqrt(domain / e.regionsPerLayer), 1e-9);
        } else {
            // The grid's inner sides: cols - 1 across the width, rows - 1
            // across the height, each by its length inside the outline (the
            // outline's middle sides are its longest), per square millimetre
            // of the outline; a fine grid's spread evenly.
            double perW = (cols - 1.0) / std::max(e.areaW, 1e-9);
            double perH = (rows - 1.0) / std::max(e.areaH, 1e-9);
            const double area = outline.Area();
            if (outline.hull.size() >= 3 && area > 0.0 && cols <= kChordedBorders &&
                rows <= kChordedBorders) {
                const bool extraEdge = P.bandEdge != 0;
                const double cellW = e.areaW / cols, cellH = e.areaH / rows;
                const double shiftX = std::clamp(P.bandShiftX, 0.0, 0.5) * cellW;
                const double shiftY = std::clamp(P.bandShiftY, 0.0, 0.5) * cellH;
                perW = GridSidesAlongY(outline, xMin - pad, cellW, cols, shiftX, extraEdge) / area;
                EstimateOutline turned = outline;  // x and y swapped: rows become columns
                for (Point2D& q : turned.hull) std::swap(q.x, q.y);
                perH = GridSidesAlongY(turned, yMin - pad, cellH, rows, shiftY, extraEdge) / area;
            }
            for (const double a : angles)
                borderRate += std::fabs(std::cos(a)) * perW + std::fabs(std::sin(a)) * perH;
            borderRate /= static_cast<double>(angles.size());
        }
    }
    // With the part at hand, its cut at the run's own heights: the stretches
    // its outline adds and the area hatched (the stock less the cut when
    // subtractive, the cut when additive) whose region borders add more.
    // Without it, every line across the part's hull gains two stretches and
    // the whole outline is hatched.
    const double magnitude =
        whole ? std::max({std::fabs(xMin), std::fabs(xMax), std::fabs(yMin), std::fabs(yMax)}) + pad
              : cellSize;
    const double bytesPerPolyline = PolylineBytes(magnitude);
    // A whole-layer pass is written twice: the layer's file and its region copy.
    const double copies = whole ? 2.0 : 1.0;
    e.files = passCountRun * e.regionsPerLayer * copies;
    const double perimeter = 2.0 * (e.partW + e.partH);
    e.stockPoints = subtractive ? std::min(perimeter / 0.5, kStockOutlinePoints) + 8.0 : 0.0;
    const double baseline = context.baselineBytes >= 0.0 ? context.baselineBytes
                            : kResidentIsTheProgramsOwn  ? ResidentBytes()
                                                         : 0.0;
    // The part's cut and face mesh plan take seconds on a huge part (a
    // kilometre's thin ring: its cut alone 12 s) and minutes on a face of
    // many knot spans (a slab of 200 x 200); they can only add to what its
    // size and its faces' kernel cuts already say, so a run refused on
    // those is refused at once.
    double floorCuts = 0.0;
    if (context.shape != nullptr && context.limits != nullptr)
        floorCuts = KernelCutsHeld(
            std::max(0.0, PartKernelCutBytes(*context.shape, P, e.layers, context.cancel)),
            e.layers);
    const RunEstimate floor =
        SizeAloneFloor(e, subtractive ? lines : 0.0, bytesPerPolyline, copies, passCountRun, whole,
                       baseline, floorCuts, walkedPerLayer);
    const bool floorRefused =
        context.limits != nullptr && RunEstimateLimit(floor, *context.limits) != RunLimit::None;
    const bool partAtHand = context.shape != nullptr && !floorRefused;
    double cutPolylines = -1.0, cutHatchedArea = 0.0;
    if (partAtHand)
        cutPolylines = EstimateCutPolylines(*context.shape, P, e.layers, angles, spacing,
                                            subtractive, outline.Area(), part.Area(), borderRate,
                                            context.cancel, &cutHatchedArea);
    const double passPolylines =
        cutPolylines >= 0.0 ? (subtractive ? lines : 0.0) + cutPolylines
                            : (subtractive ? lines + 2.0 * partLines : 2.0 * partLines) +
                                  (whole ? 0.0 : passLength * std::max(borderRate, 1.0 / cellSize));

    e.hatchMm = passLength * passCountRun;
    // The additive run hatches only the part's cut, and only in the layers
    // that meet the part: its cut's area where the part is at hand (grown a
    // little, as the cut's chords and scan lines fall a little short of a
    // curved part's own), else the part's hull in those layers.
    if (!subtractive)
        e.hatchMm =
            (cutPolylines >= 0.0 ? kCutAreaGrowth * cutHatchedArea
                                 : part.Area() * LayersMeetingThePart(P, e.layers, zMin, zMax)) /
            spacing * passCountRun;
    e.polylines = passPolylines * passCountRun;
    e.passTextBytes = passPolylines * bytesPerPolyline + kFileFrameBytes * e.regionsPerLayer;
    e.outputBytes = e.polylines * bytesPerPolyline * copies + e.files * kFileFrameBytes;

    const double held = whole
                            ? std::min(e.passTextBytes, static_cast<double>(kDxfFlushBytes))
                            : std::min(e.passTextBytes, static_cast<double>(kRegionTextHoldBytes));
    // A pass in scan bands or Voronoi regions holds more than its texts
    // while it writes them; by then the mesher's working memory is given
    // back, and the set-up keeps what the layers cut by.
    const double writing = whole ? held : RegionWriterTextBytes(e.passTextBytes, lines);
    // Texts made ahead: a window of layers, only while each is small, and
    // never more layers than the run has.
    const double ahead =
        whole && AheadTextsFit(e.passTextBytes, static_cast<int32_t>(passes))
            ? std::min(kAheadWindowLayers, std::max(1.0, e.layers)) * passes * e.passTextBytes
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
    // A part of planes alone is meshed too: its planes' edges can be as
    // many as a curved part's (a plate drilled with thousands of holes).
    EstimatePartCounts counts;
    // Only the face mesh is held under the ceiling: the structures per
    // face and per solid (the kernel's copies, classifiers, contours drafted
    // ahead) are made whatever the room, so they are costed over it.
    double kernelCuts = 0.0;
    double setUpKept = kSetUpFloorBytes;
    if (partAtHand) {
        const double planned = GeomVuvezaProvider::FaceMeshSetUpBytes(
            *context.shape, tolerance, facemesh::PlanningRoom(std::max(0.0, setUpRoom)),
            &counts.triangles, context.cancel, &counts.largeRoundFaceTriangles);
        CountEstimateParts(*context.shape, P, e.layers, counts, context.cancel);
        counts.kernelSectionSeconds =
            std::max(0.0, KernelSectionSeconds(*context.shape, P, e.layers, context.cancel,
                                               &counts.kernelSectionsByLayer, &counts.kernelSpans));
        // The kernel mesher's working memory on a curved face grows with
        // the holes in it far past what its triangles say (half a cylinder
        // drilled with 30, 100 and 300 holes: 0.6 to 0.7 MB over the plan a
        // hole edge); the mesh still never passes the room under the
        // ceiling.
        const double mesher =
            planned >= 0.0 ? planned + kCurvedHoleEdgeBytes * counts.curvedHoleEdges : 0.0;
        // A mesher that needs more than the room reaches the ceiling before
        // it is given up, and the kernel then cuts the layers over it.
        const double room = std::max(0.0, setUpRoom);
        setUp = kSetUpFloorBytes + std::min(mesher, room) +
                (mesher > room ? kGivenUpMeshBytes : 0.0) + kSetUpBytesPerFace * counts.faces +
                kSetUpBytesPerSolid * counts.solids;
        kernelCuts = KernelCutsHeld(counts.kernelCutBytes, e.layers);
        setUpKept = kSetUpFloorBytes + facemesh::kSetUpBytesPerTriangle * counts.triangles +
                    kSetUpBytesPerFace * counts.faces + kSetUpBytesPerSolid * counts.solids;
    } else if (context.curved) {
        setUp = std::min(setUp, std::max(kSetUpFloorBytes, setUpRoom));
    }
    e.peakBytes = baseline + std::max(setUp + held, std::min(setUp, setUpKept) + writing) +
                  kernelCuts + ahead + (kRegionBytes * 2.0 + kRenumberEntryBytes) * walkedPerLayer +
                  RunFileCatalogueBytes(e.files) + e.stockPoints * 64.0;

    // Refused on the floor, the run is costed at no less than the floor
    // (the part's box alone can say less than its faces' cuts).
    if (floorRefused) {
        e.peakBytes = std::max(e.peakBytes, floor.peakBytes);
        e.outputBytes = std::max(e.outputBytes, floor.outputBytes);
    }
    // Once the run ends the preview and the run dialog read its catalog back
    // and keep it while they are open.
    e.peakBytes = std::max(e.peakBytes, baseline + CatalogueLoadBytes(e.files));

    const double bandTests = whole || P.voronoiEnabled ? 0.0 : lines * (cols + rows);
    const double meshRatio = surface / tolerance;
    const double setUpSeconds =
        context.curved ? kCurvedSetUpSeconds +
                             kFaceMeshSeconds * std::min(1.0, meshRatio / kFaceMeshBudgetRatio) +
                             kMesherGridSecondsPerRatio * meshRatio * meshShare * meshShare
                       : kPlanarSetUpSeconds;
    e.setUpSeconds = setUpSeconds + kSetUpSecondsPerSolid * counts.solids +
                     kSetUpSecondsPerTriangle * counts.triangles +
                     kSetUpSecondsPerTorus * counts.tori +
                     kSetUpSecondsPerPlaneHoleEdge * counts.planeHoleEdges +
                     kSetUpSecondsPerLargeRoundTriangle * counts.largeRoundFaceTriangles +
                     kSetUpSecondsPerKernelSpan * counts.kernelSpans;
    const double sectionBase =
        (context.curved ? kSecondsPerCurvedLayer : kSecondsPerPlanarLayer) +
        (e.layers > 0.0 ? kSectionSecondsPerSolid * counts.solidLayers / e.layers : 0.0) +
        kSectionSecondsPerPlaneHoleEdge * counts.planeHoleEdges;
    e.sectionSeconds = sectionBase + counts.kernelSectionSeconds;
    // The kernel's cuts follow the knot spans each plane meets, which can
    // differ threefold from layer to layer: their shape over the run. Most
    // of a cut of many spans goes to placing its curves' ends on the faces,
    // so it grows with the curves the plane makes. Not in it: a plane where
    // the section's loops merge, so that its inner contours shrink to under
    // the guard's share of the last layer's, is cut thrice by the guard
    // against lost islands (ContourOffset.cpp); which plane that is shows
    // only in the cut itself.
    e.sectionShape.clear();
    if (e.sectionSeconds > 0.0 && counts.kernelSectionsByLayer.size() > 1)
        for (const double kernel : counts.kernelSectionsByLayer)
            e.sectionShape.push_back((sectionBase + std::max(0.0, kernel)) / e.sectionSeconds);
    double voronoiCollect = 0.0;  // s, of one pass
    if (P.voronoiEnabled && !whole) {
        const EstimateOutline& domain = subtractive ? outline : part;
        double chords = 0.0;
        int sampled = 0;
        const size_t every = std::max<size_t>(1, angles.size() / 16);
        for (size_t i = 0; i < angles.size(); i += every, ++sampled)
            chords += ChordsSquared(domain, angles[i]);
        chords /= std::max(1, sampled);
        const double cellArea = std::max(domain.Area() / e.regionsPerLayer, 1e-9);
        voronoiCollect = kVoronoiLineCellSeconds * chords / (spacing * cellArea);
    }
    const double writeSeconds =
        voronoiCollect * passCountRun +
        e.outputBytes /
            (whole ? kWholeOutputBytesPerSecond
             : P.voronoiEnabled
                 ? kRegionOutputBytesPerSecond
                 : kBandBytesPerWorkerSecond *
                       BandWriterWorkers(e.regionsPerLayer, std::max(1, omp_get_max_threads()))) +
        bandTests * passCountRun / kCellTestsPerSecond;
    const double fileSeconds = e.files * kFileProcessorSeconds / kLayerTermsProcessors;
    e.passSeconds = e.layers > 0.0 ? (writeSeconds + fileSeconds) / e.layers : 0.0;
    e.passFileSeconds = e.layers > 0.0 ? fileSeconds / e.layers : 0.0;
    e.seconds = e.setUpSeconds + e.layers * (e.sectionSeconds + e.passSeconds);
    // What the machine gives the run now.
    return RunEstimateAtProcessors(e, context.processors);
}

RunEstimate RunEstimateAtProcessors(RunEstimate e, double processors) {
    if (processors > 0.0) {
        const double given = std::max(kLeastProcessors, processors);
        const double layer = kLayerTermsProcessors / std::min(given, kLayersProcessorsUsed);
        const double files = kLayerTermsProcessors / std::min(given, 1.0);
        e.setUpSeconds *= kSetUpTermsProcessors / std::min(given, kSetUpProcessorsUsed);
        e.sectionSeconds *= layer;
        const double fileSeconds = std::clamp(e.passFileSeconds, 0.0, e.passSeconds);
        e.passSeconds = (e.passSeconds - fileSeconds) * layer + fileSeconds * files;
        e.passFileSeconds = fileSeconds * files;
    }
    e.seconds = e.setUpSeconds + e.layers * (e.sectionSeconds + e.passSeconds);
    return e;
}

namespace {

double WallSecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An estimate's own sample tells what the run will be given once it covers
// several of the scheduler's turns on a busy machine.
constexpr double kTellingSampleSeconds = 0.5;
// Two threads, as a run keeps about that many busy at once (the layers'
// writer beside their clipping, the set-up's mesh beside the program's
// other work); a quarter second at most, short beside the estimate itself.
constexpr int kProbeThreads = 2;
constexpr int kProbeMs = 250;
// A run lasts a minute or more, and on a machine whose load swings the
// moment its estimate saw seldom lasts that long: runs of the 300-hole
// plate were given no more than 0.88 of a processor over their length
// where their estimates, just before, were given up to 1.24 (more than one
// thread busy), and busy threads of the program's own session that started after
// the estimate halved a run's share. No more is expected than this where
// the machine has no processor to spare (RunProcessorsExpected).
constexpr double kMostProcessorsExpected = 0.8;

}  // namespace

ProcessorWatch::ProcessorWatch()
    : busy0_(plat::ProcessProcessorSeconds()), wall0_(WallSecondsNow()) {}

ProcessorSample ProcessorWatch::Sample() const {
    return {std::max(0.0, plat::ProcessProcessorSeconds() - busy0_),
            std::max(0.0, WallSecondsNow() - wall0_)};
}

int RunProbeMs(const ProcessorSample& estimate) {
    const double wall = std::isfinite(estimate.wallSeconds) ? estimate.wallSeconds : 0.0;
    const double missing = std::clamp(kTellingSampleSeconds - std::max(0.0, wall), 0.0, 1.0);
    return std::min(kProbeMs, static_cast<int>(std::ceil(missing * 1000.0)));
}

double RunProcessorsFrom(const ProcessorSample& estimate, const ProcessorSample& probe) {
    // The process's time over the estimate is the run's own kind of work
    // with the run's own threads, beside the machine's other work and its
    // own session's as they are just before the run. One quarter-second
    // probe of two spinning threads alone read 0.12-0.93 of a processor
    // where runs were given 0.22-0.88 (up to five times too little), and
    // twice a thread's share beside busy threads of the program's own
    // session. The probe only makes up a sample too short to tell.
    double busy = 0.0, wall = 0.0;
    for (const ProcessorSample& s : {estimate, probe}) {
        if (!(s.wallSeconds > 0.0) || !std::isfinite(s.wallSeconds) ||
            !std::isfinite(s.busySeconds))
            continue;
        busy += std::max(0.0, s.busySeconds);
        wall += s.wallSeconds;
    }
    return wall > 0.0 ? std::min(busy / wall, kMostProcessorsExpected) : 0.0;
}

double RunProcessorsNow(const ProcessorSample& estimate) {
    const int ms = RunProbeMs(estimate);
    ProcessorSample probe;
    if (ms > 0) {
        const ProcessorWatch watch;
        const double share = plat::ProcessorShareNow(kProbeThreads, ms);
        probe.wallSeconds = watch.Sample().wallSeconds;
        probe.busySeconds = share * probe.wallSeconds;
    }
    return RunProcessorsFrom(estimate, probe);
}

namespace {

// Readings older than this say nothing of a run started now; within it a
// reading weighs less by e every five minutes, so a click two minutes after
// another is costed with both, each the more the newer.
constexpr double kRecentShareSeconds = 900.0;
constexpr double kShareMemorySeconds = 300.0;
// The load averages bound the share from below the moment's readings: a
// run lasting minutes meets the machine as it has been over minutes. Were
// every busy task given an even turn, one thread would get the processors
// over the busiest average plus one; but the processors are shared between
// the sessions that have runnable threads (each session's tasks one group),
// which gives a run far more than the count of tasks says: the 300-hole
// plate's runs at loads 55-87 of other sessions' work took 47-62 s where
// those at loads 33-41 took 34-44 s, and a thread of this program was given
// 0.69 of a processor at load 16 and 0.66 once sixteen busy threads of one
// other session took the load to 33. The bound is the even turn's fourth
// root: 0.70 at load 32 on 8 processors, 0.55 at load 86.
constexpr double kLoadSharePower = 0.25;

}  // namespace

double RunProcessorsExpected(double now, const std::vector<ShareReading>& recent,
                             const LoadAverage& load) {
    // Each reading counts by the time it makes a run take, the reciprocal
    // of its share: the mean time of two clicks costed at 0.8 and 0.3 is
    // what a share of 0.44 gives, where the mean share, 0.55, would show
    // less than the mean of their times.
    double weights = 0.0, timePerWork = 0.0;
    auto count = [&](double share, double age) {
        if (!(share > 0.0) || !std::isfinite(share) || !(age >= 0.0) || age > kRecentShareSeconds)
            return;
        const double w = std::exp(-age / kShareMemorySeconds);
        weights += w;
        timePerWork += w / std::min(share, kMostProcessorsExpected);
    };
    count(now, 0.0);
    const double nowWeight = weights;
    for (const ShareReading& r : recent) count(r.processors, r.ageSeconds);
    if (!(weights > 0.0) || !(timePerWork > 0.0)) return 0.0;
    double busiest = -1.0;
    for (const double l : {load.one, load.five, load.fifteen})
        if (l >= 0.0 && std::isfinite(l)) busiest = std::max(busiest, l);
    const double loadShare = busiest >= 0.0 && load.processors > 0
                                 ? std::pow(load.processors / (1.0 + busiest), kLoadSharePower)
                                 : -1.0;
    // The first click after the program starts has no earlier reading of
    // its own, and on a busy machine (more tasks waiting than processors)
    // one moment's reading swings both ways: the load averages, the
    // machine's last minutes, stand in for the earlier readings then. Over
    // the 300-hole plate's recorded runs (loads 31-87) the times so costed
    // lay 0.60-1.40 times their middle, where the moment's reading alone
    // gave 0.58-1.75. On a quiet machine the moment's reading stands.
    const bool busy = busiest >= static_cast<double>(load.processors);
    if (weights == nowWeight && now > 0.0 && loadShare > 0.0 && busy) count(loadShare, 0.0);
    double share = weights / timePerWork;
    if (loadShare >= 0.0) share = std::min(share, loadShare);
    share = std::min(share, kMostProcessorsExpected);
    // A machine with processors to spare over the last quarter hour (the
    // busiest load average leaves them idle) gives a run what its threads
    // keep busy, up to those processors, as long as no reading of the
    // quarter hour saw the program's threads short of their share (busy
    // threads of its own session, a run given less). The share capped
    // above is a busy machine's, where the sessions' groups divide the
    // processors; at load 4.6 on 8 processors a 2 m slab's run shown 92 s
    // at that cap took 20 s on 3.5 processors.
    if (share >= kMostProcessorsExpected * (1.0 - 1e-9) && busiest >= 0.0 && load.processors > 0)
        share = std::max(
            share, std::min(kLayersProcessorsUsed, static_cast<double>(load.processors) - busiest));
    return share;
}

namespace {

constexpr int kOutlineMeshNodes = 200000;

// XY of a face's samples (see EstimatePartOutline) appended to `points`;
// false when the kernel failed on it.
bool SampleEstimateFace(const TopoDS_Face& face, const gp_Trsf& placement, int uSteps, int vSteps,
                        Polygon2D& points) {
    auto add = [&points, &placement](const gp_Pnt& p) {
        const gp_Pnt w = p.Transformed(placement);
        if (std::isfinite(w.X()) && std::isfinite(w.Y())) points.push_back({w.X(), w.Y()});
    };
    try {
        OCC_CATCH_SIGNALS
        TopLoc_Location loc;
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, loc);
        if (surface.IsNull()) {
            const Handle(Poly_Triangulation) mesh = BRep_Tool::Triangulation(face, loc);
            if (mesh.IsNull()) return true;
            const gp_Trsf m = loc.Transformation();
            // A large mesh by every few nodes: the hull's growth covers the
            // few left out.
            const int every = std::max(1, mesh->NbNodes() / kOutlineMeshNodes);
            for (int i = 1; i <= mesh->NbNodes(); i += every) add(mesh->Node(i).Transformed(m));
            return true;
        }
        const gp_Trsf t = loc.Transformation();
        Standard_Real u0 = 0.0, u1 = 0.0, v0 = 0.0, v1 = 0.0;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        if (!(std::isfinite(u0) && std::isfinite(u1) && std::isfinite(v0) && std::isfinite(v1)))
            return true;
        const GeomAdaptor_Surface adaptor(surface);
        for (int a = 0; a <= uSteps; ++a)
            for (int b = 0; b <= vSteps; ++b)
                add(adaptor.Value(u0 + (u1 - u0) * a / uSteps, v0 + (v1 - v0) * b / vSteps)
                        .Transformed(t));
        return true;
    } catch (const Standard_Failure&) {
        return false;
    }
}

// The grid of samples is coarser on parts of many faces: their faces are
// small. A full turn in 24 steps sags 0.86 %: the hull is grown by that.
constexpr double kOutlineSampleBudget = 300000.0;
constexpr double kOutlineGrowth = 1.01;

}  // namespace

Polygon2D EstimatePartOutline(const TopoDS_Shape& shape, const gp_Trsf& placement,
                              const std::atomic<bool>* cancel) {
    std::vector<TopoDS_Face> faces;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        faces.push_back(TopoDS::Face(ex.Current()));
    if (faces.empty()) return {};
    const double perFace = kOutlineSampleBudget / static_cast<double>(faces.size());
    const int vSteps = std::clamp(static_cast<int>(std::sqrt(perFace / 2.0)), 1, 12);
    const int uSteps = 2 * vSteps;
    Polygon2D points;
    for (const TopoDS_Face& face : faces) {
        if (EstimateCancelled(cancel)) return {};
        ++gEstimateOutlineFaces;
        if (!SampleEstimateFace(face, placement, uSteps, vSteps, points))
            return {};  // a face not sampled: the box stands for the part
    }
    Polygon2D hull = ConvexHullOfPoints(points);
    if (hull.size() < 3) return {};
    if (PolygonSignedArea(hull) < 0.0) std::reverse(hull.begin(), hull.end());
    double cx = 0.0, cy = 0.0;
    for (const Point2D& p : hull) {
        cx += p.x;
        cy += p.y;
    }
    cx /= static_cast<double>(hull.size());
    cy /= static_cast<double>(hull.size());
    for (Point2D& p : hull) {
        p.x = cx + (p.x - cx) * kOutlineGrowth;
        p.y = cy + (p.y - cy) * kOutlineGrowth;
    }
    return hull;
}

constexpr double kEstimateBoxBudgetMs = 100.0;
// Parts of up to this many faces are always measured exactly: a refusal names
// the same size for them on a busy machine as on a quiet one.
constexpr int kEstimateExactFaces = 8;

namespace {
std::atomic<uint64_t> gPartRunEstimates{0};
}  // namespace

uint64_t PartRunEstimatesMade() {
    return gPartRunEstimates.load();
}

uint64_t EstimatePartsLookedAt() {
    return gEstimateShapesLookedAt.load();
}

uint64_t EstimateOutlineFacesSampled() {
    return gEstimateOutlineFaces.load();
}

std::string PartRunEstimateKey(const SceneNode& node, const EngravingParams& params) {
    // The shape itself (not a copy of it), its placement to the last bit,
    // and the record's key.
    std::string key = plat::CFormat("%p|%d|", static_cast<const void*>(node.shape.TShape().get()),
                                    static_cast<int>(node.shape.Orientation()));
    for (int row = 1; row <= 3; ++row)
        for (int col = 1; col <= 4; ++col)
            key += plat::CFormat("%a|", node.transform.Value(row, col));
    return key + params.MakeKey();
}

bool EstimatePartRun(const SceneNode& node, const EngravingParams& params, RunEstimate& out) {
    return EstimatePartRun(node, params, out, PartEstimateWatch{});
}

bool EstimatePartRun(const SceneNode& node, const EngravingParams& params, RunEstimate& out,
                     const PartEstimateWatch& watch) {
    ++gPartRunEstimates;
    // Between steps: the step done, then whether the operator cancelled.
    auto stopsAfter = [&watch](int step) {
        if (watch.stepped) watch.stepped(step);
        return watch.cancel != nullptr && watch.cancel->load();
    };
    if (node.shape.IsNull() || (watch.cancel != nullptr && watch.cancel->load())) return false;
    // The cached box when the scene has one (the tight one once computed),
    // else the tight box within a short budget, past which the fast box: the
    // estimate needs the part's size, not seconds of the run spent on it.
    Bnd_Box local;
    bool optimal = false;
    if (!ShapeBoxCache::Lookup(node.shape, local, optimal))
        ShapeBoundingBoxTimed(node.shape, kEstimateBoxBudgetMs, local, kEstimateExactFaces);
    const Bnd_Box box = TransformBox(local, node.transform);
    if (box.IsVoid() || stopsAfter(1)) return false;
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
    {
        if (std::fabs(node.transform.ScaleFactor() - 1.0) > 1e-9)
            world = BuildWorldShape(node);
        else
            world = node.shape.Moved(TopLoc_Location(node.transform));
        if (!world.IsNull()) context.shape = &world;
    }
    if (stopsAfter(2)) return false;
    try {
        context.outline = EstimatePartOutline(node.shape, node.transform, watch.cancel);
    } catch (const std::bad_alloc&) {
        context.outline.clear();  // the box stands for the part
    }
    if (stopsAfter(3)) return false;
    context.cancel = watch.cancel;
    context.limits = watch.limits;
    context.processors = watch.processors;
    const RunEstimate e = EstimateGeomRun(x0, x1, y0, y1, z0, z1, params, context);
    if (stopsAfter(4)) return false;
    out = e;
    return true;
}

namespace {

// Some room is left on the disk for everything else; the refusal names the
// share the output may take, so its figure is the one the output passed.
constexpr double kDiskShareForOutput = 0.9;

double UsableDiskBytes(const RunLimits& limits) {
    return kDiskShareForOutput * static_cast<double>(limits.diskFreeBytes);
}

}  // namespace

RunLimit RunEstimateLimit(const RunEstimate& e, const RunLimits& limits) {
    if (!(e.peakBytes <= static_cast<double>(limits.memoryBytes))) return RunLimit::Memory;
    if (limits.diskFreeBytes != UINT64_MAX && !(e.outputBytes <= UsableDiskBytes(limits)))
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

std::pair<std::wstring, std::wstring> FormatBytesPastLimit(double bytes, double limit) {
    std::wstring over = FormatBytes(bytes), most = FormatBytes(limit);
    // Rounded alike, "1.0 GB, past the limit of 1.0 GB" says nothing: whole
    // megabytes, the figure rounded up and the limit down, tell them apart.
    if (over == most && std::isfinite(bytes) && std::isfinite(limit)) {
        const double mb = 1024.0 * 1024.0;
        over = FormatCount(std::ceil(bytes / mb)) + L" MB";
        most = FormatCount(std::floor(limit / mb)) + L" MB";
    }
    return {over, most};
}

std::wstring FormatLength(double mm) {
    if (!std::isfinite(mm)) return L"∞";
    // Whole kilometres only from a thousand on: a 1.5 km part is not "2 km".
    if (mm >= 1e9) return plat::FormatWin(L"%s km", FormatCount(mm / 1e6).c_str());
    if (mm >= 1e6) return plat::FormatWin(L"%.3g km", mm / 1e6);
    if (mm >= 1e3) return plat::FormatWin(L"%.3g m", mm / 1e3);
    return plat::FormatWin(L"%.3g mm", mm);
}

std::wstring FormatSeconds(double s) {
    if (!std::isfinite(s) || s > 3600.0 * 24 * 365) return LoadResString(45946);
    // A unit takes over only from two of it: rounded to one, 60 to 89 s all
    // read "about a minute" and 60 to 89 minutes "about an hour", half as
    // long again as said.
    if (s >= 3600.0 * 48)
        return plat::FormatWin(LoadResString(45943), FormatCount(s / 86400).c_str());
    if (s >= 3600.0 * 2)
        return plat::FormatWin(LoadResString(45944), FormatCount(s / 3600).c_str());
    if (s >= 60.0 * 2) return plat::FormatWin(LoadResString(45945), FormatCount(s / 60).c_str());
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
    std::wstring output = FormatBytes(e.outputBytes), peak = FormatBytes(e.peakBytes), what;
    if (limit == RunLimit::Memory) {
        std::wstring most;
        std::tie(peak, most) =
            FormatBytesPastLimit(e.peakBytes, static_cast<double>(limits.memoryBytes));
        what = plat::FormatWin(LoadResString(45941), most.c_str());
    } else {
        std::wstring usable;
        std::tie(output, usable) = FormatBytesPastLimit(e.outputBytes, UsableDiskBytes(limits));
        what =
            limits.diskClearedBytes > 0
                ? plat::FormatWin(LoadResString(46550), usable.c_str(),
                                  FormatBytes(static_cast<double>(limits.diskClearedBytes)).c_str())
                : plat::FormatWin(LoadResString(45942), usable.c_str());
    }
    return plat::FormatWin(LoadResString(45948), RunEstimatePartSize(e).c_str(),
                           FormatCount(e.layers).c_str(), FormatCount(e.regionsPerLayer).c_str(),
                           output.c_str(), peak.c_str(), what.c_str());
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
