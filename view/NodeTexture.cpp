/*
 * Chooses how a node's texture picture is laid on its shape and fills the node's depth grid
 * accordingly. PrepareNodeDepthGrid is the cached route: it resolves the mode, reuses a current
 * grid or maps again, and keeps gridDirty in step. FillNodeDepthGridForMode maps unconditionally,
 * trying a surface mapping first for modes 1, 3 and 4. Both can end in MapTextureOnTopFace, which
 * meshes the shape and projects onto the face that FindMostUpwardFace scores highest.
 */
#include "view/NodeTexture.h"

#include <BRepAdaptor_Surface.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Surface.hxx>
#include <Poly_Triangulation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Dir.hxx>
#include <gp_Vec.hxx>

#include "document/HoledPlaneMesher.h"
#include "document/SceneNode.h"
#include "document/TextureMapping.h"
#include "document/TriangulationMapping.h"

namespace {

bool IsIdentity(const gp_Trsf& t) {
    return t.Form() == gp_Identity;
}

void MeshForProjection(const TopoDS_Shape& shape) {
    MeshShapeWithHoledPlanesApart(shape, 0.1, 0.5);
}

// Upward score of a face, or false when the face is skipped.
bool ScoreFace(const TopoDS_Face& face, const gp_Trsf& placement, double& score) {
    BRepAdaptor_Surface adaptor;
    bool planar = false;
    // A face may carry only a triangulation, and the adaptor cannot be loaded without a surface,
    // so this is tested first.
    if (!BRep_Tool::Surface(face).IsNull()) {
        adaptor.Initialize(face, false);
        planar = adaptor.GetType() == GeomAbs_Plane;
    }
    if (planar) {
        gp_Dir normal = adaptor.Plane().Axis().Direction();
        // The plane's axis ignores the face's orientation; on a reversed face the outer side is
        // the opposite one.
        if (face.Orientation() == TopAbs_REVERSED) normal.Reverse();
        // The adaptor without restriction still carries the face location.
        normal.Transform(placement);
        // The direction has unit length, so a level top scores 1, a wall 0 and an underside -1.
        score = normal.Z();
        return true;
    }
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    if (tri.IsNull() || tri->NbTriangles() <= 0) return false;
    // The triangulation is stored without the face location, so that is applied first and the
    // node's placement after it.
    const gp_Trsf total = placement * loc.Transformation();
    const bool move = !IsIdentity(total);
    score = TriangulationUpwardScore(*tri, move ? &total : nullptr);
    return true;
}

}  // namespace

// Only the first face is looked at. UVs are asked for only when it has no surface, so hasUv stays
// false on a face with one.
FirstFaceProbe ProbeFirstFace(const TopoDS_Shape& shape) {
    FirstFaceProbe probe;
    if (shape.IsNull()) return probe;
    TopExp_Explorer ex(shape, TopAbs_FACE);
    if (!ex.More()) return probe;
    const TopoDS_Face face = TopoDS::Face(ex.Current());
    probe.hasSurface = !BRep_Tool::Surface(face).IsNull();
    if (!probe.hasSurface) {
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        probe.hasUv = !tri.IsNull() && tri->HasUVNodes();
    }
    return probe;
}

int32_t ResolveAppliedMappingMode(int32_t requested, const TopoDS_Shape& shape,
                                  const gp_Trsf& placement) {
    int32_t mode = requested;
    // A detected mode is returned as it is; the surface check below covers only an explicit
    // request.
    if (mode == 0) return DetectTextureMappingMode(shape, placement);
    if (mode == 3 || mode == 4) {
        const FirstFaceProbe probe = ProbeFirstFace(shape);
        // Modes 3 and 4 need a surface: on a shape with triangles only, a request for 3 becomes 1
        // if the first face has UV nodes and 2 if not. A null shape also ends at 2.
        if (!probe.hasSurface) mode = probe.hasUv ? 1 : 2;
    }
    return mode;
}

TopoDS_Face FindMostUpwardFace(const TopoDS_Shape& shape, const gp_Trsf& placement, int* outIndex,
                               double* outScore) {
    // Lies below -1, the lowest score of a plane, so even a downward plane is accepted when
    // nothing better exists. On a tie the earlier face stays.
    double best = -2.0;
    int bestIndex = -1;
    TopoDS_Face bestFace, firstFace;
    if (!shape.IsNull()) {
        int index = 0;
        // The index also counts skipped faces, so it is a position in the explorer's order.
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next(), ++index) {
            const TopoDS_Face face = TopoDS::Face(ex.Current());
            if (firstFace.IsNull()) firstFace = face;
            double score = 0.0;
            if (!ScoreFace(face, placement, score)) continue;
            if (score > best) {
                best = score;
                bestIndex = index;
                bestFace = face;
            }
        }
    }
    if (outIndex) *outIndex = bestIndex;
    if (outScore) *outScore = best;
    // With no face scored, the first one is returned although the index is -1 and the score -2, so
    // a non-null result does not promise a triangulation.
    return bestFace.IsNull() ? firstFace : bestFace;
}

// Tries the prepared atlas, then the largest face, then the mesh's own UVs, stopping at the first
// success.
bool MapTextureBySurface(SceneNode& node, bool atlasBuilt, const UvMesh& atlas) {
    if (atlasBuilt && RasterizeUvAtlas(node.depthGrid, atlas, node.texture)) return true;
    const TopoDS_Face face = FindLargestFace(node.shape);
    if (face.IsNull()) return false;
    if (MapTextureOnFace(node.depthGrid, face, node.transform, node.texture)) return true;
    return HasMeshUvFace(node.shape) &&
           MapTextureByMeshUv(node.depthGrid, node.shape, node.transform, node.texture);
}

bool MapTextureOnTopFace(SceneNode& node) {
    if (node.shape.IsNull()) return false;
    // Must come before the face search, which skips non-planar faces without triangles, and before
    // the triangulation is read below.
    MeshForProjection(node.shape);
    const TopoDS_Face face = FindMostUpwardFace(node.shape, node.transform);
    if (face.IsNull()) return false;
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    if (tri.IsNull() || tri->NbTriangles() <= 0) return false;
    if (!MapTextureOnTriangulation(node.depthGrid, tri, loc, face, node.transform, node.texture))
        return false;
    // Adds the whole shape's heights to the grid the mapping has just filled, so it runs only
    // after that succeeded.
    RasterizeShapeHeights(node.depthGrid, node.shape, face, node.transform);
    return true;
}

bool FillNodeDepthGridForMode(SceneNode& node, int32_t mode, bool atlasBuilt, const UvMesh& atlas) {
    switch (mode) {
        case 1:
        case 4:
            return MapTextureBySurface(node, atlasBuilt, atlas) || MapTextureOnTopFace(node);
        case 3: {
            double arcWidth = 0.0, height = 0.0;
            CylinderFrame frame;
            const TopoDS_Face face =
                FindLargestCylinderFace(node.shape, node.transform, arcWidth, height, &frame);
            // A cylinder without real width or height cannot carry the picture; it falls through
            // to the same attempts as modes 1 and 4.
            if (!face.IsNull() && arcWidth > 1e-6 && height > 1e-6 &&
                MapTextureCylindrical(node.depthGrid, arcWidth, height, node.texture, &frame))
                return true;
            return MapTextureBySurface(node, atlasBuilt, atlas) || MapTextureOnTopFace(node);
        }
        default:
            return MapTextureOnTopFace(node);
    }
}

bool DepthGridHasCells(const SceneNode& node) {
    const DepthGrid& g = node.depthGrid;
    if (g.width <= 0 || g.height <= 0) return false;
    // Widened before multiplying: 50,000 x 50,000 cells would overflow a 32-bit int.
    const size_t cells = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
    return g.grey.size() == cells && g.heights.size() == cells;
}

bool PrepareNodeDepthGrid(SceneNode* node) {
    if (!node || !node->texture.enabled || node->texture.texturePath.empty()) return false;
    TextureMappingParams& t = node->texture;
    int32_t mode = t.mappingSource;
    // Automatic mode prefers the mesh's own UVs when useNativeUV is set, and detects the mode from
    // the shape otherwise.
    if (mode == 0)
        mode = t.useNativeUV ? 1 : DetectTextureMappingMode(node->shape, node->transform);
    // A clean grid is reused only if its mapped flag fits the mode, false for 2 and true for the
    // others. A change from 2 to 4 is thus noticed here, but one between 3 and 4 only through
    // gridDirty.
    if (DepthGridHasCells(*node) && !t.gridDirty && node->depthGrid.mapped == (mode != 2))
        return true;
    bool ok = false;
    if (mode == 1) {
        ok = HasMeshUvFace(node->shape) &&
             MapTextureByMeshUv(node->depthGrid, node->shape, node->transform, t);
        // Without usable mesh UVs, mode 1 is retried as mode 4.
        if (!ok) ok = ApplyTextureMapping(node->depthGrid, node->shape, node->transform, t, 4);
    } else if (mode == 3 || mode == 4) {
        ok = ApplyTextureMapping(node->depthGrid, node->shape, node->transform, t, mode);
    } else {
        ok = MapTextureOnTopFace(*node);
    }
    // A failure leaves the grid dirty, so the next call maps again instead of accepting old cells.
    t.gridDirty = !ok;
    // A failed mapping may leave the cells of an earlier picture behind:
    // those are not this record's grid.
    return ok && DepthGridHasCells(*node);
}
