#pragma once
// The raster through which the texture pipeline sees a part: per-cell grey
// level, surface height (world Z) and, for mappings that follow a curved or
// unfolded surface, the world X/Y of each cell's surface point. Every
// SceneNode holds one by value; copying a grid copies all of its layers.
// Lengths in millimetres, angles in radians. No OCCT here: the mappings that
// fill a grid from a shape live in TextureMapping.h.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

// Height of a cell without surface (and of every depth derived from it). A
// cell is empty exactly when its height compares equal to this value.
inline constexpr float EmptyHeight = -FLT_MAX;

// Largest grid (and picture) the texture pipeline accepts: 2^28 cells, about
// 3.5 GB of layers. Larger requests fail instead of exhausting memory.
inline constexpr size_t kMaxGridCells = size_t(1) << 28;

// The cylinder a wrapped grid lies on, in world coordinates (placement applied).
struct CylinderFrame {
    double radius = 0.0;           // mm
    double startAngle = 0.0;       // radians, angle of column 0
    double origin[3] = {0, 0, 0};  // mm, point on the axis at the bottom of the wrapped face
    double axis[3] = {0, 0, 1};    // unit axis direction
    double xDir[3] = {1, 0, 0};    // direction of angle 0
    double yDir[3] = {0, 1, 0};    // direction of angle pi/2
};

// A coarse world-XY index of a mapped surface: the deepest value that fell
// into each bucket or a neighbour of it.
struct XYDepthLookup {
    double originX = 0.0;   // mm, world X of the lower edge of bucket column 0
    double originY = 0.0;   // mm, world Y of the lower edge of bucket row 0
    double cellSize = 0.0;  // mm, bucket edge
    int32_t cols = 0;
    int32_t rows = 0;
    std::vector<float>
        values;  // cols x rows, bucket (i, j) at j * cols + i; EmptyHeight where none
    double minX = 0.0, maxX = 0.0, minY = 0.0, maxY = 0.0;  // mm, XY bounds of the mapped cells
};

// A point of the grid in output coordinates.
struct GridPoint {
    double x = 0.0;  // mm
    double y = 0.0;  // mm
    double z = 0.0;  // mm
};

struct DepthGrid {
    int32_t width = 0;              // cell columns
    int32_t height = 0;             // cell rows
    double sizeX = 0.0;             // mm between column 0 and column width-1
    double sizeY = 0.0;             // mm between row 0 and row height-1
    double reserved0 = 0.0;         // always 0
    double reserved1 = 0.0;         // always 0
    double centreX = 0.0;           // mm, world X of the grid centre
    double centreY = 0.0;           // mm, world Y of the grid centre
    bool hasFootprint = false;      // the planar mapping measured the part's footprint
    double footprintSizeX = 0.0;    // mm, X extent of the mapped geometry's XY box
    double footprintSizeY = 0.0;    // mm, Y extent of that box
    int32_t uvConflictCells = 0;    // diagnostic: UV overwrites whose points lay > 2 mm apart
    int32_t filledCells = 0;        // cells with a surface after a UV rasterisation
    double footprintCentreX = 0.0;  // mm, X centre of the mapped geometry's XY box
    double footprintCentreY = 0.0;  // mm, Y centre of that box
    bool cylinderWrap = false;      // the grid is wrapped around `cylinder`
    CylinderFrame cylinder;
    // Cell (column c, row r) is entry r * width + c; row 0 is the top of the
    // picture (largest Y in the plain layout).
    std::vector<uint8_t> grey;   // 0 black .. 255 white
    std::vector<float> heights;  // world Z of the surface, EmptyHeight where none
    std::vector<float> posX;     // mm, world X of each cell's surface point
    std::vector<float> posY;     // mm, world Y of each cell's surface point
    bool mapped = false;         // posX/posY are valid for every cell

    // width x height as a size (0 for negative sizes).
    size_t CellCount() const;

    // Sets width and height and sizes all four layers to w x h; existing
    // entries keep their values, new ones get grey 0, EmptyHeight and
    // position 0. False (grid unchanged) for a negative size, more than
    // kMaxGridCells cells, or when the memory cannot be had.
    bool Resize(int w, int h);

    // One engraving depth per cell into `out` (width x height entries):
    // height - (level + 1) * layerHeight, the level from the grey (brighter
    // is deeper unless inverted); EmptyHeight for empty cells, and for every
    // cell when the layers do not match the size or the inputs are unusable.
    void GrayToDepth(int layers, float layerHeight, bool invert, std::vector<float>& out) const;

    // Output position of a (fractional) cell position at `depth`: mapped
    // grids interpolate the stored surface points, wrapped grids lie on the
    // cylinder, plain grids are centred on (centreX, centreY). The offset
    // (mm) is subtracted except on wrapped grids. Reads only; thread-safe.
    GridPoint GridToWorld(double column, double row, double depth, double offsetX,
                          double offsetY) const;

    // This grid becomes `source`'s surface with every grey at 255 (not
    // wrapped; footprint flag, counters and cylinder kept). False, grid
    // unchanged, when the source has no valid cells.
    bool CopyFrom(const DepthGrid& source);

    // A world-XY index of the mapped cells' `depths` (width x height
    // entries; values below -1e37 left out). False when the grid is not
    // mapped or has fewer than 16 usable cells or no XY extent.
    bool BuildXYLookup(XYDepthLookup& lookup, const std::vector<float>& depths) const;

    // Grey layer from a BGR picture of exactly width x height pixels
    // (`stride` bytes per row, top row first), rows in parallel.
    void FillGreyFromPicture(const uint8_t* pixels, size_t stride);
};

// The one grey formula of the texture pipeline, in single precision in this
// order (red term, green term, blue term, then the rounding half).
inline uint8_t GreyOfBgr(uint8_t b, uint8_t g, uint8_t r) {
    const float v = 0.299f * float(r) + 0.587f * float(g) + 0.114f * float(b) + 0.5f;
    return v >= 255.0f ? uint8_t(255) : uint8_t(int(v));
}
