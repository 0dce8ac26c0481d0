#include "view/AisTexCulled.h"

#include <Bnd_Box.hxx>
#include <Prs3d_Drawer.hxx>
#include <Prs3d_Presentation.hxx>
#include <Select3D_SensitiveBox.hxx>
#include <SelectMgr_EntityOwner.hxx>
#include <SelectMgr_Selection.hxx>
#include <Standard_Failure.hxx>
#include <StdPrs_ShadedShape.hxx>
#include <StdPrs_ToolTriangulatedShape.hxx>
#include <StdPrs_WFShape.hxx>
#include <TopExp_Explorer.hxx>
#include <gp_Pnt2d.hxx>

#include <string>

#include "document/ShapeBoxCache.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

IMPLEMENT_STANDARD_RTTIEXT(CAisTexCulled, AIS_TexturedShape)

namespace {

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
    if (mode != 3 || !myToMapTexture) {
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
    try {
        OCC_CATCH_SIGNALS
        const gp_Pnt2d origin = myIsCustomOrigin ? myUVOrigin : gp_Pnt2d(0.0, 0.0);
        const gp_Pnt2d scale = myToScale ? myUVScale : gp_Pnt2d(1.0, 1.0);
        // A single face is a sheet and shows both sides; anything else is
        // drawn as a closed volume so its back faces can be culled.
        StdPrs_ShadedShape::Add(presentation, myshape, myDrawer, true, origin, gp_Pnt2d(1.0, 1.0),
                                scale,
                                type == TopAbs_FACE ? StdPrs_Volume_Opened : StdPrs_Volume_Closed);
        updateAttributes(presentation);
    } catch (const Standard_Failure&) {
        // No texture coordinates to be had (a mesh face without UV nodes has
        // no parameter range): the part is drawn shaded without the picture.
        // Its edges alone would leave a mesh, which has none, invisible.
        presentation->Clear();
        try {
            OCC_CATCH_SIGNALS
            StdPrs_ShadedShape::Add(presentation, myshape, myDrawer,
                                    type == TopAbs_FACE ? StdPrs_Volume_Opened
                                                        : StdPrs_Volume_Closed);
        } catch (const Standard_Failure&) {
            presentation->Clear();
            StdPrs_WFShape::Add(presentation, myshape, myDrawer);
        }
    }
}

void CAisTexCulled::ComputeSelection(const Handle(SelectMgr_Selection) & selection,
                                     const Standard_Integer mode) {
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
