#pragma once
// Region partitioner: cuts one layer's domain (a clip outline or the work-area
// rectangle) into regions of about one scan field each, as a centroidal
// Voronoi tessellation whose borders move from pass to pass.
//
// In: the domain outline and the scan field size (mm) once per layer
// (Configure); per pass the global pass index and the base seed (Partition).
// Out: one PartitionerCell per surviving seed, in seed order.
//
// Steps of one pass: Bridson Poisson-disk seeds at a spacing derived from the
// scan field, gap filling on a raster, Lloyd relaxation on a raster, jitter,
// push-in of seeds that left the domain box, bisector clipping of each seed's
// cell, intersection with the domain, union of the pieces, dominant group, and
// optionally the marking of thin cells along the domain border.
//
// Partition only reads the partitioner, so several threads may call it on one
// configured instance at once. Equal arguments give equal cells.
#include <cstdint>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"
#include "engraving/toolkit/PolygonClip.h"

// Most seeds one pass may work with. Cell building is quadratic in the seed
// count, so a domain that could hold more (a huge area over a small scan
// field) is refused at configuration instead of running for hours.
inline constexpr int32_t kMaxPartitionSeeds = 16384;

// The constants of the partitioner; PartitionContext passes these values.
struct PartitionOptions {
    int32_t poissonAttempts = 42;   // candidates tried around an active seed
    int32_t lloydMinIter = 8;       // fewest Lloyd iterations
    int32_t lloydMaxIter = 8;       // most Lloyd iterations
    int32_t lloydGrid = 40;         // lloydGrid × lloydGrid raster of the Lloyd step
    double seedJitter = 0.1;        // jitter radius, fraction of seedRadius
    int32_t gapGrid = 32;           // gapGrid × gapGrid raster of gap filling
    double gapMargin = 0.2;         // fraction of seedRadius kept clear of the domain border
    double gapStop = 0.85;          // fraction of seedRadius: gaps smaller than this are left
    int32_t gapMaxSeeds = 80;       // most seeds added by gap filling
    double pushIn = 0.5;            // mm a seed outside the domain box is moved inside
    double thinRatio = 0.35;        // area / mean area below which a border cell is thin
    double edgeTouchRatio = 0.003;  // fraction of spacing (>= 0.05 mm) that counts as touching
    uint32_t poissonSeedMul = 7919;
    uint32_t poissonSeedAdd = 13;
    uint32_t lloydSeedMul = 104729;
    uint32_t lloydSeedAdd = 7;
    double weldQuantum = 0.0001;  // mm, vertex quantum of the union of pieces
};

// One region of one pass.
struct PartitionerCell {
    Point2D seed;                   // generator after relaxation, jitter and push-in (mm)
    Polygon2D outline;              // the first outline of the cell
    std::vector<Polygon2D> pieces;  // all outlines of the cell (usually one)
    double area = 0.0;              // mm², total area of the pieces
    Point2D centre;                 // area-weighted mean of the pieces' vertex means (mm)
    bool thin = false;              // thin border cell (only with thin merge)
    int32_t mergeTarget = -1;       // nearest non-thin cell of a thin cell, else -1
};

// 32-bit mulberry32 stream; all arithmetic wraps modulo 2³².
class Mulberry32 {
public:
    explicit Mulberry32(uint32_t seed) : state_(seed) {}
    double Next();  // [0, 1)

private:
    uint32_t state_;
};

class RegionPartitioner {
public:
    Polygon2D domain;  // outline to partition, counter-clockwise after Configure
    PartitionOptions options;
    double scanW = 0.0, scanH = 0.0;  // mm, scan field
    double spacing = 0.0;             // mm, √(max(scanW × scanH, 1e-9))
    double seedRadius = 0.0;          // mm, spacing × √3/2, the Poisson-disk radius
    double bounds[4] = {0, 0, 0, 0};  // minX, minY, maxX, maxY of the domain (mm)
    Point2D interiorPoint;            // a point inside the domain
    bool ready = false;               // configured and within the seed cap
    // Upper bound of the seeds one pass can make (Poisson packing bound of the
    // domain box plus the gap-filling seeds); +infinity for a non-finite domain.
    double seedBound = 0.0;

    // Returns false (and stays not ready) when the domain is not finite or
    // could need more than kMaxPartitionSeeds seeds.
    bool Configure(const Polygon2D& outline, double scanWidth, double scanHeight,
                   const PartitionOptions& opts);

    // The cells of one pass; empty when not ready.
    std::vector<PartitionerCell> Partition(int32_t gpi, uint32_t seed, bool thinMerge) const;

    // Steps of Partition, public for tests. Seeds and rasters over the domain box.
    std::vector<Point2D> GeneratePoissonSeeds(double width, double height, double radius,
                                              int32_t attempts, Mulberry32& rng) const;
    void FillSeedGaps(std::vector<Point2D>& seeds) const;
    std::vector<PartitionerCell> ComputeCells(const std::vector<Point2D>& seeds) const;
    void MarkThinCells(std::vector<PartitionerCell>& cells) const;

private:
    // Ear-clipped domain, computed once: a non-convex domain clips every cell by it.
    std::vector<Triangle2D> domainTriangles_;
    bool domainConvex_ = true;
};
