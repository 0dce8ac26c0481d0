#pragma once
// Planar faces drilled with many holes are meshed on their own, by the
// kernel's Delabella triangulation, before the kernel meshes the rest of the
// part. The kernel's default triangulation of a plane keeps every circle it
// made in a grid that grows far faster than the face's points: a plate of
// 1,000 round holes took 663 MB and 25 s, one of 3,000 holes went past
// 2.9 GB. Delabella makes the same points into the same triangles (a plane's
// triangles are all its edges' nodes, so their number and area do not
// change) in memory that grows with them. The rest of the part's mesh then
// takes these faces' edge nodes as they are, so neighbouring faces share
// them as before.
//
// One mesher for every code that meshes a whole part: the view's shading,
// the forming's face mesh, the texture and atlas mappings, the part's
// identity.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx here"
#endif

#include <cstdint>

class Message_ProgressRange;
class TopoDS_Face;
class TopoDS_Shape;
struct IMeshTools_Parameters;

// A face is meshed apart from this many holes on: below it the default
// triangulation costs little.
inline constexpr int kHoledPlaneApartHoles = 64;

// True for a planar face with at least kHoledPlaneApartHoles holes.
bool IsManyHoledPlane(const TopoDS_Face& face);

// Meshes the many-holed planar faces of `shape` that have no mesh as fine as
// parameters.Deflection with `parameters` (its triangulation algorithm
// replaced by Delabella); returns how many it meshed. Faces the kernel fails
// on are left to the caller's mesh of the whole part. `range` follows the
// faces and stops between them and between the kernel's steps on each
// (MeshWithStepBreaks) when its indicator asks to break.
int MeshHoledPlanesApart(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters);
int MeshHoledPlanesApart(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters,
                         const Message_ProgressRange& range);

// The kernel's mesh of `shape` in place with `parameters`, the same as the
// kernel's mesher makes, looking at `range`'s break before each of the
// kernel's steps (the part's model, the edges' chords, the check of each
// face's wires against one another, the faces' triangles, the storing):
// on a plane of a thousand holes each of them walks every hole for a second
// or more without a break of its own. A break leaves the shape unmeshed.
void MeshWithStepBreaks(const TopoDS_Shape& shape, const IMeshTools_Parameters& parameters,
                        const Message_ProgressRange& range);
// The kernel's steps MeshWithStepBreaks started in this process so far.
uint64_t MeshStepsStarted();

// The kernel's mesh of the whole of `shape` in place at a chord deflection
// (mm, absolute) and angle (rad), on one thread, as the texture, atlas and
// identity code mesh a part: the many-holed planes apart first. The kernel's
// exceptions pass to the caller as from the kernel's own mesher.
void MeshShapeWithHoledPlanesApart(const TopoDS_Shape& shape, double deflection, double angle);
