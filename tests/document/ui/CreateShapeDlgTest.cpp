// The create-shape dialog as a real window (run under Xvfb with
// GDK_BACKEND=x11). Nothing here waits for a user: the modal run is ended
// by an armed answer, and the test app ends one that has none.
#include "document/ui/CreateShapeDlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

#include "platform/Prompt.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"
#include "support/TestSupport.h"

namespace {

class CreateShapeDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no X display (run under xvfb-run)");
    }
    static std::vector<NumberField> EllipsoidFields() {
        return {{L"Ra", 100}, {L"Rc", 0.5}, {L"lat1", 1234567}, {L"lat2", 90}};
    }
};

TEST_F(CreateShapeDlgTest, ControlsComeFromTheFieldList) {
    CCreateShapeDlg dlg(nullptr);
    dlg.title = L"橢球冠";
    dlg.fields = EllipsoidFields();
    ASSERT_TRUE(dlg.CreateControls());
    EXPECT_EQ(dlg.GetTitle(), wxString(L"橢球冠"));
    ASSERT_EQ(dlg.edits.size(), 4u);
    const wchar_t* initial[] = {L"100", L"0.5", L"1.23457e+06", L"90"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(dlg.edits[i]->GetId(), 2000 + int(i));
        EXPECT_EQ(dlg.edits[i]->GetValue(), wxString(initial[i]));
    }
    // 260 x 110 dialog units, rows 18 units apart, buttons under the rows.
    EXPECT_EQ(dlg.GetClientSize(), dlg.ConvertDialogToPixels(wxSize(260, 110)));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dlg.edits[i]->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(96, 18 * i + 10)));
    EXPECT_EQ(dlg.FindWindow(wxID_OK)->GetPosition(), dlg.ConvertDialogToPixels(wxPoint(140, 88)));
    EXPECT_NE(dlg.FindWindow(wxID_OK), nullptr);
    EXPECT_NE(dlg.FindWindow(wxID_CANCEL), nullptr);

    // OK reads every edit, each from its number prefix.
    dlg.edits[0]->SetValue("12.5");
    dlg.edits[1]->SetValue("0");
    dlg.edits[2]->SetValue(" 7x");
    testsupport::ClickButton(&dlg, wxID_OK);
    EXPECT_EQ(dlg.values, (std::vector<double>{12.5, 0, 7, 90}));
}

TEST_F(CreateShapeDlgTest, ModalRunReturnsTheEnteredNumbers) {
    NumberDialogRequest request;
    request.title = L"建立方塊";
    request.fields = {{L"X", 100}, {L"Y", 100}, {L"Z", 100}};

    NumberDialogResult ok;
    {
        testsupport::WhenModal<CCreateShapeDlg> fill([](CCreateShapeDlg& d) {
            d.edits[1]->SetValue("60");
            d.edits[2]->SetValue("0");
            testsupport::ClickButton(&d, wxID_OK);
        });
        ok = RunCreateShapeDialog(nullptr, request);
    }
    EXPECT_EQ(ok.modalResult, plat::IDOK);
    EXPECT_EQ(ok.values, (std::vector<double>{100, 60, 0}));

    testsupport::WhenModal<CCreateShapeDlg> cancel(
        [](CCreateShapeDlg& d) { testsupport::ClickButton(&d, wxID_CANCEL); });
    const NumberDialogResult cancelled = RunCreateShapeDialog(nullptr, request);
    EXPECT_EQ(cancelled.modalResult, plat::IDCANCEL);
    EXPECT_TRUE(cancelled.values.empty());
}

// A value its field cannot take is refused at OK with a message naming the
// field and its range; the dialog keeps every typed text for the correction.
TEST_F(CreateShapeDlgTest, OkRefusesAValueOutsideItsFieldAndKeepsTheTexts) {
    CCreateShapeDlg dlg(nullptr);
    dlg.title = L"建立方塊";
    dlg.fields = {{L"X", 100, 0, 100000}, {L"Y", 100, 0, 100000}};
    ASSERT_TRUE(dlg.CreateControls());
    std::vector<std::wstring> shown;
    plat::SetPromptAnswerer([&](const plat::PromptRequest& r) {
        shown.push_back(r.text);
        return plat::IDOK;
    });
    dlg.edits[0]->SetValue("60");
    dlg.edits[1]->SetValue("1e308");
    testsupport::ClickButton(&dlg, wxID_OK);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(L"「Y」= 1e+308"), std::wstring::npos);
    EXPECT_NE(shown[0].find(L"0 ～ 100000"), std::wstring::npos);
    EXPECT_EQ(dlg.edits[0]->GetValue(), wxString("60"));
    EXPECT_EQ(dlg.edits[1]->GetValue(), wxString("1e308"));

    // A field that holds no number is named the same way, whatever stands in it.
    for (const char* text : {"nan", "abc", "", "  "}) {
        dlg.edits[1]->SetValue(text);
        testsupport::ClickButton(&dlg, wxID_OK);
        ASSERT_EQ(shown.size(), 2u) << text;
        EXPECT_NE(shown[1].find(L"「Y」請輸入數字"), std::wstring::npos) << text;
        EXPECT_EQ(dlg.edits[0]->GetValue(), wxString("60"));
        EXPECT_EQ(dlg.edits[1]->GetValue(), wxString(text));
        shown.pop_back();
    }

    dlg.edits[1]->SetValue("40");
    testsupport::ClickButton(&dlg, wxID_OK);
    plat::SetPromptAnswerer(nullptr);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(dlg.values, (std::vector<double>{60, 40}));
}

}  // namespace
