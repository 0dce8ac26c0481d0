#pragma once
// The move/rotate/scale gizmo without a viewer: its modes and keys, its
// size for a selection, the transformation of one drag step, and the commit
// of a finished drag as one undo step and one Gizmo/Transform record.
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class COrvoVuvezaDoc;

// Values of ViewController::gizmoMode.
enum GizmoMode : int32_t {
    kGizmoNone = 0,
    kGizmoMove = 1,    // W
    kGizmoRotate = 2,  // E
    kGizmoScale = 3,   // R
};

// Arrow colours by axis (X, Y, Z) and of the axis under the cursor, RGB 0..1.
inline constexpr double kGizmoAxisRgb[3][3] = {{1.0, 0.2, 0.2}, {0.2, 1.0, 0.2}, {0.2, 0.6, 1.0}};
inline constexpr double kGizmoHoverRgb[3] = {1.0, 0.95, 0.15};

// "Move", "Rotate", "Scale" (the mode key of log records); "" for none.
const char* GizmoModeKey(int32_t mode);
// "X", "Y", "Z"; "" for another index.
const char* GizmoAxisLetter(int32_t axis);
// The string id of the mode's text (41017 to 41019); 0 for none.
uint32_t GizmoModeTextId(int32_t mode);

// The mode a key selects: 'W' move, 'E' rotate, 'R' scale (either case);
// kGizmoNone for any other key.
int32_t GizmoModeForKey(int keyCode);

// The mode key state: a mode key going down selects its mode (a repeat of
// the held key changes nothing; another mode key switches), the key of the
// current mode going up ends it; other keys change nothing.
struct GizmoKeyChange {
    bool changed = false;
    int32_t mode = kGizmoNone;  // the mode afterwards
};
GizmoKeyChange GizmoKeyDown(int32_t currentMode, int keyCode);
GizmoKeyChange GizmoKeyUp(int32_t currentMode, int keyCode);

// Arrow dimensions for a selection whose largest extent is `size` mm.
struct GizmoSize {
    double arrowLength = 0.0;  // max(1, size) * 0.45
    double headLength = 0.0;   // 0.18 of the arrow
    double headRadius = 0.0;   // max(0.01, 0.06 of the arrow)
    double shaftLength = 0.0;  // arrow minus head
};
GizmoSize ComputeGizmoSize(double size);

// Unit direction of axis 0, 1, 2.
gp_Dir GizmoAxisDir(int32_t axis);

// The input of one drag step: pixels (client coordinates) and, for Move,
// the two pixels converted to points of the view plane.
struct GizmoDragInput {
    int32_t mode = kGizmoNone;
    int32_t axis = -1;
    gp_Pnt centre;      // the gizmo centre (pivot of Rotate and Scale)
    int pressX = 0;     // px, where the drag started
    int pointX = 0;     // px, where the pointer is now
    gp_Pnt pressPlane;  // Move: the press converted to the view plane
    gp_Pnt pointPlane;  // Move: the pointer converted to the view plane
};

// The transformation of the dragged parts from their start placements
// (applied after them): Move translates by the view-plane displacement
// projected on the axis; Rotate turns about the axis line through the
// centre by a third of a degree per pixel to the right; Scale scales
// uniformly about the centre by 1 + 0.005 per pixel, never below 0.05.
// `changed` tells whether the step moves anything (beyond 1e-8).
gp_Trsf GizmoDragTransform(const GizmoDragInput& in, bool& changed);

// The delta a commit reports, from the first dragged node's start and final
// placements: Move mm along the axis, Rotate signed degrees about it
// (-180..180), Scale the factor.
double GizmoCommitDelta(int32_t mode, int32_t axis, const gp_Trsf& start, const gp_Trsf& final);

// Parameters of the Gizmo/Transform record:
// {"mode":"Move","axis":"X","nodes":3,"delta":12.500000,"ids":[4,7,9]}, and
// for Rotate and Scale the pivot after the ids: ,"pivot":[x,y,z] ("%.6f"),
// so that a replay turns and scales about the same point.
std::string GizmoRecordParams(int32_t mode, int32_t axis, const std::vector<int32_t>& ids,
                              double delta, const gp_Pnt& pivot);

// The record's message: 41014 / 41015 / 41016 with the mode text, the
// count, the axis letter and the delta.
std::wstring GizmoRecordMessage(int32_t mode, int32_t axis, int count, double delta);

// A finished drag as the view hands it over.
struct GizmoDrag {
    int32_t mode = kGizmoNone;  // the mode of the press (kept if the key went up)
    int32_t axis = -1;
    gp_Pnt pivot;                          // the gizmo centre at the press
    std::vector<int32_t> ids;              // dragged parts in node-table order
    std::map<int32_t, gp_Trsf> startTrsf;  // their placements at the press
};

// Commits a drag whose parts already stand at their final placements: the
// undo snapshot holds the placements of the press, the document is marked
// modified, every dragged part with a texture picture gets its depth grid
// marked dirty (it was sampled at the old place), and one Gizmo/Transform
// OP record is written. False (nothing done) without a scene.
bool CommitGizmoDrag(COrvoVuvezaDoc& doc, const GizmoDrag& drag);
