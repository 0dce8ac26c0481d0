#pragma once
// Placement edits re-applied by the replay: the transform dialog's edit and
// one step of the 3D view's gizmo. Both compose one transformation onto the
// placement of every listed node (placement = G * placement, so the node's
// own placement acts first); shapes and all other fields stay. They push an
// undo snapshot, mark the document modified and update the views; they
// write no record (the replay writes its own).
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>
#include <optional>
#include <vector>

class COrvoVuvezaDoc;
class SceneModel;

// S * Rz * Ry * Rx * T, all about the world origin: a point is translated
// by (tx, ty, tz) mm first, then rotated about world X, Y and Z by rx, ry,
// rz degrees, then scaled by sc. Rotations of 0 and a scale of 1 are left out.
gp_Trsf MakeEditTransform(double tx, double ty, double tz, double rx, double ry, double rz,
                          double sc);

// True when composing G onto the placement of every listed node that exists
// leaves each within the scene limit (PlacedWithinSceneLimit).
bool TransformStaysWithinSceneLimit(const SceneModel& scene, const std::vector<int32_t>& ids,
                                    const gp_Trsf& g);

// The transform dialog's edit; a scale of 0 or less counts as 1. False
// without a scene, with no ids, or when the edit would carry a part beyond
// the scene limit (nothing changes then); true otherwise, also when no id
// names a node.
bool ModelApplyTransform(COrvoVuvezaDoc& doc, const std::vector<int32_t>& ids, double tx, double ty,
                         double tz, double rx, double ry, double rz, double sc);

// One gizmo step: mode "Move" or "Rotate" with axis "X", "Y" or "Z" (first
// character, case-sensitive) moves by delta mm or turns by delta degrees
// about that world axis through the pivot; "Scale" scales by delta > 0
// about the pivot whatever the axis. The pivot is the gizmo centre the
// record carries; records without one (older journals) turn and scale about
// the origin. Anything else, a null text, no scene, no ids or a step that
// would carry a part beyond the scene limit: false and nothing changes.
bool GizmoApplyTransform(COrvoVuvezaDoc& doc, const std::vector<int32_t>& ids, const char* mode,
                         const char* axis, double delta,
                         const std::optional<gp_Pnt>& pivot = std::nullopt);
