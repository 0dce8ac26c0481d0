#pragma once
// Where a layer's plane is cut, and what a cut on a level feature means.
//
// A plane that lies on a level feature of the part (a horizontal face, a
// horizontal edge or seam, a vertex, the top or bottom of a curved face) is
// degenerate for every route of the cut: the face mesh has nodes on it, the
// kernel returns the level face's outline, a triangle cut gives nothing where
// triangles only touch it. One rule holds for every such plane and every
// route: the layer is the material just below the plane. The cut is made a
// little below the level feature (far less than any chord tolerance), and
// the loops that only a curved face's top gives there (a torus or a sphere
// cut at its very top, a cavity's highest point), which have no width at
// the plane itself, are dropped: a zero-width section adds no area.
//
// In:  the shape the kernel cuts (faces with surfaces), once per run.
// Out: per asked Z the plane to cut at; per cut the loops to keep.
//
// Millimetres, world coordinates. Read-only once built: any thread may ask.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>
#include <gp_Ax3.hxx>

#include <vector>

#include "engraving/toolkit/Polygon2D.h"

class SectionPlaneRule {
public:
    SectionPlaneRule() = default;
    // Lists the shape's level features: vertices, edges that keep one Z,
    // the tops and bottoms of spheres, tori and level cylinders (and the
    // apexes of upright cones, whose vertices are level features already).
    explicit SectionPlaneRule(const TopoDS_Shape& shape);

    // The plane to cut at for a layer asked at z: z itself, or just below the
    // level feature z lies on (and below any other it would then lie on).
    double PlaneFor(double z) const;

    // Drops from a cut made at `cut` for a plane asked at `asked` every loop
    // that lies wholly on the tops of curved faces the plane was moved under:
    // at the asked plane those loops have no width. `onSurface` (mm): how far
    // a loop's points may stand off the surface (the cut's chord tolerance).
    void DropZeroWidthLoops(double asked, double cut, double onSurface,
                            std::vector<Polygon2D>& loops) const;

    // True when a level feature lies between lo and hi (mm, lo <= hi), or
    // within its reach of either: a cut at one of them and a cut at the
    // other then see different material, not the same material moved.
    bool LevelBetween(double lo, double hi) const;

    // The level features by Z, for tests and diagnostics.
    size_t LevelCount() const { return levels_.size(); }

private:
    struct Level {
        double z = 0.0;      // mm
        double reach = 0.0;  // mm, a plane this near lies on it
        double drop = 0.0;   // mm, how far below it the cut is made
    };
    // The top of a curved face, where the face is level: its surface, and
    // which side of the plane the top lies on does not matter (cut below).
    struct Top {
        enum class Kind { Sphere, Torus, Cylinder, Cone } kind = Kind::Sphere;
        double z = 0.0;                   // mm, the face's highest point
        gp_Ax3 axis;                      // world position of the surface
        double major = 0.0, minor = 0.0;  // mm: sphere and cylinder radius in minor
        double slope = 0.0;               // a cone's radius per mm of height
    };
    void AddLevel(double z, double tolerance);
    double SurfaceDistance(const Top& top, double x, double y, double z) const;

    std::vector<Level> levels_;  // sorted by z
    double widestReach_ = 0.0;   // mm
    std::vector<Top> tops_;
};
