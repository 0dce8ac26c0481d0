#include "document/HoledPlaneMesher.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRepMesh_Context.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRepTools.hxx>
#include <IMeshTools_Parameters.hxx>
#include <Message_ProgressRange.hxx>
#include <Message_ProgressScope.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>

#include <atomic>
#include <new>
#include <vector>

bool IsManyHoledPlane(const TopoDS_Face& face) {
    int wires = 0;
    for (TopoDS_Iterator it(face); it.More() && wires <= kHoledPlaneApartHoles; it.Next())
        if (it.Value().ShapeType() == TopAbs_WIRE) ++wires;
    // One wire is the outline, the rest are holes.
    if (wires <= kHoledPlaneApartHoles) return false;
    return BRepAdaptor_Surface(face, Standard_False).GetType() == GeomAbs_Plane;
}

namespace {

std::atomic<uint64_t> gMeshStepsStarted{0};

// The share of a mesh's progress each of the kernel's steps but the faces'
// stands for, and the faces' own: the kernel moves its progress only as it
// finishes a face, and a plane of a thousand holes is a single face whose
// steps before it (the edges, the model's check) walk every hole's edges.
constexpr double kMeshStepShare = 1.0;
constexpr double kMeshFacesShare = 5.0;
constexpr double kMeshStepsTotal = 5.0 * kMeshStepShare + kMeshFacesShare;

// The kernel's own mesher context, which runs its steps one after another
// with a break only inside the faces' step: here each step first looks at
// the range's break, and a step refused ends the kernel's run as a failed
// one, nothing stored on the shape. Each step done moves the progress by
// its share.
class StepBreakContext : public BRepMesh_Context {
public:
    StepBreakContext(IMeshTools_MeshAlgoType algorithm, Message_ProgressScope& steps)
        : BRepMesh_Context(algorithm), steps_(steps) {}
    Standard_Boolean BuildModel() override { return Go() && Done(BRepMesh_Context::BuildModel()); }
    Standard_Boolean DiscretizeEdges() override {
        return Go() && Done(BRepMesh_Context::DiscretizeEdges());
    }
    Standard_Boolean HealModel() override { return Go() && Done(BRepMesh_Context::HealModel()); }
    Standard_Boolean PreProcessModel() override {
        return Go() && Done(BRepMesh_Context::PreProcessModel());
    }
    Standard_Boolean DiscretizeFaces(const Message_ProgressRange& range) override {
        return Go() && BRepMesh_Context::DiscretizeFaces(range);
    }
    Standard_Boolean PostProcessModel() override {
        return Go() && Done(BRepMesh_Context::PostProcessModel());
    }

private:
    bool Go() const {
        if (steps_.UserBreak()) return false;
        ++gMeshStepsStarted;
        return true;
    }
    // A range left unused counts as done when it goes.
    Standard_Boolean Done(Standard_Boolean ok) {
        if (ok) steps_.Next(kMeshStepShare);
        return ok;
    }
    Message_ProgressScope& steps_;
};

// One face, the kernel guarded (its own function: a signal caught inside
// returns through a long jump).
bool MeshOneHoledPlane(const TopoDS_Face& face, const IMeshTools_Parameters& parameters,
                       const Message_ProgressRange& range) {
    try {
        OCC_CATCH_SIGNALS
        MeshWithStepBreaks(face, parameters, range);
        return BRepTools::Triangulation(face, parameters.Deflection);
    } catch (const Standard_Failure&) {
    }
    return false;
}

}  // namespace

void MeshWithStepBreaks(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters,
                        const Message_ProgressRange& range) {
    Message_ProgressScope steps(range, nullptr, kMeshStepsTotal);
    BRepMesh_IncrementalMesh mesher;
    mesher.SetShape(shape);
    mesher.ChangeParameters() = parameters;
    const Handle(IMeshTools_Context) context = new StepBreakContext(parameters.MeshAlgo, steps);
    mesher.Perform(context, steps.Next(kMeshFacesShare));
}

uint64_t MeshStepsStarted() {
    return gMeshStepsStarted.load();
}

int MeshHoledPlanesApart(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters) {
    return MeshHoledPlanesApart(shape, parameters, Message_ProgressRange());
}

int MeshHoledPlanesApart(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters,
                         const Message_ProgressRange& range) {
    if (shape.IsNull() || !(parameters.Deflection > 0.0)) return 0;
    TopTools_IndexedMapOfShape faces;
    TopExp::MapShapes(shape, TopAbs_FACE, faces);
    std::vector<TopoDS_Face> apart;
    for (int i = 1; i <= faces.Extent(); ++i) {
        const TopoDS_Face& face = TopoDS::Face(faces(i));
        if (IsManyHoledPlane(face) && !BRepTools::Triangulation(face, parameters.Deflection))
            apart.push_back(face);
    }
    if (apart.empty()) return 0;
    IMeshTools_Parameters delabella = parameters;
    delabella.MeshAlgo = IMeshTools_MeshAlgoType_Delabella;
    Message_ProgressScope scope(range, nullptr, static_cast<Standard_Real>(apart.size()));
    int meshed = 0;
    for (const TopoDS_Face& face : apart) {
        if (!scope.More()) break;
        // A face met again moved (a plate's top is its bottom swept up)
        // shares the mesh made for the first.
        const Message_ProgressRange step = scope.Next();
        if (BRepTools::Triangulation(face, parameters.Deflection)) continue;
        if (MeshOneHoledPlane(face, delabella, step)) ++meshed;
    }
    return meshed;
}

void MeshShapeWithHoledPlanesApart(const TopoDS_Shape& shape, double deflection, double angle) {
    if (shape.IsNull()) return;
    IMeshTools_Parameters parameters;
    parameters.Deflection = deflection;
    parameters.Angle = angle;
    parameters.Relative = Standard_False;
    parameters.InParallel = Standard_False;
    MeshHoledPlanesApart(shape, parameters);
    BRepMesh_IncrementalMesh mesher(shape, deflection, Standard_False, angle, Standard_False);
}
