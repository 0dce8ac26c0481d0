#pragma once
// The raster through which the texture pipeline sees a part: per-cell grey
// level, surface height (world Z) and, for mappings that follow a curved or
// unfolded surface, the world X/Y of each cell's surface point. Every
// SceneNode holds one by value; copying a grid copies all of its layers.
// Lengths in millimetres, angles in radians. No OCCT here.
#include <cfloat>
#include <cstdint>
#include <vector>

// Height of a cell without surface (and of every depth derived from it). A
// cell is empty exactly when its height compares equal to this value.
inline constexpr float EmptyHeight = -FLT_MAX;

// The cylinder a wrapped grid lies on, in world coordinates (placement applied).
struct CylinderFrame {
    double radius = 0.0;           // mm
    double startAngle = 0.0;       // radians, angle of column 0
    double origin[3] = {0, 0, 0};  // mm, point on the axis at the bottom of the wrapped face
    double axis[3] = {0, 0, 1};    // unit axis direction
    double xDir[3] = {1, 0, 0};    // direction of angle 0
    double yDir[3] = {0, 1, 0};    // direction of angle pi/2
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
};
