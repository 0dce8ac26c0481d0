#pragma once
// Turns a part and its TextureMappingParams into something the 3D view can
// draw with the picture on it: UV nodes written into the part's own face
// triangulations (planar or cylindrical projection), separate triangulated
// meshes that carry UV nodes (the texture overlays), the set-up of a
// CAisTexCulled for textured display, face culling of its textured
// presentation, and the one highlight style of selected parts.
//
// The picture lies in the world XY plane, seen from above: its rectangle is
// W x H mm centred on (cx, cy), and a point (x, y) is at picture fraction
// s = (x - cx) / W + 0.5, t = (y - cy) / H + 0.5. On a face with a surface
// the fraction is stored in the face's parameter range (UMin + s * (UMax -
// UMin), VMin + t * (VMax - VMin)), which the textured presentation divides
// out again; a mesh face (no surface) stores (s, t) itself.
//
// UI thread; the two UV projections spread their per-node work over an
// OpenMP loop, each iteration writing its own UV node.
#include <Image_PixMap.hxx>
#include <Prs3d_Drawer.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Trsf.hxx>

#include <string>

#include "document/TextureMappingParams.h"
#include "document/TexturePicture.h"
#include "view/AisTexCulled.h"

// Highlight colour of selected parts (RGB 0..1).
inline constexpr double kHighlightRgb[3] = {1.0, 0.85, 0.0};

// One drawer for every highlighted part, created on first use and kept
// until exit: the highlight colour, drawn in the object's own display mode.
const Handle(Prs3d_Drawer) & SharedHighlightDrawer();

// The picture rectangle on the world XY plane, mm.
struct PictureRect {
    double W = 0.0;
    double H = 0.0;
    double cx = 0.0;
    double cy = 0.0;
};

// Size from the picture's pixels and DPI, centred on the shape's world box
// (shape box carried by `placement`) plus the record's offsets; with
// scaleAnchor 1 the picture is fitted to the box instead: fitMode 1 stretches
// it over the box (offsets ignored), any other fitMode covers the box with
// the picture's aspect.
PictureRect ComputePictureRect(const TopoDS_Shape& shape, const gp_Trsf& placement,
                               const TextureMappingParams& record, int widthPx, int heightPx);

// Writes planar UV nodes into every face triangulation of the shape (face
// location, then `placement`, applied to the nodes). Nothing for a rectangle
// narrower than 1e-9 mm.
void ApplyPlanarUv(const TopoDS_Shape& shape, const gp_Trsf& placement, const PictureRect& rect);

// Writes cylindrical UV nodes into the triangulations of the faces that lie
// on a cylinder: the picture wraps around the axis (fit to the face when
// scaleAnchor is 1 and fitMode 0, else at its printed size).
void ApplyCylindricalUv(const TopoDS_Shape& shape, const TextureMappingParams& record, int widthPx,
                        int heightPx);

// The overlay mesh of planar mode: the shape's upward-facing triangles
// (|n.z| / |n| > 0.2, turned to face +Z) with planar UV, as one
// triangulation-only face in the shape's own coordinates. Null when the
// picture size is unknown or no triangle is kept.
TopoDS_Face BuildPlanarTexturedMesh(const TopoDS_Shape& shape, const gp_Trsf& placement,
                                    const TextureMappingParams& record);

// The same walk over the faces whose triangulation carries UV nodes, keeping
// the mesh's own UV.
TopoDS_Face BuildNativeUvTexturedMesh(const TopoDS_Shape& shape, const gp_Trsf& placement);

// Prepares the object for display mode 3: UV nodes by the record's mode,
// the picture as its texture, repeat as given, origin (0, 0), scale (1, 1),
// no modulation, its own shading aspect culled by shape (a single face
// double-sided, anything else back-culled). Nothing for a record that is
// not enabled or has no picture; a planar record whose picture size cannot
// be read leaves the object untouched.
void SetupTexturedShape(const Handle(CAisTexCulled) & object, const TextureMappingParams& record,
                        bool repeat);

// Sets face culling and the closed flag on every group of the object's
// display-mode-3 presentation (a single face double-sided and open, other
// shapes back-culled and closed).
void ApplyFaceCullingToGroups(const Handle(CAisTexCulled) & object);

// The picture as a texture: RGB, transparent parts composited over white,
// top row first (v = 0 is the bottom of the picture when drawn), averaged
// down by the smallest whole factor that brings its longest side within
// kShownPictureMaxSide. Null when it cannot be loaded. Safe on a worker
// thread (a TexturePictureWatch there reports its rows and cancels it).
Handle(Image_PixMap) LoadTexturePixMap(const std::wstring& path);

// Hands a pixmap loaded ahead (on a worker) to the next SetupTexturedShape
// of the same picture on this thread, which takes it instead of loading the
// file again; a null pixmap or an empty path forgets it.
void PrimeTexturePixMap(const std::wstring& path, const Handle(Image_PixMap) & pixmap);

// The picture size: the record's when both are positive, else read from the
// picture's header. False (0 x 0) when neither gives one.
bool TexturePictureSize(const TextureMappingParams& record, int& widthPx, int& heightPx);
