#pragma once
// A part held for the run estimate: its bounding box and the context the
// program estimates its run in. For the tests that link the 3D forming.
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <TopoDS_Shape.hxx>

#include <utility>

#include "engraving/geomcore/RunEstimate.h"

namespace testsupport {

// The default recipe of the program: subtractive, 0.02 mm, 100 mm scan
// fields, 16 layers of 0.05 mm.
inline EngravingParams DefaultRecipe() {
    EngravingParams p;
    p.machineMode = 1;
    p.layers = 16;
    p.layerH = 0.05f;
    p.hatchSpacing = 0.02;
    p.hatchIncAng = 1.8;
    return p;
}

// A part with its bounding box, and the context the program estimates its
// run in: the part at hand, the program holding `baselineMb` before the run.
struct PartAtHand {
    PartAtHand(TopoDS_Shape part, double baselineMb) : shape(std::move(part)) {
        Bnd_Box box;
        BRepBndLib::Add(shape, box, Standard_False);
        if (!box.IsVoid()) box.Get(x0, y0, z0, x1, y1, z1);
        context.baselineBytes = baselineMb * 1024 * 1024;
        context.shape = &shape;
    }
    // The context points at the part held here.
    PartAtHand(const PartAtHand&) = delete;
    PartAtHand& operator=(const PartAtHand&) = delete;

    // The estimate of `recipe` over the part's box, in `c` (by default the
    // part's own context).
    RunEstimate Estimate(const EngravingParams& recipe) const { return Estimate(recipe, context); }
    RunEstimate Estimate(const EngravingParams& recipe, const EstimateContext& c) const {
        return EstimateGeomRun(x0, x1, y0, y1, z0, z1, recipe, c);
    }

    TopoDS_Shape shape;
    double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;  // mm
    EstimateContext context;
};

}  // namespace testsupport
