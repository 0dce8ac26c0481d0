#pragma once
// The one display object of the main 3D view: every part, texture overlay
// and rebuilt node display is a CAisTexCulled. It is an AIS_TexturedShape
// whose textured presentation (display mode 3) treats solids and other
// closed shapes as closed volumes, so back faces are culled and only the
// outside of a part shows the picture, with a UV repeat of (1, 1) always:
// the UV nodes it draws are prepared by the texture display builders
// (TextureDisplay.h). Very large meshes (more than kBoxPickFaceLimit faces)
// are picked through one bounding box instead of one entity per face.
//
// UI thread only.
#include <AIS_TexturedShape.hxx>
#include <TopoDS_Shape.hxx>

#include <cstdint>

class CAisTexCulled : public AIS_TexturedShape {
    DEFINE_STANDARD_RTTIEXT(CAisTexCulled, AIS_TexturedShape)
public:
    // Above this many faces, selection mode 0 is one box over the shape.
    static constexpr int32_t kBoxPickFaceLimit = 110000;

    explicit CAisTexCulled(const TopoDS_Shape& shape);

    // Faces of the shape given to the constructor (shared faces reached
    // twice count twice); not updated when the shape changes later.
    int32_t FaceCount() const { return faceCount_; }

    void ComputeSelection(const Handle(SelectMgr_Selection) & selection,
                          const Standard_Integer mode) override;

protected:
    void Compute(const Handle(PrsMgr_PresentationManager) & manager,
                 const Handle(Prs3d_Presentation) & presentation,
                 const Standard_Integer mode) override;

private:
    // The presentation of `mode` once the shape's mesh is in place.
    void ComputeShape(const Handle(PrsMgr_PresentationManager) & manager,
                      const Handle(Prs3d_Presentation) & presentation, const Standard_Integer mode);

    int32_t faceCount_ = 0;
};

DEFINE_STANDARD_HANDLE(CAisTexCulled, AIS_TexturedShape)

// The priority of a whole-shape selection owner by shape type: vertex 9,
// edge 8, wire 7, face 6, shell 5, anything larger 4.
int32_t WholeShapeOwnerPriority(const TopoDS_Shape& shape);
