#pragma once
// Hatch lines over a depth grid: one line is clipped to the grid, walked cell
// by cell into spans of consecutive cells of the current layer, and each span
// is written as a 3D DXF polyline whose X and Y come from the grid's output
// position and whose Z is the cell's depth in this layer.
//
// Lines are given in cell coordinates (column, row): P(t) = (x0 + t·dx,
// y0 + t·dy); L = |(dx, dy)| is the length in cells of one unit of t. The
// cell of a point is the nearest cell centre (a half goes up), clamped to the
// grid.
//
// Two emitters share the span rules: EmitGridHatchLine streams into the
// single file of a DxfTextBuffer (whole-layer files); RegionLineEmitter keeps
// one text, polyline count and vertex box per region (band and Voronoi
// region files). A region text never keeps a polyline of fewer than two
// vertices; the stream keeps one (its text is already on its way to disk).
//
// Pure computation on the caller's buffers; one emitter per thread.
#include <cstdint>
#include <string>
#include <vector>

#include "document/DepthGrid.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/Polygon2D.h"

// One stretch of a line over marked cells, with the depth at each end.
struct DepthSpan {
    double tStart = 0.0;
    double tEnd = 0.0;
    float zStart = 0.0f;  // depth at the tStart end
    float zEnd = 0.0f;    // depth at the tEnd end
};

// The layer a line is traced over: the grid, one mask byte per cell (non-zero:
// the cell is cut in this layer) and one depth per cell (meaningful where the
// mask is set). Both arrays hold at least width × height entries.
struct GridLayerView {
    const DepthGrid* grid = nullptr;
    const uint8_t* mask = nullptr;
    const float* depths = nullptr;
};

// What a span is written with: the shortest span kept (mm) and the hatch step
// (mm) at which depth changes along a span are followed.
struct SpanRules {
    double minLen = 0.0;
    double step = 0.5;
};

// Box of the vertices written (mm, in the output frame).
struct VertexBox {
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;
    bool Empty() const { return maxX < minX; }
    Point2D Centre() const { return {(minX + maxX) / 2, (minY + maxY) / 2}; }
    void Add(double x, double y);
};

// Narrows [t0, t1] to the part of the line inside the cell-centre rectangle
// [0, width − 1] × [0, height − 1]. False when nothing (≥ 1e-12) is left or
// the line runs parallel to an axis outside the grid.
bool ClipLineToGrid(double x0, double y0, double dx, double dy, int32_t width, int32_t height,
                    double& t0, double& t1);

// The spans of marked cells along [t0, t1] in line order (cleared first),
// with neighbours joined across a gap of at most one cell when their depths
// agree within 0.005 and both are at least two cells long.
void CollectDepthSpans(double x0, double y0, double dx, double dy, double t0, double t1,
                       int32_t width, int32_t height, const uint8_t* mask, const float* depths,
                       std::vector<DepthSpan>& spans);

// True when the depth along [tStart, tEnd] departs from the straight line
// between the depths at tA and tB by more than 0.005 at one of the n − 1
// inner steps; count receives n = ⌈length / step⌉ (1 when not subdivided).
bool SpanNeedsSubdivision(double x0, double y0, double dx, double dy, double tStart, double tEnd,
                          double tA, double tB, double step, double length, int32_t width,
                          int32_t height, const float* depths, int32_t& count);

// Writes one span into the stream's current file. reverse writes it from
// tEnd to tStart; startDepth is the depth used until a marked cell is met.
// Vertices are output positions minus (offsetX, offsetY). polylineCount and
// box grow with what was written.
void EmitGridHatchLine(const GridLayerView& layer, double x0, double y0, double dx, double dy,
                       double tStart, double tEnd, bool reverse, float startDepth, double offsetX,
                       double offsetY, const SpanRules& rules, DxfTextBuffer& buffer,
                       int64_t& polylineCount, VertexBox& box);

// Per-region emission of the band and Voronoi writers.
class RegionLineEmitter {
public:
    // offsets: one (x, y) per region, subtracted from every vertex; spacing
    // (mm) sets how far a span end may be snapped to the line's end.
    RegionLineEmitter(const GridLayerView& layer, const SpanRules& rules, double spacing,
                      const std::vector<Point2D>& offsets);

    // Clips (plain grids only), collects and writes one line piece of region
    // regionIndex, forward or reversed.
    void HatchLine(int32_t regionIndex, double x0, double y0, double dx, double dy, double t0,
                   double t1, bool reverse);
    // The same with the caller's span list: calls for different regions may
    // run on different threads at once.
    void HatchLine(int32_t regionIndex, double x0, double y0, double dx, double dy, double t0,
                   double t1, bool reverse, std::vector<DepthSpan>& scratch);

    std::vector<std::string>& Texts() { return texts_; }
    const std::vector<int64_t>& Counts() const { return counts_; }
    const std::vector<VertexBox>& Boxes() const { return boxes_; }

private:
    GridLayerView layer_;
    SpanRules rules_;
    double spacing_ = 0.0;
    const std::vector<Point2D>& offsets_;
    std::vector<std::string> texts_;
    std::vector<int64_t> counts_;
    std::vector<VertexBox> boxes_;
    std::vector<DepthSpan> spans_;
};
