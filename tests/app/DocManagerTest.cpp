// The open documents without windows: new, open, the untouched start-up
// document, and the save question on close.
#include "app/DocManager.h"

#include <gtest/gtest.h>

#include "document/OrvoVuvezaDoc.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "support/TestSupport.h"

namespace {

// Stands in for the window layer: opening a document records it and makes it active, while
// activating only moves `active`, so a test can tell the two apart. The pointers are not owned.
struct FakeWindows : IDocWindows {
    std::vector<COrvoVuvezaDoc*> opened;
    COrvoVuvezaDoc* active = nullptr;
    void OpenWindow(COrvoVuvezaDoc& doc) override {
        opened.push_back(&doc);
        active = &doc;
    }
    void ActivateWindow(COrvoVuvezaDoc& doc) override { active = &doc; }
    COrvoVuvezaDoc* ActiveDocument() override { return active; }
};

class DocManagerTest : public ::testing::Test {
protected:
    // The lambda from Answer() captures the fixture, so it is removed before the fixture is
    // destroyed; left in place, a later prompt would reach a dead object.
    void TearDown() override {
        plat::SetPromptAnswerer(nullptr);
        plat::SetFileDialogAnswerer(nullptr);
    }
    // Replaces the answer for later prompts, while `questions` keeps growing across calls within a
    // test.
    void Answer(int button) {
        plat::SetPromptAnswerer([this, button](const plat::PromptRequest& r) {
            questions.push_back(r.text);
            return button;
        });
    }
    testsupport::IsolatedHome home;
    testsupport::TempDir dir;
    FakeWindows windows;
    // Declared after `windows`, which it is built with, so it is destroyed first.
    DocManager docs{windows};
    std::vector<std::wstring> questions;
};

TEST_F(DocManagerTest, UntitledDocumentsAreNumbered) {
    COrvoVuvezaDoc* a = docs.NewDocument();
    COrvoVuvezaDoc* b = docs.NewDocument();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetTitle(), L"OrvoVuveza1");
    EXPECT_EQ(b->GetTitle(), L"OrvoVuveza2");
    EXPECT_EQ(windows.opened.size(), 2u);
    ASSERT_NE(a->Scene(), nullptr);
    EXPECT_NE(a->Scene()->recipes.Find(L"default"), nullptr);
}

TEST_F(DocManagerTest, OnlyTheUntouchedStartDocumentGivesWay) {
    // untouched: closed
    docs.NewDocument();
    docs.CloseUntouchedNewDocument();
    EXPECT_TRUE(docs.Documents().empty());
    // modified: stays
    docs.NewDocument()->SetModifiedFlag(true);
    docs.CloseUntouchedNewDocument();
    EXPECT_EQ(docs.Documents().size(), 1u);
    // Empties the list, so that the saved document is the only one in the next case.
    docs.CloseAll();
    // saved (it has a path): stays
    COrvoVuvezaDoc* saved = docs.NewDocument();
    // An untitled document has no path yet, so Save asks for one; the answer here lacks an
    // extension and is stored as p.slc.
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest&) { return plat::FromPath(dir.path() / "p"); });
    ASSERT_TRUE(docs.Save(*saved));
    EXPECT_EQ(saved->GetPathName(), plat::FromPath(dir.path() / "p.slc")) << "extension added";
    docs.CloseUntouchedNewDocument();
    EXPECT_EQ(docs.Documents().size(), 1u);
    // two documents: both stay
    docs.NewDocument();
    // The second document is itself untouched, so what keeps it open is that it is not the only
    // one.
    docs.CloseUntouchedNewDocument();
    EXPECT_EQ(docs.Documents().size(), 2u);
}

TEST_F(DocManagerTest, OpeningAnOpenFileActivatesIt) {
    COrvoVuvezaDoc* doc = docs.NewDocument();
    plat::SetFileDialogAnswerer(
        [&](const plat::FileDialogRequest&) { return plat::FromPath(dir.path() / "a.slc"); });
    ASSERT_TRUE(docs.SaveAs(*doc));
    // Makes another document active, so the check on `windows.active` shows that opening a.slc
    // brought the first one back.
    docs.NewDocument();
    EXPECT_EQ(docs.OpenDocument(plat::FromPath(dir.path() / "a.slc")), doc);
    EXPECT_EQ(windows.active, doc);
    EXPECT_EQ(docs.Documents().size(), 2u);
}

TEST_F(DocManagerTest, CloseAsksForModifiedDocuments) {
    COrvoVuvezaDoc* doc = docs.NewDocument();
    doc->SetModifiedFlag(true);
    Answer(plat::IDCANCEL);
    EXPECT_FALSE(docs.CloseDocument(*doc));
    EXPECT_EQ(docs.Documents().size(), 1u);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(L"OrvoVuveza1"), std::wstring::npos);

    // Yes with the save-as dialog cancelled: nothing is lost, the close stops.
    Answer(plat::IDYES);
    // No path comes back, which is what cancelling the dialog looks like to the caller.
    plat::SetFileDialogAnswerer([](const plat::FileDialogRequest&) { return std::nullopt; });
    EXPECT_FALSE(docs.CloseDocument(*doc));
    EXPECT_EQ(docs.Documents().size(), 1u);

    Answer(plat::IDNO);
    std::vector<COrvoVuvezaDoc*> closing;
    // Set after the two refused closes, so the count of one covers just the close that succeeds.
    docs.onClosing = [&](COrvoVuvezaDoc& d) { closing.push_back(&d); };
    EXPECT_TRUE(docs.CloseDocument(*doc));
    EXPECT_TRUE(docs.Documents().empty());
    EXPECT_EQ(closing.size(), 1u);
}

}  // namespace
