#pragma once
// Scene operations that other parts of the program call directly, outside
// the document's command handlers: the boolean of two parts (replay) and
// align-bottom (engraving pane and replay).
#include <cstdint>
#include <string>
#include <vector>

class COrvoVuvezaDoc;
class SceneModel;

// Values of the boolean operation argument.
struct BoolOperation {
    enum : int {
        Union = 0,         // BRepAlgoAPI_Fuse
        Difference = 1,    // BRepAlgoAPI_Cut, first minus second
        Intersection = 2,  // BRepAlgoAPI_Common
    };
};

// Replaces the two parts by the result of the boolean (a new top-level part
// in world coordinates, then the only selected node), marks the document
// modified and refreshes views and panes. False, with the scene unchanged,
// when the scene or a node is missing, the kernel fails or the result is
// empty. No undo snapshot, message or record (the caller's business).
bool ModelBoolOp(COrvoVuvezaDoc& doc, SceneModel* scene, int operation, int32_t firstId,
                 int32_t secondId);

// Moves the part along Z so that its lowest point lies on z = 0. Pushes an
// undo snapshot only when it moves the part, redisplays the node in the
// active view and marks the document modified; no record, no view update.
// *zShift (mm, optional) receives the shift, 0 when nothing moved. False for
// a missing node or shape, a void box, or a part already within 1e-6 mm.
bool ModelAlignBottom(COrvoVuvezaDoc& doc, int32_t id, double* zShift = nullptr);

// "[1,2,3]": decimal ids joined by "," without blanks.
std::string FormatIdArray(const std::vector<int32_t>& ids);
