// Mapping-mode detection and the dispatch of the cylinder-wrap and
// surface-UV modes over the mappings that can serve them.
#include "document/TextureMapping.h"

#include <BRepGProp.hxx>
#include <BRep_Tool.hxx>
#include <GProp_GProps.hxx>
#include <Geom_Plane.hxx>
#include <Geom_Surface.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>

#include <exception>

namespace {

// 0 no surface, 1 planar, 2 curved.
int SurfaceKind(const TopoDS_Face& face) {
    const Handle(Geom_Surface) s = BRep_Tool::Surface(face);
    if (s.IsNull()) return 0;
    // Compares the exact type, so anything other than a plain Geom_Plane counts as curved.
    return s->DynamicType() == STANDARD_TYPE(Geom_Plane) ? 1 : 2;
}

bool FaceHasUvMesh(const TopoDS_Face& face) {
    TopLoc_Location loc;
    const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
    return !tri.IsNull() && tri->HasUVNodes();
}

}  // namespace

int32_t CountNonPlanarFaces(const TopoDS_Shape& shape) {
    int32_t n = 0;
    try {
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
            if (SurfaceKind(TopoDS::Face(ex.Current())) == 2) ++n;
    } catch (const Standard_Failure&) {
    }
    // After a failure this is the count reached so far.
    return n;
}

bool HasNonPlanarFace(const TopoDS_Shape& shape) {
    try {
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next())
            if (SurfaceKind(TopoDS::Face(ex.Current())) == 2) return true;
    } catch (const Standard_Failure&) {
    }
    return false;
}

bool HasMeshUvFace(const TopoDS_Shape& shape) {
    try {
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            // Only faces without an exact surface count here; a mesh on a face that has one is
            // ignored.
            if (SurfaceKind(face) == 0 && FaceHasUvMesh(face)) return true;
        }
    } catch (const Standard_Failure&) {
    }
    return false;
}

int32_t DetectTextureMappingMode(const TopoDS_Shape& shape, const gp_Trsf& placement) {
    try {
        TopExp_Explorer ex(shape, TopAbs_FACE);
        if (!ex.More()) return 2;
        const TopoDS_Face& first = TopoDS::Face(ex.Current());
        // For a part without exact surfaces the first face alone decides: 1 with UV nodes, 2
        // without.
        if (SurfaceKind(first) == 0) return FaceHasUvMesh(first) ? 1 : 2;
        if (!HasNonPlanarFace(shape)) return 2;
        double arc = 0, height = 0;
        const TopoDS_Face cyl = FindLargestCylinderFace(shape, placement, arc, height);
        // Curved, but with no usable cylinder to wrap around.
        if (cyl.IsNull() || !(arc > 1e-6) || !(height > 1e-6)) return 4;
        GProp_GProps props;
        BRepGProp::SurfaceProperties(shape, props, Standard_False);
        // The cylinder's sizes carry the placement's scale; so must the area.
        const double scale = placement.ScaleFactor();
        // Squaring matches the arc and height, which each carry the scale once, and removes the
        // sign of a mirrored placement.
        const double area = props.Mass() * scale * scale;
        // The cylinder must hold a quarter of the surface. A closed can of radius 10 and height 20
        // has 1257 of 1885 on its side and gets 3; a small hole in a large plate falls far below
        // and gets 4.
        return area > 1e-9 && arc * height >= 0.25 * area ? 3 : 4;
    } catch (const Standard_Failure&) {
        return 2;
    }
}

// Tries the mappings from the most specific to the most general and returns true at the first that
// succeeds. Modes other than 0, 3 and 4 are refused, including a detected 1 or 2.
bool ApplyTextureMapping(DepthGrid& grid, const TopoDS_Shape& shape, const gp_Trsf& placement,
                         TextureMappingParams& params, int32_t mode) {
    try {
        if (mode == 0) mode = DetectTextureMappingMode(shape, placement);
        if (mode == 3) {
            double arc = 0, height = 0;
            CylinderFrame frame;
            const TopoDS_Face cyl = FindLargestCylinderFace(shape, placement, arc, height, &frame);
            if (!cyl.IsNull() && arc > 1e-6 && height > 1e-6 &&
                MapTextureCylindrical(grid, arc, height, params, &frame))
                return true;
            // A missing cylinder or a failed wrap falls through to the surface mappings.
            mode = 4;
        }
        if (mode != 4) return false;
        // Several curved faces are first tried together in one atlas; a single one goes straight
        // to the face mapping, which is also the fallback when the atlas fails.
        if (CountNonPlanarFaces(shape) > 1) {
            UvMesh atlas;
            if (GenerateUvAtlas(shape, placement, params, atlas) &&
                RasterizeUvAtlas(grid, atlas, params))
                return true;
        }
        const TopoDS_Face largest = FindLargestFace(shape);
        if (!largest.IsNull() && MapTextureOnFace(grid, largest, placement, params)) return true;
        // Reached also when the largest face is planar, since the face mapping refuses planes;
        // faces that have only a UV mesh are the last resort.
        return HasMeshUvFace(shape) && MapTextureByMeshUv(grid, shape, placement, params);
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
}
