// Stock outline of a textured part and the memory precheck of a texture run.
#include <BRepBuilderAPI_Copy.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Trsf.hxx>

#include <exception>

#include "document/HoledPlaneMesher.h"
#include "document/SceneNode.h"
#include "engraving/texcore/TexCore.h"
#include "engraving/texcore/TexCoreRun.h"
#include "engraving/toolkit/ConvexHull.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/WinFormat.h"

namespace {

// Stops at the first face whose mesh has nodes. ComputeStockOutlineXY uses the answer to decide
// whether it has to mesh at all.
bool AnyFaceTriangulated(const TopoDS_Shape& shape) {
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (!tri.IsNull() && tri->NbNodes() > 0) return true;
    }
    return false;
}

}  // namespace

// Projects the placed mesh nodes onto XY and takes their convex hull, so holes and notches do not
// show in the outline. A null shape, failed meshing or fewer than three points or hull corners
// gives an empty polygon, which callers must expect.
Polygon2D ComputeStockOutlineXY(const TopoDS_Shape& shape, const gp_Trsf& placement) {
    if (shape.IsNull()) return {};
    TopoDS_Shape work = shape;
    try {
        if (!AnyFaceTriangulated(shape)) {
            // Mesh a copy: the scene's shape may be drawn by the view meanwhile,
            // and a coarse outline mesh must not stay on the part.
            work = BRepBuilderAPI_Copy(shape, Standard_True, Standard_False).Shape();
            MeshShapeWithHoledPlanesApart(work, 2.0, 0.5);
        }
    } catch (const Standard_Failure&) {
        // Both handlers clear the shape, so every meshing failure ends in the one null check below
        // instead of leaving the function as an exception.
        work.Nullify();
    } catch (const std::exception&) {
        work.Nullify();
    }
    if (work.IsNull()) {
        OrvoLogService::Instance().Debug("OCC", "Exception", LoadResString(45050),
                                         "{\"loc\":\"ComputeStockOutlineXY\"}");
        return {};
    }
    const bool placed = placement.Form() != gp_Identity;
    Polygon2D pts;
    pts.reserve(512);
    for (TopExp_Explorer ex(work, TopAbs_FACE); ex.More(); ex.Next()) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri =
            BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), loc);
        if (tri.IsNull()) continue;
        gp_Trsf t;
        bool apply = false;
        if (placed) {
            // Nodes are stored in the face's local frame, so the location has to act first and the
            // placement second. With a shift of 10 in X and a placement turning 90° about Z, the
            // origin goes to (10, 0) and then (0, 10).
            t = loc.IsIdentity() ? placement : placement.Multiplied(loc.Transformation());
            apply = true;
        } else if (!loc.IsIdentity()) {
            t = loc.Transformation();
            apply = true;
        }
        // Triangulation nodes are numbered from 1.
        for (Standard_Integer i = 1; i <= tri->NbNodes(); ++i) {
            gp_Pnt p = tri->Node(i);
            if (apply) p.Transform(t);
            pts.push_back({p.X(), p.Y()});
        }
    }
    if (pts.size() < 3) return {};
    Polygon2D hull = ConvexHullOfPoints(pts);
    if (hull.size() < 3) return {};
    return hull;
}

// 4000 × 3000 cells need 96 MB, or 288 MB when polishing is on with at least one pass. Multiplying
// as doubles avoids integer overflow on large grids.
double TexMemoryEstimateBytes(int32_t width, int32_t height, const EngravingParams& params) {
    const double perCell = (params.polishEnabled && params.polishPasses > 0) ? 24.0 : 8.0;
    return static_cast<double>(width) * static_cast<double>(height) * perCell;
}

// True means go ahead. A missing node, an empty grid, an unknown amount of free memory or enough
// of it all pass without a question.
bool MemPrecheck(const SceneNode* node, const EngravingParams& params,
                 const MemoryStatusFn& memory) {
    if (node == nullptr || node->depthGrid.width <= 0 || node->depthGrid.height <= 0) return true;
    const double need =
        TexMemoryEstimateBytes(node->depthGrid.width, node->depthGrid.height, params);
    uint64_t avail = 0;
    // A supplied callback replaces the system query.
    const bool known = memory ? memory(avail) : plat::AvailablePhysicalMemory(avail);
    if (!known) return true;
    if (!(need > static_cast<double>(avail))) return true;
    const double gb = 1.0 / 1073741824.0;
    const std::wstring text =
        plat::FormatWin(LoadResString(44192), need * gb, static_cast<double>(avail) * gb);
    // Logged before the prompt, so the shortage is on record whatever the answer.
    OrvoLogService::Instance().Op("Engraving", "MemPrecheck", false, text.c_str(), "{}");
    const int answer =
        plat::MessageBox(text, plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2);
    // Only Yes continues; the second button, No, is the default.
    return answer == plat::IDYES;
}
