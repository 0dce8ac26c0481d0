// Placeholder until the texture pipeline exists: no mapping succeeds, so a
// textured node keeps an empty grid with gridDirty set and is rebuilt once
// the pipeline is there.
#include "document/TextureMapping.h"

int32_t DetectTextureMappingMode(const TopoDS_Shape&, const gp_Trsf&) {
    return 2;  // planar: the mode that needs nothing of the shape
}

bool HasMeshUvFace(const TopoDS_Shape&) {
    return false;
}

bool MapTextureByMeshUv(DepthGrid&, const TopoDS_Shape&, const gp_Trsf&,
                        const TextureMappingParams&) {
    return false;
}

bool ApplyTextureMapping(DepthGrid&, const TopoDS_Shape&, const gp_Trsf&,
                         const TextureMappingParams&, int32_t) {
    return false;
}

bool MapTextureOnTriangulation(DepthGrid&, const Handle(Poly_Triangulation) &,
                               const TopLoc_Location&, const TopoDS_Face&, const gp_Trsf&,
                               const TextureMappingParams&) {
    return false;
}

bool RasterizeShapeHeights(DepthGrid&, const TopoDS_Shape&, const TopoDS_Face&, const gp_Trsf&) {
    return false;
}
