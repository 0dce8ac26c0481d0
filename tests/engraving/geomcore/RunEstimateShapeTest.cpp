// The estimate's shape of the sections over a run's layers against the
// kernel's own cuts of the same planes.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/bench/DenseParts.h"
#include "support/PartAtHand.h"

namespace {

// How far one plane's cut may stand from its share of the shape, either
// way: single cuts timed on a busy machine spread about a third.
constexpr double kCutSpread = 1.5;

// Each value over the mean of all.
std::vector<double> OverMean(const std::vector<double>& v) {
    double sum = 0.0;
    for (const double x : v) sum += x;
    std::vector<double> out;
    for (const double x : v) out.push_back(x * static_cast<double>(v.size()) / sum);
    return out;
}

}  // namespace

// The 10 mm slab of 200 x 200 knot spans, 16 layers of 0.05 mm down from its
// top: each plane's kernel cut alone (the faces it meets, one thread; the
// section bench at load 37-42 on 8 processors), seconds. They rise toward
// the slab's middle and fall past it as the spans the plane crosses do, and
// the shape follows each within kCutSpread. (In a run, the plane near the
// saddles where the section's loops merge and its inner contours shrink to
// under a quarter of the last layer's is cut three times by the guard
// against lost islands: 73-101 s where its cut alone took 19 s. The shape
// does not know that.)
TEST(RunEstimate, SectionShapeFollowsTheKernelsCutOfEachPlane) {
    const testsupport::PartAtHand part(benchshapes::KnottedSlab(10.0, 200), 40.0);
    EngravingParams p = testsupport::DefaultRecipe();
    p.zTop = part.z1;
    const RunEstimate e = part.Estimate(p);
    const std::vector<double> cutSeconds = {3.900,  6.488,  12.292, 9.879,  16.403, 12.095,
                                            11.753, 19.579, 25.879, 22.636, 26.618, 37.503,
                                            19.093, 16.697, 14.642, 17.965};
    ASSERT_EQ(e.sectionShape.size(), cutSeconds.size());
    const std::vector<double> measured = OverMean(cutSeconds);
    const std::vector<double> shaped = OverMean(e.sectionShape);
    for (size_t k = 0; k < measured.size(); ++k) {
        SCOPED_TRACE(k + 1);
        EXPECT_LE(measured[k], kCutSpread * shaped[k]);
        EXPECT_GE(measured[k] * kCutSpread, shaped[k]);
    }
}
