// The document's create-shape commands, AddShapeNode and the replay entry
// points. A command gathers its numbers through the host's number dialog,
// checks them with the rules of PrimitiveShapes.h, and then follows the edit
// pattern: push undo, add the shape, mark modified, update views and panes,
// then the Model/Create... OP record that names its replay action.
#include <BRepBndLib.hxx>
#include <Bnd_Box.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "document/CreateShapeLayout.h"
#include "document/DocCommand.h"
#include "document/DocCreateCommands.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/PrimitiveShapes.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"

namespace {

using Values = std::vector<double>;

// One row of a number dialog. The order of the rows is the order of the values, so v[0] in a check
// or builder is the first field listed.
struct FieldSpec {
    uint32_t labelId;
    double initial;  // mm or degrees
    // What the field accepts: a size of the scene unless given.
    double min = 0.0;
    // The length fields keep this default range; latitudes and angles give their own. The range
    // admits 0 even for sizes, so whether 0 makes a shape is left to the command's check.
    double max = plat::kMaxSceneLengthMm;
};

// Latitudes and angles of the dialogs, degrees.
constexpr double kLatMin = -90.0, kLatMax = 90.0;
// A full turn is still accepted by the field.
constexpr double kAngleMax = 360.0;

// The dialog's answer: the values (padded with 0 to one per field) when OK
// was pressed, else nothing. A value outside its field's range is refused
// here with the field's message, whatever dialog gave it.
struct Asked {
    // Three outcomes are told apart: confirmed with values, refused after OK, and neither flag
    // when the dialog was not confirmed. Values may be read only when confirmed is true.
    bool confirmed = false;
    bool refused = false;  // OK was pressed, a value was refused and said so
    // Kept for the cone command, which logs how its dialog ended.
    int modalResult = plat::IDCANCEL;
    Values values;
};

// Runs the dialog through the document's host and checks the answer field by field. The caller
// still has to apply the rules that span several fields, such as how two radii relate.
Asked AskParams(COrvoVuvezaDoc& doc, uint32_t titleId, const std::vector<FieldSpec>& fields) {
    NumberDialogRequest request;
    request.title = LoadResString(titleId);
    for (const FieldSpec& f : fields)
        request.fields.push_back({LoadResString(f.labelId), f.initial, f.min, f.max});
    const NumberDialogResult answer = doc.Host().RunNumberDialog(request);
    Asked out;
    out.modalResult = answer.modalResult;
    out.confirmed = answer.Confirmed();
    if (!out.confirmed) return out;
    // Stops at the first refused field, so the user sees one message even when several values are
    // out of range.
    for (size_t k = 0; k < fields.size(); ++k) {
        out.values.push_back(answer.Value(k));
        // The request's field is used rather than the FieldSpec because it holds the loaded label
        // that the message names.
        const std::wstring refusal = FieldValueRefusal(request.fields[k], out.values.back());
        if (!refusal.empty()) {
            plat::MessageBox(refusal);
            out.confirmed = false;
            out.refused = true;
            // Drops the values accepted before the refused one, so no caller sees a partial list.
            out.values.clear();
            return out;
        }
    }
    return out;
}

// --- Commands without extra phases -----------------------------------------

struct SimpleCreate {
    // A create command as data, shared by RunSimpleCreate and ReplaySimpleCreate, which keeps the
    // dialog command and its replay on the same rules, builder, colour and name. The function
    // pointers index the values without a bounds test, so the field list and each index used below
    // must change together.
    uint32_t titleId;
    std::vector<FieldSpec> fields;
    // Runs before build, on values already inside their field ranges when they come from the
    // dialog.
    uint32_t (*check)(const Values& v);  // 0 or the message id
    PrimitiveBuild (*build)(const Values& v);
    uint32_t buildFailedMsg;  // shown when the kernel refuses valid-looking numbers
    int palette;
    std::wstring (*name)(const Values& v);
    const char* action;
    std::wstring (*message)(const Values& v);
    // The JSON for the log record. Its keys are spelled separately in each entry, so renaming one
    // changes what the record says.
    std::string (*params)(const Values& v);
};

// These overloads put one to four numbers into a string-table text. Choose the one that has as
// many numbers as the text has places, in the text's order.
std::wstring Text(uint32_t id, double a) {
    return plat::FormatWin(LoadResString(id), a);
}
std::wstring Text(uint32_t id, double a, double b) {
    return plat::FormatWin(LoadResString(id), a, b);
}
std::wstring Text(uint32_t id, double a, double b, double c) {
    return plat::FormatWin(LoadResString(id), a, b, c);
}
std::wstring Text(uint32_t id, double a, double b, double c, double d) {
    return plat::FormatWin(LoadResString(id), a, b, c, d);
}

// Fields and values are x, y and z, in the order ModelCreate3DBox passes them.
const SimpleCreate kBox{
    45293,
    {{45294, 100}, {45295, 100}, {45296, 100}},
    [](const Values& v) { return CheckBoxParams(v[0], v[1], v[2]); },
    [](const Values& v) { return MakeBoxPrimitive(v[0], v[1], v[2]); },
    45297,
    PrimitivePalette::Box,
    [](const Values& v) { return Text(45298, v[0], v[1], v[2]); },
    "Create3DBox",
    [](const Values& v) { return Text(41006, v[0], v[1], v[2]); },
    [](const Values& v) {
        // The record rounds to one decimal, so 12.34 is written as 12.3, while the shape is built
        // from the full value.
        return plat::CFormat("{\"x\":%.1f,\"y\":%.1f,\"z\":%.1f}", v[0], v[1], v[2]);
    },
};

// The order is radius, then height. The label strings 45300 and 45301 are shared with other
// entries, so a new wording shows in those dialogs too.
const SimpleCreate kCylinder{
    45299,
    {{45300, 50}, {45301, 100}},
    [](const Values& v) { return CheckCylinderParams(v[0], v[1]); },
    [](const Values& v) { return MakeCylinderPrimitive(v[0], v[1]); },
    45297,
    PrimitivePalette::Cylinder,
    [](const Values& v) { return Text(45302, v[0], v[1]); },
    "Create3DCyl",
    [](const Values& v) { return Text(41007, v[0], v[1]); },
    [](const Values& v) { return plat::CFormat("{\"r\":%.1f,\"h\":%.1f}", v[0], v[1]); },
};

// The single value is the radius. The build failure text is 45304, which the circle also uses, not
// the 45297 of the box.
const SimpleCreate kSphere{
    45303,
    {{45300, 50}},
    [](const Values& v) { return CheckSphereParams(v[0]); },
    [](const Values& v) { return MakeSpherePrimitive(v[0]); },
    45304,
    PrimitivePalette::Sphere,
    [](const Values& v) { return Text(45305, v[0]); },
    "Create3DSph",
    [](const Values& v) { return Text(41008, v[0]); },
    [](const Values& v) { return plat::CFormat("{\"r\":%.1f}", v[0]); },
};

// Has the same field and default as the sphere, but its own check, builder, palette entry and
// action.
const SimpleCreate kCircle{
    45317,
    {{45300, 50}},
    [](const Values& v) { return CheckCircleParams(v[0]); },
    [](const Values& v) { return MakeCirclePrimitive(v[0]); },
    45304,
    PrimitivePalette::Circle,
    [](const Values& v) { return Text(45318, v[0]); },
    "Create2DCir",
    [](const Values& v) { return Text(41010, v[0]); },
    [](const Values& v) { return plat::CFormat("{\"r\":%.1f}", v[0]); },
};

// Width comes first, then height, matching the w and h of the record.
const SimpleCreate kRectangle{
    45319,
    {{45320, 100}, {45301, 60}},
    [](const Values& v) { return CheckRectangleParams(v[0], v[1]); },
    [](const Values& v) { return MakeRectanglePrimitive(v[0], v[1]); },
    45297,
    PrimitivePalette::Rectangle,
    [](const Values& v) { return Text(45321, v[0], v[1]); },
    "Create2DRect",
    [](const Values& v) { return Text(41011, v[0], v[1]); },
    [](const Values& v) { return plat::CFormat("{\"w\":%.1f,\"h\":%.1f}", v[0], v[1]); },
};

// The default latitudes 0 and 90 run from the equator to the pole. Each is only range-checked by
// the dialog; how the two relate is for CheckSphereZoneParams.
const SimpleCreate kSphereZone{
    45356,
    {{45300, 100}, {45357, 0, kLatMin, kLatMax}, {45358, 90, kLatMin, kLatMax}},
    [](const Values& v) { return CheckSphereZoneParams(v[0], v[1], v[2]); },
    [](const Values& v) { return MakeSphereZonePrimitive(v[0], v[1], v[2]); },
    45313,
    PrimitivePalette::SphereZone,
    [](const Values& v) { return Text(45323, v[0], v[1], v[2]); },
    "CreateSphZone",
    [](const Values& v) { return Text(45361, v[0], v[1], v[2]); },
    [](const Values& v) {
        // Latitudes keep three decimals where the radius keeps one.
        return plat::CFormat("{\"R\":%.1f,\"lat1\":%.3f,\"lat2\":%.3f}", v[0], v[1], v[2]);
    },
};

// The third field is an angle in degrees with its own upper limit; the default 180 is half a turn.
const SimpleCreate kCylSector{
    45362,
    {{45300, 50}, {45301, 100}, {45363, 180, 0, kAngleMax}},
    [](const Values& v) { return CheckCylSectorParams(v[0], v[1], v[2]); },
    [](const Values& v) { return MakeCylSectorPrimitive(v[0], v[1], v[2]); },
    45364,
    PrimitivePalette::CylSector,
    [](const Values& v) { return Text(45324, v[0], v[1], v[2]); },
    "CreateCylSector",
    [](const Values& v) { return Text(45365, v[0], v[1], v[2]); },
    [](const Values& v) {
        return plat::CFormat("{\"R\":%.1f,\"H\":%.1f,\"ang\":%.3f}", v[0], v[1], v[2]);
    },
};

// The defaults are 50 and 15, and the record calls them R1 and R2 in the same order.
const SimpleCreate kTorus{
    45366,
    {{45367, 50}, {45368, 15}},
    [](const Values& v) { return CheckTorusParams(v[0], v[1]); },
    [](const Values& v) { return MakeTorusPrimitive(v[0], v[1]); },
    45369,
    PrimitivePalette::Torus,
    [](const Values& v) { return Text(45325, v[0], v[1]); },
    "CreateTorus",
    [](const Values& v) { return Text(45370, v[0], v[1]); },
    [](const Values& v) { return plat::CFormat("{\"R1\":%.1f,\"R2\":%.1f}", v[0], v[1]); },
};

// The first two fields are those of the full torus, with the same labels and defaults; the angle
// comes third.
const SimpleCreate kTorusSector{
    42031,
    {{45367, 50}, {45368, 15}, {45371, 180, 0, kAngleMax}},
    [](const Values& v) { return CheckTorusSectorParams(v[0], v[1], v[2]); },
    [](const Values& v) { return MakeTorusSectorPrimitive(v[0], v[1], v[2]); },
    45372,
    PrimitivePalette::TorusSector,
    [](const Values& v) { return Text(45326, v[0], v[1], v[2]); },
    "CreateTorusSector",
    [](const Values& v) { return Text(45373, v[0], v[1], v[2]); },
    [](const Values& v) {
        // The angle is written with three decimals, as for the cylinder sector.
        return plat::CFormat("{\"R1\":%.1f,\"R2\":%.1f,\"ang\":%.3f}", v[0], v[1], v[2]);
    },
};

// The full path of a table-driven command: ask, check, push undo, build, add, then log. The order
// matters, because each step relies on the one before having passed.
void RunSimpleCreate(COrvoVuvezaDoc& doc, const SimpleCreate& c) {
    const Asked asked = AskParams(doc, c.titleId, c.fields);
    // Covers both a cancelled dialog and a refused value; the refusal has already shown its
    // message.
    if (!asked.confirmed) return;
    const Values& v = asked.values;
    if (const uint32_t msg = c.check(v)) {
        Say(msg);
        return;
    }
    // Comes before AddShapeNode changes the scene, so that undo has the state without the new
    // shape. A cancel or a failed check returns earlier and pushes nothing.
    doc.PushUndo();
    const PrimitiveBuild built = c.build(v);
    if (!built.Ok()) {
        Say(c.buildFailedMsg);
        return;
    }
    doc.AddShapeNode(built.shape, c.palette, c.name(v));
    // Written last, so the record stands only for a shape that was really added.
    ModelOp(c.action, c.message(v), c.params(v));
}

// --- Cone --------------------------------------------------------------------

constexpr double kConeDefaults[3] = {50, 0, 100};  // r1, r2, h (mm)

// Every phase of the cone command logs under the same action name; the phase key in the JSON tells
// them apart.
void ConeDebug(uint32_t msgId, const std::string& json) {
    OrvoLogService::Instance().Debug("Model", "Create3DCone", LoadResString(msgId), json.c_str());
}

// JSON needs the bare words true and false, so the formats insert this with an unquoted %s.
const char* JsonBool(bool b) {
    return b ? "true" : "false";
}

struct OptimalBox {
    // While this is false the coordinates are all 0 and must not be read as a box at the origin.
    bool valid = false;
    double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;  // mm
};

// The tight box of the shape from its geometry alone (no triangulation, no
// tolerances, gap 0); invalid when void or when the kernel fails.
OptimalBox OptimalBoxOf(const TopoDS_Shape& shape) {
    OptimalBox out;
    try {
        // Has to stand inside the try block: where OCCT's signal handling is active, it lets a
        // signal raised in the kernel arrive as a Standard_Failure.
        OCC_CATCH_SIGNALS
        Bnd_Box box;
        BRepBndLib::AddOptimal(shape, box, Standard_False, Standard_False);
        // Bnd_Box::Get throws on a void box, so the test comes first.
        if (!box.IsVoid()) {
            box.Get(out.xmin, out.ymin, out.zmin, out.xmax, out.ymax, out.zmax);
            out.valid = true;
        }
    } catch (const Standard_Failure&) {
        // Starts over from a fresh box, so that no partly filled result is returned.
        out = OptimalBox();
    } catch (const std::bad_alloc&) {
        out = OptimalBox();
    }
    return out;
}

std::string ConeInputJson(double r1, double r2, double h) {
    // 17 significant digits are enough to read the same double back; the price is that 0.1 is
    // written as 0.10000000000000001.
    return plat::CFormat("{\"r1\":%.17g,\"r2\":%.17g,\"h\":%.17g}", r1, r2, h);
}

}  // namespace

// --- AddShapeNode ----------------------------------------------------------------

void COrvoVuvezaDoc::AddShapeNode(const TopoDS_Shape& shape, int paletteIndex,
                                  const std::wstring& name) {
    // The common last step of the create commands and their replays. It does not push undo, so
    // callers must do that before calling it.
    SceneModel& scene = EnsureScene();
    const int32_t id = scene.AddPartNode(shape, name, PartPaletteColour(paletteIndex), -1);
    // Clears the whole selection, the new node included; the new node is then selected alone.
    for (SceneNode& n : scene.nodes) n.selected = false;
    // The node is looked up by its id, and if it is not found the views are still updated.
    if (SceneNode* node = scene.FindNode(id)) {
        node->selected = true;
        // Fills in a recipe only where AddPartNode left none.
        if (node->mfgRecipeId.empty()) node->mfgRecipeId = L"default";
    }
    // The scene is complete by now, so the views and panes refreshed below show the new node and
    // its selection.
    SetModifiedFlag(true);
    UpdateAllViews();
    RefreshMainFramePanes();
    // The selection notice is sent only when there is a main frame to receive it.
    if (Host().HasMainFrame()) Host().OnSelectionChanged();
}

// --- Commands ------------------------------------------------------------------------

void COrvoVuvezaDoc::OnCreate3DBox() {
    RunSimpleCreate(*this, kBox);
}
void COrvoVuvezaDoc::OnCreate3DCylinder() {
    RunSimpleCreate(*this, kCylinder);
}
void COrvoVuvezaDoc::OnCreate3DSphere() {
    RunSimpleCreate(*this, kSphere);
}
void COrvoVuvezaDoc::OnCreate2DCircle() {
    RunSimpleCreate(*this, kCircle);
}
void COrvoVuvezaDoc::OnCreate2DRect() {
    RunSimpleCreate(*this, kRectangle);
}
void COrvoVuvezaDoc::OnCreateSphereZone() {
    RunSimpleCreate(*this, kSphereZone);
}
void COrvoVuvezaDoc::OnCreateCylSector() {
    RunSimpleCreate(*this, kCylSector);
}
void COrvoVuvezaDoc::OnCreateTorus() {
    RunSimpleCreate(*this, kTorus);
}
void COrvoVuvezaDoc::OnCreateTorusSector() {
    RunSimpleCreate(*this, kTorusSector);
}

// Follows the same steps as RunSimpleCreate, but logs a debug record at each phase and may name
// the result a cylinder. It therefore cannot be a SimpleCreate entry.
void COrvoVuvezaDoc::OnCreate3DCone() {
    const double* d = kConeDefaults;
    // Logged before the dialog opens, so a cancelled run leaves a start record too. The arguments
    // must follow the format's order: the command id, then an index and a default for each of the
    // three fields.
    ConeDebug(45306, plat::CFormat(
                         "{\"phase\":\"start\",\"commandId\":%d,\"command\":\"ID_CREATE_3D_CONE\","
                         "\"dialogTitle\":\"CreateCone\",\"paramSchema\":["
                         "{\"idx\":%d,\"role\":\"bottomRadius_R1_mm\",\"default\":%.17g},"
                         "{\"idx\":%d,\"role\":\"topRadius_R2_mm\",\"default\":%.17g},"
                         "{\"idx\":%d,\"role\":\"height_H_mm\",\"default\":%.17g}],"
                         "\"occBuild\":{\"api\":\"BRepPrimAPI_MakeCone\",\"gp_Ax2\":{\"origin_mm\":"
                         "[0,0,\"-H/2_from_dialog\"],\"dir\":[0,0,1]},\"argsOrder\":[\"R1_bottom\","
                         "\"R2_top\",\"H_along_Z\"],\"solidSpanAlongZ\":\"apex_plane_at_z=-H/2 to "
                         "z=+H/2 (OCC cone along +Z)\"}}",
                         int(CreateShapeCommandIds::Cone), 0, d[0], 1, d[1], 2, d[2]));

    // The field order r1, r2, h is relied on where the values are unpacked below.
    const Asked asked = AskParams(*this, 45307, {{45308, d[0]}, {45309, d[1]}, {45301, d[2]}});
    // A refused value returns without a dialog_end record, which is kept for a dialog that was not
    // confirmed.
    if (asked.refused) return;
    if (!asked.confirmed) {
        ConeDebug(45310, plat::CFormat("{\"phase\":\"dialog_end\",\"result\":\"not_ok\","
                                       "\"modalReturn\":%d}",
                                       asked.modalResult));
        return;
    }
    const double r1 = asked.values[0], r2 = asked.values[1], h = asked.values[2];
    // Built once and reused in three records, so they show identical numbers.
    const std::string input = ConeInputJson(r1, r2, h);
    ConeDebug(45311, "{\"phase\":\"dialog_ok\",\"userInput_mm\":" + input +
                         ",\"defaults_mm\":" + ConeInputJson(d[0], d[1], d[2]) + "}");

    // Only whether the check failed is used; the message shown is the fixed string 45313, not the
    // id returned.
    if (CheckConeParams(r1, r2, h) != 0) {
        ConeDebug(45312, "{\"phase\":\"validation_failed\",\"userInput_mm\":" + input +
                             ",\"rules\":[\"r1>=0\",\"r2>=0\",\"h>0\",\"r1+r2>=confusion\"]}");
        Say(45313);
        return;
    }

    PushUndo();
    // Affects only the palette entry, the name and the message. MakeConePrimitive receives the
    // same three numbers either way.
    const bool degraded = ConeIsCylinder(r1, r2);
    const PrimitiveBuild built = MakeConePrimitive(r1, r2, h);
    if (!built.Ok()) {
        Say(45313);
        return;
    }
    if (degraded)
        AddShapeNode(built.shape, PrimitivePalette::Cylinder, Text(45302, r1, h));
    else
        AddShapeNode(built.shape, PrimitivePalette::Cone, Text(45314, r1, r2, h));

    // Measured for the log alone, after the shape is in the scene. A failure here gives valid
    // false in the records and does not undo the command.
    const OptimalBox b = OptimalBoxOf(built.shape);
    // The origin logged for the base: a height of 100 gives z -50, which centres the span on z 0.
    const double oz = -h / 2.0;
    ConeDebug(45315,
              "{\"phase\":\"shape_created\",\"userInput_mm\":" + input +
                  plat::CFormat(",\"occ\":{\"gp_Ax2_origin_mm\":[%.17g,%.17g,%.17g],"
                                "\"dir\":[0,0,1],\"r1_mm\":%.17g,\"r2_mm\":%.17g,\"h_mm\":%.17g},"
                                "\"resultBbox_mm\":{\"valid\":%s,\"xmin\":%.17g,\"xmax\":%.17g,"
                                "\"ymin\":%.17g,\"ymax\":%.17g,\"zmin\":%.17g,\"zmax\":%.17g}}",
                                0.0, 0.0, oz, r1, r2, h, JsonBool(b.valid), b.xmin, b.xmax, b.ymin,
                                b.ymax, b.zmin, b.zmax));

    // The cylinder wording takes one radius, since the two count as equal in that case.
    const std::wstring message = degraded ? Text(45316, r1, h) : Text(41009, r1, r2, h);
    // Unlike the table-driven commands, this record keeps full precision, and it adds the measured
    // z range and whether the shape became a cylinder.
    ModelOp("Create3DCone", message,
            plat::CFormat("{\"r1\":%.17g,\"r2\":%.17g,\"h\":%.17g,\"ax2_origin_mm\":[0,0,%.17g],"
                          "\"bboxValid\":%s,\"bbox_zmin_mm\":%.17g,\"bbox_zmax_mm\":%.17g,"
                          "\"degradedToCylinder\":%s}",
                          r1, r2, h, oz, JsonBool(b.valid), b.zmin, b.zmax, JsonBool(degraded)));
}

// Written out rather than put in the table because a failed build has two possible messages. The
// values are Ra, Rc and the two latitudes, in that order.
void COrvoVuvezaDoc::OnCreateEllipsoidCap() {
    const Asked asked = AskParams(
        *this, 42032,
        {{45374, 100}, {45375, 70}, {45357, 60, kLatMin, kLatMax}, {45358, 90, kLatMin, kLatMax}});
    if (!asked.confirmed) return;
    const Values& v = asked.values;
    const double Ra = v[0], Rc = v[1], lat1 = v[2], lat2 = v[3];
    // The returned id names the rule that was broken and is shown as it is.
    if (const uint32_t msg = CheckEllipsoidCapParams(Ra, Rc, lat1, lat2)) {
        Say(msg);
        return;
    }
    PushUndo();
    const PrimitiveBuild built = MakeEllipsoidCapPrimitive(Ra, Rc, lat1, lat2);
    if (!built.Ok()) {
        // A failed affinity step has its own text; every other fault shares 45377.
        Say(built.fault == PrimitiveFault::AffinityNotDone ? 45378 : 45377);
        return;
    }
    AddShapeNode(built.shape, PrimitivePalette::EllipsoidCap, Text(45327, Ra, Rc, lat1, lat2));
    ModelOp(
        "CreateEllipsoidCap", Text(45379, Ra, Rc, lat1, lat2),
        plat::CFormat("{\"Ra\":%.1f,\"Rc\":%.1f,\"lat1\":%.3f,\"lat2\":%.3f}", Ra, Rc, lat1, lat2));
}

// Has the same shape as the ellipsoid cap command, with a finer choice of failure messages.
void COrvoVuvezaDoc::OnCreateParaboloid() {
    const Asked asked = AskParams(*this, 42033, {{45380, 50}, {45301, 30}});
    if (!asked.confirmed) return;
    const double R = asked.values[0], H = asked.values[1];
    if (const uint32_t msg = CheckParaboloidParams(R, H)) {
        Say(msg);
        return;
    }
    PushUndo();
    const PrimitiveBuild built = MakeParaboloidPrimitive(R, H);
    if (!built.Ok()) {
        // The fault tells which step of the build gave up, and each case picks the text for it.
        switch (built.fault) {
            case PrimitiveFault::FitNotDone:
                Say(45382);
                break;
            case PrimitiveFault::RevolveNotDone:
                Say(45383);
                break;
            case PrimitiveFault::Kernel:
                // The kernel's own failure text goes into this message, so it cannot go through
                // Say, which takes only a string id.
                plat::MessageBox(plat::FormatWin(LoadResString(45385), built.failureText.c_str()),
                                 plat::MB_OK);
                break;
            default:
                Say(45386);
                break;
        }
        return;
    }
    AddShapeNode(built.shape, PrimitivePalette::Paraboloid, Text(45328, R, H));
    ModelOp("CreateParaboloid", Text(45384, R, H), plat::CFormat("{\"R\":%.1f,\"H\":%.1f}", R, H));
}

// --- Command table -------------------------------------------------------------------

std::span<const DocCommandEntry> CreateShapeCommandEntries() {
    using Ids = CreateShapeCommandIds;
    // Static, so the span returned below stays valid after the call. The lambdas capture nothing
    // and so convert to the plain function pointers of the entry; the null rule leaves each
    // command always enabled.
    static const DocCommandEntry entries[] = {
        {Ids::Box, [](COrvoVuvezaDoc& d) { d.OnCreate3DBox(); }, nullptr},
        {Ids::Cylinder, [](COrvoVuvezaDoc& d) { d.OnCreate3DCylinder(); }, nullptr},
        {Ids::Sphere, [](COrvoVuvezaDoc& d) { d.OnCreate3DSphere(); }, nullptr},
        {Ids::Cone, [](COrvoVuvezaDoc& d) { d.OnCreate3DCone(); }, nullptr},
        {Ids::Circle, [](COrvoVuvezaDoc& d) { d.OnCreate2DCircle(); }, nullptr},
        {Ids::Rectangle, [](COrvoVuvezaDoc& d) { d.OnCreate2DRect(); }, nullptr},
        {Ids::SphereZone, [](COrvoVuvezaDoc& d) { d.OnCreateSphereZone(); }, nullptr},
        {Ids::CylSector, [](COrvoVuvezaDoc& d) { d.OnCreateCylSector(); }, nullptr},
        {Ids::Torus, [](COrvoVuvezaDoc& d) { d.OnCreateTorus(); }, nullptr},
        {Ids::TorusSector, [](COrvoVuvezaDoc& d) { d.OnCreateTorusSector(); }, nullptr},
        {Ids::EllipsoidCap, [](COrvoVuvezaDoc& d) { d.OnCreateEllipsoidCap(); }, nullptr},
        {Ids::Paraboloid, [](COrvoVuvezaDoc& d) { d.OnCreateParaboloid(); }, nullptr},
    };
    return entries;
}

// --- Replay entry points ------------------------------------------------------------

bool ModelCreate3DCone(COrvoVuvezaDoc& doc, double r1, double r2, double h) {
    // Applies the same check as the dialog command, but reports a refusal only through the return
    // value.
    if (CheckConeParams(r1, r2, h) != 0) return false;
    doc.PushUndo();
    const PrimitiveBuild built = MakeConePrimitive(r1, r2, h);
    if (!built.Ok()) return false;
    // Makes the same choice as the command between cylinder and cone, so the replayed node gets
    // the matching palette entry.
    if (ConeIsCylinder(r1, r2))
        doc.AddShapeNode(built.shape, PrimitivePalette::Cylinder, Text(45302, r1, h));
    else
        doc.AddShapeNode(built.shape, PrimitivePalette::Cone, Text(45322, r1, r2, h));
    return true;
}

namespace {

// The replay form of a simple create command: the command's own rules,
// builder, colour and name, without the dialog, the message boxes and the
// log record. Undo is pushed before building, as the command does.
bool ReplaySimpleCreate(COrvoVuvezaDoc& doc, const SimpleCreate& c, const Values& v) {
    // Values that fail the check return before undo is pushed, so they leave the document as it
    // was.
    if (c.check(v) != 0) return false;
    doc.PushUndo();
    const PrimitiveBuild built = c.build(v);
    if (!built.Ok()) return false;
    doc.AddShapeNode(built.shape, c.palette, c.name(v));
    return true;
}

}  // namespace

bool ModelCreate3DBox(COrvoVuvezaDoc& doc, double x, double y, double z) {
    // The braced list must follow the field order of the entry it is passed with; the same holds
    // for the wrappers below.
    return ReplaySimpleCreate(doc, kBox, {x, y, z});
}

bool ModelCreate3DCyl(COrvoVuvezaDoc& doc, double r, double h) {
    return ReplaySimpleCreate(doc, kCylinder, {r, h});
}

bool ModelCreate3DSph(COrvoVuvezaDoc& doc, double r) {
    return ReplaySimpleCreate(doc, kSphere, {r});
}

bool ModelCreate2DCir(COrvoVuvezaDoc& doc, double r) {
    return ReplaySimpleCreate(doc, kCircle, {r});
}

bool ModelCreate2DRect(COrvoVuvezaDoc& doc, double w, double h) {
    return ReplaySimpleCreate(doc, kRectangle, {w, h});
}

bool ModelCreateSphZone(COrvoVuvezaDoc& doc, double R, double lat1, double lat2) {
    return ReplaySimpleCreate(doc, kSphereZone, {R, lat1, lat2});
}

bool ModelCreateCylSector(COrvoVuvezaDoc& doc, double R, double H, double ang) {
    // The angle is in degrees, as in the dialog's third field.
    return ReplaySimpleCreate(doc, kCylSector, {R, H, ang});
}

bool ModelCreateTorus(COrvoVuvezaDoc& doc, double R1, double R2) {
    return ReplaySimpleCreate(doc, kTorus, {R1, R2});
}

bool ModelCreateTorusSector(COrvoVuvezaDoc& doc, double R1, double R2, double ang) {
    return ReplaySimpleCreate(doc, kTorusSector, {R1, R2, ang});
}

// The replay of OnCreateEllipsoidCap. It folds both build failure messages into a false return.
bool ModelCreateEllipsoidCap(COrvoVuvezaDoc& doc, double Ra, double Rc, double lat1, double lat2) {
    if (CheckEllipsoidCapParams(Ra, Rc, lat1, lat2) != 0) return false;
    const PrimitiveBuild built = MakeEllipsoidCapPrimitive(Ra, Rc, lat1, lat2);
    if (!built.Ok()) return false;
    // Undo is pushed once the build has succeeded and before the scene changes, so a false return
    // adds no undo step.
    doc.PushUndo();
    doc.AddShapeNode(built.shape, PrimitivePalette::EllipsoidCap, Text(45327, Ra, Rc, lat1, lat2));
    return true;
}

// The replay of OnCreateParaboloid; which step failed is not passed on to the caller.
bool ModelCreateParaboloid(COrvoVuvezaDoc& doc, double R, double H) {
    if (CheckParaboloidParams(R, H) != 0) return false;
    const PrimitiveBuild built = MakeParaboloidPrimitive(R, H);
    if (!built.Ok()) return false;
    // As for the ellipsoid cap, undo is pushed only when there is a shape to add.
    doc.PushUndo();
    doc.AddShapeNode(built.shape, PrimitivePalette::Paraboloid, Text(45328, R, H));
    return true;
}
