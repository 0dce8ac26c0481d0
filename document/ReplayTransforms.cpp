/*
 * Turns the numbers of a placement edit into one gp_Trsf and composes it onto the listed nodes.
 * Both edit functions check their input first, build the transformation and hand it to
 * ApplyToNodes. That step tests all the nodes against the scene limit before it takes the undo
 * snapshot, so a refused edit leaves no half-moved selection and no stray snapshot.
 */
#include "document/ReplayTransforms.h"

#include <gp.hxx>
#include <gp_Ax1.hxx>
#include <gp_Dir.hxx>
#include <gp_Pnt.hxx>
#include <gp_Vec.hxx>

#include <cmath>
#include <cstring>

#include "document/OrvoVuvezaDoc.h"
#include "document/Placement.h"

namespace {

constexpr double kDegToRad = 3.14159265358979323846 / 180.0;

// Any letter other than X or Y gives Z, so callers check the letter first.
gp_Dir AxisDir(char axis) {
    return axis == 'X' ? gp_Dir(1, 0, 0) : axis == 'Y' ? gp_Dir(0, 1, 0) : gp_Dir(0, 0, 1);
}

gp_Trsf Rotation(char axis, double degrees) {
    gp_Trsf r;
    if (degrees != 0.0) r.SetRotation(gp_Ax1(gp_Pnt(0, 0, 0), AxisDir(axis)), degrees * kDegToRad);
    return r;
}

// Composes G onto the placement of every listed node that exists. A moved
// textured part needs its depth grid rebuilt for the new placement. Nothing
// changes when G would carry any of them beyond the scene limit.
bool ApplyToNodes(COrvoVuvezaDoc& doc, const std::vector<int32_t>& ids, const gp_Trsf& g) {
    // Callers have already made sure that the document has a scene.
    SceneModel& scene = *doc.Scene();
    if (!TransformStaysWithinSceneLimit(scene, ids, g)) return false;
    doc.PushUndo();
    for (int32_t id : ids) {
        SceneNode* node = scene.FindNode(id);
        if (!node) continue;
        node->transform.PreMultiply(g);
        if (!node->texture.texturePath.empty()) node->texture.gridDirty = true;
    }
    doc.SetModifiedFlag(true);
    doc.UpdateAllViews();
    return true;
}

}  // namespace

bool TransformStaysWithinSceneLimit(const SceneModel& scene, const std::vector<int32_t>& ids,
                                    const gp_Trsf& g) {
    for (int32_t id : ids) {
        const SceneNode* node = scene.FindNode(id);
        // Tests the same product that PreMultiply later stores; ids that name no node are passed
        // over.
        if (node && !PlacedWithinSceneLimit(node->shape, g * node->transform)) return false;
    }
    return true;
}

gp_Trsf MakeEditTransform(double tx, double ty, double tz, double rx, double ry, double rz,
                          double sc) {
    gp_Trsf t;
    t.SetTranslation(gp_Vec(tx, ty, tz));
    gp_Trsf s;
    if (sc != 1.0) s.SetScale(gp_Pnt(0, 0, 0), sc);
    gp_Trsf m = s;
    // Multiply appends on the right, so the factor added last acts first. With tx = 10, rz = 90
    // and sc = 2 the origin goes to (10, 0, 0), then (0, 10, 0), then (0, 20, 0).
    m.Multiply(Rotation('Z', rz));
    m.Multiply(Rotation('Y', ry));
    m.Multiply(Rotation('X', rx));
    m.Multiply(t);
    return m;
}

bool ModelApplyTransform(COrvoVuvezaDoc& doc, const std::vector<int32_t>& ids, double tx, double ty,
                         double tz, double rx, double ry, double rz, double sc) {
    if (!doc.Scene() || ids.empty()) return false;
    // A value that is no finite number moves nothing rather than making the
    // placement unusable; the kernel refuses a scale at or below its resolution.
    for (double* v : {&tx, &ty, &tz, &rx, &ry, &rz, &sc})
        if (!std::isfinite(*v)) *v = 0.0;
    // Must follow the loop above: a NaN scale has become 0 there and turns into 1 here, while NaN
    // itself would fail this comparison and slip through.
    if (sc <= gp::Resolution()) sc = 1.0;
    return ApplyToNodes(doc, ids, MakeEditTransform(tx, ty, tz, rx, ry, rz, sc));
}

bool GizmoApplyTransform(COrvoVuvezaDoc& doc, const std::vector<int32_t>& ids, const char* mode,
                         const char* axis, double delta, const std::optional<gp_Pnt>& pivot) {
    if (!doc.Scene() || ids.empty() || !mode || !axis) return false;
    const gp_Pnt centre = pivot.value_or(gp_Pnt(0, 0, 0));
    // A pivot that is not finite refuses every mode, even Move, which does not use it.
    if (!std::isfinite(centre.X()) || !std::isfinite(centre.Y()) || !std::isfinite(centre.Z()))
        return false;
    const char a = axis[0];
    const bool xyz = a == 'X' || a == 'Y' || a == 'Z';
    gp_Trsf g;
    if (!std::isfinite(delta)) {
        return false;
    } else if (std::strcmp(mode, "Move") == 0 && xyz) {
        g.SetTranslation(gp_Vec(AxisDir(a)) * delta);
    } else if (std::strcmp(mode, "Rotate") == 0 && xyz) {
        g.SetRotation(gp_Ax1(centre, AxisDir(a)), delta * kDegToRad);
    } else if (std::strcmp(mode, "Scale") == 0 && delta > gp::Resolution()) {
        // The pivot stays fixed: with its x at 10 and delta 2, a point at x = 15 goes to 20.
        g.SetScale(centre, delta);
    } else {
        return false;
    }
    return ApplyToNodes(doc, ids, g);
}
