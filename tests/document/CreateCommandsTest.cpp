// The create-shape commands and the replay entry points, driven through a
// scripted host (the number dialog's answers) and the prompt answerer, with
// the session log's records caught from its output pane.
#include <gtest/gtest.h>

#include <Bnd_Box.hxx>

#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "document/CreateShapeLayout.h"
#include "document/DocCreateCommands.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/PrimitiveShapes.h"
#include "document/ShapeBoxCache.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Messages.h"
#include "platform/Number.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"

namespace {

// Stands in for the frame, the views and the number dialog.
class ScriptedHost : public IDocumentHost {
public:
    // Holds the requests in the order the dialogs were opened. Tests clear it before a command and
    // then expect exactly one entry.
    std::vector<NumberDialogRequest> asked;
    std::deque<NumberDialogResult> answers;  // an empty queue answers Cancel
    // What HasMainFrame reports; a test sets it to false to run a command with views but no frame.
    bool mainFrame = true;
    // Running totals, so a test that runs several commands compares them with values taken just
    // before each one.
    int views = 0, panes = 0, selectionHandOvers = 0;

    // The values are queued unchecked, so a list that is too short or out of range reaches the
    // command's own validation.
    void Answer(std::vector<double> values) { answers.push_back({plat::IDOK, std::move(values)}); }
    void Cancel() { answers.push_back({plat::IDCANCEL, {}}); }

    // The request is recorded before the answer is looked up, so a cancelled dialog leaves its
    // fields for the test to read. The front answer is copied out because pop_front destroys it.
    NumberDialogResult RunNumberDialog(const NumberDialogRequest& r) override {
        asked.push_back(r);
        if (answers.empty()) return {};
        NumberDialogResult a = answers.front();
        answers.pop_front();
        return a;
    }
    void UpdateAllViews(COrvoVuvezaDoc&) override { ++views; }
    bool HasMainFrame() override { return mainFrame; }
    void RefreshMainFramePanes() override { ++panes; }
    void OnSelectionChanged() override { ++selectionHandOvers; }
};

// One OP or DBG record as the log wrote it.
struct Record {
    std::string kind;  // "OP " or "DBG"
    std::string cat, act, ok;
    std::wstring msg;
    // The JSON text of the record's p field, empty when the record has none.
    std::string params;
};

// The output pane: keeps the records of the detailed lines.
class RecordPane : public plat::IMessageSink {
public:
    // Registering hands out this object before the constructor ends. The records member is
    // declared ahead of the handle, so it already exists if a message comes at once.
    RecordPane() : handle_(plat::RegisterWindow(this)) {}
    ~RecordPane() override { plat::UnregisterWindow(handle_); }
    plat::WindowHandle handle() const { return handle_; }
    std::vector<Record> records;

    // The sink owns the payload and frees it on return, so the text is parsed here and no pointer
    // to it is kept. Messages of another kind, lines whose wParam is not 1 and payloads that are
    // not text are dropped.
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override {
        auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
        if (msg != WM_LOG_LINE || wParam != 1 || !text) return;
        const std::wstring& line = text->text;
        // Whatever stands before the opening bracket is cut off, so Parse can rely on the record
        // starting at position 0. A line with neither marker is no record and is skipped.
        size_t at = line.find(L"[OP |");
        if (at == std::wstring::npos) at = line.find(L"[DBG|");
        if (at == std::wstring::npos) return;
        records.push_back(Parse(line.substr(at)));
    }

private:
    // The key is searched with its leading bar and equals sign, so a key that is merely the tail
    // of a longer one does not match. An absent key gives an empty string.
    static std::wstring Field(const std::wstring& rec, const std::wstring& key) {
        const size_t at = rec.find(L"|" + key + L"=");
        if (at == std::wstring::npos) return {};
        // The 2 covers the bar and the equals sign: for "|cat=Model|" found at 0 the value starts
        // at 0 + 3 + 2 = 5. It runs to the next bar, or to the end of the record if there is none.
        const size_t from = at + key.size() + 2;
        const size_t to = rec.find(L'|', from);
        return rec.substr(from, to == std::wstring::npos ? std::wstring::npos : to - from);
    }
    static std::string Narrow(const std::wstring& w) { return CStringToUtf8(w); }
    static Record Parse(const std::wstring& rec) {
        Record r;
        // The three characters after the bracket, so the kind of an operation keeps its trailing
        // blank, which Ops compares against.
        r.kind = Narrow(rec.substr(1, 3));
        r.cat = Narrow(Field(rec, L"cat"));
        r.act = Narrow(Field(rec, L"act"));
        r.ok = Narrow(Field(rec, L"ok"));
        r.msg = Field(rec, L"msg");
        const size_t p = rec.find(L"|p=");
        // The parameters run to the end of the record instead of to the next bar, so a bar inside
        // the JSON does not cut them short. Three characters skip "|p=" and one more drops the
        // closing bracket: "|p={}]" has six characters and gives substr(3, 2), which is "{}".
        if (p != std::wstring::npos) r.params = Narrow(rec.substr(p + 3, rec.size() - p - 4));
        return r;
    }
    plat::WindowHandle handle_;
};

// Connects one document to the scripted host, the record pane and the prompt answerer, all of
// which are reached through process-wide hooks. A test queues answers, runs a command on doc and
// then reads the scene, the undo stack, the records and the prompts. Each test gets fresh members,
// so counts start from zero.
class CreateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        SetDocumentHost(&host);
        OrvoLogService::Instance().SetOutputWindow(pane.handle());
        // Answers each prompt with OK after noting its text and flags, so a refused command
        // returns to the test instead of waiting for a person.
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            promptFlags.push_back(r.flags);
            return plat::IDOK;
        });
    }
    // The hooks outlive the fixture and refer to its members, so they are cleared here, before
    // those members are destroyed.
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        OrvoLogService::Instance().SetOutputWindow(0);
        SetDocumentHost(nullptr);
    }

    size_t UndoCount() const { return doc.Undo()->undo.size(); }
    // A document without a scene counts as having no nodes, which lets tests take the count before
    // the first part is created.
    size_t NodeCount() const { return doc.Scene() ? doc.Scene()->nodes.size() : 0; }
    // Needs a scene with at least one node, which is why the tests assert NodeCount before they
    // look at the last node.
    const SceneNode& LastNode() const { return doc.Scene()->nodes.back(); }
    // Leaves out the diagnostic records, so the cone, which writes several of them, can be checked
    // for a single operation like the other commands.
    std::vector<Record> Ops() const {
        std::vector<Record> out;
        for (const Record& r : pane.records)
            if (r.kind == "OP ") out.push_back(r);
        return out;
    }

    ScriptedHost host;
    RecordPane pane;
    COrvoVuvezaDoc doc;
    std::vector<std::wstring> prompts;
    std::vector<unsigned> promptFlags;
};

// The index is used unchecked and must lie within the palette. Alpha is not compared.
void ExpectColour(const SceneColour& c, int paletteIndex) {
    const SceneColour want = PartColorPalette[paletteIndex];
    EXPECT_FLOAT_EQ(c.r, want.r);
    EXPECT_FLOAT_EQ(c.g, want.g);
    EXPECT_FLOAT_EQ(c.b, want.b);
}

// One row of the command table: the values typed into the dialog, then what the dialog, the new
// node and the log record must show.
struct CommandCase {
    uint32_t id;
    std::vector<double> values;
    const wchar_t* title;
    size_t fieldCount;
    const wchar_t* name;
    int palette;
    const char* action;
    const wchar_t* message;
    // Null skips the comparison. The cone uses this because its parameters include the box
    // figures, which the equal-radii test examines separately.
    const char* params;
};

// All commands run on one document, so each round compares differences in the counts. The texts
// pin the rounding as well: a sphere radius of 30.26 is named R30 and shown as 30 mm, but logged
// as 30.3 for replay, while angles are logged with three decimals.
TEST_F(CreateCommands, EachCommandAddsItsNamedPartAndLogsItsReplayAction) {
    const CommandCase cases[] = {
        {32800,
         {100, 60, 40},
         L"建立方塊",
         3,
         L"方塊 100x60x40",
         1,
         "Create3DBox",
         L"建立方塊：100 × 60 × 40 mm",
         "{\"x\":100.0,\"y\":60.0,\"z\":40.0}"},
        {32801,
         {50, 100},
         L"建立圓柱",
         2,
         L"圓柱 R50 H100",
         2,
         "Create3DCyl",
         L"建立圓柱：R=50 mm，H=100 mm",
         "{\"r\":50.0,\"h\":100.0}"},
        {32802,
         {30.26},
         L"建立球體",
         1,
         L"球體 R30",
         3,
         "Create3DSph",
         L"建立球體：R=30 mm",
         "{\"r\":30.3}"},
        {32804,
         {25},
         L"建立圓（2D）",
         1,
         L"圓 R=25",
         5,
         "Create2DCir",
         L"建立圓（2D）：R=25 mm",
         "{\"r\":25.0}"},
        {32805,
         {100, 60},
         L"建立矩形（2D）",
         2,
         L"矩形 100x60",
         6,
         "Create2DRect",
         L"建立矩形（2D）：100 × 60 mm",
         "{\"w\":100.0,\"h\":60.0}"},
        {32830,
         {100, -90, 90},
         L"球面段（冠 / 帶 / 半球）",
         3,
         L"球面段 R=100 (-90°~90°)",
         0,
         "CreateSphZone",
         L"建立球面段：R=100 mm，-90°~90°",
         "{\"R\":100.0,\"lat1\":-90.000,\"lat2\":90.000}"},
        {32831,
         {50, 100, 90},
         L"圓柱扇形面",
         3,
         L"圓柱扇形 R=50 H=100 90°",
         2,
         "CreateCylSector",
         L"建立圓柱扇形：R=50 mm，H=100 mm，90°",
         "{\"R\":50.0,\"H\":100.0,\"ang\":90.000}"},
        {32832,
         {50, 15},
         L"環面（甜甜圈）",
         2,
         L"環面 R1=50 R2=15",
         4,
         "CreateTorus",
         L"建立環面：R1=50 mm，R2=15 mm",
         "{\"R1\":50.0,\"R2\":15.0}"},
        {32833,
         {50, 15, 180},
         L"環面段",
         3,
         L"環面段 R1=50 R2=15 180°",
         4,
         "CreateTorusSector",
         L"建立環面段：R1=50 mm，R2=15 mm，180°",
         "{\"R1\":50.0,\"R2\":15.0,\"ang\":180.000}"},
        {32834,
         {100, 70, 60, 90},
         L"橢球冠",
         4,
         L"橢球冠 Ra=100 Rc=70 (60°~90°)",
         3,
         "CreateEllipsoidCap",
         L"建立橢球冠：Ra=100 mm，Rc=70 mm，60°~90°",
         "{\"Ra\":100.0,\"Rc\":70.0,\"lat1\":60.000,\"lat2\":90.000}"},
        {32835,
         {50, 30},
         L"拋物面帽",
         2,
         L"拋物面帽 R=50 H=30",
         3,
         "CreateParaboloid",
         L"建立拋物面帽：R=50 mm，H=30 mm",
         "{\"R\":50.0,\"H\":30.0}"},
        {32803,
         {50, 0, 100},
         L"建立圓錐",
         3,
         L"圓錐 R1=50 R2=0 H=100",
         4,
         "Create3DCone",
         L"建立圓錐：R1=50 R2=0 H=100 mm",
         nullptr},
    };
    // A node that is already selected gives the first round something to deselect. In later rounds
    // the part created just before plays that role.
    doc.EnsureScene().AddGroupNode(L"earlier, selected");
    doc.Scene()->nodes.back().selected = true;

    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.action);
        // The records and requests are cleared for each round, the prompts are not, so the check
        // for no prompts covers all rounds so far.
        pane.records.clear();
        host.asked.clear();
        const size_t undo = UndoCount();
        const size_t nodes = NodeCount();
        const int views = host.views, panes = host.panes, hand = host.selectionHandOvers;
        host.Answer(c.values);

        ASSERT_TRUE(doc.OnCommand(c.id));
        // The result is optional, so this fails both for a disabled command and for an id that is
        // not handled.
        EXPECT_EQ(doc.OnUpdateCommand(c.id), std::optional<bool>(true));

        ASSERT_EQ(host.asked.size(), 1u);
        EXPECT_EQ(host.asked[0].title, c.title);
        EXPECT_EQ(host.asked[0].fields.size(), c.fieldCount);
        // This has to stop the test on failure, since the last node would otherwise be an older
        // one or not exist.
        ASSERT_EQ(NodeCount(), nodes + 1);
        EXPECT_EQ(UndoCount(), undo + 1);
        const SceneNode& n = LastNode();
        EXPECT_EQ(n.name, c.name);
        ExpectColour(n.colour, c.palette);
        EXPECT_EQ(n.mfgRecipeId, L"default");
        EXPECT_EQ(n.parentId, -1);
        // Walks the whole scene because the selection must move: the new node has to be selected
        // and each older one, the group included, must not be.
        for (const SceneNode& other : doc.Scene()->nodes)
            EXPECT_EQ(other.selected, other.id == n.id) << "only the new part stays selected";
        EXPECT_TRUE(doc.IsModified());
        EXPECT_EQ(host.views, views + 1);
        EXPECT_EQ(host.panes, panes + 1);
        EXPECT_EQ(host.selectionHandOvers, hand + 1);

        const std::vector<Record> ops = Ops();
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].cat, "Model");
        EXPECT_EQ(ops[0].act, c.action);
        EXPECT_EQ(ops[0].ok, "1");
        EXPECT_EQ(ops[0].msg, c.message);
        if (c.params) {
            EXPECT_EQ(ops[0].params, c.params);
        }
        EXPECT_TRUE(prompts.empty());
    }

    // The dialog's fields carry the labels and defaults of their command.
    host.asked.clear();
    // Cancelling is enough here, because the host keeps the request whatever the answer is.
    host.Cancel();
    doc.OnCommand(CreateShapeCommandIds::EllipsoidCap);
    ASSERT_EQ(host.asked.size(), 1u);
    const std::vector<NumberField>& f = host.asked[0].fields;
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[0].label, L"赤道半徑 Ra (mm)");
    EXPECT_EQ(f[1].label, L"極半徑   Rc (mm)");
    EXPECT_EQ(f[2].label, L"起始緯度 lat1 (°)");
    EXPECT_EQ(f[0].initial, 100);
    EXPECT_EQ(f[1].initial, 70);
    EXPECT_EQ(f[2].initial, 60);
    EXPECT_EQ(f[3].initial, 90);

    // Undo takes the last part away again.
    const size_t before = NodeCount();
    // The cancelled dialog pushed no snapshot, so the newest one belongs to the cone, the last row
    // of the table.
    doc.OnEditUndo();
    EXPECT_EQ(NodeCount(), before - 1);
}

// One refused input and the exact prompt it must bring up. The message is an owned string because
// some rows build theirs from resources at run time.
struct RejectCase {
    uint32_t id;
    std::vector<double> values;
    std::wstring message;
};

// The refusal of a value beyond its field's range (label string id).
std::wstring OutOfRange(uint32_t label, const wchar_t* v, const wchar_t* lo, const wchar_t* hi) {
    // The value and the limits are passed as text, so the comparison also fixes how the command
    // prints its numbers, for example 100000 without an exponent.
    return plat::FormatWin(LoadResString(45671), LoadResString(label), v, lo, hi);
}

// The rows meet three checks in turn. A height of -1 lies outside its field's 0 to 100000 and gets
// the range message. A size of 0 is inside that range, so it passes on to the command's own rule
// and gets that message. A size of 1e-9 passes both and fails when the shape is built.
TEST_F(CreateCommands, BrokenRulesShowTheirMessageAndChangeNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RejectCase cases[] = {
        {32800, {100, 0, 100}, L"尺寸必須大於 0。"},
        {32800, {100, 100}, L"尺寸必須大於 0。"},  // a missing value reads as 0
        {32801, {50, -1}, OutOfRange(45301, L"-1", L"0", L"100000")},
        {32802, {0}, L"半徑必須大於 0。"},
        {32803, {0, 0, 100}, L"參數無效。"},
        {32803, {10, 10, nan}, plat::FormatWin(LoadResString(45672), LoadResString(45301))},
        {32804, {-5}, OutOfRange(45300, L"-5", L"0", L"100000")},
        {32805, {0, 60}, L"尺寸必須大於 0。"},
        {32830, {0, 0, 90}, L"半徑必須大於 0。"},
        {32830, {100, 0, 0}, L"lat1 必須小於 lat2。"},
        {32830, {100, -100, 10}, OutOfRange(45357, L"-100", L"-90", L"90")},
        {32831, {50, 100, 400}, OutOfRange(45363, L"400", L"0", L"360")},
        {32832, {15, 15}, L"需要 R1 > R2 > 0。"},
        {32833, {50, 15, 0}, L"需要 R1 > R2 > 0，且 0° < 角度 ≤ 360°。"},
        {32834, {100, 0, 60, 90}, L"Ra 與 Rc 必須大於 0。"},
        {32834, {100, 70, 90, 60}, L"lat1 必須小於 lat2。"},
        {32834, {100, 70, 60, 95}, OutOfRange(45358, L"95", L"-90", L"90")},
        {32835, {50, 0}, L"半徑與高度必須大於 0。"},
        // Positive but below the kernel's confusion: the kernel refuses, the
        // command says why and adds nothing.
        {32800, {1e-9, 10, 10}, L"尺寸必須大於 0。"},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << CStringToUtf8(c.message));
        // Cleared for each row, so the single prompt counted below must come from this row's
        // command.
        prompts.clear();
        promptFlags.clear();
        pane.records.clear();
        const size_t nodes = NodeCount();
        host.Answer(c.values);
        doc.OnCommand(c.id);
        ASSERT_EQ(prompts.size(), 1u);
        EXPECT_EQ(prompts[0], c.message);
        EXPECT_EQ(promptFlags[0], unsigned(plat::MB_OK)) << "OK button, no icon";
        EXPECT_EQ(NodeCount(), nodes);
        // Tests for operations and not for an empty pane, because a refused cone still leaves its
        // diagnostics.
        EXPECT_TRUE(Ops().empty());
    }
    // Rules broken before the build push no undo snapshot; only the kernel
    // refusal (last case) comes after the snapshot.
    EXPECT_EQ(UndoCount(), 1u);
}

// The cone is kept out of the loop, since it logs the start and end of its dialog even when
// cancelled. The others must leave the pane, the scene and the undo stack as empty as the fixture
// made them.
TEST_F(CreateCommands, CancelWritesNothingExceptTheConeDiagnostics) {
    for (uint32_t id :
         {32800u, 32801u, 32802u, 32804u, 32805u, 32830u, 32831u, 32832u, 32833u, 32834u, 32835u}) {
        host.Cancel();
        doc.OnCommand(id);
    }
    EXPECT_TRUE(pane.records.empty());
    EXPECT_EQ(NodeCount(), 0u);
    EXPECT_EQ(UndoCount(), 0u);

    host.Cancel();
    doc.OnCommand(CreateShapeCommandIds::Cone);
    ASSERT_EQ(pane.records.size(), 2u);
    for (const Record& r : pane.records) {
        EXPECT_EQ(r.kind, "DBG");
        EXPECT_EQ(r.cat, "Model");
        EXPECT_EQ(r.act, "Create3DCone");
    }
    EXPECT_EQ(pane.records[0].msg, LoadResString(45306));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the prefix is left open, apart from the schema looked for next.
    EXPECT_EQ(pane.records[0].params.rfind("{\"phase\":\"start\",\"commandId\":32803,", 0), 0u);
    EXPECT_NE(pane.records[0].params.find(
                  "\"paramSchema\":[{\"idx\":0,\"role\":\"bottomRadius_R1_mm\",\"default\":50},"
                  "{\"idx\":1,\"role\":\"topRadius_R2_mm\",\"default\":0},"
                  "{\"idx\":2,\"role\":\"height_H_mm\",\"default\":100}]"),
              std::string::npos);
    // The second record closes the dialog phase and carries the modal result that Cancel queued.
    EXPECT_EQ(pane.records[1].msg, LoadResString(45310));
    EXPECT_EQ(pane.records[1].params,
              "{\"phase\":\"dialog_end\",\"result\":\"not_ok\",\"modalReturn\":2}");
    EXPECT_EQ(NodeCount(), 0u);
}

// Equal radii leave no taper, so the node takes the cylinder's name and colour, while the
// operation message still tells of the cone that was asked for and of the change made to it.
TEST_F(CreateCommands, ConeWithEqualRadiiBecomesACylinder) {
    host.Answer({30, 30, 80});
    doc.OnCommand(CreateShapeCommandIds::Cone);
    ASSERT_EQ(NodeCount(), 1u);
    EXPECT_EQ(LastNode().name, L"圓柱 R30 H80");
    ExpectColour(LastNode().colour, PrimitivePalette::Cylinder);

    const std::vector<Record>& recs = pane.records;
    // The indices below depend on this order, so a record added or left out must stop the test
    // here.
    ASSERT_EQ(recs.size(), 4u);  // start, dialog_ok, shape_created, OP
    // The typed values and the dialog's defaults are logged side by side, so the defaults stay 50,
    // 0 and 100 whatever was entered.
    EXPECT_EQ(recs[1].params,
              "{\"phase\":\"dialog_ok\",\"userInput_mm\":{\"r1\":30,\"r2\":30,\"h\":80},"
              "\"defaults_mm\":{\"r1\":50,\"r2\":0,\"h\":100}}");
    EXPECT_EQ(recs[2].msg, LoadResString(45315));
    // The solid is centred on the origin in Z: a height of 80 puts its base at -80 / 2 = -40. The
    // comparison stops before the box figures, which are not pinned as text.
    EXPECT_EQ(recs[2].params.rfind("{\"phase\":\"shape_created\",\"userInput_mm\":{\"r1\":30,"
                                   "\"r2\":30,\"h\":80},\"occ\":{\"gp_Ax2_origin_mm\":[0,0,-40],"
                                   "\"dir\":[0,0,1],\"r1_mm\":30,\"r2_mm\":30,\"h_mm\":80},"
                                   "\"resultBbox_mm\":{\"valid\":true,",
                                   0),
              0u)
        << recs[2].params;
    const Record& op = recs[3];
    EXPECT_EQ(op.kind, "OP ");
    EXPECT_EQ(op.msg, L"建立圓錐：R1=R2=30 mm → 已自動改建圓柱 H=80 mm");
    EXPECT_EQ(op.params.rfind("{\"r1\":30,\"r2\":30,\"h\":80,\"ax2_origin_mm\":[0,0,-40],"
                              "\"bboxValid\":true,\"bbox_zmin_mm\":",
                              0),
              0u)
        << op.params;
    // This flag follows the box figures, so it is looked for separately from the prefix.
    EXPECT_NE(op.params.find(",\"degradedToCylinder\":true}"), std::string::npos);
    // The logged box is the part's own tight box.
    const size_t z = op.params.find("\"bbox_zmin_mm\":") + 15;
    // The quoted key with its colon is 15 characters long, so z points at the first digit or sign.
    // The number is compared within a tolerance, because the box is computed and its last digits
    // may differ.
    EXPECT_NEAR(plat::ParseDouble(op.params.substr(z)), -40.0, 1e-6);
    // The top lies at -40 + 80 = 40.
    const size_t z2 = op.params.find("\"bbox_zmax_mm\":") + 15;
    EXPECT_NEAR(plat::ParseDouble(op.params.substr(z2)), 40.0, 1e-6);
}

// Two zero radii satisfy the first three rules and break the last, which wants their sum to reach
// the confusion limit. The record lists all four rules, not just the broken one.
TEST_F(CreateCommands, ConeValidationFailureIsDiagnosed) {
    host.Answer({0, 0, 100});
    doc.OnCommand(CreateShapeCommandIds::Cone);
    ASSERT_EQ(pane.records.size(), 3u);  // start, dialog_ok, validation_failed
    EXPECT_EQ(pane.records[2].msg, LoadResString(45312));
    EXPECT_EQ(pane.records[2].params,
              "{\"phase\":\"validation_failed\",\"userInput_mm\":{\"r1\":0,\"r2\":0,\"h\":100},"
              "\"rules\":[\"r1>=0\",\"r2>=0\",\"h>0\",\"r1+r2>=confusion\"]}");
    EXPECT_EQ(prompts, std::vector<std::wstring>{L"參數無效。"});
    // Validation comes before the snapshot, so a refusal leaves nothing to undo.
    EXPECT_EQ(UndoCount(), 0u);
}

// The part is created and the views are updated as usual. The panes and the selection hand-over
// belong to the frame, so they must be left out when the host reports none.
TEST_F(CreateCommands, WithoutMainFrameNoPaneIsTouched) {
    host.mainFrame = false;
    host.Answer({10, 10, 10});
    doc.OnCommand(CreateShapeCommandIds::Box);
    EXPECT_EQ(NodeCount(), 1u);
    EXPECT_EQ(host.views, 1);
    EXPECT_EQ(host.panes, 0);
    EXPECT_EQ(host.selectionHandOvers, 0);
}

// One direct call to a replay function, which takes its values as arguments and opens no dialog.
struct ReplayCase {
    const char* what;
    std::function<bool(COrvoVuvezaDoc&)> call;
    bool added;
    // Kept apart from added because a call can fail after its snapshot was pushed. The cylinder
    // sector with radius 1e-9 does so: added is false, yet the undo stack grows by 1.
    size_t undoPushed;    // snapshots pushed by the call
    // Null for calls that add nothing; the loop moves on before reading it.
    const wchar_t* name;  // of the added node
    int palette;
};

// The replayed cone has a name format of its own, without equals signs: R1 followed by 10 and R2
// followed by 5 reads "R110 R25". The dialog command writes "R1=50 R2=0" instead. With equal radii
// the replayed cone becomes a cylinder as well.
TEST_F(CreateCommands, ReplayEntryPoints) {
    const ReplayCase cases[] = {
        {"cone named by its replay string", [](auto& d) { return ModelCreate3DCone(d, 10, 5, 30); },
         true, 1, L"圓錐 R110 R25 H30", 4},
        {"replayed cone with equal radii", [](auto& d) { return ModelCreate3DCone(d, 20, 20, 50); },
         true, 1, L"圓柱 R20 H50", 2},
        {"cone refused", [](auto& d) { return ModelCreate3DCone(d, 0, 0, 50); }, false, 0, nullptr,
         0},
        {"circle", [](auto& d) { return ModelCreate2DCir(d, 25); }, true, 1, L"圓 R=25", 5},
        {"circle refused", [](auto& d) { return ModelCreate2DCir(d, 0); }, false, 0, nullptr, 0},
        {"rectangle", [](auto& d) { return ModelCreate2DRect(d, 100, 60); }, true, 1,
         L"矩形 100x60", 6},
        {"rectangle refused", [](auto& d) { return ModelCreate2DRect(d, 100, -1); }, false, 0,
         nullptr, 0},
        {"cylinder sector", [](auto& d) { return ModelCreateCylSector(d, 50, 100, 360); }, true, 1,
         L"圓柱扇形 R=50 H=100 360°", 2},
        {"cylinder sector past a turn",
         [](auto& d) { return ModelCreateCylSector(d, 50, 100, 361); }, false, 0, nullptr, 0},
        // Valid by the rules but refused by the kernel: the snapshot was
        // already pushed, the scene stays as it was.
        {"cylinder sector kernel refusal",
         [](auto& d) { return ModelCreateCylSector(d, 1e-9, 100, 90); }, false, 1, nullptr, 0},
        {"ellipsoid cap", [](auto& d) { return ModelCreateEllipsoidCap(d, 100, 70, 60, 90); }, true,
         1, L"橢球冠 Ra=100 Rc=70 (60°~90°)", 3},
        {"ellipsoid cap refused",
         [](auto& d) { return ModelCreateEllipsoidCap(d, 100, 70, -95, 0); }, false, 0, nullptr, 0},
        // The ellipsoid cap and the paraboloid push only once the shape exists.
        {"ellipsoid cap kernel refusal",
         [](auto& d) { return ModelCreateEllipsoidCap(d, 1e-9, 70, 0, 90); }, false, 0, nullptr, 0},
        {"paraboloid", [](auto& d) { return ModelCreateParaboloid(d, 50, 30); }, true, 1,
         L"拋物面帽 R=50 H=30", 3},
        {"paraboloid refused", [](auto& d) { return ModelCreateParaboloid(d, 0, 30); }, false, 0,
         nullptr, 0},
        {"paraboloid kernel refusal", [](auto& d) { return ModelCreateParaboloid(d, 1e-9, 1e-9); },
         false, 0, nullptr, 0},
    };
    for (const ReplayCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The document is shared by all cases, so both counts are taken afresh before each call.
        const size_t nodes = NodeCount();
        const size_t undo = UndoCount();
        EXPECT_EQ(c.call(doc), c.added);
        EXPECT_EQ(UndoCount(), undo + c.undoPushed);
        // A refused call has no new node to inspect, and the last one would belong to an earlier
        // case.
        if (!c.added) {
            EXPECT_EQ(NodeCount(), nodes);
            continue;
        }
        ASSERT_EQ(NodeCount(), nodes + 1);
        EXPECT_EQ(LastNode().name, c.name);
        ExpectColour(LastNode().colour, c.palette);
        EXPECT_TRUE(LastNode().selected);
        // The snapshot holds the scene from before the node was added.
        EXPECT_EQ(doc.Undo()->undo.back().nodes.size(), nodes);
    }
    EXPECT_TRUE(pane.records.empty()) << "replay entry points write no record";
    EXPECT_TRUE(prompts.empty()) << "nor show a message";
    EXPECT_TRUE(host.asked.empty());
}

// Every field of every create-shape dialog and of the transform dialog
// against the same typed texts (read as the dialog's edits read them). A
// value that is not a finite number, or lies outside the field's range, is
// refused naming the field; the in-range initial value is accepted; no part
// of the scene ends up with a non-finite or oversized box.
const wchar_t* const kTypedTexts[] = {L"abc",   L"",       L"-1",  L"0",
                                      L"1e308", L"-1e308", L"nan", L"inf"};

// A void box has no corners and asking for them raises an exception, so it is accepted first.
// Otherwise the three lower and three upper coordinates are tested one by one, and a single one
// beyond the scene limit fails the node.
bool BoxIsSane(const SceneNode& n) {
    Bnd_Box box;
    ShapeBoundingBoxCached(n.shape, box);
    if (box.IsVoid()) return true;
    double c[6];
    box.Get(c[0], c[1], c[2], c[3], c[4], c[5]);
    for (double v : c)
        if (!plat::WithinSceneLimit(v)) return false;
    return true;
}

// Goes through each field of each command with the eight typed texts and then the field's own
// initial value. The same number is given to the field check and to the command, which must agree
// on a refusal.
TEST_F(CreateCommands, EveryDialogFieldRefusesWhatItCannotTake) {
    const uint32_t commands[] = {32800, 32801, 32802, 32803, 32804, 32805,
                                 32830, 32831, 32832, 32833, 32834, 32835};
    for (uint32_t id : commands) {
        host.asked.clear();
        doc.OnCommand(id);  // cancelled: only the request is wanted
        ASSERT_EQ(host.asked.size(), 1u) << id;
        // A copy, because the commands run below add further requests to the host's list and could
        // move the one referred to.
        const NumberDialogRequest request = host.asked[0];
        // These serve as the background values: one field at a time is replaced, so a range
        // refusal can be traced to that field.
        std::vector<double> initial;
        for (const NumberField& f : request.fields) initial.push_back(f.initial);
        for (size_t k = 0; k < request.fields.size(); ++k) {
            const NumberField& f = request.fields[k];
            // One round more than there are texts; the last, with t equal to the array size, uses
            // the initial value as the dialog would display it.
            for (size_t t = 0; t <= std::size(kTypedTexts); ++t) {
                const std::wstring text =
                    t < std::size(kTypedTexts) ? kTypedTexts[t] : FormatFieldInitial(f.initial);
                SCOPED_TRACE(testing::Message() << id << " " << CStringToUtf8(f.label) << " = \""
                                                << CStringToUtf8(text) << "\"");
                // The parsed number may be non-finite, so that is tested along with the limits.
                // The result serves as the expected verdict for both checks.
                const double v = ParseFieldText(text);
                const bool inRange = std::isfinite(v) && v >= f.min && v <= f.max;
                // The edits' own check, which keeps the dialog open.
                EXPECT_EQ(FieldValueRefusal(f, v).empty(), inRange);
                if (t == std::size(kTypedTexts)) {
                    EXPECT_TRUE(inRange) << "initial value";
                }
                // The command's check, whatever dialog answered.
                std::vector<double> values = initial;
                values[k] = v;
                prompts.clear();
                const size_t nodes = NodeCount();
                host.Answer(values);
                doc.OnCommand(id);
                // A typed value within its range is not judged further, since the command's own
                // rules may still refuse it: a box size of 0 is in range but creates nothing. A
                // certain outcome exists for out-of-range values and for the initial ones.
                if (!inRange) {
                    ASSERT_EQ(prompts.size(), 1u);
                    EXPECT_EQ(prompts[0], FieldValueRefusal(f, v));
                    // The text was compared with the helper's own output just above, so this makes
                    // sure independently that it names the field.
                    EXPECT_NE(prompts[0].find(f.label), std::wstring::npos);
                    EXPECT_EQ(NodeCount(), nodes);
                } else if (t == std::size(kTypedTexts)) {
                    EXPECT_EQ(NodeCount(), nodes + 1);
                }
            }
        }
    }
    // The parts from all accepted rounds have piled up in this document, so one pass at the end
    // covers them all.
    for (const SceneNode& n : doc.Scene()->nodes) EXPECT_TRUE(BoxIsSane(n)) << n.id;
    for (const Record& r : Ops()) EXPECT_EQ(r.params.find("inf"), std::string::npos);

    // The transform dialog's fields: moves within the scene, at most a full
    // turn, a scale from 1/1000 to 1000; no number is refused in every field.
    host.asked.clear();
    // Each queued answer was taken by its command, so the queue is empty and this dialog is
    // cancelled. Its request is all that is needed.
    doc.OnTransform();
    ASSERT_EQ(host.asked.size(), 1u);
    const NumberDialogRequest transform = host.asked[0];
    ASSERT_EQ(transform.fields.size(), 7u);
    // abc, "", -1, 0, 1e308, -1e308, nan, inf, the initial value.
    const char* const expect[7] = {"RRAARRRRA", "RRAARRRRA", "RRAARRRRA", "RRAARRRRA",
                                   "RRAARRRRA", "RRAARRRRA", "RRRRRRRRA"};
    // A row is a field and a column is a text, with R for refused and A for accepted. The first
    // six fields take -1 and 0, giving "RRAARRRRA". The seventh is the scale, where both lie below
    // 1/1000, so its row accepts the initial value alone.
    for (size_t k = 0; k < 7; ++k) {
        const NumberField& f = transform.fields[k];
        for (size_t t = 0; t <= std::size(kTypedTexts); ++t) {
            const std::wstring text =
                t < std::size(kTypedTexts) ? kTypedTexts[t] : FormatFieldInitial(f.initial);
            SCOPED_TRACE(CStringToUtf8(f.label + L" = " + text));
            // Here the field check is called by itself, without running the transform.
            const std::wstring refusal = FieldValueRefusal(f, ParseFieldText(text));
            EXPECT_EQ(refusal.empty(), expect[k][t] == 'A') << CStringToUtf8(refusal);
        }
    }
    // Pins the wording for a huge value: 1e308 is printed in exponent form, while the limits
    // appear as plain whole numbers.
    EXPECT_EQ(FieldValueRefusal(transform.fields[0], 1e308),
              plat::FormatWin(LoadResString(45671), LoadResString(45348), L"1e+308", L"-100000",
                              L"100000"));
}

}  // namespace
