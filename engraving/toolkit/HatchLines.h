#pragma once
// Split of one hatch line among the regions of a partitioned layer.
//
// In: a line (two end points in mm, or for the texture pipeline an origin and
// direction in depth-grid cell coordinates with a parameter interval), the
// regions (Voronoi cells or band cells), a border-shift amplitude, the line
// number and a seed. Out: the pieces of the line in line order, each owned by
// one region, with every inner border moved by EdgeJitter (HatchFrame.h) so
// that the cut points of neighbouring lines do not form a seam. The ends of a
// line are never moved.
//
// Pure functions; the scratch lists are the caller's reusable buffers (one set
// per thread); cells, adjacency and depth grid are only read.
#include <cstdint>
#include <vector>

#include "document/DepthGrid.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/HatchFrame.h"
#include "engraving/toolkit/VoronoiPartition.h"

// The stretch [t0, t1] of one line that belongs to one region.
struct LinePiece {
    int32_t region = 0;  // 0-based index into the cell list the caller passed
    double t0 = 0.0;     // start parameter
    double t1 = 0.0;     // end parameter, t0 < t1
    bool gap = false;    // texture splits: the border after this piece lies where the
                         // depth grid jumps in world position, so it is not shifted
};

// A piece before the border shift, with the edges of the region's outline
// through which the line enters and leaves it (-1 when not computed, or
// where the line starts or ends inside).
struct RawLinePiece {
    int32_t region = 0;
    double t0 = 0.0;
    double t1 = 0.0;
    int32_t enterEdge = -1;
    int32_t exitEdge = -1;
};

// Neighbour lists of Voronoi cells: per cell, the ascending indices of the
// other cells sharing at least one outline vertex (quantised to 0.0001 mm).
using CellAdjacency = std::vector<std::vector<int32_t>>;

// Index of the cell whose centroid (cx, cy) is nearest to (x, y); a cell must
// be nearer by more than 1e-9 (squared mm) to replace an earlier one. 0 for an
// empty list.
int32_t NearestCentroidCell(double x, double y, const std::vector<VoronoiCell>& cells);

CellAdjacency BuildCellAdjacency(const std::vector<VoronoiCell>& cells);

// Pieces of the line P0->P1 (mm) over Voronoi cells, in line order. An
// adjacency with one list per cell limits the border search to neighbours;
// an empty one compares every pair. `rawPieces` holds the unshifted pieces
// afterwards. A piece shorter than twice the amplitude between two others is
// divided between them at a hashed point inside it.
std::vector<LinePiece> BuildCellHatchSegments(
    double x0, double y0, double x1, double y1, const std::vector<VoronoiCell>& cells,
    double amplitude, int32_t lineNo, int32_t seed, std::vector<RawLinePiece>& rawPieces,
    std::vector<double>& breaks, std::vector<double>& distances, std::vector<int32_t>& candidates,
    const CellAdjacency& adjacency);

// Border shift of the texture splits.
struct LineJitter {
    double length = 0.0;     // mm, world length of the line
    double amplitude = 0.0;  // mm
    int32_t lineNo = 0;
    int32_t seed = 0;
};

// Texture pipeline: the line O + t·D in depth-grid cell coordinates (column,
// row), t in [t0, t1], walked cell by cell (Bresenham); each non-empty cell
// belongs to the region of the nearest Voronoi centroid to its world
// position. A border between cells whose world positions lie more than
// 4 × gapDist apart (gapDist > 1e-9) is a gap and is not shifted.
std::vector<LinePiece> BuildRegionLineSegments(double ox, double oy, double dx, double dy,
                                               double t0, double t1, const DepthGrid& grid,
                                               const std::vector<VoronoiCell>& cells,
                                               double gapDist, const LineJitter& jitter);

// The same over band cells (centres relative to the work-area centre
// (areaCx, areaCy), mm): a grid cell belongs to the first band cell that
// contains its world position, else to the nearest one.
std::vector<LinePiece> BuildBandLineSegments(double ox, double oy, double dx, double dy, double t0,
                                             double t1, const DepthGrid& grid, double areaCx,
                                             double areaCy, const std::vector<BandCell>& bands,
                                             double gapDist, const LineJitter& jitter);
