#include "view/AisTexCulled.h"

#include <AIS_DisplayMode.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Poly_Triangulation.hxx>
#include <Prs3d_Drawer.hxx>
#include <Prs3d_Presentation.hxx>
#include <Select3D_SensitiveBox.hxx>
#include <SelectMgr_EntityOwner.hxx>
#include <SelectMgr_Selection.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ShadedShape.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <StdPrs_WFShape.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Pnt2d.hxx>

#include <string>

#include "document/ShapeBoxCache.h"
#include "view/DisplayMeshBudget.h"
#include "view/HoledPlaneMesh.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/System.h"
#include "platform/WinFormat.h"

IMPLEMENT_STANDARD_RTTIEXT(CAisTexCulled, AIS_TexturedShape)

namespace {

// A compound with no vertex at all: mesh-only faces (an imported mesh) and
// nothing else. The textured object's own presentation draws such a compound
// as empty, so the part would show nothing, fit nothing and pick nothing.
bool IsCompoundWithoutVertices(const TopoDS_Shape& shape) {
    return !shape.IsNull() && shape.ShapeType() == TopAbs_COMPOUND &&
           !TopExp_Explorer(shape, TopAbs_VERTEX).More();
}

// Whether the face has texture coordinates: a surface's parameters or a
// mesh's own UV nodes.
bool HasTexels(const TopoDS_Face& face) {
    TopLoc_Location loc;
    if (!BRep_Tool::Surface(face, loc).IsNull()) return true;
    const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, loc);
    return !tri.IsNull() && tri->HasUVNodes();
}

// A mesh face without UV nodes has nothing to place the picture by: drawn
// with the picture it would take the picture's corner pixel all over (solid
// black on most photographs). Such faces go to `plain`, the rest to
// `pictured` (null when there are none); when every face has texture
// coordinates, `pictured` is the shape itself and `plain` stays null.
void SplitByTexels(const TopoDS_Shape& shape, TopoDS_Shape& pictured, TopoDS_Shape& plain) {
    pictured = shape;
    plain.Nullify();
    TopExp_Explorer first(shape, TopAbs_FACE);
    while (first.More() && HasTexels(TopoDS::Face(first.Current()))) first.Next();
    if (!first.More()) return;
    BRep_Builder builder;
    TopoDS_Compound withUv, withoutUv;
    builder.MakeCompound(withUv);
    builder.MakeCompound(withoutUv);
    bool anyWith = false;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const bool texels = HasTexels(TopoDS::Face(ex.Current()));
        builder.Add(texels ? withUv : withoutUv, ex.Current());
        anyWith = anyWith || texels;
    }
    pictured = anyWith ? TopoDS_Shape(withUv) : TopoDS_Shape();
    plain = withoutUv;
}

// Triangles of a mesh made for the shading from which the mesher's freed
// memory is handed back (a moment against the seconds such a mesh takes).
constexpr int64_t kReturnMemoryTriangles = 20000;

int32_t CountFaces(const TopoDS_Shape& shape) {
    int32_t n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
        if (n < INT32_MAX) ++n;
    return n;
}

}  // namespace

int32_t WholeShapeOwnerPriority(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return 4;
    switch (shape.ShapeType()) {
        case TopAbs_VERTEX:
            return 9;
        case TopAbs_EDGE:
            return 8;
        case TopAbs_WIRE:
            return 7;
        case TopAbs_FACE:
            return 6;
        case TopAbs_SHELL:
            return 5;
        default:
            return 4;
    }
}

CAisTexCulled::CAisTexCulled(const TopoDS_Shape& shape)
    : AIS_TexturedShape(shape), faceCount_(CountFaces(shape)) {}

void CAisTexCulled::Compute(const Handle(PrsMgr_PresentationManager) & manager,
                            const Handle(Prs3d_Presentation) & presentation,
                            const Standard_Integer mode) {
    const bool meshes = (mode == AIS_Shaded || mode == 3) && myDrawer->IsAutoTriangulation();
    // The mesher's working memory is many times its mesh (660 MB freed and
    // kept by the program after meshing a slab of 200 x 200 knot spans):
    // once a large mesh is made it goes back to the system. A small part's
    // mesh leaves little, and a scene of many parts is not made to wait.
    const bool meshMade = meshes && !myshape.IsNull() &&
                          !StdPrs_ToolTriangulatedShape::IsTessellated(myshape, myDrawer);
    if (meshes) {
        FitDisplayMeshBudget(myshape, myDrawer);
        MeshHoledPlanesApart(myshape, myDrawer);
    }
    ComputeShape(manager, presentation, mode);
    if (meshMade && ShapeTriangles(myshape) >= kReturnMemoryTriangles) plat::ReturnFreedMemory();
}

void CAisTexCulled::ComputeShape(const Handle(PrsMgr_PresentationManager) & manager,
                                 const Handle(Prs3d_Presentation) & presentation,
                                 const Standard_Integer mode) {
    if (mode != 3 || !myToMapTexture) {
        if (IsCompoundWithoutVertices(myshape))
            AIS_Shape::Compute(manager, presentation, mode == 3 ? int(AIS_Shaded) : mode);
        else
            AIS_TexturedShape::Compute(manager, presentation, mode);
        return;
    }
    presentation->Clear();
    if (myDrawer->IsAutoTriangulation())
        StdPrs_ToolTriangulatedShape::ClearOnOwnDeflectionChange(myshape, myDrawer, true);
    if (myshape.IsNull()) return;
    const TopAbs_ShapeEnum type = myshape.ShapeType();
    if (type > TopAbs_FACE || IsInfinite()) {
        StdPrs_WFShape::Add(presentation, myshape, myDrawer);
        return;
    }
    const StdPrs_Volume volume = type == TopAbs_FACE ? StdPrs_Volume_Opened : StdPrs_Volume_Closed;
    TopoDS_Shape pictured, plain;
    SplitByTexels(myshape, pictured, plain);
    try {
        OCC_CATCH_SIGNALS
        const gp_Pnt2d origin = myIsCustomOrigin ? myUVOrigin : gp_Pnt2d(0.0, 0.0);
        const gp_Pnt2d scale = myToScale ? myUVScale : gp_Pnt2d(1.0, 1.0);
        // A single face is a sheet and shows both sides; anything else is
        // drawn as a closed volume so its back faces can be culled.
        if (!pictured.IsNull()) {
            StdPrs_ShadedShape::Add(presentation, pictured, myDrawer, true, origin,
                                    gp_Pnt2d(1.0, 1.0), scale, volume);
            updateAttributes(presentation);
        }
        // Added after the picture went onto the groups above, so these keep
        // the part's own shading.
        if (!plain.IsNull()) StdPrs_ShadedShape::Add(presentation, plain, myDrawer, volume);
    } catch (const Standard_Failure&) {
        // No texture coordinates to be had (a mesh face without UV nodes has
        // no parameter range): the part is drawn shaded without the picture.
        // Its edges alone would leave a mesh, which has none, invisible.
        presentation->Clear();
        try {
            OCC_CATCH_SIGNALS
            StdPrs_ShadedShape::Add(presentation, myshape, myDrawer, volume);
        } catch (const Standard_Failure&) {
            presentation->Clear();
            StdPrs_WFShape::Add(presentation, myshape, myDrawer);
        }
    }
}

void CAisTexCulled::ComputeSelection(const Handle(SelectMgr_Selection) & selection,
                                     const Standard_Integer mode) {
    // Picking by faces meshes the shape as the shading does, and as finely.
    if (myDrawer->IsAutoTriangulation()) FitDisplayMeshBudget(myshape, myDrawer);
    if (mode != 0 || faceCount_ <= kBoxPickFaceLimit) {
        AIS_Shape::ComputeSelection(selection, mode);
        return;
    }
    Bnd_Box box;
    ShapeBoundingBoxCached(myshape, box);
    const std::wstring message =
        plat::FormatWin(LoadResString(45597), int(faceCount_), int(kBoxPickFaceLimit));
    OrvoLogService::Instance().Debug("View", "BoxPick", message.c_str(), "{}");
    if (box.IsVoid()) return;
    Handle(SelectMgr_EntityOwner) owner =
        new SelectMgr_EntityOwner(this, WholeShapeOwnerPriority(myshape));
    selection->Add(new Select3D_SensitiveBox(owner, box));
}
