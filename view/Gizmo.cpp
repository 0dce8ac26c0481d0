/*
 * Turns mode keys and pointer movement into a part transformation, and a finished drag into one
 * undo step and one log record. During a drag GizmoDragTransform is computed from the press rather
 * than from the previous step, so rounding does not add up. At the end CommitGizmoDrag compares
 * start and final placements through GizmoCommitDelta and feeds that number to both record
 * builders. Apart from the commit, which changes the document, the functions keep no state.
 */
#include "view/Gizmo.h"

#include <gp_Ax1.hxx>
#include <gp_Dir.hxx>
#include <gp_Quaternion.hxx>
#include <gp_Vec.hxx>

#include <algorithm>
#include <cmath>

#include "document/OrvoVuvezaDoc.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

const char* GizmoModeKey(int32_t mode) {
    switch (mode) {
        case kGizmoMove:
            return "Move";
        case kGizmoRotate:
            return "Rotate";
        case kGizmoScale:
            return "Scale";
        default:
            return "";
    }
}

const char* GizmoAxisLetter(int32_t axis) {
    switch (axis) {
        case 0:
            return "X";
        case 1:
            return "Y";
        case 2:
            return "Z";
        default:
            return "";
    }
}

// The ids follow the mode values, so 41016 + 1 gives 41017 for Move and 41016 + 3 gives 41019 for
// Scale. Renumbering GizmoMode would pick wrong texts.
uint32_t GizmoModeTextId(int32_t mode) {
    return mode >= kGizmoMove && mode <= kGizmoScale ? 41016u + uint32_t(mode) : 0u;
}

int32_t GizmoModeForKey(int keyCode) {
    switch (keyCode) {
        case 'W':
        case 'w':
            return kGizmoMove;
        case 'E':
        case 'e':
            return kGizmoRotate;
        case 'R':
        case 'r':
            return kGizmoScale;
        default:
            return kGizmoNone;
    }
}

GizmoKeyChange GizmoKeyDown(int32_t currentMode, int keyCode) {
    const int32_t mode = GizmoModeForKey(keyCode);
    if (mode == kGizmoNone || mode == currentMode) return {false, currentMode};
    return {true, mode};
}

// Only the key of the current mode ends it. With W held and then E pressed, the mode is Rotate;
// letting W go changes nothing, and letting E go returns to none.
GizmoKeyChange GizmoKeyUp(int32_t currentMode, int keyCode) {
    const int32_t mode = GizmoModeForKey(keyCode);
    if (mode == kGizmoNone || mode != currentMode) return {false, currentMode};
    return {true, kGizmoNone};
}

GizmoSize ComputeGizmoSize(double size) {
    GizmoSize g;
    // Sizes under 1 mm count as 1, so a flat or empty selection still gets arrows 0.45 long. A
    // size of 100 gives an arrow of 45, split into a head of 8.1 and a shaft of 36.9.
    g.arrowLength = std::max(1.0, size) * 0.45;
    g.headLength = 0.18 * g.arrowLength;
    g.headRadius = std::max(0.01, 0.06 * g.arrowLength);
    g.shaftLength = g.arrowLength - g.headLength;
    return g;
}

// Any index other than 0 or 1 yields Z, so callers have to check the range themselves, as
// GizmoDragTransform does.
gp_Dir GizmoAxisDir(int32_t axis) {
    return axis == 0 ? gp_Dir(1, 0, 0) : axis == 1 ? gp_Dir(0, 1, 0) : gp_Dir(0, 0, 1);
}

gp_Trsf GizmoDragTransform(const GizmoDragInput& in, bool& changed) {
    changed = false;
    // A new gp_Trsf is the identity, which is what a bad axis or an unknown mode returns, with
    // `changed` false.
    gp_Trsf t;
    if (in.axis < 0 || in.axis > 2) return t;
    const gp_Dir d = GizmoAxisDir(in.axis);
    switch (in.mode) {
        case kGizmoMove: {
            // The dot product with the unit axis drops sideways movement: a displacement of (3, 4,
            // 0) dragged on X moves the parts by 3.
            const double v = gp_Vec(in.pressPlane, in.pointPlane).Dot(gp_Vec(d));
            t.SetTranslation(gp_Vec(d) * v);
            changed = std::abs(v) > 1e-8;
            break;
        }
        case kGizmoRotate: {
            // Pi / 540 radians is a third of a degree, so 270 pixels to the right turn the parts
            // by 90 degrees and 270 to the left by -90.
            const double theta = (in.pointX - in.pressX) * kPi / 540.0;
            t.SetRotation(gp_Ax1(in.centre, d), theta);
            changed = std::abs(theta) > 1e-8;
            break;
        }
        case kGizmoScale: {
            // 100 pixels to the right give 1.5. The floor is reached 190 pixels to the left (1 -
            // 0.95 = 0.05); it keeps the factor above zero, where the transformation would
            // collapse the part and could no longer be inverted.
            const double f = std::max(0.05, 1.0 + 0.005 * (in.pointX - in.pressX));
            t.SetScale(in.centre, f);
            changed = std::abs(f - 1.0) > 1e-8;
            break;
        }
        default:
            break;
    }
    return t;
}

double GizmoCommitDelta(int32_t mode, int32_t axis, const gp_Trsf& start, const gp_Trsf& final) {
    const gp_Vec d(GizmoAxisDir(axis));
    if (mode == kGizmoMove)
        return (gp_Vec(final.TranslationPart()) - gp_Vec(start.TranslationPart())).Dot(d);
    // The drag is applied after the start placement, so final = drag * start, and multiplying
    // final by the inverse of start leaves the drag alone. Swapping the order would give the drag
    // in the part's own frame.
    gp_Trsf rel = final;
    rel.Multiply(start.Inverted());
    if (mode == kGizmoScale) return rel.ScaleFactor();
    if (mode != kGizmoRotate) return 0.0;
    gp_Vec about;
    double angle = 0.0;
    rel.GetRotation().GetVectorAndAngle(about, angle);
    // A turn of zero has no usable axis, so it is reported as 0 before the sign test needs one.
    if (about.Magnitude() < 1e-12 || std::abs(angle) < 1e-15) return 0.0;
    double degrees = angle * 180.0 / kPi;
    // The rotation may come back about the opposite axis with the angle's sign swapped: 30 degrees
    // about -Z is reported as -30 about Z. The loops then bring the value into -180..180, so a
    // drag of 270 degrees is logged as -90.
    if (about.Dot(d) < 0) degrees = -degrees;
    while (degrees > 180.0) degrees -= 360.0;
    while (degrees < -180.0) degrees += 360.0;
    return degrees;
}

std::string GizmoRecordParams(int32_t mode, int32_t axis, const std::vector<int32_t>& ids,
                              double delta, const gp_Pnt& pivot) {
    std::string p = plat::CFormat(
        "{\"mode\":\"%s\",\"axis\":\"%s\",\"nodes\":%d,\"delta\":%.6f,\"ids\":", GizmoModeKey(mode),
        GizmoAxisLetter(axis), int(ids.size()), delta);
    p += "[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) p += ",";
        p += std::to_string(ids[i]);
    }
    p += "]";
    // A move is fully described by axis and delta, so only the other two modes carry a pivot.
    if (mode == kGizmoRotate || mode == kGizmoScale)
        p += plat::CFormat(",\"pivot\":[%.6f,%.6f,%.6f]", pivot.X(), pivot.Y(), pivot.Z());
    p += "}";
    return p;
}

std::wstring GizmoRecordMessage(int32_t mode, int32_t axis, int count, double delta) {
    const uint32_t formatId = mode == kGizmoMove ? 41014u : mode == kGizmoRotate ? 41015u : 41016u;
    const std::wstring modeText = LoadCString(GizmoModeTextId(mode));
    const std::wstring axisText = plat::AsciiToWide(GizmoAxisLetter(axis));
    // The arguments must stay in the order the string resources expect: mode text, count, axis
    // letter, delta.
    return plat::FormatWin(LoadResString(formatId), modeText.c_str(), count, axisText.c_str(),
                           delta);
}

bool CommitGizmoDrag(COrvoVuvezaDoc& doc, const GizmoDrag& drag) {
    SceneModel* scene = doc.Scene();
    if (!scene) return false;
    // The undo snapshot must hold the scene of the press: put the parts back
    // for the snapshot, then where the drag left them.
    std::map<int32_t, gp_Trsf> final;
    // Ids no longer in the scene get no entry here and are skipped by the later loops too.
    for (int32_t id : drag.ids)
        if (const SceneNode* node = scene->FindNode(id)) final[id] = node->transform;
    for (int32_t id : drag.ids) {
        SceneNode* node = scene->FindNode(id);
        const auto start = drag.startTrsf.find(id);
        if (node && start != drag.startTrsf.end()) node->transform = start->second;
    }
    // This has to stand between the loop that restores the start placements and the one that puts
    // the final ones back; moved after the latter, undo would bring back the dragged positions.
    doc.PushUndo();
    for (const auto& [id, trsf] : final)
        if (SceneNode* node = scene->FindNode(id)) node->transform = trsf;
    // A moved textured part must be sampled again at its new place before
    // the next texture analysis.
    for (int32_t id : drag.ids)
        if (SceneNode* node = scene->FindNode(id); node && !node->texture.texturePath.empty())
            node->texture.gridDirty = true;
    doc.SetModifiedFlag(true);

    // Only the first dragged part is measured, since one drag transformation applies to all. The
    // delta stays 0 when that part has left the scene or has no start placement.
    double delta = 0.0;
    if (!drag.ids.empty()) {
        const int32_t first = drag.ids.front();
        const auto start = drag.startTrsf.find(first);
        const auto end = final.find(first);
        if (start != drag.startTrsf.end() && end != final.end())
            delta = GizmoCommitDelta(drag.mode, drag.axis, start->second, end->second);
    }
    const std::wstring message =
        GizmoRecordMessage(drag.mode, drag.axis, int(drag.ids.size()), delta);
    const std::string params = GizmoRecordParams(drag.mode, drag.axis, drag.ids, delta, drag.pivot);
    OrvoLogService::Instance().Op("Gizmo", "Transform", true, message.c_str(), params.c_str());
    return true;
}
