// The deep-engraving dialog reached from the program: the main frame with its
// real panes and 3D view, a box part selected, the 3D-forming command
// (32852) and the texture-analysis command (32841) of the view open the
// dialog through the frame, in the mode each asks for.
#include "app/MainFrame.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <gtest/gtest.h>
#include <wx/app.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandTable.h"
#include "app/Panes.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "log/ResString.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "settings/ui/EngravingAnalysisDlg.h"
#include "settings/ui/EngravingPropPane.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"

namespace {

using settings::ui::CEngravingAnalysisDlg;

constexpr uint32_t kTextureAnalysis = 32841;
constexpr uint32_t kFormingAnalysis = 32852;

// The screen once `shown` has been drawn.
void Screenshot(wxWindow& shown, const char* name) {
    if (const char* dir = std::getenv("ORVO_SCREENSHOT_DIR")) {
        testsupport::ShowDrawn(&shown);
        testsupport::RunCommand(std::string("import -window root ") + dir + "/" + name);
    }
}

class AnalysisDialogFrame : public ::testing::Test {
protected:
    testsupport::IsolatedHome home;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;

    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        // The view's commands do nothing until it is ready.
        ASSERT_TRUE(testsupport::WaitForView(*frame)) << "the 3D view never drew";
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        testsupport::DestroyFrame(frame, std::chrono::milliseconds(100));
    }
};

TEST_F(AnalysisDialogFrame, ViewCommandsOpenTheDialogInTheirMode) {
    std::vector<std::wstring> asked;
    plat::SetPromptAnswerer([&asked](const plat::PromptRequest& r) {
        asked.push_back(r.text);
        return (r.flags & plat::MB_TYPEMASK) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    doc->PushUndo();
    doc->AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
    const int32_t id = doc->Scene()->nodes.back().id;
    frame->OnSelectionChanged();

    int opened = 0;
    testsupport::WhenModal<CEngravingAnalysisDlg> forming([&](CEngravingAnalysisDlg& d) {
        ++opened;
        EXPECT_EQ(d.Model().analysisMode, 1);  // forced
        ASSERT_NE(d.Model().node, nullptr);
        EXPECT_EQ(d.Model().node->id, id);
        EXPECT_EQ(d.Model().scene, doc->Scene());
        Screenshot(d, "analysis_from_program.png");
        testsupport::ClickButton(&d, wxID_CANCEL);
    });
    EXPECT_TRUE(frame->Execute(kFormingAnalysis));
    EXPECT_EQ(opened, 1);

    // The texture command needs a textured part; without one it says so
    // and opens nothing. The command runs to its end inside Execute: a
    // dialog it opened would have been modal, and answered, by then.
    opened = 0;
    asked.clear();
    testsupport::WhenModal<CEngravingAnalysisDlg> texture([&](CEngravingAnalysisDlg& d) {
        ++opened;
        testsupport::ClickButton(&d, wxID_CANCEL);
    });
    frame->Execute(kTextureAnalysis);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(asked, std::vector<std::wstring>{LoadResString(45395)});
    texture.Stop();
}

// The Run button's item for the dialog follows the last analysis's mode:
// after a texture analysis an untextured part has no dialog to open, after
// a 3D forming one it opens the dialog preset to 3D forming.
TEST_F(AnalysisDialogFrame, TheRunButtonsItemOpensTheDialogInTheLastAnalysissMode) {
    bool inRunMenu = false;
    for (const RibbonElement& e : RibbonTable())
        inRunMenu |= e.kind == RibbonKind::SubItem && e.id == cmd::AnalysisDialog;
    EXPECT_TRUE(inRunMenu);
    doc->PushUndo();
    doc->AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"box");
    doc->Scene()->nodes.back().selected = true;
    frame->OnSelectionChanged();
    auto* pane = dynamic_cast<settings::ui::CEngravingPropPane*>(frame->EngravingPane());
    ASSERT_NE(pane, nullptr);

    pane->Model().run.analysisMode = 0;
    EXPECT_FALSE(frame->Query(cmd::AnalysisDialog).enabled);

    pane->Model().run.analysisMode = 1;
    EXPECT_TRUE(frame->Query(cmd::AnalysisDialog).enabled);
    int opened = 0;
    testsupport::WhenModal<CEngravingAnalysisDlg> forming([&](CEngravingAnalysisDlg& d) {
        ++opened;
        EXPECT_EQ(d.Model().analysisMode, 1);
        testsupport::ClickButton(&d, wxID_CANCEL);
    });
    EXPECT_TRUE(frame->Execute(cmd::AnalysisDialog));
    EXPECT_EQ(opened, 1);
}

}  // namespace
