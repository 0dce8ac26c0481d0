// The README's first job, step by step, in the program's frame with its real
// panes, 3D view, analysis and run dialog, from a fresh home to the
// completion box on a fake marking controller on 127.0.0.1: a model without a
// picture in 3D forming (stl/head.stl) and a box with a picture in texture
// engraving. Every question the program asks on the way is one the README
// names, in the README's order; a step or a question that changes fails here.
#include <BRepPrimAPI_MakeBox.hxx>
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeController.h"
#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "document/ui/CreateShapeDlg.h"
#include "document/ui/LoadProgressDlg.h"
#include "job/ui/LayerPreviewDlg.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "settings/EngravingPaneModel.h"
#include "settings/EngravingRows.h"
#include "settings/ui/EngravingProgressDlg.h"
#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/SystemPane.h"
#include "settings/ui/TextureMappingDlg.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/ModalAnswers.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kCmdTextureMode = 32866;  // 分析模式: 曬紋深雕
constexpr uint32_t kCmdFormingMode = 32867;  // 分析模式: 3D 成型

// The questions of the first job, by their string: the README names each.
constexpr uint32_t kLayerSuggestion = 43166;  // 建議切層數 … 確認：套用建議切層數
constexpr uint32_t kBottomOnTable =
    43327;  // 模型底面 … 不在工作台平面 … 是：先執行「底面對齊工作台」
constexpr uint32_t kStartQuestion = 45157;   // 即將開始雕刻 零件: … 確定開始？
constexpr uint32_t kNoBaseDocument = 44023;  // 基底圖檔路徑未指定 … 確定繼續？
constexpr uint32_t kCompleted = 44047;       // 加工完成！
constexpr uint32_t kLeftOut = 45970;  // 3D 成型一次只分析一個零件 … 將分析：

// A string's text up to its first field.
std::wstring Lead(uint32_t id) {
    const std::wstring text = LoadResString(id);
    return text.substr(0, text.find(L'%'));
}

class FirstJobFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        // A fresh home: the profile holds nothing yet, every setting is the
        // program's default.
        testsupport::UseHomeProfile();
        ASSERT_FALSE(fs::exists(plat::Profile::DefaultPath()));
        // Every question is answered as the README says: Yes, OK.
        plat::SetPromptAnswerer([this](const plat::PromptRequest& r) {
            prompts.push_back(r.text);
            if (cancelLeftOut && r.text.rfind(Lead(kLeftOut), 0) == 0)
                return static_cast<int>(plat::IDCANCEL);
            switch (r.flags & plat::MB_TYPEMASK) {
                case plat::MB_YESNO:
                case plat::MB_YESNOCANCEL:
                    return static_cast<int>(plat::IDYES);
                default:
                    return static_cast<int>(plat::IDOK);
            }
        });
        plat::SetFileDialogAnswerer(
            [this](const plat::FileDialogRequest&) -> std::optional<std::wstring> {
                return plat::FromPath(chosenFile);
            });
        // The program starts with an untitled document.
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(testsupport::WaitForView(*frame, 60s));
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }

    settings::ui::CEngravingPropPane& EngravingPane() const {
        auto* pane =
            dynamic_cast<settings::ui::CEngravingPropPane*>(frame->PaneWindow(cmd::PaneEngraving));
        EXPECT_NE(pane, nullptr);
        return *pane;
    }
    settings::ui::CSystemPane& SystemPane() const {
        auto* pane = dynamic_cast<settings::ui::CSystemPane*>(frame->PaneWindow(cmd::PaneSystem));
        EXPECT_NE(pane, nullptr);
        return *pane;
    }

    // 系統設定 → 機台連線 → Port: the fake controller's port, typed and
    // confirmed with Enter.
    void SetControllerPort() {
        settings::SystemPaneModel& m = SystemPane().Model();
        settings::GridRow* ip = m.grid.Find(settings::kIp);
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip->value.text, L"127.0.0.1") << "the default address is the fake's";
        settings::GridRow* port = m.grid.Find(settings::kPort);
        ASSERT_NE(port, nullptr);
        port->value = settings::GridValue::Text(std::to_wstring(fake.Port()));
        m.grid.enterPressed = true;
        m.OnPropertyChanged(settings::kPort);
        EXPECT_EQ(plat::Profile::Instance().GetInt(L"RemoteOrvo", L"Port", 0), fake.Port());
    }

    // A row of the 加工設定 pane edited as the operator does: a text typed,
    // or an option chosen, then Enter.
    void EditRow(int rowId, const std::wstring& text) {
        settings::EngravingPaneModel& m = EngravingPane().Model();
        settings::GridRow* row = m.grid.Find(rowId);
        ASSERT_NE(row, nullptr) << rowId;
        if (!row->options.empty()) {
            ASSERT_NE(std::find(row->options.begin(), row->options.end(), text), row->options.end())
                << plat::WideToUtf8(text);
        }
        row->value = settings::GridValue::Text(text);
        m.grid.enterPressed = true;
        m.OnPropertyChanged(rowId);
    }

    // The selected part, the only one of the document.
    const SceneNode& OnlyPart() const {
        const SceneModel* scene = doc->Scene();
        EXPECT_TRUE(scene && scene->nodes.size() == 1u);
        return scene->nodes.front();
    }

    // 加工 → 執行 → 分析並執行: the analysis, then the run dialog; in it 加工結束
    // 工序 1 (the first layer only), START, and the run until 加工完成.
    void AnalyseAndRun() {
        testsupport::ModalEndsByItself<settings::ui::CEngravingProgressDlg> progress;
        bool ran = false;
        testsupport::WhenModal<CLayerPreviewDlg> run([&](CLayerPreviewDlg& d) {
            ran = true;
            RunModel& m = d.Model();
            ASSERT_TRUE(testsupport::PumpUntil([&] { return d.ShownRegionCount() > 0; }, 60s));
            EXPECT_EQ(m.startSlot, 1);
            m.endSlot = 1;
            d.LoadControls();
            d.CommitEndSlot();
            d.OnStartButton();
            ASSERT_TRUE(m.Running()) << "START did not start the run";
            ASSERT_TRUE(testsupport::PumpUntil([&] { return !m.Running(); }, 240s));
            EXPECT_EQ(m.RunsDone(), 1);
            d.Close();
        });
        EXPECT_EQ(frame->Query(cmd::Run).label, L"分析\n並執行");
        ASSERT_TRUE(frame->Execute(cmd::Run));
        ASSERT_TRUE(ran) << "no run dialog after " << Asked();
    }

    // The questions asked, by the strings they were made from (0: another).
    std::vector<uint32_t> Questions() const {
        const uint32_t known[] = {kLayerSuggestion, kBottomOnTable, kStartQuestion,
                                  kNoBaseDocument,  kCompleted,     kLeftOut};
        std::vector<uint32_t> out;
        for (const std::wstring& p : prompts) {
            uint32_t id = 0;
            for (uint32_t k : known)
                if (p.rfind(Lead(k), 0) == 0) id = k;
            out.push_back(id);
        }
        return out;
    }
    std::string Asked() const {
        std::string all;
        for (const std::wstring& p : prompts) all += "\n---\n" + plat::WideToUtf8(p);
        return all;
    }
    // The START question's 零件 line.
    std::wstring StartPartLine() const {
        for (const std::wstring& p : prompts)
            if (p.rfind(Lead(kStartQuestion), 0) == 0) {
                const size_t from = Lead(kStartQuestion).size();
                return p.substr(from, p.find(L'\n', from) - from);
            }
        return L"";
    }

    testsupport::IsolatedHome home;
    jobtest::FakeController fake;
    fs::path chosenFile;
    bool cancelLeftOut = false;  // 取消 to the question naming the parts left out
    std::vector<std::wstring> prompts;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
};

// A model without a picture: 匯入 stl/head.stl, Port, 分析模式 3D 成型, Z軸模式
// Z滑台 (the head is taller than the galvo's Z travel), 切層高度 5 with the
// suggested layer count, then 分析並執行 with the bottom moved onto the table.
TEST_F(FirstJobFrame, AModelWithoutAPictureIn3DForming) {
    chosenFile = testsupport::OcctDataPath("stl/head.stl");
    if (!fs::exists(chosenFile)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample models");
    {
        testsupport::ModalEndsByItself<CLoadProgressDlg> loading;
        ASSERT_TRUE(frame->Execute(cmd::Import));
    }
    ASSERT_TRUE(testsupport::PumpUntil([&] { return doc->Scene()->nodes.size() == 1u; }, 120s));
    EXPECT_TRUE(OnlyPart().selected) << "the imported part is selected";
    SetControllerPort();
    ASSERT_TRUE(frame->Execute(kCmdFormingMode));
    EXPECT_EQ(EngravingPane().Model().sliceMode, 1);
    EditRow(settings::kZMode, L"Z滑台");
    EditRow(settings::kLayerHeight, L"5");
    AnalyseAndRun();

    EXPECT_EQ(Questions(), (std::vector<uint32_t>{kLayerSuggestion, kBottomOnTable, kStartQuestion,
                                                  kNoBaseDocument, kCompleted}))
        << Asked();
    EXPECT_EQ(StartPartLine(), OnlyPart().name) << "the part engraved";
    EXPECT_GE(fake.Connections(), 1);
}

// A model with a picture: 建模 → 方塊 60 x 60 x 2, 貼圖設定 with a picture
// (瀏覽…, 立即套用, 關閉), Port, 分析模式 曬紋深雕, then 分析並執行 with the
// bottom moved onto the table.
TEST_F(FirstJobFrame, APartWithAPictureInTextureEngraving) {
    const fs::path picture = testsupport::OcctDataPath("images/hatch_1.png");
    if (!fs::exists(picture)) ORVO_SKIP_UNLESS_REQUIRED("no OCCT sample pictures");
    {
        testsupport::WhenModal<CCreateShapeDlg> box([](CCreateShapeDlg& d) {
            ASSERT_EQ(d.edits.size(), 3u);
            d.edits[0]->SetValue(L"60");
            d.edits[1]->SetValue(L"60");
            d.edits[2]->SetValue(L"2");
            testsupport::ClickButton(&d, wxID_OK);
        });
        ASSERT_TRUE(frame->Execute(cmd::Create3DBox));
    }
    ASSERT_EQ(doc->Scene()->nodes.size(), 1u);
    EXPECT_EQ(OnlyPart().name, L"方塊 60x60x2");
    EXPECT_TRUE(OnlyPart().selected);
    chosenFile = picture;
    bool textured = false;
    testsupport::WhenModal<settings::ui::CTextureMappingDlg> texture(
        [&](settings::ui::CTextureMappingDlg& d) {
            d.OnBrowse();
            testsupport::ClickButton(&d, 1108);  // 立即套用
            textured = true;
            testsupport::ClickButton(&d, wxID_CANCEL);  // 關閉
        });
    ASSERT_TRUE(frame->Execute(cmd::TextureMapping));
    ASSERT_TRUE(textured);
    EXPECT_EQ(OnlyPart().texture.texturePath, plat::FromPath(picture));
    SetControllerPort();
    ASSERT_TRUE(frame->Execute(kCmdTextureMode));
    EXPECT_EQ(EngravingPane().Model().sliceMode, 0);
    AnalyseAndRun();

    EXPECT_EQ(Questions(),
              (std::vector<uint32_t>{kBottomOnTable, kStartQuestion, kNoBaseDocument, kCompleted}))
        << Asked();
    EXPECT_EQ(StartPartLine(), L"方塊 60x60x2") << "the part engraved";
}

// 3D 成型 with two parts selected: before anything is analysed the operator
// reads which part is analysed and which is left out; 取消 goes back with the
// output folder untouched, OK analyses that part alone.
TEST_F(FirstJobFrame, TwoPartsIn3DFormingNameTheOneAnalysedFirst) {
    const std::wstring names[] = {L"方塊 A", L"方塊 B"};
    for (int i = 0; i < 2; ++i) {
        doc->PushUndo();
        doc->AddShapeNode(BRepPrimAPI_MakeBox(gp_Pnt(30.0 * i, 0, 0), 20, 20, 2).Shape(), 0,
                          names[i]);
    }
    for (SceneNode& n : doc->Scene()->nodes) n.selected = true;
    frame->OnSelectionChanged();
    ASSERT_TRUE(frame->Execute(kCmdFormingMode));
    const fs::path meta = plat::ToPath(settings::GetTempOutputDir()) / "engraving_meta.json";
    testsupport::WriteBytes(meta, "an earlier analysis");

    cancelLeftOut = true;
    ASSERT_TRUE(frame->Execute(cmd::Run));
    ASSERT_EQ(Questions(), std::vector<uint32_t>{kLeftOut}) << Asked();
    const std::wstring& told = prompts[0];
    const size_t analysed = told.find(names[0]), leftOut = told.find(names[1]);
    EXPECT_NE(analysed, std::wstring::npos) << plat::WideToUtf8(told);
    EXPECT_NE(leftOut, std::wstring::npos) << plat::WideToUtf8(told);
    EXPECT_LT(analysed, leftOut) << "the part analysed comes first";
    EXPECT_EQ(testsupport::ReadBytes(meta), "an earlier analysis") << "nothing was analysed";

    cancelLeftOut = false;
    prompts.clear();
    testsupport::ModalEndsByItself<settings::ui::CEngravingProgressDlg> progress;
    bool ran = false;
    testsupport::WhenModal<CLayerPreviewDlg> run([&](CLayerPreviewDlg& d) {
        ran = true;
        d.Close();
    });
    ASSERT_TRUE(frame->Execute(cmd::Run));
    ASSERT_TRUE(ran) << Asked();
    EXPECT_EQ(Questions(), std::vector<uint32_t>{kLeftOut}) << Asked();
    const std::string written = testsupport::ReadBytes(meta);
    EXPECT_NE(written.find("\"shape_name\": \"" + plat::WideToUtf8(names[0]) + "\""),
              std::string::npos);
    EXPECT_EQ(written.find(plat::WideToUtf8(names[1])), std::string::npos);
}

}  // namespace
