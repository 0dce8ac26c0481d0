// The autosave store across sessions: each session is a manager of its own
// over the same folder and index, and a crash is a session that ends without
// a save or a close. A restored copy must stay recoverable until the
// restored document is saved or closed.
#include <BRepPrimAPI_MakeSphere.hxx>

#include <gtest/gtest.h>

#include "app/Autosave.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Answers the project writer's "is this the autosave copy" as the frame does.
struct StoreHost : IDocumentHost {
    AutosaveManager* store = nullptr;
    bool IsAutosaveCopy(const COrvoVuvezaDoc& doc, const std::wstring& path) override {
        return store && store->IsAutosaveCopy(doc, path);
    }
};

class AutosaveStore : public ::testing::Test {
protected:
    void SetUp() override { SetDocumentHost(&host); }
    void TearDown() override { SetDocumentHost(nullptr); }

    // A new session (the program started again).
    AutosaveManager& Session() {
        sessions.push_back(std::make_unique<AutosaveManager>(folder, index));
        host.store = sessions.back().get();
        return *sessions.back();
    }
    // The saved project job1.slc with one part, modified by a second one.
    std::unique_ptr<COrvoVuvezaDoc> EditedProject() {
        auto doc = std::make_unique<COrvoVuvezaDoc>();
        EXPECT_TRUE(doc->OnNewDocument());
        doc->AddShapeNode(BRepPrimAPI_MakeSphere(5).Shape(), 0, L"old");
        EXPECT_TRUE(doc->OnSaveDocument(plat::FromPath(project)));
        doc->SetPathName(plat::FromPath(project), false);
        doc->AddShapeNode(BRepPrimAPI_MakeSphere(10).Shape(), 0, L"sphere");
        doc->SetModifiedFlag(true);
        return doc;
    }
    // What the frame does on Yes to the offer.
    std::unique_ptr<COrvoVuvezaDoc> Restore(AutosaveManager& store,
                                            const AutosaveManager::Leftover& left) {
        auto doc = std::make_unique<COrvoVuvezaDoc>();
        EXPECT_TRUE(doc->OnOpenDocument(left.copyPath));
        doc->SetPathName(left.originalPath, false);
        doc->SetModifiedFlag(true);
        store.Adopt(*doc, left);
        return doc;
    }
    // The one copy a session would offer, checked to name the project.
    AutosaveManager::Leftover OnlyOffer(AutosaveManager& store) {
        const std::vector<AutosaveManager::Leftover> offered = store.Leftovers();
        EXPECT_EQ(offered.size(), 1u);
        if (offered.empty()) return {};
        EXPECT_EQ(offered[0].originalPath, plat::FromPath(project));
        return offered[0];
    }

    testsupport::IsolatedHome home;
    const fs::path folder = home.root() / "autosave";
    const fs::path index = home.root() / "state" / "autosave.ini";
    const fs::path project = home.root() / "job1.slc";
    StoreHost host;
    std::vector<std::unique_ptr<AutosaveManager>> sessions;
};

TEST_F(AutosaveStore, ARestoredCopyIsOfferedAgainAfterASecondCrashUntilSaved) {
    {
        AutosaveManager& first = Session();
        auto doc = EditedProject();
        ASSERT_EQ(first.SaveModified({doc.get()}), 1);
    }  // the first crash

    AutosaveManager& second = Session();
    const AutosaveManager::Leftover left = OnlyOffer(second);
    ASSERT_FALSE(left.copyPath.empty());
    auto restored = Restore(second, left);
    ASSERT_EQ(restored->Scene()->nodes.size(), 2u);
    EXPECT_TRUE(second.Leftovers().empty()) << "the live copy is not offered to its own session";
    EXPECT_EQ(second.CopyPathOf(*restored), left.copyPath);
    restored.reset();  // the second crash, before any save

    AutosaveManager& third = Session();
    const AutosaveManager::Leftover again = OnlyOffer(third);
    ASSERT_EQ(again.copyPath, left.copyPath) << "the restored work is offered again";
    auto doc = Restore(third, again);
    ASSERT_EQ(doc->Scene()->nodes.size(), 2u) << "with the sphere";

    // The next tick replaces the adopted copy: still one offer, now with
    // what the document holds since.
    doc->AddShapeNode(BRepPrimAPI_MakeSphere(3).Shape(), 0, L"later");
    ASSERT_EQ(third.SaveModified({doc.get()}), 1);
    {
        AutosaveManager& peek = Session();
        const AutosaveManager::Leftover latest = OnlyOffer(peek);
        EXPECT_EQ(latest.copyPath, left.copyPath);
        COrvoVuvezaDoc check;
        ASSERT_TRUE(check.OnOpenDocument(latest.copyPath));
        EXPECT_EQ(check.Scene()->nodes.size(), 3u);
    }

    // Saved to its real file (what the frame's save hook does): nothing left.
    ASSERT_TRUE(doc->OnSaveDocument(plat::FromPath(project)));
    third.Forget(*doc);
    EXPECT_FALSE(fs::exists(plat::ToPath(left.copyPath)));
    EXPECT_TRUE(Session().Leftovers().empty());
    plat::IniFile ini;
    ASSERT_TRUE(ini.Load(index));
    EXPECT_FALSE(ini.HasSection(plat::FileNameOf(left.copyPath)));
}

// A restored document that is saved or closed on purpose, or an offer that
// is declined, leaves nothing to offer.
TEST_F(AutosaveStore, TheCopyGoesOnceTheOperatorDecides) {
    enum class End { Forget, Discard };
    for (const End end : {End::Forget, End::Discard}) {
        SCOPED_TRACE(end == End::Forget ? "restored, then saved or closed" : "declined");
        {
            AutosaveManager& first = Session();
            auto doc = EditedProject();
            ASSERT_EQ(first.SaveModified({doc.get()}), 1);
        }
        AutosaveManager& second = Session();
        const AutosaveManager::Leftover left = OnlyOffer(second);
        ASSERT_FALSE(left.copyPath.empty());
        std::unique_ptr<COrvoVuvezaDoc> doc;
        if (end == End::Forget) {
            doc = Restore(second, left);
            second.Forget(*doc);
        } else {
            second.Discard(left);
        }
        EXPECT_FALSE(fs::exists(plat::ToPath(left.copyPath)));
        EXPECT_TRUE(Session().Leftovers().empty());
    }
}

}  // namespace
