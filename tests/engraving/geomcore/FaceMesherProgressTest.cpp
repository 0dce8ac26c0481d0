// The set-up's percent through the kernel's face mesher: the mesher reports
// only part of its range before it ends, and the set-up maps what it
// reports onto the mesh's share, so the percent reaches the end of that
// share as the mesh ends instead of standing short of it (a 5 m sphere's
// set-up stood at 64 % through its last seconds).
#include <gtest/gtest.h>

#include <BRepBuilderAPI_Copy.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>

#include <algorithm>
#include <vector>

#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "engraving/geomcore/bench/HoledPlate.h"

namespace {

// Every position the mesher reports before its range closes.
class ReportedPositions : public Message_ProgressIndicator {
public:
    std::vector<double> positions;
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {
        const double p = GetPosition();
        if (p < 1.0 - 1e-9) positions.push_back(p);  // 1: the range closed
    }
};

}  // namespace

// The kernel's mesher reports its faces up to a share of its range (0.81),
// then its closing steps in one or two leaps: mapped onto the mesh's share,
// its last report of the faces is the share's end, and no more than its
// closing steps come past it.
TEST(FaceMesherProgress, TheMeshsShareEndsAsTheMeshDoes) {
    struct Case {
        const char* name;
        TopoDS_Shape shape;
    } cases[] = {
        {"sphere", BRepPrimAPI_MakeSphere(50.0).Shape()},
        {"torus", BRepPrimAPI_MakeTorus(40.0, 10.0).Shape()},
        {"box", BRepPrimAPI_MakeBox(20.0, 30.0, 10.0).Shape()},
        {"plate of 100 holes", benchshapes::HoledPlate(100, 10.0, 5.0, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TopoDS_Shape shape = BRepBuilderAPI_Copy(c.shape, Standard_True).Shape();
        Handle(ReportedPositions) reported = new ReportedPositions();
        facemesh::RunFaceMesher(shape, facemesh::MesherParameters(FaceMeshFineness(0.05), false),
                                reported->Start());
        const double reach = facemesh::FaceMesherReach(shape);
        double faces = 0.0;  // the last report of the faces
        int past = 0;        // reports past the reach: the closing steps
        for (const double p : reported->positions) {
            if (p <= reach + 0.005)
                faces = std::max(faces, p);
            else
                ++past;
        }
        ASSERT_GT(reported->positions.size(), 2u);
        EXPECT_NEAR(facemesh::MesherProgress(faces, reach), facemesh::kMesherShare,
                    0.03 * facemesh::kMesherShare)
            << "last report of the faces at " << faces;
        EXPECT_LE(past, 2);
        EXPECT_DOUBLE_EQ(facemesh::MesherProgress(reported->positions.back(), reach),
                         facemesh::kMesherShare);
    }
}
