// The measured Z range of a placed part and its cache.
#include "settings/PartZRange.h"

#include <STEPControl_Reader.hxx>

#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "tests/settings/SettingsTestSupport.h"
#include "support/TestSupport.h"

namespace {

constexpr double kTol = 1e-6;

TEST(PartZRange, ScaledAndRaisedBox) {
    SceneNode node;
    node.shape = settingstest::Box(0, 0, 0, 10, 10, 2);
    node.transform.SetScale(gp_Pnt(0, 0, 0), 2.0);
    gp_Trsf lift;
    lift.SetTranslation(gp_Vec(0, 0, 3));
    // The order matters: the box's 0 to 2 mm becomes 0 to 4 and then 3 to 7. Lifting before
    // scaling would give 6 to 10.
    node.transform.PreMultiply(lift);  // scale 2 about the origin, then up 3 mm

    settings::PartZRangeCache cache;
    double top = 0, bottom = 0;
    // Starts as the opposite of what is expected, so the check below fails if Measure leaves it
    // unset.
    bool hit = true;
    ASSERT_TRUE(cache.Measure(node, top, bottom, &hit));
    EXPECT_FALSE(hit);
    EXPECT_NEAR(bottom, 3, kTol);
    EXPECT_NEAR(top, 7, kTol);

    ASSERT_TRUE(cache.Measure(node, top, bottom, &hit));
    EXPECT_TRUE(hit);  // same shape, same placement
    EXPECT_FALSE(cache.Moved(node));

    // This replaces the translation and keeps the scale of 2, so the 4 mm high box now spans 4 to
    // 8. The cache must notice a change of placement although the shape is the same.
    node.transform.SetTranslationPart(gp_Vec(0, 0, 4));
    EXPECT_TRUE(cache.Moved(node));
    ASSERT_TRUE(cache.Measure(node, top, bottom, &hit));
    EXPECT_FALSE(hit);
    EXPECT_NEAR(bottom, 4, kTol);
    EXPECT_NEAR(top, 8, kTol);
}

TEST(PartZRange, RealStepModel) {
    const auto path = testsupport::OcctDataPath("step/screw.step");
    if (!std::filesystem::exists(path)) ORVO_SKIP_UNLESS_REQUIRED("occt-misc not installed");
    STEPControl_Reader reader;
    ASSERT_EQ(reader.ReadFile(path.string().c_str()), IFSelect_RetDone);
    reader.TransferRoots();
    SceneNode node;
    node.shape = reader.OneShape();
    ASSERT_FALSE(node.shape.IsNull());

    settings::PartZRangeCache cache;
    double top = 0, bottom = 0;
    ASSERT_TRUE(cache.Measure(node, top, bottom));
    // The node's placement is still the identity here, so the shape's own box must equal the
    // measured range.
    Bnd_Box box;
    ShapeBoundingBoxCached(node.shape, box);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    EXPECT_NEAR(top, z1, kTol);
    EXPECT_NEAR(bottom, z0, kTol);
    EXPECT_GT(top - bottom, 1.0);

    // Moving the part by -z0 puts its bottom on 0 and leaves its height z1 - z0 as the top.
    gp_Trsf down;
    down.SetTranslation(gp_Vec(0, 0, -z0));
    node.transform = down;
    ASSERT_TRUE(cache.Measure(node, top, bottom));
    EXPECT_NEAR(bottom, 0, kTol);
    EXPECT_NEAR(top, z1 - z0, kTol);

    // A node without a shape fails, even though the cache has just measured another node
    // successfully.
    SceneNode empty;
    EXPECT_FALSE(cache.Measure(empty, top, bottom));
}

}  // namespace
