// The face samples a B-Rep part's stock outline and hull are made from: a
// face whose surface cannot reach the hull is left unsampled, and the hull
// of what is sampled is exactly the hull of every face's samples.
#include <gtest/gtest.h>

#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Compound.hxx>

#include <string>

#include "GeomTestShapes.h"
#include "document/SceneModel.h"
#include "document/SceneNode.h"
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/StockOutline.h"
#include "engraving/toolkit/ConvexHull.h"
#include "support/TestSupport.h"

using namespace geomtest;

namespace {

// A torus of free-form faces around three free-form balls: the balls lie
// well inside the torus' outline.
TopoDS_Shape TorusAroundBalls() {
    BRep_Builder b;
    TopoDS_Compound all;
    b.MakeCompound(all);
    b.Add(all, BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeTorus(30.0, 5.0).Shape()).Shape());
    for (double x : {-8.0, 0.0, 8.0})
        b.Add(all,
              BRepBuilderAPI_NurbsConvert(BRepPrimAPI_MakeSphere(gp_Pnt(x, 2.0, 1.0), 3.0).Shape())
                  .Shape());
    return all;
}

void ExpectSameHullAsEveryFace(const TopoDS_Shape& shape, bool somePruned) {
    Polygon2D every;
    size_t faces = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next(), ++faces) {
        const Polygon2D one = FaceSamplesXY(ex.Current(), 32, 16, 1e-12);
        every.insert(every.end(), one.begin(), one.end());
    }
    ASSERT_GT(faces, 1u);
    const Polygon2D kept = FaceSamplesXY(shape, 32, 16, 1e-12);
    const Polygon2D hull = ConvexHullOfPoints(kept);
    const Polygon2D full = ConvexHullOfPoints(every);
    ASSERT_GE(full.size(), 3u);
    ASSERT_EQ(hull.size(), full.size());
    for (size_t i = 0; i < hull.size(); ++i) {
        EXPECT_EQ(hull[i].x, full[i].x) << i;
        EXPECT_EQ(hull[i].y, full[i].y) << i;
    }
    if (somePruned) {
        EXPECT_LT(kept.size(), every.size());
    }
}

TEST(StockOutline, FaceSamplesLeaveOutOnlyFacesInsideTheHull) {
    {
        SCOPED_TRACE("torus around balls");
        ExpectSameHullAsEveryFace(TorusAroundBalls(), true);
    }
    {
        SCOPED_TRACE("screw");
        const TopoDS_Shape screw = ReadSampleShape("step/screw.step");
        if (screw.IsNull()) {
            ORVO_SKIP_UNLESS_REQUIRED("no sample screw");
        }
        ExpectSameHullAsEveryFace(screw, false);
    }
    {
        SCOPED_TRACE("bearing");
        SceneModel scene;
        SceneNode* part = ImportScaledBearing(scene);
        if (part == nullptr) {
            ORVO_SKIP_UNLESS_REQUIRED("no sample bearing");
        }
        ExpectSameHullAsEveryFace(BuildAnalysisWorldShape(*part), true);
    }
}

}  // namespace
