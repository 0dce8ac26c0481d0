#pragma once
// Polish passes: line passes over the finished top surface of a part.
//
// In: the part's world-space triangles, a clip outline (the stock outline),
// the pass's angle, line spacing, sample step and Z reference, and for the
// region writer the region polygons of the pass (Voronoi cells or band-cell
// rectangles, world millimetres). Out: DXF R12 files of 3D polylines that
// follow the surface height along each line (a vertical section through the
// mesh), either one file per pass ("polish_pass_%02d.dxf") or one file per
// region ("polish_pass_%02d_region_%03d.dxf", coordinates relative to the
// region centre). Written Z is the surface height minus the Z reference.
//
// Threads: WritePolishPass runs on the caller's thread. WritePolishRegions
// computes its lines in OpenMP loops, each line into its own slot, and
// appends the slots to the region texts in line order on the calling thread,
// so every file is byte-identical at any thread count.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "engraving/toolkit/Polygon2D.h"

class TopoDS_Shape;

struct Point3D {
    double x = 0.0, y = 0.0, z = 0.0;  // mm, world
};

// One triangle of the part, world millimetres, with its box.
struct WorldTriangle {
    Point3D p0, p1, p2;
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0, minZ = 0.0, maxZ = 0.0;
};

struct WorldTriangleSet {
    std::vector<WorldTriangle> triangles;
    double minX = 1e30, maxX = -1e30;  // mm, over every triangle (inverted when empty)
    double minY = 1e30, maxY = -1e30;
    double minZ = 1e30, maxZ = -1e30;
};

// Triangles of a polish pass grouped by the band of normal offsets they
// overlap, so a line only looks at the triangles that can reach it.
struct PolishLineIndex {
    double origin = 0.0;  // mm, normal offset of bucket 0's start
    double width = 1.0;   // mm, bucket width along the normal
    int32_t count = 0;    // buckets
    std::vector<std::vector<int32_t>> buckets;

    // The bucket of the line at normal offset u, or null (use every triangle).
    const std::vector<int32_t>* Bucket(double u) const;
};

// Result of the writers when a file cannot be created or fully written.
inline constexpr int32_t kPolishWriteFailed = -1;

// Meshes `worldShape` (the analysis' own copy: the call may add
// triangulations to it) when none of its faces has triangles — linear
// deflection 0.1 mm, angular 0.5 — and collects every triangle in world
// coordinates. False (with a DBG record on a kernel failure) when no
// triangle results.
bool CollectWorldTriangles(const TopoDS_Shape& worldShape, WorldTriangleSet& set);

// Meshes the shape like CollectWorldTriangles when no face has triangles.
// True when some face has triangles afterwards. DBG record on a kernel failure.
bool EnsureShapeTriangulated(const TopoDS_Shape& shape);

// The four corners of a band cell, counter-clockwise, shifted by (dx, dy)
// (the work-area centre, to place the cell in world coordinates).
void BandCellRectangle(const BandCell& cell, Polygon2D& polygon, double dx = 0.0, double dy = 0.0);

// Builds the line index of a pass at `angle` (degrees) over the normal-offset
// range [a0, a1] (mm) of the clip outline: origin a0 - spacing, 64 to 2000
// buckets of equal width, each triangle listed in every bucket it overlaps.
void BuildPolishLineIndex(const WorldTriangleSet& set, double a0, double a1, double angle,
                          double spacing, PolishLineIndex& index);
// The same with [a0, a1] taken from the outline's vertices.
void BuildPolishLineIndexForOutline(const WorldTriangleSet& set, const Polygon2D& outline,
                                    double angle, double spacing, PolishLineIndex& index);

// Top-surface profile along P0->P1 between distances s0 and s1 (mm from P0),
// sampled every max(0.01, step/2) mm and re-spaced by `step` along the
// profile. Stretches without surface are separated by a break marker
// (z = NaN). bucket: the triangle indices to look at, or null for all.
void ProfileAlongLine(const WorldTriangleSet& set, const Point2D& p0, const Point2D& p1, double s0,
                      double s1, double step, std::vector<Point3D>& points,
                      std::vector<double>& heights, const std::vector<int32_t>* bucket);

// Indices of the points of [first, end) a polyline needs: the ends and every
// point where the direction turns by about 0.1 degree or more.
void KeepTurningPoints(const std::vector<Point3D>& points, size_t first, size_t end,
                       std::vector<size_t>& kept);

inline bool IsBreakMarker(const Point3D& p) {
    return p.z != p.z;
}

// Appends the runs of `points` (split at break markers) as thinned polylines
// with vertices (x - ox, y - oy, z - zRef), reversed when asked, to `text`
// or, when it is null, to `buffer`. `kept` and `vertices` are the caller's
// scratch. Returns the polylines written; refused ones are counted in
// `skipped` (when given) and left out of `bounds` (minX, maxX, minY, maxY).
int32_t AppendPolishRuns(const std::vector<Point3D>& points, bool reversed, double ox, double oy,
                         double zRef, std::vector<size_t>& kept, std::vector<DxfVertex>& vertices,
                         std::string* text, DxfTextBuffer* buffer, double* bounds,
                         int32_t* skipped);

// How the lines of one polish pass are laid and written; shared by both writers.
struct PolishLines {
    double angle = 0.0;       // degrees, counter-clockwise from +X
    double spacing = 0.0;     // mm between lines
    double step = 0.0;        // mm, profile point spacing along a line
    bool serpentine = false;  // every other line runs backwards
    double zRef = 0.0;        // mm, subtracted from every written Z
};

// One file for the pass at `path`. Coordinates x - offset.x, y - offset.y,
// z - zRef. Returns the polylines written; 0 when there is nothing to do
// (spacing <= 1e-9, outline under 3 points, no triangles) or nothing was
// written (no file is left then); kPolishWriteFailed when the file cannot be
// created or fully written (nothing is left then either). outCx/outCy (may
// be null): centre of the written coordinates. progress: fraction 0..1, may
// be empty.
int32_t WritePolishPass(const WorldTriangleSet& set, const Polygon2D& outline,
                        const PolishLines& lines, const Point2D& offset, const std::wstring& path,
                        DxfTextBuffer& textBuffer, const std::function<void(double)>& progress,
                        double* outCx, double* outCy);

// The regions of one polish pass and where their output goes.
struct PolishRegionSet {
    std::vector<Polygon2D> polygons;     // world mm, counter-clockwise, one per region
    std::vector<double> cx, cy;          // mm, world centre of each region
    std::vector<int32_t> regionNumbers;  // file number of each region (1-based)
    // Optional: the output of region k goes to region remap[k] when that is a
    // valid index (thin Voronoi cells into the cell that absorbs them).
    std::vector<int32_t> remap;
};

// Everything a region writer call needs besides the mesh, the outline, the
// regions and the line index.
struct PolishRegionsJob {
    PolishLines lines;
    std::wstring folder;                        // output folder, ends with a separator
    int32_t pass = 0;                           // 0-based polish pass; the border seed is pass + 1
    int32_t passCount = 1;                      // polish passes of the run (progress)
    double jitter = 0.0;                        // mm, border shift amplitude
    int32_t pen = 1;                            // pen of every record
    EngraveProgressFn progress;                 // may be empty
    const std::atomic<bool>* cancel = nullptr;  // may be null
};

// One file per region ("polish_pass_%02d_region_%03d.dxf" with the region's
// number). records receives one record per region (written or not) with key
// `pass`. The cancel flag is read before every chunk of lines; what was
// computed is still written. Returns the polylines written, or
// kPolishWriteFailed when a file cannot be created or fully written (every
// file of the call is removed again then).
int32_t WritePolishRegions(const WorldTriangleSet& set, const Polygon2D& outline,
                           const PolishRegionSet& regions, const PolishLineIndex& lineIndex,
                           const PolishRegionsJob& job, std::vector<MetaSideRecord>& records);
