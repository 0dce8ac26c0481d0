// The replay actions against a real document and a recording host.
#include <gtest/gtest.h>

#include <BRepCheck_Analyzer.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <TopExp_Explorer.hxx>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ReplayTestHost.h"
#include "document/DocCommand.h"
#include "document/DocCreateCommands.h"
#include "document/DocumentHost.h"
#include "document/PropertyEdits.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "replay/ReplayActions.h"
#include "replay/ReplayRunner.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "support/LogCapture.h"
#include "support/PropertyEditFixtures.h"
#include "support/TestSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Multiplied by the expected value where it is used: a volume of 1000 may be off by 0.001.
constexpr double kVolumeTolerance = 1e-6;  // relative

// Gives each test engine state of its own, apart from the runner that `ReplayRunner::Instance()`
// hands out.
struct TestEngine : ReplayEngine {};

// Log checks look messages up by resource id, so they follow the text if its wording changes.
std::string LoadCStringUtf8(uint32_t id) {
    return plat::WideToUtf8(LoadResString(id));
}

class ReplayActionsTest : public ::testing::Test {
protected:
    // A replay's job folders go below the temporary folder; the test's own
    // holds them, and goes with them.
    testsupport::IsolatedHome home;
    TestEngine state;
    // Built from `state`, which must therefore be declared before it.
    ReplayRunner runner{state};
    // The handlers ask the host when they run, not when they are registered, so a test can take
    // the document or view away halfway.
    replaytest::TestHost host;

    void SetUp() override { RegisterReplayActions(runner, host); }

    // Runs the registered handler of `key` (or of its bare act) directly.
    bool Run(const std::string& key, const std::string& params) {
        // "Model::Redo" gives the act "Redo": the separator is found at 5 and the act starts at 7.
        // A key without a separator is its own act.
        const size_t sep = key.find("::");
        const std::string act = sep == std::string::npos ? key : key.substr(sep + 2);
        const ReplayActionHandler* handler = runner.FindHandler(key, act);
        // Recorded as a failure of its own, since the false returned below would otherwise satisfy
        // a test that expects the step to be refused.
        if (!handler) ADD_FAILURE() << "no handler for " << key;
        return handler && (*handler)(params);
    }
    SceneModel& Scene() { return *host.doc->Scene(); }
    // A document without an undo manager counts as depth 0.
    size_t UndoDepth() { return host.doc->Undo() ? host.doc->Undo()->undo.size() : 0; }
};

TEST_F(ReplayActionsTest, EveryKeyIsRegistered) {
    // The count is fixed on purpose: a key that is added or lost has to be noted here as well.
    ASSERT_EQ(ReplayActionKeys().size(), 56u);
    for (const std::string& key : ReplayActionKeys()) EXPECT_TRUE(runner.HasAction(key)) << key;
}

struct PrimitiveCase {
    const char* key;
    const char* params;
    double volume;  // closed form, mm^3
};

// Volumes are compared with closed forms. For the torus that is 2 pi^2 R1 R2^2, about 789.57 with
// 10 and 2; the 90 degree sector is a quarter of it, about 197.39.
TEST_F(ReplayActionsTest, PrimitivesAreValidShapesOfTheRightSize) {
    const PrimitiveCase cases[] = {
        {"Model::Create3DBox", R"({"x":10,"y":20,"z":5})", 1000.0},
        {"Model::Create3DCyl", R"({"r":3,"h":7})", kPi * 9 * 7},
        {"Model::Create3DSph", R"({"r":4})", 4.0 / 3.0 * kPi * 64},
        {"Model::CreateTorus", R"({"R1":10,"R2":2})", 2 * kPi * kPi * 10 * 4},
        {"Model::CreateTorusSector", R"({"R1":10,"R2":2,"ang":90})", 2 * kPi * kPi * 10 * 4 / 4},
    };
    for (const PrimitiveCase& c : cases) {
        // The parts of earlier cases stay in the scene, so the count is compared with the one just
        // before, and the new part is the last node.
        const size_t before = Scene().nodes.size();
        ASSERT_TRUE(Run(c.key, c.params)) << c.key;
        ASSERT_EQ(Scene().nodes.size(), before + 1) << c.key;
        const TopoDS_Shape& shape = Scene().nodes.back().shape;
        EXPECT_TRUE(BRepCheck_Analyzer(shape).IsValid()) << c.key;
        GProp_GProps props;
        BRepGProp::VolumeProperties(shape, props);
        // With the default density of 1 the mass is the volume.
        EXPECT_NEAR(props.Mass(), c.volume, c.volume * kVolumeTolerance) << c.key;
    }
    // The name is built from the sizes in the record, so it also shows that x, y and z were not
    // swapped.
    EXPECT_EQ(Scene().nodes.front().name, L"方塊 10x20x5");

    // The sphere zone is the command's open band (its flat caps dropped):
    // area 2 pi R (z2 - z1).
    ASSERT_TRUE(Run("Model::CreateSphZone", R"({"R":5,"lat1":-45,"lat2":30})"));
    const TopoDS_Shape& zone = Scene().nodes.back().shape;
    EXPECT_TRUE(BRepCheck_Analyzer(zone).IsValid());
    GProp_GProps props;
    BRepGProp::SurfaceProperties(zone, props);
    // The band reaches from z = -3.536 to z = 2.5, a height of 6.036, which gives an area of about
    // 189.61. Caps left on would add to it.
    const double area = 2 * kPi * 5 * (5 * std::sin(kPi / 6) - 5 * std::sin(-kPi / 4));
    EXPECT_NEAR(props.Mass(), area, area * kVolumeTolerance);
}

// A number missing from the record reads as 0, so an empty record and one without a height fail
// the same range checks as a written zero.
TEST_F(ReplayActionsTest, InvalidPrimitiveParametersChangeNothing) {
    const std::pair<const char*, const char*> cases[] = {
        {"Model::Create3DBox", "{}"},                                 // every number 0
        {"Model::Create3DCyl", R"({"r":1})"},                         // no height
        {"Model::CreateSphZone", R"({"R":5,"lat1":-91,"lat2":0})"},   // below -90
        {"Model::CreateSphZone", R"({"R":5,"lat1":10,"lat2":10})"},   // lat2 not above lat1
        {"Model::CreateTorus", R"({"R1":2,"R2":2})"},                 // R2 not below R1
        {"Model::CreateTorusSector", R"({"R1":10,"R2":2,"ang":0})"},  // 0 < ang
        {"Model::CreateTorusSector", R"({"R1":10,"R2":2,"ang":360.5})"},
    };
    // The cases share one scene, and each must leave neither a node nor an undo step. The undo
    // check matters because a step taken before the test of the values would remain after the
    // refusal.
    for (const auto& [key, params] : cases) {
        EXPECT_FALSE(Run(key, params)) << key << " " << params;
        EXPECT_TRUE(Scene().nodes.empty()) << key;
        EXPECT_EQ(UndoDepth(), 0u) << key;
    }
    // The limits themselves are accepted.
    EXPECT_TRUE(Run("Model::CreateSphZone", R"({"R":5,"lat1":-90,"lat2":90})"));
    // The upper limit of the angle is inclusive: 360 gives a full ring while 360.5 above is
    // refused.
    EXPECT_TRUE(Run("Model::CreateTorusSector", R"({"R1":10,"R2":2,"ang":360})"));
}

// Every create record: its command, its parameter names and a sound set of
// values whose first is a length.
struct CreateCase {
    // The bare act; the tests put "Model::" before it to get the key.
    const char* act;
    uint32_t command;
    std::vector<const char*> names;
    // Runs parallel to `names` and must have the same length. The same values also answer the
    // command's dialog, so their order must be that of the dialog's fields.
    std::vector<double> sound;
};

const CreateCase kCreateCases[] = {
    {"Create3DBox", CreateShapeCommandIds::Box, {"x", "y", "z"}, {10, 20, 5}},
    {"Create3DCyl", CreateShapeCommandIds::Cylinder, {"r", "h"}, {3, 7}},
    {"Create3DSph", CreateShapeCommandIds::Sphere, {"r"}, {4}},
    {"Create3DCone", CreateShapeCommandIds::Cone, {"r1", "r2", "h"}, {5, 2, 8}},
    {"Create2DCir", CreateShapeCommandIds::Circle, {"r"}, {6}},
    {"Create2DRect", CreateShapeCommandIds::Rectangle, {"w", "h"}, {10, 6}},
    {"CreateSphZone", CreateShapeCommandIds::SphereZone, {"R", "lat1", "lat2"}, {5, -45, 30}},
    {"CreateCylSector", CreateShapeCommandIds::CylSector, {"R", "H", "ang"}, {5, 8, 90}},
    {"CreateTorus", CreateShapeCommandIds::Torus, {"R1", "R2"}, {10, 2}},
    {"CreateTorusSector", CreateShapeCommandIds::TorusSector, {"R1", "R2", "ang"}, {10, 2, 90}},
    {"CreateEllipsoidCap",
     CreateShapeCommandIds::EllipsoidCap,
     {"Ra", "Rc", "lat1", "lat2"},
     {10, 7, 0, 90}},
    {"CreateParaboloid", CreateShapeCommandIds::Paraboloid, {"R", "H"}, {5, 3}},
};

// Writes the numbers as a record would hold them: the box case gives {"x":10,"y":20,"z":5}.
// `values` needs at least as many numbers as the case has names. 17 digits bring a double back
// exactly, and a NaN is printed as a word, so it reaches the handler as such.
std::string CreateParams(const CreateCase& c, const std::vector<double>& values) {
    std::string out = "{";
    for (size_t k = 0; k < c.names.size(); ++k)
        out += plat::CFormat("%s\"%s\":%.17g", k ? "," : "", c.names[k], values[k]);
    return out + "}";
}

// Counts each occurrence of a face, so a face shared by two solids counts twice. That does no harm
// where two shapes built alike are compared.
int FaceCount(const TopoDS_Shape& shape) {
    int n = 0;
    for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) ++n;
    return n;
}

// Answers the create commands' number dialog with the values given.
struct AnsweringDocHost : IDocumentHost {
    std::vector<double> answer;
    // The request is ignored: whatever is asked, the dialog is closed with OK and the prepared
    // numbers. `answer` must be set before each command runs.
    NumberDialogResult RunNumberDialog(const NumberDialogRequest&) override {
        return {plat::IDOK, answer};
    }
};

// A replayed create obeys the command's own rules: a part beyond the scene's
// limit or with a number that is no number is refused like in the dialog,
// leaving neither a part nor an undo step; a sound one is built.
TEST_F(ReplayActionsTest, EveryCreateFollowsTheCommandsRules) {
    // NaN makes every ordered comparison false, so a check written as "refuse if not above zero"
    // and one written as "refuse if at or below zero" treat it differently.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const CreateCase& c : kCreateCases) {
        const std::string key = std::string("Model::") + c.act;
        for (const double bad : {1e9, nan, -c.sound[0]}) {
            // Starts from sound values and spoils just the first, so a refusal can be put down to
            // that one number.
            std::vector<double> values = c.sound;
            values[0] = bad;
            EXPECT_FALSE(Run(key, CreateParams(c, values))) << key << " " << bad;
            EXPECT_TRUE(Scene().nodes.empty()) << key << " " << bad;
            EXPECT_EQ(UndoDepth(), 0u) << key << " " << bad;
        }
    }
    // A loop of its own, because the one before requires the scene to stay empty. Here the parts
    // pile up and `added` counts them.
    size_t added = 0;
    for (const CreateCase& c : kCreateCases) {
        const std::string key = std::string("Model::") + c.act;
        ASSERT_TRUE(Run(key, CreateParams(c, c.sound))) << key;
        ASSERT_EQ(Scene().nodes.size(), ++added) << key;
        EXPECT_FALSE(Scene().nodes.back().shape.IsNull()) << key;
    }
}

// Each create command's record, replayed, adds the same part.
TEST_F(ReplayActionsTest, EveryRecordedCreateReplays) {
    AnsweringDocHost docHost;
    SetDocumentHost(&docHost);
    // A prompt here means the command refused its values or asked something unexpected. It is
    // reported as a failure and answered with OK, so the run goes on.
    plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
        ADD_FAILURE() << plat::WideToUtf8(r.text);
        return plat::IDOK;
    });
    for (const CreateCase& c : kCreateCases) {
        COrvoVuvezaDoc recorded;
        recorded.OnNewDocument();
        docHost.answer = c.sound;
        std::string params;
        {
            // The capture ends with this block, before the replay, so records of the replay cannot
            // be taken for the recorded one.
            testsupport::LogLineCapture log;
            // Runs the command through its table entry, as a user's choice would, and not through
            // a create function that might skip the record.
            for (const DocCommandEntry& e : CreateShapeCommandEntries())
                if (e.id == c.command) e.run(recorded);
            for (const std::string& rec : log.Tagged("[OP |")) {
                const testsupport::LogRecord r = testsupport::ParseLogRecord(rec);
                // Other operation records may be written along the way; the act picks out the one
                // that belongs to the create.
                if (r.cat == "Model" && r.act == c.act) params = r.params;
            }
        }
        ASSERT_EQ(recorded.Scene()->nodes.size(), 1u) << c.act;
        ASSERT_FALSE(params.empty()) << c.act;

        // The fixture's scene is emptied for each case, so the single node checked below is the
        // replayed one.
        Scene().Clear();
        ASSERT_TRUE(Run(std::string("Model::") + c.act, params)) << c.act << " " << params;
        ASSERT_EQ(Scene().nodes.size(), 1u) << c.act;
        const Bnd_Box want = NodeWorldBox(recorded.Scene()->nodes.front());
        const Bnd_Box got = NodeWorldBox(Scene().nodes.front());
        // Comparing both corners covers the position as well as the size.
        EXPECT_NEAR(want.CornerMin().Distance(got.CornerMin()), 0.0, 1e-6) << c.act;
        EXPECT_NEAR(want.CornerMax().Distance(got.CornerMax()), 0.0, 1e-6) << c.act;
        const TopoDS_Shape& a = recorded.Scene()->nodes.front().shape;
        const TopoDS_Shape& b = Scene().nodes.front().shape;
        // An open band and a closed solid can fill the same box, so the kind of shape and its
        // number of faces are compared too.
        EXPECT_EQ(a.ShapeType(), b.ShapeType()) << c.act;
        EXPECT_EQ(FaceCount(a), FaceCount(b)) << c.act;
        EXPECT_EQ(recorded.Scene()->nodes.front().colour.r, Scene().nodes.front().colour.r)
            << c.act;
    }
    // Both settings are process-wide, and the document host is a local object of this test, so
    // neither may stay behind for the tests that follow.
    plat::SetPromptAnswerer(nullptr);
    SetDocumentHost(nullptr);
}

// The ids follow the order of creation, from 1. The two boxes overlap, and the sphere is there to
// show that a third id in the list is left alone.
TEST_F(ReplayActionsTest, BoolOpUsesTheFirstTwoIdsAndExactNames) {
    ASSERT_TRUE(Run("Model::Create3DBox", R"({"x":10,"y":10,"z":10})"));
    ASSERT_TRUE(Run("Model::Create3DBox", R"({"x":4,"y":4,"z":20})"));
    ASSERT_TRUE(Run("Model::Create3DSph", R"({"r":1})"));
    // The name must match in case as well: "union" is refused and "Union" is accepted.
    EXPECT_FALSE(Run("Model::BoolOp", R"({"op":"union","ids":[1,2]})"));
    EXPECT_FALSE(Run("Model::BoolOp", R"({"op":"Union","ids":[1]})"));
    // Neither refused step may have used up one of its operands.
    EXPECT_EQ(Scene().nodes.size(), 3u);
    EXPECT_TRUE(Run("Model::BoolOp", R"({"op":"Union","ids":[1,2,3]})"));
    EXPECT_EQ(Scene().nodes.size(), 2u);  // 1 and 2 became one; 3 stays
    EXPECT_NE(Scene().FindNode(3), nullptr);
}

// A gizmo record's pivot: Rotate and Scale turn and scale about it; a record
// without one (older journals) about the origin.
TEST_F(ReplayActionsTest, GizmoStepsUseTheRecordedPivot) {
    struct Case {
        const char* params;
        // Rotating by 90 degrees about (10,0,0) turns the offset (-10,0) into (0,-10), which lands
        // on (10,-10,0). Scaling by 2 about (1,1,1) gives 1 + 2 * (0 - 1) = -1 in each direction,
        // so the scale is uniform although the record names the X axis.
        gp_Pnt origin;  // where the part's origin ends up
    };
    const Case cases[] = {
        {R"({"mode":"Rotate","axis":"Z","nodes":1,"delta":90.000000,"ids":[1],"pivot":[10.000000,0.000000,0.000000]})",
         gp_Pnt(10, -10, 0)},
        {R"({"mode":"Rotate","axis":"Z","nodes":1,"delta":90.000000,"ids":[1]})", gp_Pnt(0, 0, 0)},
        {R"({"mode":"Scale","axis":"X","nodes":1,"delta":2.000000,"ids":[1],"pivot":[1,1,1]})",
         gp_Pnt(-1, -1, -1)},
        {R"({"mode":"Scale","axis":"X","nodes":1,"delta":2.000000,"ids":[1],"pivot":[1,1]})",
         gp_Pnt(0, 0, 0)},  // a broken pivot counts as none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        // The records name node 1, so the numbering has to start again once the scene is emptied.
        Scene().Clear();
        ASSERT_TRUE(Run("Model::Create3DBox", R"({"x":1,"y":1,"z":1})"));
        ASSERT_TRUE(Run("Gizmo::Transform", c.params));
        // The step is read from the node's transform: the origin is sent through it, which shows
        // the pivot's effect. About the origin itself, rotating and scaling leave this point where
        // it is.
        const gp_Pnt o = gp_Pnt(0, 0, 0).Transformed(Scene().FindNode(1)->transform);
        EXPECT_NEAR(o.Distance(c.origin), 0.0, 1e-9);
    }
}

TEST_F(ReplayActionsTest, GroupSelectsOnlyKnownIds) {
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(Run("Model::Create3DSph", R"({"r":1})"));
    EXPECT_FALSE(Run("Model::Group", R"({"ids":[1]})"));
    // Two ids are listed, so the step passes though 99 does not exist; it is the length of the
    // list that counts, not the number found. Node 1 ends up selected.
    EXPECT_TRUE(Run("Model::Group", R"({"ids":[1,99]})"));
    EXPECT_TRUE(Scene().FindNode(1)->selected);
    EXPECT_FALSE(Scene().FindNode(2)->selected);
    EXPECT_TRUE(Run("Model::Group", R"({"ids":[1,2]})"));
    // The two members moved below the new group and are no longer roots.
    EXPECT_EQ(Scene().rootIds.size(), 2u);  // the group and node 3
    EXPECT_TRUE(Run("Model::Delete", R"({"ids":[3]})"));
    EXPECT_EQ(Scene().FindNode(3), nullptr);
    // An empty list is a failed step, not a delete of nothing.
    EXPECT_FALSE(Run("Model::Delete", R"({"ids":[]})"));
}

TEST_F(ReplayActionsTest, CommandsAndViews) {
    EXPECT_TRUE(Run("Undo", "{}"));
    EXPECT_TRUE(Run("Model::Redo", "{}"));  // bare-act fallback
    EXPECT_FALSE(Run("SetView", R"({"view":"iso"})"));
    EXPECT_TRUE(Run("SetView", R"({"view":"Iso"})"));
    EXPECT_TRUE(Run("SetView", R"({"view":"ISO"})"));  // as the view records it
    // The refused "iso" sent no command, so there are four entries for five steps, with both
    // accepted spellings giving the same one.
    EXPECT_EQ(host.commands, (std::vector<uint32_t>{57643, 57644, 32827, 32827}));
    // Every name the view's presets record, as the OP hook keys them.
    const std::pair<const char*, uint32_t> recorded[] = {
        {"FitAll", 32820}, {"ISO", 32827},   {"Front", 32821}, {"Back", 32822},
        {"Left", 32823},   {"Right", 32824}, {"Top", 32825},   {"Bottom", 32826}};
    for (const auto& [name, command] : recorded) {
        // Emptied for each name, so the comparison also catches a step that sends a second
        // command.
        host.commands.clear();
        EXPECT_TRUE(Run("View::SetView", std::string("{\"view\":\"") + name + "\"}")) << name;
        EXPECT_EQ(host.commands, std::vector<uint32_t>{command}) << name;
    }
}

// The properties pane's edits replay from the records they write; a record
// with a value the pane refuses, or for no node, fails and changes nothing.
TEST_F(ReplayActionsTest, PropertyEditsReplayFromTheirRecords) {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(50, 50, 50).Shape();
    COrvoVuvezaDoc recorded;
    recorded.OnNewDocument();
    const int32_t id = recorded.Scene()->AddPartNode(box, L"box", {});
    // The records name the node by its id, so both scenes must give the box the same one. Adding
    // it directly to the scene also leaves no undo step, which the count of 4 below relies on.
    ASSERT_EQ(Scene().AddPartNode(box, L"box", {}), id);
    std::vector<std::string> params;
    {
        testsupport::LogLineCapture log;
        // One edit of each kind: a size, a position, a text and a colour. The name holds a
        // character outside ASCII and two quotes, so its record must be escaped and decoded
        // correctly.
        for (const PropertyEdit& e : {testsupport::NumberEdit(NodeProperty::SizeX, 20),
                                      testsupport::NumberEdit(NodeProperty::PosY, -30),
                                      testsupport::TextEdit(NodeProperty::Name, L"\u84CB \"1\""),
                                      testsupport::ColourEdit({1, 0.5f, 0})})
            ASSERT_EQ(ModelEditProperty(recorded, id, e), NodeEditResult::Done);
        for (const std::string& rec : log.Tagged("[OP |"))
            params.push_back(testsupport::ParseLogRecord(rec).params);
    }
    // One record for each edit. Fewer would mean a change that a replay could not repeat.
    ASSERT_EQ(params.size(), 4u);
    for (const std::string& p : params) EXPECT_TRUE(Run("Model::EditProperty", p)) << p;
    const SceneNode& want = *recorded.Scene()->FindNode(id);
    const SceneNode& got = *Scene().FindNode(id);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.colour.g, want.colour.g);
    const Bnd_Box a = NodeWorldBox(want), b = NodeWorldBox(got);
    EXPECT_NEAR(a.CornerMin().Distance(b.CornerMin()), 0.0, 1e-9);
    EXPECT_NEAR(a.CornerMax().Distance(b.CornerMax()), 0.0, 1e-9);
    // Each replayed edit can be undone by itself, as when made in the pane.
    EXPECT_EQ(UndoDepth(), 4u);

    // In order: too large, not a number, infinite, a zero dpi, a colour part above 1, an unknown
    // property and a node that is not there.
    for (const char* p :
         {R"({"node":1,"prop":"W","value":1e308})", R"({"node":1,"prop":"X","value":nan})",
          R"({"node":1,"prop":"Z","value":-inf})", R"({"node":1,"prop":"dpi","value":0})",
          R"({"node":1,"prop":"colour","rgb":[2,0,0]})", R"({"node":1,"prop":"size","value":1})",
          R"({"node":9,"prop":"W","value":10})"})
        EXPECT_FALSE(Run("Model::EditProperty", p)) << p;
    EXPECT_EQ(UndoDepth(), 4u);
    // The width of 20 set by the first edit still holds, so the refused values did not reach the
    // shape.
    EXPECT_NEAR(NodeWorldBox(got).CornerMax().X() - NodeWorldBox(got).CornerMin().X(), 20.0, 1e-6);
}

TEST_F(ReplayActionsTest, ImportSkipsWhatItCannotRead) {
    testsupport::LogLineCapture log;
    // A record without a path passes with a log entry that carries its parameters, so a replay
    // goes on after it.
    EXPECT_TRUE(Run("Model::Import", R"({"n":1})"));
    EXPECT_EQ(log.Count({"act=Model::Import", LoadCStringUtf8(45233), "\"n\":1"}), 1);
    // A missing file: not a failed step; the recorded text (before the remap)
    // is logged.
    state.AddPathRemap(L"C:\\m\\a.step", L"/nowhere/a.step");
    EXPECT_TRUE(Run("Model::Import", R"({"path":"C:\\m\\a.step"})"));
    EXPECT_EQ(log.Count({"act=Model::Import", LoadCStringUtf8(45271), "C:\\m\\a.step"}), 1);
    host.hasDoc = false;
    // With no document there is nothing to import into, and that does fail the step, unlike an
    // unreadable file.
    EXPECT_FALSE(Run("Model::Import", R"({"path":"/x"})"));
}

TEST_F(ReplayActionsTest, TexturesMapTheRecordedSource) {
    struct Case {
        const char* params;
        // The name in the record becomes a number: "Auto" is 0, "NativeUV" 1 and "Cyl" 3.
        int32_t source;
        // Set by the source "NativeUV" or, as the third case shows, by "uv":1 while the source
        // stays "Auto".
        bool nativeUV;
        // A full path wins over the bare file name; when it is empty or absent, the file name is
        // used.
        const wchar_t* path;
    } cases[] = {
        {R"({"file":"a.png","full_path":"","dpi":300,"src":"Cyl","node":1})", 3, false, L"a.png"},
        {R"({"file":"a.png","full_path":"/t/b.png","src":"NativeUV","node":1})", 1, true,
         L"/t/b.png"},
        {R"({"file":"a.png","src":"Auto","uv":1,"align":1,"node":1})", 0, true, L"a.png"},
    };
    for (const Case& c : cases) {
        host.textures.clear();
        EXPECT_TRUE(Run("Texture::ApplyTexture", c.params)) << c.params;
        ASSERT_EQ(host.textures.size(), 1u);
        const TextureMappingParams& t = host.textures[0].second;
        EXPECT_EQ(t.requestedSource, c.source) << c.params;
        EXPECT_EQ(t.mappingSource, c.source) << c.params;
        EXPECT_EQ(t.useNativeUV, c.nativeUV) << c.params;
        EXPECT_EQ(t.texturePath, c.path) << c.params;
        EXPECT_TRUE(t.enabled);
    }
    // The view's answer is the step's answer.
    host.textureAnswer = false;
    EXPECT_FALSE(Run("Texture::ApplyTexture", R"({"file":"a.png","node":1})"));
    EXPECT_FALSE(Run("Texture::ApplyTexture", R"({"file":"a.png"})"));  // no node
    host.hasView = false;
    EXPECT_FALSE(Run("Texture::RemoveTexture", R"({"node":1})"));
}

TEST_F(ReplayActionsTest, OpenModelAndPackageSteps) {
    testsupport::LogLineCapture log;
    EXPECT_TRUE(Run("OpenModel", "{}"));  // the project loader's own record
    // The document stays away for the rest of the test, which shows that the preview steps below
    // do without one.
    host.hasDoc = false;
    EXPECT_FALSE(Run("OpenModel", "{}"));
    EXPECT_FALSE(Run("Slcx::Open", "{}"));
    EXPECT_EQ(log.Count({"act=Slcx::Open", "[DBG|"}), 1);
    // A preview whose source is a package passes without a run dialog being opened.
    EXPECT_TRUE(Run("Engraving::PreviewOpen", R"({"source":"slcx","folder":"/o"})"));
    EXPECT_TRUE(host.runDialogs.empty());
    EXPECT_TRUE(Run("Engraving::PreviewOpen", R"({"folder":"/o/","layers":0,"hatches":3})"));
    ASSERT_EQ(host.runDialogs.size(), 1u);
    // The record says 0 layers, which is raised to 1, while the 3 hatches pass unchanged.
    EXPECT_EQ(std::get<1>(host.runDialogs[0]), 1);  // at least one layer
    EXPECT_EQ(std::get<2>(host.runDialogs[0]), 3);
    // Without a folder there is nothing to preview, so the step fails, and just one message box
    // was shown in the whole sequence.
    EXPECT_FALSE(Run("Engraving::PreviewOpen", R"({"layers":2})"));
    EXPECT_EQ(host.boxes.size(), 1u);
}

}  // namespace

namespace {

// The start-up wiring: the process's runner gets every action and the log's
// OP records reach its accounting.
TEST(ReplayStartup, RegistersActionsThenInstallsTheHook) {
    // Static because the process-wide runner keeps the handlers, and with them the host, after
    // this test has ended.
    static replaytest::TestHost host;
    StartReplayServices(host);
    for (const std::string& key : ReplayActionKeys())
        EXPECT_TRUE(ReplayRunner::Instance().HasAction(key)) << key;
    testsupport::LogLineCapture log;
    // A registered act must add no report of its own; the total of one below would show it.
    OrvoLogService::Instance().Op("Model", "Create3DBox", true, L"m", "{}");
    OrvoLogService::Instance().Op("Model", "SomethingNew", true, L"m", "{}");
    // The same unknown act a second time: it is reported on the first occurrence and not again.
    OrvoLogService::Instance().Op("Model", "SomethingNew", true, L"m", "{}");
    // The hook belongs to the process-wide log service. Taking it out keeps the records of later
    // tests out of this accounting.
    OrvoLogService::Instance().SetOpHook(nullptr);
    EXPECT_EQ(log.Count({"act=UnregisteredOp"}), 1);
    EXPECT_EQ(log.Count({"act=UnregisteredOp", "Model::SomethingNew"}), 1);
}

}  // namespace
