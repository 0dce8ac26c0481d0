#include "app/PropertiesWnd.h"

#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>

#include <cmath>
#include <memory>

#include "document/OrvoVuvezaDoc.h"
#include "document/Placement.h"
#include "document/PropertyEdits.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Prompt.h"
#include "support/LogCapture.h"
#include "support/wx/WxTestApp.h"

namespace {

class PropertiesWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) GTEST_SKIP() << "no display";
        frame_ = new wxFrame(nullptr, wxID_ANY, "t");
        pane_ = new CPropertiesWnd(frame_, viewFrame_);
        id_ = doc_.EnsureScene().AddPartNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), L"box", {});
    }
    void TearDown() override {
        // Now, not at the next idle time: a refresh the pane still has
        // queued would otherwise run in the next test, on this test's
        // document, gone by then.
        delete frame_;
    }
    wxString Value(const wxString& label) {
        for (wxPropertyGridIterator it = pane_->Grid()->GetIterator(); !it.AtEnd(); ++it)
            if ((*it)->GetLabel() == label) return (*it)->GetValueAsString();
        return "<none>";
    }
    IViewFrame viewFrame_;
    wxFrame* frame_ = nullptr;
    CPropertiesWnd* pane_ = nullptr;
    COrvoVuvezaDoc doc_;
    int32_t id_ = 0;
};

TEST_F(PropertiesWndTest, NodeRowsAndEdits) {
    SceneNode& node = *doc_.Scene()->FindNode(id_);
    pane_->ShowNode(node, doc_);
    EXPECT_EQ(pane_->Combo()->GetValue(), "box");
    EXPECT_EQ(Value(wxString(LoadResString(43225))), wxString(LoadResString(43219)));
    EXPECT_EQ(Value(wxString(LoadResString(43227))), "6");
    EXPECT_EQ(Value(wxString(LoadResString(43229))), "24");
    EXPECT_EQ(Value(wxString(LoadResString(43231))), "48");
    EXPECT_EQ(Value(wxString(LoadResString(43246))), "10.000");
    // W = 20 through the pane: the node changes and the document is modified.
    pane_->ApplyEdit(5, wxVariant("20"));
    EXPECT_TRUE(doc_.IsModified());
    ASSERT_TRUE(
        testsupport::PumpUntil([&] { return Value(wxString(LoadResString(43246))) == "20.000"; }));
    pane_->ClearProperties();
    EXPECT_EQ(pane_->Combo()->GetValue(), wxString(LoadResString(43203)));
}

TEST_F(PropertiesWndTest, RefusedDpiStillMarksTheDocument) {
    SceneNode& node = *doc_.Scene()->FindNode(id_);
    node.texture.dpi = 300;
    pane_->ShowNodeTexture(node, doc_);
    ASSERT_FALSE(doc_.IsModified());
    std::vector<std::wstring> messages;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        messages.push_back(r.text);
        return plat::IDOK;
    });
    pane_->ApplyEdit(22, wxVariant("10000"));
    plat::SetPromptAnswerer(nullptr);
    EXPECT_EQ(doc_.Scene()->FindNode(id_)->texture.dpi, 300.0f);
    EXPECT_TRUE(doc_.IsModified());
    // The refusal names the range.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(L"9999"), std::wstring::npos);
}

// A change of the document keeps the page the operator looks at for the
// node shown; another node comes up on its node page.
TEST_F(PropertiesWndTest, DocumentChangeKeepsTheTexturePageOfTheShownNode) {
    const int32_t other =
        doc_.Scene()->AddPartNode(BRepPrimAPI_MakeBox(5, 5, 5).Shape(), L"small", {});
    SceneNode& node = *doc_.Scene()->FindNode(id_);
    node.texture.dpi = 254;
    pane_->ShowNodeTexture(node, doc_);
    ASSERT_EQ(Value("DPI"), "254");
    node.texture.dpi = 300;
    pane_->DocumentChanged(node, doc_);
    EXPECT_EQ(Value("DPI"), "300");
    EXPECT_EQ(Value("Z max"), "<none>");
    pane_->DocumentChanged(*doc_.Scene()->FindNode(other), doc_);
    EXPECT_EQ(pane_->Combo()->GetValue(), "small");
    EXPECT_EQ(Value("Z max"), "5.000");
}

// What a confirmed row does with a typed text.
enum class Outcome {
    Kept,     // nothing changes, no message
    Changed,  // the node takes the value: one undo step
    Refused,  // a message, nothing changes
};

// Every numeric row of the pane with the texts an operator may type: the
// leading number is read (text without one reads as 0, which sizes ignore
// and positions take), and what is no finite number or would put the part
// beyond the scene limit is refused with a message. Afterwards the scene
// holds no number that is not finite, and no row shows one.
TEST_F(PropertiesWndTest, EveryNumericRowRefusesWhatIsNoSceneNumber) {
    using O = Outcome;
    const struct {
        const char* text;
        Outcome size, position, dpi;
    } inputs[] = {
        {"abc", O::Kept, O::Changed, O::Refused},
        {"", O::Kept, O::Changed, O::Refused},
        {"-1", O::Kept, O::Changed, O::Refused},
        {"0", O::Kept, O::Changed, O::Refused},
        {"1e308", O::Refused, O::Refused, O::Refused},
        {"-1e308", O::Refused, O::Refused, O::Refused},
        {"nan", O::Refused, O::Refused, O::Refused},
        {"inf", O::Refused, O::Refused, O::Refused},
        {"20", O::Changed, O::Changed, O::Changed},
    };
    const struct {
        int id;
        const char* row;
    } rows[] = {{5, "W"}, {6, "H"}, {7, "D"}, {8, "X"}, {9, "Y"}, {10, "Z"}, {22, "DPI"}};
    std::vector<std::wstring> messages;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        messages.push_back(r.text);
        return plat::IDOK;
    });
    std::vector<std::unique_ptr<COrvoVuvezaDoc>> docs;  // alive while the pane may refresh
    for (const auto& row : rows) {
        for (const auto& in : inputs) {
            const std::string what = std::string(row.row) + " = \"" + in.text + "\"";
            auto& doc = *docs.emplace_back(std::make_unique<COrvoVuvezaDoc>());
            doc.OnNewDocument();
            const int32_t id =
                doc.Scene()->AddPartNode(BRepPrimAPI_MakeBox(50, 50, 50).Shape(), L"box", {});
            SceneNode* node = doc.Scene()->FindNode(id);
            node->texture.dpi = 300;
            const bool texture = row.id == 22;
            texture ? pane_->ShowNodeTexture(*node, doc) : pane_->ShowNode(*node, doc);
            const Bnd_Box box = NodeWorldBox(*node);
            messages.clear();

            pane_->ApplyEdit(row.id, wxVariant(wxString::FromUTF8(in.text)));
            wxTheApp->ProcessPendingEvents();

            const Outcome want = texture ? in.dpi : row.id <= 7 ? in.size : in.position;
            node = doc.Scene()->FindNode(id);
            const bool changed =
                texture ? node->texture.dpi != 300.0f
                        : NodeWorldBox(*node).CornerMax().Distance(box.CornerMax()) > 1e-9;
            EXPECT_EQ(changed, want == O::Changed) << what;
            EXPECT_EQ(doc.Undo()->undo.size(), want == O::Changed ? 1u : 0u) << what;
            EXPECT_EQ(messages.size(), want == O::Refused ? 1u : 0u) << what;
            if (want == O::Refused && !messages.empty()) {
                EXPECT_NE(messages[0].find(texture ? L"9999" : L"100000"), std::wstring::npos)
                    << what;
            }
            EXPECT_TRUE(PlacementIsFinite(node->transform)) << what;
            EXPECT_TRUE(BoxWithinSceneLimit(NodeWorldBox(*node))) << what;
            EXPECT_TRUE(std::isfinite(node->texture.dpi)) << what;
            for (double s : node->scaleXYZ) EXPECT_TRUE(std::isfinite(s)) << what;
            for (wxPropertyGridIterator it = pane_->Grid()->GetIterator(); !it.AtEnd(); ++it) {
                const wxString shown = (*it)->GetValueAsString().Lower();
                EXPECT_FALSE(shown.Contains("inf") || shown.Contains("nan"))
                    << what << ": " << (*it)->GetLabel() << " shows " << shown;
            }
        }
    }
    plat::SetPromptAnswerer(nullptr);
    pane_->ClearProperties();
}

// A size or position typed in the pane is one undo step: Ctrl+Z gives the
// old value back and keeps the part (it used to undo the part's creation),
// Ctrl+Y gives the edit back, and the output pane shows a line for each edit.
TEST_F(PropertiesWndTest, EditsUndoAndRedoOneByOneWithAnOutputLine) {
    COrvoVuvezaDoc doc;
    doc.OnNewDocument();
    doc.PushUndo();  // the part's creation
    const int32_t id =
        doc.Scene()->AddPartNode(BRepPrimAPI_MakeBox(50, 50, 50).Shape(), L"box", {});
    pane_->ShowNode(*doc.Scene()->FindNode(id), doc);
    testsupport::LogLineCapture log;
    pane_->ApplyEdit(5, wxVariant("20"));
    wxTheApp->ProcessPendingEvents();
    pane_->ApplyEdit(8, wxVariant("100"));
    wxTheApp->ProcessPendingEvents();
    pane_->ApplyEdit(1, wxVariant("lid"));
    const auto centreX = [&] {
        const Bnd_Box b = NodeWorldBox(*doc.Scene()->FindNode(id));
        return (b.CornerMin().X() + b.CornerMax().X()) / 2;
    };
    const auto width = [&] {
        const Bnd_Box b = NodeWorldBox(*doc.Scene()->FindNode(id));
        return b.CornerMax().X() - b.CornerMin().X();
    };
    EXPECT_NEAR(centreX(), 100, 1e-6);
    EXPECT_NEAR(width(), 20, 1e-6);

    ASSERT_TRUE(testsupport::PumpUntil([&] { return log.Tagged("[OP |").size() >= 3; }));
    const std::vector<std::string> records = log.Tagged("[OP |");
    ASSERT_EQ(records.size(), 3u);
    for (const std::string& rec : records)
        EXPECT_EQ(testsupport::ParseLogRecord(rec).act, "EditProperty") << rec;
    EXPECT_NE(records[0].find(plat::WideToUtf8(LoadResString(43246))), std::string::npos)
        << records[0];

    doc.OnEditUndo();
    EXPECT_EQ(doc.Scene()->FindNode(id)->name, L"box");
    doc.OnEditUndo();
    EXPECT_NEAR(centreX(), 10, 1e-6);
    doc.OnEditUndo();
    ASSERT_NE(doc.Scene()->FindNode(id), nullptr);
    EXPECT_NEAR(width(), 50, 1e-6);
    doc.OnEditRedo();
    EXPECT_NEAR(width(), 20, 1e-6);
    EXPECT_NEAR(centreX(), 10, 1e-6);
    pane_->ClearProperties();
}

}  // namespace
