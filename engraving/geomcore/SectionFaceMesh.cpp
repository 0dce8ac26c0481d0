// The layer cut of a B-Rep part over its faces' fine mesh, with the crossings
// moved onto the exact edges and surfaces.
#include "engraving/geomcore/SectionFaceMesh.h"

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepTools.hxx>
#include <GProp_GProps.hxx>
#include <GeomLProp_SLProps.hxx>
#include <Geom_BSplineSurface.hxx>
#include <Geom_BezierSurface.hxx>
#include <Geom2d_Curve.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <GCPnts_AbscissaPoint.hxx>
#include <BRepAdaptor_Curve.hxx>
#include <BRepAdaptor_Surface.hxx>
#include <BRepBuilderAPI_Copy.hxx>
#include <BRepMesh_IncrementalMesh.hxx>
#include <IMeshTools_Parameters.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_PolygonOnTriangulation.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <unordered_map>

#include "document/HoledPlaneMesher.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/geomcore/SectionFaceMeshDetail.h"
#include "platform/System.h"

using namespace facemesh;

namespace {

// The mesher's progress into the watch's fraction, and its cancel flag into
// the mesher's break.
class MeshProgress : public Message_ProgressIndicator {
public:
    MeshProgress(const SectionFaceMesh::Watch& watch, const ResidentCeiling& ceiling, double reach)
        : watch_(watch), ceiling_(ceiling), reach_(reach) {}
    Standard_Boolean UserBreak() override {
        return (watch_.cancel != nullptr && watch_.cancel->load(std::memory_order_relaxed)) ||
               ceiling_.Passed();
    }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {
        if (watch_.fraction != nullptr)
            watch_.fraction->store(MesherProgress(GetPosition(), reach_));
    }

private:
    SectionFaceMesh::Watch watch_;
    const ResidentCeiling& ceiling_;
    double reach_;
};

bool HasManyHoledPlane(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        if (IsManyHoledPlane(TopoDS::Face(ex.Current()))) return true;
    return false;
}

// Gives the set-up's freed working memory back to the system when the
// set-up ends, however it ends (meshed, cancelled, past its memory): the
// kernel's mesher frees it in small blocks that the allocator's pools would
// otherwise keep, the program staying at the set-up's peak long after it
// (and the next run costed from there). Declared before anything the
// set-up holds, so it runs after that is freed.
struct FaceMeshMemoryReturn {
    FaceMeshMemoryReturn() = default;
    FaceMeshMemoryReturn(const FaceMeshMemoryReturn&) = delete;
    FaceMeshMemoryReturn& operator=(const FaceMeshMemoryReturn&) = delete;
    ~FaceMeshMemoryReturn() { plat::ReturnFreedMemory(); }
};

int64_t FaceMeshNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

IMeshTools_Parameters facemesh::MesherParameters(const SectionFaceMesh::Fineness& fit,
                                                 bool parallel) {
    IMeshTools_Parameters params;
    params.Deflection = fit.deflection;
    params.Angle = fit.angle;
    params.DeflectionInterior = fit.interiorDeflection;
    params.AngleInterior = fit.interiorAngle;
    params.InParallel = parallel;
    return params;
}

double facemesh::FaceMesherReach(const TopoDS_Shape& shape) {
    return HasManyHoledPlane(shape) ? 0.5 + 0.5 * kIncrementalMesherReach : kIncrementalMesherReach;
}

void facemesh::RunFaceMesher(const TopoDS_Shape& shape, const IMeshTools_Parameters& params,
                             const Message_ProgressRange& range) {
    if (!HasManyHoledPlane(shape)) {
        BRepMesh_IncrementalMesh mesher(shape, params, range);
        return;
    }
    // The holed planes first, by Delabella; the rest of the part then takes
    // their edges' nodes as they are, its steps (each of which walks every
    // hole's edges again) stopped between at a cancel.
    Message_ProgressScope scope(range, nullptr, 2.0);
    MeshHoledPlanesApart(shape, params, scope.Next());
    if (!scope.More()) return;
    MeshWithStepBreaks(shape, params, scope.Next());
}

facemesh::ResidentCeiling::ResidentCeiling() {
    const double now = ResidentBytes();
    if (now > 0.0) ceiling_ = kResidentCeilingHolds ? kResidentCeiling : now + kResidentAllowance;
}

double facemesh::ResidentCeiling::Room() const {
    if (!(ceiling_ > 0.0)) return std::numeric_limits<double>::infinity();
    return std::max(0.0, ceiling_ - ResidentBytes());
}

bool facemesh::ResidentCeiling::Passed() const {
    if (passed_.load(std::memory_order_relaxed)) return true;
    if (!(ceiling_ > 0.0)) return false;
    // The mesher asks between every few nodes, on all its threads: the size
    // is read by one of them, every few milliseconds.
    constexpr int64_t kReadEveryNs = 5'000'000;
    const int64_t now = FaceMeshNowNs();
    int64_t last = lastRead_.load(std::memory_order_relaxed);
    if (now - last < kReadEveryNs || !lastRead_.compare_exchange_strong(last, now)) return false;
    if (ResidentBytes() > ceiling_) passed_.store(true);
    return passed_.load(std::memory_order_relaxed);
}

double facemesh::PlanningRoom(double room) {
    if (!(room > 0.0)) return 0.0;
    if (!std::isfinite(room)) return room;
    const double top =
        (kResidentCeilingHolds ? kResidentCeiling : kResidentAllowance) - kUsualProgramBytes;
    double rung = top;
    for (int step = 0; step < 64 && rung > room; ++step) rung *= std::sqrt(0.5);
    return rung <= room ? rung : 0.0;
}

bool SectionFaceMesh::Stopped(const Watch& watch) const {
    return (watch.cancel != nullptr && watch.cancel->load(std::memory_order_relaxed)) ||
           (ceiling_ != nullptr && ceiling_->Passed());
}

std::unique_ptr<const SectionFaceMesh> SectionFaceMesh::Build(const TopoDS_Shape& shape,
                                                              const Fineness& fineness,
                                                              double layerHeight, bool parallel,
                                                              double slitJoin, const Watch& watch) {
    if (shape.IsNull() || !(fineness.deflection > 0.0) || !(fineness.interiorDeflection > 0.0))
        return nullptr;
    const FaceMeshMemoryReturn returnFreed;
    std::unique_ptr<SectionFaceMesh> mesh(new SectionFaceMesh());
    mesh->slitJoin_ = slitJoin > 0.0 ? slitJoin : 0.0;
    const ResidentCeiling ceiling;
    mesh->ceiling_ = &ceiling;
    auto overMemory = [&] {
        if (!ceiling.Passed()) return false;
        if (watch.overMemory != nullptr) watch.overMemory->store(true);
        return true;
    };
    try {
        OCC_CATCH_SIGNALS
        const MesherPlan plan =
            PlanMesher(shape, fineness, PlanningRoom(ceiling.Room()), watch.cancel);
        if (!plan.meshed) return nullptr;
        const Fineness& fit = plan.fit;
        mesh->deflection_ = fit.deflection;
        BRepBuilderAPI_Copy copy(shape, Standard_True, Standard_False);
        if (!copy.IsDone()) return nullptr;
        mesh->meshed_ = copy.Shape();
        const IMeshTools_Parameters params = MesherParameters(fit, parallel);
        Handle(MeshProgress) progress =
            new MeshProgress(watch, ceiling, FaceMesherReach(mesh->meshed_));
        RunFaceMesher(mesh->meshed_, params, progress->Start());
        if (mesh->Stopped(watch) || !mesh->Index(layerHeight, watch)) {
            overMemory();
            return nullptr;
        }
    } catch (const Standard_Failure&) {
        overMemory();
        return nullptr;
    } catch (const std::bad_alloc&) {
        overMemory();
        return nullptr;
    }
    mesh->ceiling_ = nullptr;
    if (watch.fraction != nullptr) watch.fraction->store(1.0);
    return mesh;
}

bool SectionFaceMesh::MeshWithinBounds(const TopoDS_Shape& shape, const Fineness& fineness,
                                       bool parallel, const Watch& watch, double* deflection) {
    if (shape.IsNull() || !(fineness.deflection > 0.0) || !(fineness.interiorDeflection > 0.0))
        return false;
    const ResidentCeiling ceiling;
    bool meshed = false, touched = false;
    try {
        OCC_CATCH_SIGNALS
        const MesherPlan plan =
            PlanMesher(shape, fineness, PlanningRoom(ceiling.Room()), watch.cancel);
        if (plan.meshed) {
            if (deflection != nullptr) *deflection = plan.fit.deflection;
            const IMeshTools_Parameters params = MesherParameters(plan.fit, parallel);
            Handle(MeshProgress) progress =
                new MeshProgress(watch, ceiling, FaceMesherReach(shape));
            touched = true;
            RunFaceMesher(shape, params, progress->Start());
            meshed = !(watch.cancel != nullptr && watch.cancel->load()) && !ceiling.Passed();
        }
    } catch (const Standard_Failure&) {
        meshed = false;
    } catch (const std::bad_alloc&) {
        meshed = false;
    } catch (...) {
        meshed = false;  // whatever the kernel threw, the mesh is not made
    }
    if (!meshed && ceiling.Passed() && watch.overMemory != nullptr) watch.overMemory->store(true);
    if (!meshed && touched) {
        try {
            OCC_CATCH_SIGNALS
            BRepTools::Clean(shape);
        } catch (const Standard_Failure&) {
        }
    }
    if (meshed && watch.fraction != nullptr) watch.fraction->store(1.0);
    // The mesher's freed working memory back to the system, as after Build.
    if (touched) plat::ReturnFreedMemory();
    return meshed;
}

namespace {
bool PlanCancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

// A fit gives up where its chords would sag a hundredth of the part's size.
double CoarsestDeflection(const TopoDS_Shape& shape, double deflection) {
    Bnd_Box box;
    BRepBndLib::Add(shape, box, Standard_False);
    return box.IsVoid() ? deflection : std::max(deflection, 0.01 * std::sqrt(box.SquareExtent()));
}
}  // namespace

bool SectionFaceMesh::FitHoledPlanes(const TopoDS_Shape& shape, double most, Fineness& fit,
                                     const std::atomic<bool>* cancel) {
    // A plane's nodes are its edges': along a curved edge as many as the
    // turn or the deflection asks (one over the turn, or over the root of
    // the deflection). Its mesher's memory grows at least as its nodes do,
    // so each round makes the chords coarser by the share it is over.
    constexpr double kCoarsestTurn = 1.0;
    constexpr double kBudgetAim = 0.9;
    const double coarsest = CoarsestDeflection(shape, fit.deflection);
    for (int round = 0; round < 8; ++round) {
        if (PlanCancelled(cancel)) return false;
        const double holed = HoledPlaneBytes(shape, fit);
        if (!(holed > most)) return true;
        const double coarser = std::max(1.05, std::pow(holed / most, 1.0 / 1.1) / kBudgetAim);
        fit.angle = std::min(fit.angle * coarser, kCoarsestTurn);
        fit.interiorAngle = std::min(fit.interiorAngle * coarser, kCoarsestTurn);
        fit.deflection *= coarser * coarser;
        fit.interiorDeflection *= coarser * coarser;
        if (fit.deflection > coarsest) return false;
    }
    return false;
}

bool SectionFaceMesh::FitTori(const TopoDS_Shape& shape, double most, Fineness& fit,
                              const std::atomic<bool>* cancel) {
    // A torus' rows each way go as one over the root of the chords' sag,
    // so its triangles and its mesher's memory as one over the sag: each
    // round makes the chords coarser by the share it is over.
    constexpr double kCoarsestTurn = 1.0;
    constexpr double kBudgetAim = 0.9;
    const double coarsest = CoarsestDeflection(shape, fit.deflection);
    for (int round = 0; round < 8; ++round) {
        if (PlanCancelled(cancel)) return false;
        const double tori = TorusBytes(shape, fit);
        if (!(tori > most)) return true;
        const double coarser = std::max(1.05, tori / most / kBudgetAim);
        fit.deflection *= coarser;
        fit.interiorDeflection *= coarser;
        fit.angle = std::min(fit.angle * std::sqrt(coarser), kCoarsestTurn);
        fit.interiorAngle = std::min(fit.interiorAngle * std::sqrt(coarser), kCoarsestTurn);
        if (fit.deflection > coarsest) return false;
    }
    return false;
}

SectionFaceMesh::MesherPlan SectionFaceMesh::PlanMesher(const TopoDS_Shape& shape,
                                                        const Fineness& fineness, double room,
                                                        const std::atomic<bool>* cancel) {
    MesherPlan plan;
    plan.fit = fineness;
    // Each step below reads every face once or more: a cancel is looked at
    // between them, and the plan it stops makes no mesh.
    auto stopped = [&plan, cancel] {
        plan.cancelled = PlanCancelled(cancel);
        return plan.cancelled;
    };
    const bool withinBudget =
        FitBudget(shape, kTriangleBudget, kFaceTriangleBudget, plan.fit, cancel);
    if (stopped() || !withinBudget) return plan;
    double freeForm = LargeFreeFormTriangles(shape, plan.fit);
    if (stopped()) return plan;
    const double most = kMesherRoomShare * room;
    if (std::isfinite(room) && FreeFormMesherBytes(freeForm) > most) {
        // Fewer triangles in a face, by the share the free-form faces'
        // triangles pass what fits.
        const double fits = kFreeFormMesherTriangles *
                            std::pow(most / kFreeFormMesherBytes, 1.0 / kFreeFormMesherGrowth);
        double largest = 0.0;
        EstimateTriangles(shape, plan.fit, largest);
        const double faceBudget = std::min(largest * fits / freeForm, kFaceTriangleBudget);
        plan.fit = fineness;
        const bool faceFits = FitBudget(shape, kTriangleBudget, faceBudget, plan.fit, cancel);
        if (stopped() || !faceFits) return plan;
        freeForm = LargeFreeFormTriangles(shape, plan.fit);
        if (stopped()) return plan;
    }
    const bool holedFit = !std::isfinite(room) || FitHoledPlanes(shape, most, plan.fit, cancel);
    if (stopped() || !holedFit) return plan;
    // A large torus left to the watch ran into the ceiling and was given
    // up after most of its set-up (a torus 7 m across, its tube's radius
    // an eighth of it, from a program holding about 200 MB), its layers
    // then the kernel's.
    const bool toriFit = !std::isfinite(room) || FitTori(shape, most, plan.fit, cancel);
    if (stopped() || !toriFit) return plan;
    double largestFace = 0.0;
    plan.triangles = MeshTriangles(shape, plan.fit, largestFace, plan.largeRoundFaceTriangles);
    if (stopped()) return plan;
    plan.freeFormTriangles = std::min(freeForm, plan.triangles);
    plan.bytes = PlannedBytes(shape, plan.fit);
    if (stopped()) return plan;
    plan.meshed = true;
    return plan;
}

bool SectionFaceMesh::Index(double layerHeight, const Watch& watch) {
    Shapes shapes;
    TopExp::MapShapes(meshed_, TopAbs_FACE, shapes.faces);
    TopExp::MapShapes(meshed_, TopAbs_EDGE, shapes.edges);
    TopExp::MapShapesAndAncestors(meshed_, TopAbs_EDGE, TopAbs_FACE, shapes.edgeFaces);
    if (shapes.faces.IsEmpty()) return false;
    IndexLooseEdges(shapes);
    std::vector<size_t> firstTri;
    if (!IndexFaces(shapes, watch, firstTri)) return false;
    if (!VouchFaces(shapes, firstTri, watch)) return false;
    MergeUnsure();
    return IndexByZ(layerHeight);
}

// Every face's nodes, triangles and edge polygons, in the order the shape
// lists its faces; firstTri gets each face's first triangle, and one past
// the last.
bool SectionFaceMesh::IndexFaces(const Shapes& shapes, const Watch& watch,
                                 std::vector<size_t>& firstTri) {
    edges_.assign(static_cast<size_t>(shapes.edges.Extent()), Edge());
    std::vector<char> edgeSet(edges_.size(), 0);
    const Standard_Integer faceCount = shapes.faces.Extent();
    firstTri.clear();
    firstTri.reserve(static_cast<size_t>(faceCount) + 1);
    for (Standard_Integer fi = 1; fi <= faceCount; ++fi) {
        firstTri.push_back(tris_.size());
        if (!IndexFace(shapes, TopoDS::Face(shapes.faces(fi)), edgeSet)) return false;
        if (Stopped(watch)) return false;
    }
    firstTri.push_back(tris_.size());
    return !tris_.empty() && tris_.size() <= static_cast<size_t>(INT32_MAX);
}

// Edges of no face (loose wires beside the solids): the kernel's section
// meets them and the faces' mesh does not, so their layers stay the
// kernel's.
void SectionFaceMesh::IndexLooseEdges(const Shapes& shapes) {
    for (Standard_Integer i = 1; i <= shapes.edgeFaces.Extent(); ++i) {
        if (!shapes.edgeFaces(i).IsEmpty()) continue;
        Bnd_Box box;
        BRepBndLib::Add(shapes.edgeFaces.FindKey(i), box, Standard_False);
        if (box.IsVoid()) continue;
        double x0 = 0, y0 = 0, z0 = 0, x1 = 0, y1 = 0, z1 = 0;
        box.Get(x0, y0, z0, x1, y1, z1);
        AddUnsure(z0, z1);
    }
}

bool SectionFaceMesh::IndexFace(const Shapes& shapes, const TopoDS_Face& face,
                                std::vector<char>& edgeSet) {
    TopLoc_Location tloc, sloc;
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, tloc);
    if (tri.IsNull() || tri->NbTriangles() < 1 || !tri->HasUVNodes()) return false;
    Face faceRec;
    faceRec.surface = BRep_Tool::Surface(face, sloc);
    if (faceRec.surface.IsNull()) return false;
    faceRec.trsf = sloc.Transformation();
    faceRec.moved = !sloc.IsIdentity();
    const int32_t faceNo = static_cast<int32_t>(faces_.size());
    faces_.push_back(faceRec);

    // Its nodes in world coordinates.
    const gp_Trsf place = tloc.Transformation();
    const bool placed = !tloc.IsIdentity();
    const int32_t base = static_cast<int32_t>(nodes_.size());
    if (static_cast<int64_t>(base) + tri->NbNodes() > INT32_MAX) return false;
    for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i) {
        gp_Pnt p = tri->Node(i);
        if (placed) p.Transform(place);
        nodes_.push_back(p.XYZ());
        uv_.push_back(tri->UVNode(i).XY());
        pole_.push_back(0);
    }

    std::unordered_map<uint64_t, int32_t> boundary;
    if (!IndexBoundary(shapes, face, base, edgeSet, boundary)) return false;

    // Its triangles, each side along the boundary knowing its segment.
    for (Standard_Integer k = 1; k <= tri->NbTriangles(); ++k) {
        Standard_Integer n1 = 0, n2 = 0, n3 = 0;
        tri->Triangle(k).Get(n1, n2, n3);
        Tri t;
        t.n[0] = base + n1 - 1;
        t.n[1] = base + n2 - 1;
        t.n[2] = base + n3 - 1;
        t.face = faceNo;
        for (int s = 0; s < 3; ++s) {
            const auto it = boundary.find(InnerKey(t.n[s], t.n[(s + 1) % 3]));
            if (it != boundary.end()) t.side[s] = it->second;
        }
        tris_.push_back(t);
    }
    return true;
}

bool SectionFaceMesh::IndexBoundary(const Shapes& shapes, const TopoDS_Face& face, int32_t base,
                                    std::vector<char>& edgeSet,
                                    std::unordered_map<uint64_t, int32_t>& boundary) {
    TopLoc_Location tloc;
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, tloc);
    const gp_Trsf place = tloc.Transformation();
    const bool placed = !tloc.IsIdentity();
    for (TopExp_Explorer ex(face, TopAbs_EDGE); ex.More(); ex.Next()) {
        const TopoDS_Edge& edge = TopoDS::Edge(ex.Current());
        if (BRep_Tool::Degenerated(edge)) {
            MarkPole(face, edge, base);
            continue;
        }
        const Handle(Poly_PolygonOnTriangulation)& poly =
            BRep_Tool::PolygonOnTriangulation(edge, tri, tloc);
        if (poly.IsNull() || poly->NbNodes() < 2) return false;
        const size_t e = static_cast<size_t>(shapes.edges.FindIndex(edge) - 1);
        Edge& rec = edges_[e];
        const int32_t count = poly->NbNodes();
        rec.tolerance = BRep_Tool::Tolerance(edge);
        ++rec.uses;
        faces_.back().edgeTolerance = std::max(faces_.back().edgeTolerance, rec.tolerance);
        if (!edgeSet[e]) {
            // The first face to list the edge: its polygon's nodes on the
            // edge's own curve.
            edgeSet[e] = 1;
            rec.first = static_cast<int32_t>(edgeNodes_.size());
            rec.count = count;
            TopLoc_Location cloc;
            Standard_Real f = 0.0, l = 0.0;
            if (poly->HasParameters()) {
                rec.curve = BRep_Tool::Curve(edge, cloc, f, l);
                rec.trsf = cloc.Transformation();
                rec.moved = !cloc.IsIdentity();
            }
            for (Standard_Integer j = 1; j <= count; ++j) {
                gp_Pnt p;
                double t = std::numeric_limits<double>::quiet_NaN();
                if (!rec.curve.IsNull()) {
                    t = poly->Parameter(j);
                    p = rec.curve->Value(t);
                    if (rec.moved) p.Transform(rec.trsf);
                } else {
                    p = tri->Node(poly->Node(j));
                    if (placed) p.Transform(place);
                }
                edgeNodes_.push_back(p.XYZ());
                edgeParams_.push_back(t);
                segmentEdge_.push_back(static_cast<int32_t>(e));
            }
        } else if (rec.count != count) {
            rec.sound = false;
        } else {
            // The first face's nodes are the curve's own points; the second
            // face's must be the same points in the same order.
            for (Standard_Integer j = 1; j <= count && rec.sound; ++j) {
                gp_Pnt p = tri->Node(poly->Node(j));
                if (placed) p.Transform(place);
                const gp_XYZ& q = edgeNodes_[static_cast<size_t>(rec.first + j - 1)];
                if ((p.XYZ() - q).Modulus() > kPolygonAgree + rec.tolerance) rec.sound = false;
            }
        }
        if (rec.count != count) continue;
        for (Standard_Integer j = 1; j <= count; ++j) {
            const int32_t node = base + poly->Node(j) - 1;
            // Both faces classify the edge's nodes by the same heights.
            nodes_[static_cast<size_t>(node)] = edgeNodes_[static_cast<size_t>(rec.first + j - 1)];
            if (j < count)
                boundary[InnerKey(node, base + poly->Node(j + 1) - 1)] = rec.first + j - 1;
        }
    }
    return true;
}

void SectionFaceMesh::MarkPole(const TopoDS_Face& face, const TopoDS_Edge& edge, int32_t base) {
    TopLoc_Location tloc;
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, tloc);
    const Handle(Poly_PolygonOnTriangulation)& poly =
        BRep_Tool::PolygonOnTriangulation(edge, tri, tloc);
    Standard_Real f = 0.0, l = 0.0;
    const Handle(Geom2d_Curve) pcurve = BRep_Tool::CurveOnSurface(edge, face, f, l);
    if (poly.IsNull() || pcurve.IsNull()) return;
    gp_Pnt2d p;
    gp_Vec2d d;
    pcurve->D1(0.5 * (f + l), p, d);
    if (!(d.Magnitude() > 1e-12)) return;
    const gp_XY along = d.XY() / d.Magnitude();
    for (Standard_Integer j = 1; j <= poly->NbNodes(); ++j) {
        const int32_t node = base + poly->Node(j) - 1;
        pole_[static_cast<size_t>(node)] = 1;
        poleDir_[node] = along;
    }
}

// The triangles by Z: bucket k covers [z0_ + k·step_, z0_ + (k+1)·step_].
bool SectionFaceMesh::IndexByZ(double layerHeight) {
    triZMin_.resize(tris_.size());
    triZMax_.resize(tris_.size());
    double lo = 1e300, hi = -1e300;
    for (size_t t = 0; t < tris_.size(); ++t) {
        const Tri& tr = tris_[t];
        const double a = nodes_[static_cast<size_t>(tr.n[0])].Z();
        const double b = nodes_[static_cast<size_t>(tr.n[1])].Z();
        const double c = nodes_[static_cast<size_t>(tr.n[2])].Z();
        triZMin_[t] = std::min({a, b, c});
        triZMax_[t] = std::max({a, b, c});
        lo = std::min(lo, triZMin_[t]);
        hi = std::max(hi, triZMax_[t]);
    }
    if (!std::isfinite(lo) || !std::isfinite(hi)) return false;
    const double span = std::max(hi - lo, 1e-9);
    double step = layerHeight > 0.0 ? layerHeight : span / 1024.0;
    if (span / step > 65536.0) step = span / 65536.0;
    // Each triangle is listed in every bucket it reaches: the buckets are
    // made no thinner than keeps the list within a few entries a triangle.
    double entries = 0.0, reach = 0.0;
    for (size_t t = 0; t < tris_.size(); ++t) {
        entries +=
            std::floor((triZMax_[t] - lo) / step) - std::floor((triZMin_[t] - lo) / step) + 1;
        reach += triZMax_[t] - triZMin_[t];
    }
    const double most = kIndexEntriesPerTriangle * static_cast<double>(tris_.size());
    if (entries > most) step = std::max(step, reach / (most - static_cast<double>(tris_.size())));
    z0_ = lo;
    zLow_ = lo;
    zHigh_ = hi;
    step_ = step;
    buckets_ = static_cast<int64_t>(std::floor(span / step)) + 1;
    auto bucketOf = [&](double z) {
        return std::clamp<int64_t>(static_cast<int64_t>(std::floor((z - z0_) / step_)), 0,
                                   buckets_ - 1);
    };
    start_.assign(static_cast<size_t>(buckets_) + 1, 0);
    for (size_t t = 0; t < tris_.size(); ++t)
        for (int64_t b = bucketOf(triZMin_[t]); b <= bucketOf(triZMax_[t]); ++b)
            ++start_[static_cast<size_t>(b) + 1];
    for (int64_t b = 0; b < buckets_; ++b)
        start_[static_cast<size_t>(b) + 1] += start_[static_cast<size_t>(b)];
    members_.resize(static_cast<size_t>(start_.back()));
    std::vector<int64_t> fill(start_.begin(), start_.end() - 1);
    for (size_t t = 0; t < tris_.size(); ++t)
        for (int64_t b = bucketOf(triZMin_[t]); b <= bucketOf(triZMax_[t]); ++b)
            members_[static_cast<size_t>(fill[static_cast<size_t>(b)]++)] = static_cast<int32_t>(t);
    return true;
}
