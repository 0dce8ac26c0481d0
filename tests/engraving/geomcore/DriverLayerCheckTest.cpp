// The driver's layer check step with faults planted in the cut: a cut that
// drops a hole on every route is named to the operator (the detailed log
// says where and what, the [NG] record lists the layers); an outline
// shifted after the cut is cut again by the kernel and the sound cut taken.
#include <gtest/gtest.h>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <gp_Ax2.hxx>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "GeomTestShapes.h"
#include "engraving/geomcore/GeomCoreRun.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kLayers = 4;
constexpr float kLayerH = 2.5f;  // mm

TopoDS_Shape Block() {
    return BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 30, 30, 10).Shape();
}
// The block with a hole r 3 through it at (15, 15).
TopoDS_Shape HoledBlock() {
    return BRepAlgoAPI_Cut(
               Block(),
               BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(15, 15, -1), gp::DZ()), 3.0, 12.0).Shape())
        .Shape();
}

// A run record as the driver sets it up, judged against `part` and cut from
// `cut` (the test double of the cut when the two differ).
std::unique_ptr<GeomCoreRun> MakeRun(const TopoDS_Shape& part, const TopoDS_Shape& cut) {
    auto run = std::make_unique<GeomCoreRun>();
    run->p.hatchSpacing = 0.2;
    run->spacing = 0.2;
    run->layerCount = kLayers;
    run->worldShape = part;
    run->provider =
        std::make_unique<GeomVuvezaProvider>(cut, TopoDS_Shape(), 0, 10.0, 0.0, kLayerH, kLayers,
                                             5.0, 0.0, 0.05, 5.0, BoundaryWarningSink());
    SetUpLayerCheck(*run);
    return run;
}

TEST(DriverLayerCheck, CutThatDropsAHoleIsNamed) {
    drivertest::LogCapture log;
    auto run = MakeRun(HoledBlock(), Block());
    ASSERT_NE(run->check, nullptr);
    for (int32_t li = 0; li < kLayers; ++li) {
        BoundarySet set;
        run->provider->ContourOffset(set, li, {});
        CheckLayer(*run, set, li);
    }
    EXPECT_EQ(run->mismatchedLayers, (std::vector<int32_t>{1, 2, 3, 4}));
    ReportMismatchedLayers(*run);

    const auto caught = log.Find("GeomCore.LayerCheck");
    ASSERT_EQ(caught.size(), 4u);
    for (size_t k = 0; k < caught.size(); ++k) {
        const std::string& prm = caught[k].params;
        EXPECT_NE(prm.find("\"layer\":" + std::to_string(k + 1) + ","), std::string::npos) << prm;
        EXPECT_NE(prm.find("\"solid\":\"none\""), std::string::npos) << prm;
        EXPECT_NE(prm.find("\"recut\":\"wrong\""), std::string::npos) << prm;
        // Where it was found: in the hole.
        const double x = std::stod(prm.substr(prm.find("\"x\":") + 4));
        const double y = std::stod(prm.substr(prm.find("\"y\":") + 4));
        EXPECT_LT(std::hypot(x - 15, y - 15), 3.0) << prm;
    }
    const auto named = log.Find("GeomCore.LayersMismatch");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_TRUE(named[0].op);
    EXPECT_EQ(named[0].ok, "0");
    EXPECT_NE(named[0].params.find("\"count\":4,\"total\":4,\"layers\":\"1-4\""), std::string::npos)
        << named[0].params;
}

TEST(DriverLayerCheck, ShiftedOutlineIsCutAgainByTheKernel) {
    drivertest::LogCapture log;
    auto run = MakeRun(HoledBlock(), HoledBlock());
    ASSERT_NE(run->check, nullptr);
    const int32_t li = 1;
    BoundarySet set;
    run->provider->ContourOffset(set, li, {});
    EXPECT_NEAR(geomtest::EvenOddArea(set.polygons), 900.0 - kPi * 9.0, 1.0);
    // A sound layer passes untouched.
    CheckLayer(*run, set, li);
    EXPECT_TRUE(log.Find("GeomCore.LayerCheck").empty());
    // The planted fault: every outline 0.6 mm to the right.
    for (Polygon2D& poly : set.polygons)
        for (Point2D& p : poly) p.x += 0.6;
    set.UpdateBounds();
    CheckLayer(*run, set, li);
    EXPECT_TRUE(run->mismatchedLayers.empty());
    const auto caught = log.Find("GeomCore.LayerCheck");
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_NE(caught[0].params.find("\"recut\":\"sound\""), std::string::npos) << caught[0].params;
    // The layer is the kernel's cut now.
    set.UpdateBounds();
    EXPECT_NEAR(set.minX, 0.0, 0.05);
    EXPECT_NEAR(set.maxX, 30.0, 0.05);
    EXPECT_NEAR(geomtest::EvenOddArea(set.polygons), 900.0 - kPi * 9.0, 1.0);
}

}  // namespace
