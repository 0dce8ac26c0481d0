// 3D forming takes one part: the question before it names that part and the
// other visible selected parts it leaves out.
#include "settings/FormingSelection.h"

#include <BRepPrimAPI_MakeBox.hxx>
#include <gtest/gtest.h>

#include "document/SceneModel.h"
#include "platform/WinFormat.h"
#include "tests/settings/SettingsTestSupport.h"

namespace {

using settingstest::Res;

class FormingSelection : public ::testing::Test {
protected:
    int32_t Part(const std::wstring& name, int32_t parent = -1) {
        return scene.AddPartNode(BRepPrimAPI_MakeBox(10, 10, 2).Shape(), name, SceneColour{},
                                 parent);
    }
    void Select(int32_t id, bool on = true) { scene.FindNode(id)->selected = on; }
    SceneModel scene;
};

TEST_F(FormingSelection, NamesThePartAnalysedAndThoseLeftOut) {
    const int32_t a = Part(L"方塊 A"), b = Part(L"方塊 B"), hidden = Part(L"hidden");
    const int32_t group = scene.AddGroupNode(L"group");
    const int32_t c = Part(L"方塊 C", group);
    Part(L"not selected");
    scene.FindNode(hidden)->visible = false;

    // One part selected, or one visible among hidden ones: nothing to say.
    Select(a);
    EXPECT_EQ(settings::FormingLeftOutQuestion(scene, a), L"");
    Select(hidden);
    EXPECT_EQ(settings::FormingLeftOutQuestion(scene, a), L"");

    // A second part and a group's part are named as left out.
    Select(b);
    Select(group);
    EXPECT_EQ(settings::VisibleSelectedParts(scene), (std::vector<int32_t>{a, b, c}));
    EXPECT_EQ(settings::FormingLeftOutQuestion(scene, a),
              plat::FormatWin(Res(45970).c_str(), L"方塊 A", 2, L"\n  · 方塊 B\n  · 方塊 C"));
    EXPECT_EQ(settings::FormingLeftOutQuestion(scene, c),
              plat::FormatWin(Res(45970).c_str(), L"方塊 C", 2, L"\n  · 方塊 A\n  · 方塊 B"));
    // No part, no question.
    EXPECT_EQ(settings::FormingLeftOutQuestion(scene, 999), L"");
}

TEST_F(FormingSelection, ALongSelectionIsCountedPastTheNamedOnes) {
    const int32_t first = Part(L"p0");
    Select(first);
    const int others = settings::kFormingLeftOutNamed + 3;
    for (int i = 1; i <= others; ++i) Select(Part(L"p" + std::to_wstring(i)));
    const std::wstring text = settings::FormingLeftOutQuestion(scene, first);
    for (int i = 1; i <= settings::kFormingLeftOutNamed; ++i)
        EXPECT_NE(text.find(L"· p" + std::to_wstring(i) + L"\n"), std::wstring::npos) << i;
    EXPECT_EQ(text.find(L"· p" + std::to_wstring(settings::kFormingLeftOutNamed + 1)),
              std::wstring::npos);
    EXPECT_NE(text.find(plat::FormatWin(Res(45792).c_str(), 3)), std::wstring::npos)
        << plat::WideToUtf8(text);
    EXPECT_NE(text.find(plat::FormatWin(L"%d", others)), std::wstring::npos);
}

}  // namespace
