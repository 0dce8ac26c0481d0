/*
 * Lays a part's picture onto its mesh for display. SetupTexturedShape chooses between the
 * parametrisation of the surfaces and a flat projection along Z, meshes the faces, writes the UV
 * nodes into the shape's own triangulations and then sets the picture and drawing attributes on
 * the object. ApplyFaceCullingToGroups works on a presentation that already exists, so it belongs
 * after the display has computed one. The two Build functions leave the UV of the part alone and
 * return a separate mesh face of its upward triangles. The only state kept between calls, besides
 * the shared highlight drawer, is one primed picture per thread, used up by the next setup for its
 * path.
 */
#include "view/TextureDisplay.h"

#include <BRepBndLib.hxx>
#include <BRepTools.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Bnd_Box.hxx>
#include <Geom_CylindricalSurface.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Graphic3d_Aspects.hxx>
#include <Graphic3d_Group.hxx>
#include <Poly_Triangulation.hxx>
#include <Prs3d_ShadingAspect.hxx>
#include <PrsMgr_Presentation.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <gp_Cylinder.hxx>
#include <gp_Pnt2d.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "document/HoledPlaneMesher.h"
#include "document/ShapeBoxCache.h"
#include "document/TexturePicture.h"
#include "platform/Picture.h"

namespace {

constexpr double kTexturePi = 3.14159265358979323846;
// Surface-mode pictures whose size cannot be read are laid out as this many
// pixels square.
constexpr int kFallbackPicturePx = 1000;

// Reads the form tag only. An identity matrix tagged otherwise counts as moved, which costs a
// transform per node but changes no position.
bool TextureIsIdentity(const gp_Trsf& t) {
    return t.Form() == gp_Identity;
}

// A face can carry a triangulation and no surface at all, as those from MakeMeshFace do. Such a
// face cannot be meshed again.
bool HasSurface(const TopoDS_Face& face) {
    TopLoc_Location loc;
    return !BRep_Tool::Surface(face, loc).IsNull();
}

TopoDS_Face FirstFace(const TopoDS_Shape& shape) {
    TopExp_Explorer ex(shape, TopAbs_FACE);
    return ex.More() ? TopoDS::Face(ex.Current()) : TopoDS_Face();
}

// The first face answers for the whole shape, and a shape without faces gives false. Callers use
// it to decide whether meshing is possible.
bool FirstFaceHasSurface(const TopoDS_Shape& shape) {
    const TopoDS_Face face = FirstFace(shape);
    return !face.IsNull() && HasSurface(face);
}

// Both mapping modes and the planar overlay mesh through here, so that they work with the same two
// mesh settings.
void MeshShape(const TopoDS_Shape& shape) {
    MeshShapeWithHoledPlanesApart(shape, 0.1, 0.5);
}

// Picture fraction to the UV node of a face: its parameter range when it has
// a surface, the fraction itself on a mesh face.
struct UvRange {
    bool surface = false;
    double u0 = 0.0, u1 = 1.0, v0 = 0.0, v1 = 1.0;
    // Linear and not clamped, so a fraction outside 0 to 1 leaves the parameter range. With u0 = 2
    // and u1 = 6, s = 0.25 gives u = 3.
    gp_Pnt2d Map(double s, double t) const {
        if (!surface) return gp_Pnt2d(s, t);
        return gp_Pnt2d(u0 + s * (u1 - u0), v0 + t * (v1 - v0));
    }
};

// False when the face has a surface with a degenerate parameter range.
bool FaceUvRange(const TopoDS_Face& face, UvRange& range) {
    // Resets whatever the caller passed in, so that a face without a surface gets the plain 0 to 1
    // mapping.
    range = UvRange();
    if (!HasSurface(face)) return true;
    range.surface = true;
    BRepTools::UVBounds(face, range.u0, range.u1, range.v0, range.v1);
    // A range of no width would map every fraction to one value, so the caller skips such a face.
    return range.u1 - range.u0 >= 1e-12 && range.v1 - range.v0 >= 1e-12;
}

// The nodes and UV of the built meshes, appended face by face.
struct MeshBuffers {
    // Runs parallel to uv, one entry of each per node. The points are in the shape's own
    // coordinates, without the object's placement.
    std::vector<gp_Pnt> nodes;
    std::vector<gp_Pnt2d> uv;
    std::vector<int> tris;  // 1-based node indices, three per triangle
    MeshBuffers() {
        nodes.reserve(4096);
        uv.reserve(4096);
        tris.reserve(24576);
    }
};

// Keeps the triangle when it faces up enough (placed normal), turned to +Z.
void AppendUpwardTriangle(MeshBuffers& mesh, const std::vector<gp_Pnt>& placed, int base, int a,
                          int b, int c) {
    const gp_Pnt& pa = placed[a - 1];
    const gp_Pnt& pb = placed[b - 1];
    const gp_Pnt& pc = placed[c - 1];
    const gp_Vec n = gp_Vec(pa, pb).Crossed(gp_Vec(pa, pc));
    const double len = n.Magnitude();
    // The length is tested first, since a collapsed triangle has no direction to divide by. The
    // absolute value lets downward triangles through to be turned over below. A 45 degree slope
    // gives 0.71 and stays, and the limit of 0.2 lies at about 78.5 degrees from the horizontal.
    if (len < 1e-12 || std::abs(n.Z()) / len <= 0.2) return;  // steep or vertical
    if (n.Z() < 0) std::swap(b, c);
    // The corners count from 1 within their own face, and base shifts them to the joint list: with
    // 100 nodes already there, corner 1 becomes node 101.
    mesh.tris.push_back(base + a);
    mesh.tris.push_back(base + b);
    mesh.tris.push_back(base + c);
}

TopoDS_Face MakeMeshFace(const MeshBuffers& mesh) {
    // A triangulation without triangles is no use to a caller, so nothing upward gives a null
    // face, which callers have to test for.
    if (mesh.tris.empty()) return TopoDS_Face();
    const int nn = int(mesh.nodes.size());
    const int nt = int(mesh.tris.size() / 3);
    Handle(Poly_Triangulation) tri = new Poly_Triangulation(nn, nt, true, false);
    for (int i = 0; i < nn; ++i) {
        tri->SetNode(i + 1, mesh.nodes[i]);
        tri->SetUVNode(i + 1, mesh.uv[i]);
    }
    for (int i = 0; i < nt; ++i)
        tri->SetTriangle(
            i + 1, Poly_Triangle(mesh.tris[3 * i], mesh.tris[3 * i + 1], mesh.tris[3 * i + 2]));
    // The face gets the triangulation and no surface, so its UV nodes are plain picture fractions
    // or copied values, not tied to a parameter range.
    TopoDS_Face face;
    BRep_Builder().MakeFace(face, tri);
    return face;
}

// The face walk of both overlay builders; `uvOf` gives the UV of a node
// (its index, its placed point), or false to skip the face.
template <typename UvOf, typename Accept>
TopoDS_Face BuildUpwardMesh(const TopoDS_Shape& shape, const gp_Trsf& placement, Accept accept,
                            UvOf uvOf) {
    MeshBuffers mesh;
    std::vector<gp_Pnt> placed;
    const bool moved = !TextureIsIdentity(placement);
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        // The nodes are stored in the face's local frame, and loc receives the location that
        // brings them into the shape's frame.
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull() || tri->NbTriangles() < 1 || !accept(tri)) continue;
        // Taken before this face's nodes are appended, so that it counts the nodes of the earlier
        // faces only.
        const int base = int(mesh.nodes.size());
        const bool located = !loc.IsIdentity();
        const gp_Trsf faceTrsf = loc.Transformation();
        placed.assign(tri->NbNodes(), gp_Pnt());
        for (int i = 1; i <= tri->NbNodes(); ++i) {
            gp_Pnt p = tri->Node(i);
            if (located) p.Transform(faceTrsf);
            // Stored before the placement is applied. The placed copy serves only the slope test
            // and the UV, so the resulting face has to be given the part's placement to lie on it.
            mesh.nodes.push_back(p);
            if (moved) p.Transform(placement);
            placed[i - 1] = p;
            mesh.uv.push_back(uvOf(tri, i, p));
        }
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        for (int k = 1; k <= tri->NbTriangles(); ++k) {
            int a, b, c;
            tri->Triangle(k).Get(a, b, c);
            if (reversed) std::swap(b, c);
            AppendUpwardTriangle(mesh, placed, base, a, b, c);
        }
    }
    return MakeMeshFace(mesh);
}

}  // namespace

// Made once, on the first call, and handed out by reference to one shared drawer. A change made
// through the handle reaches every object that uses it.
const Handle(Prs3d_Drawer) & SharedHighlightDrawer() {
    static const Handle(Prs3d_Drawer) drawer = [] {
        Handle(Prs3d_Drawer) d = new Prs3d_Drawer();
        d->SetColor(
            Quantity_Color(kHighlightRgb[0], kHighlightRgb[1], kHighlightRgb[2], Quantity_TOC_RGB));
        // Minus one names no display mode, so a highlight with this drawer keeps the mode the
        // object is shown in.
        d->SetDisplayMode(-1);
        return d;
    }();
    return drawer;
}

// A recorded size counts only when both sides are positive. With 800 by 0 in the record, both
// numbers are dropped and the file is asked instead.
bool TexturePictureSize(const TextureMappingParams& record, int& widthPx, int& heightPx) {
    widthPx = record.imageWidthPx;
    heightPx = record.imageHeightPx;
    if (widthPx > 0 && heightPx > 0) return true;
    size_t w = 0, h = 0;
    // Cleared before the file is tried, so that a failure returns 0 by 0 and never half of a
    // recorded size.
    widthPx = heightPx = 0;
    if (record.texturePath.empty() ||
        !plat::ReadPictureSize(std::filesystem::path(record.texturePath), w, h) || w > INT32_MAX ||
        h > INT32_MAX)
        return false;
    widthPx = int(w);
    heightPx = int(h);
    return true;
}

// Gives the centre and size of the picture in millimetres in the placed XY plane. Offsets move the
// centre, except when the picture is stretched to the part.
PictureRect ComputePictureRect(const TopoDS_Shape& shape, const gp_Trsf& placement,
                               const TextureMappingParams& record, int widthPx, int heightPx) {
    PictureRect r;
    // An unset resolution (0.001 and below) is the default 96 dpi, as in the
    // texture mapping: a floor of 0.001 would lay a 1000-pixel picture out
    // 25 km wide.
    const double pxPerMm = (record.dpi > 0.001 ? double(record.dpi) : 96.0) / 25.4;
    // At 96 dpi a picture 960 pixels wide comes out 254 mm wide.
    r.W = widthPx / pxPerMm;
    r.H = heightPx / pxPerMm;
    Bnd_Box box;
    // The box may use the triangulation, so callers mesh the shape before asking for the
    // rectangle.
    if (!shape.IsNull()) BRepBndLib::AddOptimal(shape, box, true, false);
    // Without any extent there is no centre to compute; the printed size is set and the centre
    // keeps its default.
    if (box.IsVoid()) return r;
    // The gap would widen the limits returned by Get, and with them the fitted picture.
    box.SetGap(0.0);
    if (!TextureIsIdentity(placement)) box = TransformBox(box, placement);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    r.cx = (x0 + x1) / 2 + record.offsetXmm;
    r.cy = (y0 + y1) / 2 + record.offsetYmm;
    if (record.scaleAnchor != 1) return r;  // the picture at its printed size
    const double dx = std::max(x1 - x0, 1e-6);
    const double dy = std::max(y1 - y0, 1e-6);
    // Stretches the picture over the part's extents without keeping its proportions, and drops the
    // offsets again.
    if (record.fitMode == 1) {
        r.W = dx;
        r.H = dy;
        r.cx = (x0 + x1) / 2;
        r.cy = (y0 + y1) / 2;
        return r;
    }
    const double a = (widthPx > 0 && heightPx > 0) ? double(widthPx) / heightPx : 1.0;
    // Keeps the proportions and covers the part completely. A square picture on a part of 100 by
    // 50 mm gets W = max(50, 100) = 100 and H = 100, so 25 mm hang over at each end in Y. The
    // offsets still apply.
    r.W = std::max(dy * a, dx);
    r.H = a > 1e-12 ? r.W / a : r.W;
    return r;
}

// Overwrites the UV nodes of the triangulations in place, so the shape must be meshed first; faces
// without a mesh are passed over. Placement counts here, so moving the part afterwards calls for a
// new mapping.
void ApplyPlanarUv(const TopoDS_Shape& shape, const gp_Trsf& placement, const PictureRect& rect) {
    if (rect.W < 1e-9 || rect.H < 1e-9) return;
    const bool moved = !TextureIsIdentity(placement);
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face face = TopoDS::Face(ex.Current());
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull() || tri->NbNodes() < 1) continue;
        UvRange range;
        if (!FaceUvRange(face, range)) continue;
        // Room for the UV nodes has to exist before the parallel loop, whose iterations then each
        // write only their own node.
        if (!tri->HasUVNodes()) tri->AddUVNodes();
        const bool located = !loc.IsIdentity();
        const gp_Trsf faceTrsf = loc.Transformation();
        const int n = tri->NbNodes();
#pragma omp parallel for schedule(static)
        for (int i = 1; i <= n; ++i) {
            gp_Pnt p = tri->Node(i);
            if (located) p.Transform(faceTrsf);
            if (moved) p.Transform(placement);
            // The centre of the rectangle is 0.5. With cx = 50 and W = 100, a node at X = 25 gets
            // s = 0.25. In the same way t grows with Y, from the lower edge of the picture.
            const double s = (p.X() - rect.cx) / rect.W + 0.5;
            const double t = (p.Y() - rect.cy) / rect.H + 0.5;
            tri->SetUVNode(i, range.Map(s, t));
        }
    }
}

// Wraps the picture round the cylindrical faces and leaves the others as they are. Each face is
// laid out by its own angle range and its own extent along the axis.
void ApplyCylindricalUv(const TopoDS_Shape& shape, const TextureMappingParams& record, int widthPx,
                        int heightPx) {
    // Only this combination crops the picture to the face. Otherwise it is wrapped at its printed
    // size.
    const bool fit = record.scaleAnchor == 1 && record.fitMode == 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
        const TopoDS_Face face = TopoDS::Face(ex.Current());
        TopLoc_Location sloc;
        const Handle(Geom_Surface) surface = BRep_Tool::Surface(face, sloc);
        if (surface.IsNull() || surface->DynamicType() != STANDARD_TYPE(Geom_CylindricalSurface))
            continue;
        TopLoc_Location loc;
        const Handle(Poly_Triangulation) tri = BRep_Tool::Triangulation(face, loc);
        if (tri.IsNull() || tri->NbNodes() < 1) continue;
        double u0, u1, v0, v1;
        BRepTools::UVBounds(face, u0, u1, v0, v1);
        if (u1 - u0 < 1e-12 || v1 - v0 < 1e-12) continue;
        // The mesher's UV nodes tell on which side of the seam a node lies
        // (u0 or u1 for the same point): kept to unroll the angle.
        const bool meshedUv = tri->HasUVNodes();
        if (!meshedUv) tri->AddUVNodes();

        gp_Cylinder cyl = Handle(Geom_CylindricalSurface)::DownCast(surface)->Cylinder();
        // The surface comes without its location, so the cylinder has to be moved to the frame in
        // which the nodes are measured.
        if (!sloc.IsIdentity()) cyl.Transform(sloc.Transformation());
        const double radius = cyl.Radius();
        const gp_Ax3& frame = cyl.Position();
        const gp_Pnt origin = frame.Location();
        const gp_Vec axis(frame.Direction()), xd(frame.XDirection()), yd(frame.YDirection());

        const bool located = !loc.IsIdentity();
        const gp_Trsf faceTrsf = loc.Transformation();
        const int n = tri->NbNodes();
        auto nodeAt = [&](int i) {
            gp_Pnt p = tri->Node(i);
            if (located) p.Transform(faceTrsf);
            return p;
        };
        double hMin = 1e300, hMax = -1e300;
        for (int i = 1; i <= n; ++i) {
            const double h = gp_Vec(origin, nodeAt(i)).Dot(axis);
            hMin = std::min(hMin, h);
            hMax = std::max(hMax, h);
        }
        // Keeps the height from being zero, since it is divided by further down.
        if (hMax - hMin < 1e-12) hMax = hMin + 1;

        const double pxPerMm = (record.dpi > 0.001 ? double(record.dpi) : 96.0) / 25.4;
        const double wPx = std::max(widthPx, 1), hPx = std::max(heightPx, 1);
        const double widthMm = wPx / pxPerMm;
        const double heightMm = hPx / pxPerMm;
        const double hc = (hMax + hMin) / 2;

        double drawnW = widthPx, drawnH = heightPx, offX = 0.0, offY = 0.0;
        const bool fitted = fit && widthPx > 0 && heightPx > 0;
        const double axLen = hMax - hMin > 1e-9 ? hMax - hMin : 1.0;
        if (fitted) {
            // The face unrolled: arc length against length along the axis. Comparing this ratio
            // with the picture's decides which side of the picture is used in full.
            const double arcLen = radius * (u1 - u0);
            const double ratio = arcLen / axLen;
            if (double(widthPx) / heightPx > ratio) {
                // Example: an unrolled face of ratio 1 and a picture of 2000 by 1000 pixels use a
                // strip of 1000 by 1000. Without an offset offX is 500, so s runs from 0.25 to
                // 0.75 and both ends of the picture are cropped equally.
                drawnW = heightPx * ratio;
                drawnH = heightPx;
            } else {
                drawnW = widthPx;
                drawnH = widthPx / ratio;
            }
            // Half the unused pixels centre the strip. Dividing the offset by millimetres per
            // pixel turns it into pixels: at 0.1 mm per pixel, 5 mm shift it by 50.
            offX = (widthPx - drawnW) / 2 - record.offsetXmm / (arcLen / drawnW);
            offY = record.offsetYmm / (axLen / drawnH) + (heightPx - drawnH) / 2;
        }
#pragma omp parallel for schedule(static)
        for (int i = 1; i <= n; ++i) {
            // Each iteration reads the old UV of its own node before overwriting it and touches no
            // other, which is what allows the loop to run in parallel.
            const gp_Vec rel(origin, nodeAt(i));
            double angle = std::atan2(rel.Dot(yd), rel.Dot(xd));
            const double axial = rel.Dot(axis);
            double s, t;
            if (fitted) {
                // Whole turns between the angle from atan2, which lies within plus or minus pi,
                // and the node's own U. A seam node with U = 6.283 has an angle near 0, so k is 1
                // and it stays at the far end instead of jumping back to the start.
                const double k =
                    meshedUv ? std::round((tri->UVNode(i).X() - angle) / (2 * kTexturePi)) : 0.0;
                // The stored U is used only if it really is this angle plus whole turns. Otherwise
                // the angle is brought towards the face's range by full turns.
                if (meshedUv &&
                    std::abs(tri->UVNode(i).X() - (angle + 2 * kTexturePi * k)) < 1e-3) {
                    angle += 2 * kTexturePi * k;  // the node's own turn of the surface
                } else {
                    while (angle < u0) angle += 2 * kTexturePi;
                    while (angle > u0 + (u1 - u0)) angle -= 2 * kTexturePi;
                }
                s = ((angle - u0) / (u1 - u0) * drawnW + offX) / wPx;
                t = ((1 - (axial - hMin) / axLen) * drawnH + offY) / hPx;
            } else {
                // Angle zero is the middle of the picture, and arc length is laid out in
                // millimetres. With radius 10, an angle of 0.5 is 5 mm, which on a picture 100 mm
                // wide gives s = 0.55.
                s = (angle * radius - record.offsetXmm) / widthMm + 0.5;
                t = (record.offsetYmm + hc - axial) / heightMm + 0.5;
            }
            // Spreads the fraction over the parameter range, as UvRange::Map does.
            tri->SetUVNode(i, gp_Pnt2d(u0 + s * (u1 - u0), v0 + t * (v1 - v0)));
        }
    }
}

// Returns a null face when the shape is null, the picture has no readable size or no triangle
// faces up enough. The shape itself may be meshed on the way.
TopoDS_Face BuildPlanarTexturedMesh(const TopoDS_Shape& shape, const gp_Trsf& placement,
                                    const TextureMappingParams& record) {
    if (shape.IsNull()) return TopoDS_Face();
    int wPx = record.imageWidthPx, hPx = record.imageHeightPx;
    if (wPx < 1 || hPx < 1) {
        TextureMappingParams probe = record;
        probe.imageWidthPx = probe.imageHeightPx = 0;
        TexturePictureSize(probe, wPx, hPx);
    }
    if (wPx < 1 || hPx < 1) return TopoDS_Face();
    // Comes before the rectangle because the box and the face walk both use the triangulation.
    if (FirstFaceHasSurface(shape)) MeshShape(shape);
    const PictureRect rect = ComputePictureRect(shape, placement, record, wPx, hPx);
    if (rect.W < 1e-9 || rect.H < 1e-9) return TopoDS_Face();
    return BuildUpwardMesh(
        shape, placement, [](const Handle(Poly_Triangulation)&) { return true; },
        [&](const Handle(Poly_Triangulation)&, int, const gp_Pnt& p) {
            // The plain fraction is right here, as the resulting face has no surface and so no
            // parameter range.
            return gp_Pnt2d((p.X() - rect.cx) / rect.W + 0.5, (p.Y() - rect.cy) / rect.H + 0.5);
        });
}

// Copies the UV nodes as they are stored and meshes nothing, so faces without a mesh or without UV
// nodes are left out.
TopoDS_Face BuildNativeUvTexturedMesh(const TopoDS_Shape& shape, const gp_Trsf& placement) {
    if (shape.IsNull()) return TopoDS_Face();
    return BuildUpwardMesh(
        shape, placement, [](const Handle(Poly_Triangulation) & tri) { return tri->HasUVNodes(); },
        [](const Handle(Poly_Triangulation) & tri, int i, const gp_Pnt&) {
            return tri->UVNode(i);
        });
}

Handle(Image_PixMap) LoadTexturePixMap(const std::wstring& path) {
    ShownTexturePicture shown;
    if (!LoadShownTexturePicture(path, kShownPictureMaxSide, shown)) return {};
    Handle(Image_PixMap) image = new Image_PixMap();
    // Top row first, flagged so: the kernel turns a top-down pixmap over on
    // upload, so that v = 0 samples the bottom of the picture.
    image->SetTopDown(true);
    if (!image->InitZero(Image_Format_RGB, size_t(shown.width), size_t(shown.height))) return {};
    const size_t rowBytes = 3 * size_t(shown.width);
    // The source rows are packed without padding, while the pixmap may align its own. Copying row
    // by row through ChangeRow keeps the two apart.
    for (int y = 0; y < shown.height; ++y)
        std::memcpy(image->ChangeRow(size_t(y)), shown.rgb.data() + size_t(y) * rowBytes, rowBytes);
    return image;
}

namespace {

struct PrimedPixMap {
    std::wstring path;
    Handle(Image_PixMap) pixmap;
};
// One slot per thread: a picture primed on another thread is not seen here.
thread_local PrimedPixMap tPrimed;

// Hands the primed picture out once and empties the slot, so a second request for the same path
// loads the file. A request for another path leaves the slot filled.
Handle(Image_PixMap) TexturePixMapFor(const std::wstring& path) {
    if (!tPrimed.pixmap.IsNull() && tPrimed.path == path) {
        Handle(Image_PixMap) primed = tPrimed.pixmap;
        tPrimed = PrimedPixMap{};
        return primed;
    }
    return LoadTexturePixMap(path);
}

}  // namespace

// Replaces whatever was primed before; an empty path or a null picture just clears the slot.
void PrimeTexturePixMap(const std::wstring& path, const Handle(Image_PixMap) & pixmap) {
    if (path.empty() || pixmap.IsNull())
        tPrimed = PrimedPixMap{};
    else
        tPrimed = PrimedPixMap{path, pixmap};
}

// Changes the shape's triangulations as well as the object, so anything sharing that shape sees
// the new UV. Does nothing for a record that is disabled or has no picture path.
void SetupTexturedShape(const Handle(CAisTexCulled) & object, const TextureMappingParams& record,
                        bool repeat) {
    if (object.IsNull() || !record.enabled || record.texturePath.empty()) return;
    const TopoDS_Shape shape = object->Shape();
    // Source 0 follows the surfaces only with useNativeUV set; the sources not named here get the
    // flat projection.
    const bool surfaceMode = record.mappingSource == 1 || record.mappingSource == 3 ||
                             record.mappingSource == 4 ||
                             (record.mappingSource == 0 && record.useNativeUV);
    if (surfaceMode) {
        if (FirstFaceHasSurface(shape)) {
            // Only faces with a surface can be meshed again: a mesh face's
            // triangulation is its only geometry (and is saved with the
            // project), so it is kept.
            BRep_Builder builder;
            for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
                const TopoDS_Face face = TopoDS::Face(ex.Current());
                // Dropping the old mesh also drops UV nodes written by an earlier mapping, which
                // the cylinder mapping would otherwise compare with as if they were the mesher's.
                if (HasSurface(face)) builder.UpdateFace(face, Handle(Poly_Triangulation)(), true);
            }
            MeshShape(shape);
            int wPx = 0, hPx = 0;
            if (!TexturePictureSize(record, wPx, hPx)) wPx = hPx = kFallbackPicturePx;
            for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
                TopLoc_Location loc;
                const Handle(Geom_Surface) s = BRep_Tool::Surface(TopoDS::Face(ex.Current()), loc);
                if (s.IsNull()) continue;
                // The first sphere or cylinder decides. A sphere keeps the mesher's UV nodes, and
                // one call for a cylinder already handles every cylindrical face of the shape.
                if (s->DynamicType() == STANDARD_TYPE(Geom_SphericalSurface)) break;
                if (s->DynamicType() == STANDARD_TYPE(Geom_CylindricalSurface)) {
                    // Stretching to the face is what the mesher's own UV nodes give already, so
                    // that case is left alone.
                    if (!(record.scaleAnchor == 1 && record.fitMode == 1))
                        ApplyCylindricalUv(shape, record, wPx, hPx);
                    break;
                }
            }
        }
    } else {
        int wPx = record.imageWidthPx, hPx = record.imageHeightPx;
        if (wPx <= 0 || hPx <= 0) {
            TextureMappingParams probe = record;
            probe.imageWidthPx = probe.imageHeightPx = 0;
            // Returns before any attribute is set, so an unreadable picture leaves the object as
            // it was.
            if (!TexturePictureSize(probe, wPx, hPx)) return;
        }
        if (FirstFaceHasSurface(shape)) MeshShape(shape);
        const gp_Trsf placement = object->LocalTransformation();
        ApplyPlanarUv(shape, placement, ComputePictureRect(shape, placement, record, wPx, hPx));
    }

    // Meshing again at display time could replace the UV nodes just written.
    object->Attributes()->SetAutoTriangulation(false);
    object->SetTexturePixMap(TexturePixMapFor(record.texturePath));
    object->SetTextureMapOn();
    // One repeat, no origin shift and unit scale: size and position of the picture lie in the UV
    // nodes alone.
    object->SetTextureRepeat(repeat, 1.0, 1.0);
    object->SetTextureOrigin(true, 0.0, 0.0);
    object->SetTextureScale(true, 1.0, 1.0);
    object->DisableTextureModulate();
    // The object needs a shading aspect of its own, or the culling below would change one shared
    // with other objects.
    object->Attributes()->SetupOwnShadingAspect();
    // A single face is a sheet that can be seen from both sides; other shapes hide their back
    // faces.
    object->Attributes()->ShadingAspect()->Aspect()->SetFaceCulling(
        shape.ShapeType() == TopAbs_FACE ? Graphic3d_TypeOfBackfacingModel_DoubleSided
                                         : Graphic3d_TypeOfBackfacingModel_BackCulled);
}

// Sets the culling on the groups of the textured presentation, mode 3. Until that presentation has
// been computed there is nothing to change and the call returns.
void ApplyFaceCullingToGroups(const Handle(CAisTexCulled) & object) {
    if (object.IsNull()) return;
    Handle(PrsMgr_Presentation) textured;
    for (const Handle(PrsMgr_Presentation) & prs : object->Presentations()) {
        if (!prs.IsNull() && prs->Mode() == 3) {
            textured = prs;
            break;
        }
    }
    if (textured.IsNull()) return;
    const bool sheet = !object->Shape().IsNull() && object->Shape().ShapeType() == TopAbs_FACE;
    for (const Handle(Graphic3d_Group) & group : textured->Groups()) {
        const Handle(Graphic3d_Aspects) aspects = group->Aspects();
        if (!aspects.IsNull())
            aspects->SetFaceCulling(sheet ? Graphic3d_TypeOfBackfacingModel_DoubleSided
                                          : Graphic3d_TypeOfBackfacingModel_BackCulled);
        // Only a closed volume may be treated as one by the renderer; a sheet has open edges.
        group->SetClosed(!sheet);
        // Passes the edited aspects on to the renderer, which would otherwise keep drawing with
        // the earlier ones.
        group->SynchronizeAspects();
    }
}
