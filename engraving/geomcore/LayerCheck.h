#pragma once
// An independent check of every layer the 3D forming writes against the
// part's exact solid.
//
// In:  the part's B-Rep faces, once per run; then per layer the plane it was
//      asked at and the outlines the hatch is laid in (as the hatch reads
//      them).
// Out: per layer a verdict: sound, or the places where the written outlines
//      say material and the solid has none, or the other way round, farther
//      than the cut's bound from any place where the solid changes.
//
// How: vertical lines through the solid ("columns") on a grid over the
// part's XY extent, and around every point where a face is level (the poles
// and tops of spheres and tori, a cone's apex, a lying cylinder's top line,
// the tops, bottoms and saddles of free-form faces), and around every point
// where an edge tops out or bottoms out between its ends (a thin loop lies
// just below a wall's top, however large the part; ringed only where a
// column beside the edge judges, which one column of the ring tells first),
// and around every vertex where the part tops out or bottoms out (a
// pyramid's apex). Each line is cut with
// every face it meets once, at set-up, on the run's threads; its material
// intervals then judge every layer at once: the material just below the
// layer's plane against an even-odd count of the layer's outlines at the
// column. Where they disagree, eight more lines around the column (cast
// then) tell whether the solid changes within the bound: only where it does
// not is the layer wrong.
//
// This check shares no code with the cut but the faces' boxes (PieceBox):
// its own kernel calls (the kernel's line-face intersector, not the boolean
// section, the face mesh or the triangle cut) and its own polygon tests, so
// a fault in one cannot hide in the other.
//
// What it can miss: a wrong stretch of outline narrower than the column
// pitch (Pitch(): at most 128 columns a side, fewer where the part's faces
// are many and large, as the set-up's cuts are budgeted) away from the
// level points of the faces, the edges and the vertices (those past the
// budget, beyond the first few dozen edge and vertex points, are not
// ringed).
//
// Millimetres, world coordinates. Built and judged on the run's thread (the
// set-up spreads its work over the OpenMP threads).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <TopoDS_Shape.hxx>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "engraving/toolkit/Polygon2D.h"

struct LayerCheckSettings {
    // mm: how far a written outline may stand off the exact section (the
    // cut's bound with its allowances: mesh fallback, rounding, offset).
    double bound = 0.1;
    // Columns of the grid over the part's XY extent, at most.
    int32_t gridColumns = 16384;
    // Line-face cuts the set-up may make, counted as cuts of a free-form
    // face (about 30 µs each; a plane's or another analytic face's cost a
    // fraction): a part of many large free-form faces gets a coarser grid.
    int64_t castBudget = 2000;
};

// How the hatch reads a layer's outlines.
struct LayerOutlines {
    const std::vector<Polygon2D>* polygons = nullptr;
    // True: the hatch marks where material is (additive); false: where the
    // stock is removed, so material is where it is not hatched.
    bool hatchIsMaterial = true;
    // Hatched inside polygon 0 only, minus the other polygons (a stock
    // outline and its islands); else an even-odd count over all polygons.
    bool clipToFirst = false;
    // Polygon 0 is the stock outline: outside it there is nothing to work,
    // whatever the solid has there, so nothing is judged.
    bool firstIsStock = false;
};

// One column where the layer and the solid disagree beyond the bound.
struct LayerCheckFinding {
    double x = 0.0, y = 0.0;     // mm
    bool solidMaterial = false;  // the solid's material just below the plane there
};

struct LayerCheckVerdict {
    int32_t judged = 0;       // columns that judged the layer
    int32_t wrong = 0;        // columns where the layer is wrong (confirmed)
    LayerCheckFinding first;  // the first of them
    bool Sound() const { return wrong == 0; }
};

class LayerCheck {
public:
    // Casts the columns. A part without surface faces (a mesh), a cancel or
    // a kernel failure leaves a check that judges nothing (Active false).
    LayerCheck(const TopoDS_Shape& part, const LayerCheckSettings& settings,
               const std::atomic<bool>* cancel);
    ~LayerCheck();
    LayerCheck(const LayerCheck&) = delete;
    LayerCheck& operator=(const LayerCheck&) = delete;

    bool Active() const;
    size_t ColumnCount() const;  // columns whose intervals are known
    // Line-face cuts the set-up made, counted as castBudget counts them.
    double SetUpCuts() const;
    double Pitch() const;  // mm, of the grid

    // The layer asked at plane z (its middle) against its outlines. Casts a
    // few lines where the layer disagrees with a column, so not
    // thread-safe.
    LayerCheckVerdict Judge(double z, const LayerOutlines& outlines);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
