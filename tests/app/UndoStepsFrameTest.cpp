// The program's frame with its real panes: a series of moves through the
// transform dialog on two imported parts, the part chosen anew before each
// move as the operator chooses it (a row of the file view, or the 3D view's
// pick), is undone one move per undo, back to the imported scene, and
// redone to the last move. The file view's row once wrote the Z range the
// engraving pane shows to 3 decimals back into the part: an undo step that
// restored nothing. And the imported part is the selection.
//
// The part is a small box whose every coordinate lies between the pane's
// 3 decimals, so that its Z range shown to 3 decimals is not its own: a
// range read back from the row moves it.
#include <gtest/gtest.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include <array>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/CommandTable.h"
#include "app/FileView.h"
#include "app/MainFrame.h"
#include "document/DocCommand.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/ui/CreateShapeDlg.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "settings/ui/EngravingPropPane.h"
#include "support/TestSupport.h"
#include "support/wx/MainFrameFixture.h"
#include "support/wx/WhenModal.h"
#include "support/wx/WxClick.h"
#include "support/wx/WxTestApp.h"

namespace {

// A closed box of 12 facets from `lo` to `hi`, as ASCII STL.
std::string OffGridBoxStl(const double lo[3], const double hi[3]) {
    const auto corner = [&](int bits) {
        std::ostringstream out;
        out.precision(10);
        for (int axis = 0; axis < 3; ++axis)
            out << (axis ? " " : "") << ((bits >> axis) & 1 ? hi[axis] : lo[axis]);
        return out.str();
    };
    // Corners by bit (x = 1, y = 2, z = 4); each face's quad counter-
    // clockwise seen from outside.
    constexpr int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::string stl = "solid box\n";
    for (const auto& q : kFaces)
        for (const auto& tri : {std::array<int, 3>{q[0], q[1], q[2]}, {q[0], q[2], q[3]}}) {
            stl += " facet normal 0 0 0\n  outer loop\n";
            for (int c : tri) stl += "   vertex " + corner(c) + "\n";
            stl += "  endloop\n endfacet\n";
        }
    return stl + "endsolid box\n";
}

// Where each part stands: the X of its placement, node by node.
std::vector<double> PartsX(const SceneModel& scene) {
    std::vector<double> x;
    for (const SceneNode& n : scene.nodes)
        if (n.IsPart()) x.push_back(n.transform.TranslationPart().X());
    return x;
}

class UndoStepsFrame : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::StartWx()) ORVO_SKIP_UNLESS_REQUIRED("no display");
        testsupport::UseHomeProfile();
        constexpr double kLo[3] = {0.31416, 1.41421, 0.12345};
        constexpr double kHi[3] = {12.71828, 9.57721, 6.78901};
        model = home.root() / "box.stl";
        testsupport::WriteBytes(model, OffGridBoxStl(kLo, kHi));
        plat::SetPromptAnswerer([](const plat::PromptRequest& r) {
            const uint32_t type = r.flags & plat::MB_TYPEMASK;
            return type == plat::MB_YESNO || type == plat::MB_YESNOCANCEL ? plat::IDNO : plat::IDOK;
        });
        plat::SetFileDialogAnswerer(
            [this](const plat::FileDialogRequest&) { return plat::FromPath(model); });
        frame = testsupport::ShowFrame(testsupport::TestFrameOptions(home.root()));
        doc = frame->Docs().NewDocument();
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(testsupport::WaitForView(*frame));
    }
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
        testsupport::DestroyFrame(frame);
    }
    // The selected nodes, by id.
    std::vector<int32_t> Selected() const {
        std::vector<int32_t> ids;
        for (const SceneNode& n : doc->Scene()->nodes)
            if (n.selected) ids.push_back(n.id);
        return ids;
    }
    // Imports the box as a part of its own, once the scene holds it.
    void ImportBox() {
        const size_t parts = doc->Scene()->rootIds.size();
        ASSERT_TRUE(frame->Execute(cmd::Import));
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return doc->Scene()->rootIds.size() == parts + 1; }));
    }
    // The file view's rows of the parts, in tree order.
    std::vector<wxTreeItemId> PartRows() {
        auto* view = dynamic_cast<CFileView*>(frame->PaneWindow(cmd::PaneFileView));
        std::vector<wxTreeItemId> rows;
        if (!view) return rows;
        wxTreeCtrl* tree = view->Tree();
        std::function<void(const wxTreeItemId&)> walk = [&](const wxTreeItemId& item) {
            if (tree->GetItemText(item).StartsWith("box.stl")) rows.push_back(item);
            wxTreeItemIdValue cookie;
            for (wxTreeItemId c = tree->GetFirstChild(item, cookie); c.IsOk();
                 c = tree->GetNextChild(item, cookie))
                walk(c);
        };
        if (tree->GetRootItem().IsOk()) walk(tree->GetRootItem());
        return rows;
    }
    void RunSeries(int sliceMode, const std::function<void(int32_t, int)>& choose);
    // Moves the selected part 3 mm along X through the transform dialog.
    void MoveSelected() {
        testsupport::WhenModal<CCreateShapeDlg> when([](CCreateShapeDlg& d) {
            d.edits.at(0)->SetValue("3");
            testsupport::ClickButton(&d, wxID_OK);
        });
        const std::vector<double> before = PartsX(*doc->Scene());
        ASSERT_TRUE(frame->Execute(DocCommandIds::Transform));
        ASSERT_TRUE(testsupport::PumpUntil([&] { return PartsX(*doc->Scene()) != before; }));
    }

    testsupport::IsolatedHome home;
    std::filesystem::path model;
    CMainFrame* frame = nullptr;
    COrvoVuvezaDoc* doc = nullptr;
};

// After the import the new part is the selection: the engraving pane shows
// it, and delete removes it (it once did nothing and said nothing).
TEST_F(UndoStepsFrame, TheImportedPartIsSelectedShownAndDeletable) {
    auto* pane =
        dynamic_cast<settings::ui::CEngravingPropPane*>(frame->PaneWindow(cmd::PaneEngraving));
    ASSERT_NE(pane, nullptr);
    for (int i = 0; i < 2; ++i) {
        ImportBox();
        if (HasFatalFailure()) return;
        ASSERT_EQ(doc->Scene()->rootIds.size(), static_cast<size_t>(i + 1));
        const int32_t added = doc->Scene()->rootIds.back();
        EXPECT_TRUE(testsupport::PumpUntil([&] {
            return Selected() == std::vector<int32_t>{added} && pane->Model().shownNodeId == added;
        }));
        EXPECT_EQ(Selected(), std::vector<int32_t>{added});
        EXPECT_EQ(pane->Model().shownNodeId, added);
        EXPECT_TRUE(frame->Query(cmd::Delete).enabled);
    }
    ASSERT_TRUE(frame->Execute(cmd::Delete));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return doc->Scene()->rootIds.size() == 1; }));
    EXPECT_FALSE(frame->Query(cmd::Delete).enabled) << "nothing is selected after the delete";
}

// Imports two boxes; then `moves` moves of 3 mm along X, part k % 2 chosen
// by `choose` before move k, each undone and redone, every step compared
// with the scene it must give.
void UndoStepsFrame::RunSeries(int sliceMode, const std::function<void(int32_t, int)>& choose) {
    for (int i = 0; i < 2; ++i) {
        ImportBox();
        if (HasFatalFailure()) return;
    }
    ASSERT_NE(doc->Scene(), nullptr);
    std::vector<int32_t> parts;
    for (const SceneNode& n : doc->Scene()->nodes)
        if (n.IsPart()) parts.push_back(n.id);
    ASSERT_EQ(parts.size(), 2u);
    frame->SetSliceMode(sliceMode, false);
    constexpr int kMoves = 4;
    std::vector<std::vector<double>> states{PartsX(*doc->Scene())};
    for (int m = 0; m < kMoves; ++m) {
        choose(parts[m % 2], m % 2);
        if (HasFatalFailure()) return;
        MoveSelected();
        if (HasFatalFailure()) return;
        states.push_back(PartsX(*doc->Scene()));
        ASSERT_NE(states.back(), states[states.size() - 2]) << "move " << m + 1;
    }
    for (int u = kMoves - 1; u >= 0; --u) {
        ASSERT_TRUE(frame->Query(cmd::EditUndo).enabled) << "undo of move " << u + 1;
        ASSERT_TRUE(frame->Execute(cmd::EditUndo));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return PartsX(*doc->Scene()) == states[u]; }));
        EXPECT_EQ(PartsX(*doc->Scene()), states[u]) << "after the undo of move " << u + 1;
    }
    EXPECT_FALSE(frame->Query(cmd::EditUndo).enabled) << "an undo step more than moves";
    for (int r = 1; r <= kMoves; ++r) {
        ASSERT_TRUE(frame->Execute(cmd::EditRedo));
        EXPECT_TRUE(testsupport::PumpUntil([&] { return PartsX(*doc->Scene()) == states[r]; }));
        EXPECT_EQ(PartsX(*doc->Scene()), states[r]) << "after redo " << r;
    }
}

// The part's row in the file view, with the engraving pane in 3D forming
// (its Z rows shown).
TEST_F(UndoStepsFrame, MovesOnPartsChosenInTheFileViewAreUndoneOneByOne) {
    RunSeries(1, [&](int32_t, int k) {
        const std::vector<wxTreeItemId> rows = PartRows();
        ASSERT_EQ(rows.size(), 2u);
        auto* view = dynamic_cast<CFileView*>(frame->PaneWindow(cmd::PaneFileView));
        view->Tree()->SelectItem(rows[k]);
        const FileRowRef* row = view->SelectedRow();
        ASSERT_NE(row, nullptr);
        const int32_t chosen = row->nodeId;
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return Selected() == std::vector<int32_t>{chosen}; }));
    });
}

// The part picked in the 3D view.
TEST_F(UndoStepsFrame, MovesOnPartsPickedInTheViewAreUndoneOneByOne) {
    RunSeries(0, [&](int32_t id, int) {
        frame->SelectNode(*doc, id, false);
        ASSERT_TRUE(testsupport::PumpUntil([&] { return Selected() == std::vector<int32_t>{id}; }));
    });
}

}  // namespace
