#include "app/PropertiesWnd.h"

#include <BRepPrimAPI_MakeBox.hxx>

#include <gtest/gtest.h>
#include <wx/frame.h>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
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
        if (frame_) frame_->Destroy();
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
    ASSERT_TRUE(testsupport::PumpUntil([&] { return Value(wxString(LoadResString(43246))) == "20.000"; }));
    pane_->ClearProperties();
    EXPECT_EQ(pane_->Combo()->GetValue(), wxString(LoadResString(43203)));
}

TEST_F(PropertiesWndTest, RefusedDpiStillMarksTheDocument) {
    SceneNode& node = *doc_.Scene()->FindNode(id_);
    node.texture.dpi = 300;
    pane_->ShowNodeTexture(node, doc_);
    ASSERT_FALSE(doc_.IsModified());
    pane_->ApplyEdit(22, wxVariant("10000"));
    EXPECT_EQ(doc_.Scene()->FindNode(id_)->texture.dpi, 300.0f);
    EXPECT_TRUE(doc_.IsModified());
}

// A change of the document keeps the page the operator looks at for the
// node shown; another node comes up on its node page.
TEST_F(PropertiesWndTest, DocumentChangeKeepsTheTexturePageOfTheShownNode) {
    const int32_t other = doc_.Scene()->AddPartNode(BRepPrimAPI_MakeBox(5, 5, 5).Shape(), L"small", {});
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

}  // namespace
