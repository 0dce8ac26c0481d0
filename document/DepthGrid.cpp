// DepthGrid operations: sizing, grey to depth, cell to output position, the
// polish copy and the XY lookup. Plain arrays only; the mappings that fill a
// grid from a shape are elsewhere.
#include "document/DepthGrid.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// At four bytes a bucket this caps a lookup at 64 MB; BuildXYLookup widens its buckets until they
// fit.
constexpr int32_t kLookupMaxBuckets = 16000000;
constexpr int32_t kLookupMinCells = 16;

// Fraction c / (n - 1) of a layout axis; 0 on a one-cell axis, whose cells
// all sit at the start (a one-pixel picture must not put NaN into a file).
double AxisFraction(double c, int32_t n) {
    // The first cell gives 0 and the last gives 1, so a size spans the distance between cell
    // positions: with 5 cells, cell 2 is at 0.5.
    return n > 1 ? c / double(n - 1) : 0.0;
}

}  // namespace

// Each factor is widened before the multiplication, so the product is not formed in 32-bit int.
size_t DepthGrid::CellCount() const {
    if (width <= 0 || height <= 0) return 0;
    return size_t(width) * size_t(height);
}

bool DepthGrid::Resize(int w, int h) {
    if (w < 0 || h < 0) return false;
    const size_t n = size_t(w) * size_t(h);
    if (n > kMaxGridCells) return false;
    // A failed growth leaves that layer as it was (strong guarantee); the
    // layers grown before it are cut back, which cannot fail.
    const size_t oldGrey = grey.size(), oldHeights = heights.size(), oldX = posX.size();
    // Counts the layers already resized, so the handler restores just those; posY comes last and
    // needs no restoring.
    int grown = 0;
    try {
        // Entries keep their index, not their column: going from 4 to 5 columns turns entry 4 from
        // the start of row 1 into the end of row 0.
        grey.resize(n, 0);
        ++grown;
        heights.resize(n, EmptyHeight);
        ++grown;
        posX.resize(n, 0.0f);
        ++grown;
        posY.resize(n, 0.0f);
    } catch (const std::exception&) {
        if (grown > 0) grey.resize(oldGrey);
        if (grown > 1) heights.resize(oldHeights);
        if (grown > 2) posX.resize(oldX);
        return false;
    }
    // The size changes only after all four layers have it, so a failed call leaves size and layers
    // in agreement.
    width = w;
    height = h;
    return true;
}

void DepthGrid::GrayToDepth(int layers, float layerHeight, bool invert,
                            std::vector<float>& out) const {
    const size_t n = CellCount();
    // Filled before the checks, so an early return still hands back one empty entry per cell.
    out.assign(n, EmptyHeight);
    if (n == 0 || grey.size() != n || heights.size() != n || layers < 1 || !(layerHeight > 0.0f))
        return;
    // Grey span of one level. With 6 layers it is 51: grey 100 gives level 1 and grey 255 gives
    // level 5. At 0.05 mm a layer these drop 0.10 and 0.30 mm, and black still drops one layer,
    // 0.05 mm.
    const double step = layers >= 2 ? 255.0 / double(layers - 1) : 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float h = heights[i];
        if (h == EmptyHeight) continue;
        const int g = invert ? 255 - grey[i] : grey[i];
        int level;
        if (step <= 1e-9) {
            level = g > 0 ? layers - 1 : 0;  // one layer: 0 either way
        } else {
            level = std::min(layers - 1, int(double(g) / step));
        }
        const float drop = float(double(level + 1) * double(layerHeight));
        out[i] = h - drop;
    }
}

// The stored positions win over the cylinder formula, and the plain layout is the last resort. In
// the mapped and plain cases depth passes through unchanged as z.
GridPoint DepthGrid::GridToWorld(double c, double r, double depth, double offsetX,
                                 double offsetY) const {
    const size_t n = CellCount();
    if (mapped && n > 0 && posX.size() >= n && posY.size() >= n && heights.size() >= n) {
        // A position outside the grid is moved to its border, which keeps the indices valid and
        // the weights between 0 and 1.
        c = std::clamp(c, 0.0, double(width - 1));
        r = std::clamp(r, 0.0, double(height - 1));
        const int32_t c0 = int32_t(c), r0 = int32_t(r);
        // On the last column both corners are the same cell, so nothing past the row is read; the
        // rows work alike.
        const int32_t c1 = c0 + 1 < width ? c0 + 1 : c0;
        const int32_t r1 = r0 + 1 < height ? r0 + 1 : r0;
        const double fx = c - c0, fy = r - r0;
        const size_t idx[4] = {size_t(r0) * width + c0, size_t(r0) * width + c1,
                               size_t(r1) * width + c0, size_t(r1) * width + c1};
        // Bilinear weights: fx 0.25 and fy 0.5 give 0.375, 0.125, 0.375 and 0.125.
        const double plain[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
        double w[4];
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) {
            // A corner without surface holds position 0: it must not pull the point.
            w[k] = heights[idx[k]] == EmptyHeight ? 0.0 : plain[k];
            sum += w[k];
        }
        // Dividing by the remaining weight makes up for empty corners: if the first one in that
        // example is empty, the sum is 0.625. When no corner has weight left, the plain weights
        // are used with a divisor of 1, which avoids a division by zero.
        const double* use = sum > 1e-9 ? w : plain;
        const double norm = sum > 1e-9 ? sum : 1.0;
        double x = 0.0, y = 0.0;
        for (int k = 0; k < 4; ++k) {
            x += use[k] * posX[idx[k]];
            y += use[k] * posY[idx[k]];
        }
        x /= norm;
        y /= norm;
        if (cylinderWrap) return {x, y, depth};
        return {x - centreX - offsetX, y - centreY - offsetY, depth};
    }
    if (cylinderWrap && cylinder.radius > 1e-6) {
        const CylinderFrame& f = cylinder;
        // sizeX is an arc length here, so dividing by the radius gives an angle: 31.4 mm at radius
        // 10 is about half a turn. The radius test above keeps the divisor away from zero.
        const double theta = AxisFraction(c, width) * sizeX / f.radius + f.startAngle;
        // Row 0 lies sizeY along the axis from the origin, and the last row lies at the origin's
        // level.
        const double a = (1.0 - AxisFraction(r, height)) * sizeY;
        // Depth acts radially on the cylinder: a positive value moves the point outward.
        const double rr = f.radius + depth;
        const double ct = std::cos(theta), st = std::sin(theta);
        GridPoint p;
        p.x = f.origin[0] + a * f.axis[0] + rr * (ct * f.xDir[0] + st * f.yDir[0]);
        p.y = f.origin[1] + a * f.axis[1] + rr * (ct * f.xDir[1] + st * f.yDir[1]);
        p.z = f.origin[2] + a * f.axis[2] + rr * (ct * f.xDir[2] + st * f.yDir[2]);
        return p;
    }
    // With a size of 100 x 60 and no offset, the first cell is at (-50, 30); the minus sign makes
    // Y fall as the row grows.
    return {(AxisFraction(c, width) - 0.5) * sizeX - offsetX,
            -(AxisFraction(r, height) - 0.5) * sizeY - offsetY, depth};
}

bool DepthGrid::CopyFrom(const DepthGrid& source) {
    if (source.width <= 0 || source.height <= 0) return false;
    const size_t n = source.CellCount();
    if (source.grey.size() != n || source.heights.size() != n) return false;
    const bool withPositions = source.mapped;
    try {
        // All copies are made in locals first. If memory runs out, this grid has not been touched,
        // and the swaps that follow do not allocate.
        std::vector<float> hs = source.heights;
        std::vector<float> px, py;
        // For a source that is not mapped these stay empty, and the swap then empties this grid's
        // position layers too.
        if (withPositions) {
            px = source.posX;
            py = source.posY;
        }
        std::vector<uint8_t> g(n, 255);
        heights.swap(hs);
        posX.swap(px);
        posY.swap(py);
        grey.swap(g);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width = source.width;
    height = source.height;
    sizeX = source.sizeX;
    sizeY = source.sizeY;
    centreX = source.centreX;
    centreY = source.centreY;
    footprintSizeX = source.footprintSizeX;
    footprintSizeY = source.footprintSizeY;
    footprintCentreX = source.footprintCentreX;
    footprintCentreY = source.footprintCentreY;
    mapped = source.mapped;
    cylinderWrap = false;
    return true;
}

bool DepthGrid::BuildXYLookup(XYDepthLookup& lookup, const std::vector<float>& depths) const {
    // Zero columns and rows mark the lookup as unusable until the buckets have been allocated.
    lookup.cols = 0;
    lookup.rows = 0;
    if (!mapped || width <= 1 || height <= 1) return false;
    const size_t n = CellCount();
    if (depths.size() < n || posX.size() < n || posY.size() < n) return false;

    int64_t counted = 0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (size_t i = 0; i < n; ++i) {
        // Leaves out empty cells, whose position is a placeholder that would stretch the bounds.
        if (depths[i] < -1e37f) continue;
        const double x = posX[i], y = posY[i];
        if (counted == 0) {
            minX = maxX = x;
            minY = maxY = y;
        } else {
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
        ++counted;
    }
    const double ex = maxX - minX, ey = maxY - minY;
    // Written as negated comparisons so that a NaN extent is refused as well.
    if (counted < kLookupMinCells || !(ex >= 1e-6) || !(ey >= 1e-6)) return false;

    lookup.minX = minX;
    lookup.maxX = maxX;
    lookup.minY = minY;
    lookup.maxY = maxY;
    // The coarser of the two cell pitches: 100 x 50 mm on 200 x 50 cells gives 1 mm buckets, 103
    // columns and 53 rows.
    double h = std::max(ex / width, ey / height);
    if (!(h > 1e-9)) return false;
    // The 3 extra buckets hold the one-bucket shift of the origin, the cell at the upper edge and
    // that cell's neighbour.
    double cols = std::ceil(ex / h) + 3, rows = std::ceil(ey / h) + 3;
    while (cols * rows > double(kLookupMaxBuckets)) {
        // Each pass cuts the bucket count to a little under half, since both directions shrink by
        // 1.5.
        h *= 1.5;
        cols = std::ceil(ex / h) + 3;
        rows = std::ceil(ey / h) + 3;
    }
    try {
        lookup.values.assign(size_t(cols) * size_t(rows), EmptyHeight);
    } catch (const std::bad_alloc&) {
        return false;
    }
    lookup.cols = int32_t(cols);
    lookup.rows = int32_t(rows);
    lookup.cellSize = h;
    lookup.originX = minX - h;
    lookup.originY = minY - h;

    for (size_t k = 0; k < n; ++k) {
        const float v = depths[k];
        if (v < -1e37f) continue;
        // The origin lies one bucket below the minimum, so the quotient is positive and the cast
        // rounds down.
        const int32_t i = int32_t((posX[k] - lookup.originX) / h);
        const int32_t j = int32_t((posY[k] - lookup.originY) / h);
        for (int32_t jj = j - 1; jj <= j + 1; ++jj) {
            if (jj < 0 || jj >= lookup.rows) continue;
            for (int32_t ii = i - 1; ii <= i + 1; ++ii) {
                if (ii < 0 || ii >= lookup.cols) continue;
                float& slot = lookup.values[size_t(jj) * lookup.cols + ii];
                // Each value goes into a 3 x 3 block and the largest one stays, so the result does
                // not depend on the cell order.
                if (slot == EmptyHeight || slot < v) slot = v;
            }
        }
    }
    return true;
}

void DepthGrid::FillGreyFromPicture(const uint8_t* pixels, size_t stride) {
    const size_t n = CellCount();
    if (n == 0 || !pixels || grey.size() != n) return;
    const int32_t w = width, h = height;
#pragma omp parallel for schedule(static)
    for (int32_t r = 0; r < h; ++r) {
        // The stride may exceed 3 bytes per pixel times the width, as in padded rows. Each pass
        // writes only its own row of grey, so the threads need no lock.
        const uint8_t* row = pixels + size_t(r) * stride;
        uint8_t* out = grey.data() + size_t(r) * w;
        for (int32_t c = 0; c < w; ++c)
            out[c] = GreyOfBgr(row[3 * c], row[3 * c + 1], row[3 * c + 2]);
    }
}
