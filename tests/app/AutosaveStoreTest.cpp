// The autosave store across sessions: each session is a manager of its own
// over the same folder and index, and a crash is a session that ends without
// a save or a close. A restored copy must stay recoverable until the
// restored document is saved or closed. Sessions alive at the same time are
// two programs of one desktop session: neither offers, deletes or writes the
// other's copy.
#include <BRepPrimAPI_MakeSphere.hxx>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>

#include <gtest/gtest.h>

#include "ReadOnlyFolder.h"
#include "app/Autosave.h"
#include "document/DocumentHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "platform/Paths.h"
#include "log/ResString.h"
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

    // A new session (the program started again, or a second program).
    AutosaveManager& Session() {
        sessions.push_back(std::make_unique<AutosaveManager>(folder, index));
        host.store = sessions.back().get();
        return *sessions.back();
    }
    // The session `store` ends without a save or a close (a crash, a kill):
    // its files stay, and the system lets go of what it held.
    void Crash(AutosaveManager& store) {
        for (auto it = sessions.begin(); it != sessions.end(); ++it)
            if (it->get() == &store) {
                sessions.erase(it);
                break;
            }
        host.store = sessions.empty() ? nullptr : sessions.back().get();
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
        Crash(first);
    }

    AutosaveManager& second = Session();
    const AutosaveManager::Leftover left = OnlyOffer(second);
    ASSERT_FALSE(left.copyPath.empty());
    auto restored = Restore(second, left);
    ASSERT_EQ(restored->Scene()->nodes.size(), 2u);
    EXPECT_TRUE(second.Leftovers().empty()) << "the live copy is not offered to its own session";
    EXPECT_EQ(second.CopyPathOf(*restored), left.copyPath);
    restored.reset();
    Crash(second);  // before any save

    AutosaveManager& third = Session();
    const AutosaveManager::Leftover again = OnlyOffer(third);
    ASSERT_EQ(again.copyPath, left.copyPath) << "the restored work is offered again";
    auto doc = Restore(third, again);
    ASSERT_EQ(doc->Scene()->nodes.size(), 2u) << "with the sphere";

    // The next tick replaces the adopted copy, now with what the document
    // holds since; a program started meanwhile leaves it to the live one.
    doc->AddShapeNode(BRepPrimAPI_MakeSphere(3).Shape(), 0, L"later");
    ASSERT_EQ(third.SaveModified({doc.get()}), 1);
    EXPECT_EQ(third.CopyPathOf(*doc), left.copyPath);
    {
        COrvoVuvezaDoc check;
        ASSERT_TRUE(check.OnOpenDocument(left.copyPath));
        EXPECT_EQ(check.Scene()->nodes.size(), 3u);
        AutosaveManager& peek = Session();
        EXPECT_TRUE(peek.Leftovers().empty()) << "a live program's copy is not a leftover";
        Crash(peek);
        host.store = &third;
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

// A recorded path that no file can have (a damaged index) is not taken: the
// copy is offered under its own name and restored untitled. Shown as it was,
// 15 MiB of it held the program on a blank frame with the question unseen.
TEST_F(AutosaveStore, ACopyWhosePathCannotBeAPathIsOfferedUnderItsOwnName) {
    {
        AutosaveManager& first = Session();
        auto doc = EditedProject();
        ASSERT_EQ(first.SaveModified({doc.get()}), 1);
        Crash(first);
    }
    plat::IniFile ini;
    ASSERT_TRUE(ini.Load(index));
    const std::vector<std::wstring> copies = ini.Sections();
    ASSERT_EQ(copies.size(), 1u);
    for (const std::wstring& recorded :
         {L"=/" + std::wstring(size_t(1) << 20, L'p'), L"=/" + std::wstring(PATH_MAX, L'p'),
          L"=/" + std::wstring(PATH_MAX / 3, L'\u6F22')}) {
        SCOPED_TRACE(recorded.size());
        ini.Set(copies[0], L"path", recorded);
        ASSERT_TRUE(ini.Save(index));
        AutosaveManager& next = Session();
        const std::vector<AutosaveManager::Leftover> offered = next.Leftovers();
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].originalPath, L"");
        EXPECT_EQ(plat::FileNameOf(offered[0].copyPath), copies[0]);
        Crash(next);
    }
    ini.Set(copies[0], L"path", L"=" + plat::FromPath(project));
    ASSERT_TRUE(ini.Save(index));
    OnlyOffer(Session());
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
            Crash(first);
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

// Two programs of one session, each with a modified document: neither
// offers the other's live copy, nor deletes it, and their ticks write two
// copies. Once the first is gone its copy is offered, and the second's own
// copy is not.
TEST_F(AutosaveStore, ALiveProgramsCopyIsItsOwn) {
    AutosaveManager& first = Session();
    auto work = EditedProject();
    ASSERT_EQ(first.SaveModified({work.get()}), 1);
    const std::wstring firstCopy = first.CopyPathOf(*work);
    ASSERT_FALSE(firstCopy.empty());
    EXPECT_TRUE(AutosaveManager::IsHeld(folder, plat::FileNameOf(firstCopy)));

    AutosaveManager& second = Session();
    EXPECT_TRUE(second.Leftovers().empty()) << "the first program's live copy was offered";
    second.Discard({firstCopy, plat::FromPath(project)});
    EXPECT_TRUE(fs::exists(plat::ToPath(firstCopy))) << "No to an offer deleted a live copy";

    // Both tick, each into a copy of its own.
    COrvoVuvezaDoc other;
    ASSERT_TRUE(other.OnNewDocument());
    other.AddShapeNode(BRepPrimAPI_MakeSphere(1).Shape(), 0, L"a");
    other.AddShapeNode(BRepPrimAPI_MakeSphere(2).Shape(), 0, L"b");
    other.AddShapeNode(BRepPrimAPI_MakeSphere(3).Shape(), 0, L"c");
    other.SetModifiedFlag(true);
    host.store = &second;
    ASSERT_EQ(second.SaveModified({&other}), 1);
    host.store = &first;
    ASSERT_EQ(first.SaveModified({work.get()}), 1);
    const std::wstring secondCopy = second.CopyPathOf(other);
    ASSERT_NE(secondCopy, firstCopy);
    auto partsIn = [](const std::wstring& copy) {
        COrvoVuvezaDoc check;
        return check.OnOpenDocument(copy) && check.Scene() ? check.Scene()->nodes.size() : 0u;
    };
    EXPECT_EQ(partsIn(firstCopy), 2u);
    EXPECT_EQ(partsIn(secondCopy), 3u);

    // A restore by the second program of a copy the first took back meanwhile
    // leaves it to the first: the second's next tick writes a copy of its own.
    COrvoVuvezaDoc restored;
    ASSERT_TRUE(restored.OnOpenDocument(firstCopy));
    restored.SetModifiedFlag(true);
    second.Adopt(restored, {firstCopy, plat::FromPath(project)});
    host.store = &second;
    ASSERT_EQ(second.SaveModified({&restored}), 1);
    EXPECT_NE(second.CopyPathOf(restored), firstCopy);
    EXPECT_EQ(partsIn(firstCopy), 2u);

    // The first program is gone: its copy alone is offered.
    Crash(first);
    work.reset();
    const std::vector<AutosaveManager::Leftover> offered = second.Leftovers();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].copyPath, firstCopy);
    EXPECT_EQ(offered[0].originalPath, plat::FromPath(project));
    // Claimed by the program that offers it: a third program started now
    // does not offer it as well.
    AutosaveManager& third = Session();
    EXPECT_TRUE(third.Leftovers().empty());
}

// The lock file is only a file: deleted by hand, or its folder reached by
// another path (another HOME), a live program's copy is still its own and
// never offered; once that program is gone it is offered, once.
TEST_F(AutosaveStore, ALiveCopyStaysItsProgramsWithoutItsLockFile) {
    AutosaveManager& first = Session();
    auto work = EditedProject();
    ASSERT_EQ(first.SaveModified({work.get()}), 1);
    const std::wstring copy = first.CopyPathOf(*work);
    const std::wstring name = plat::FileNameOf(copy);
    ASSERT_TRUE(fs::remove(AutosaveManager::LockPathOf(folder, name)));
    EXPECT_TRUE(AutosaveManager::IsHeld(folder, name));
    const fs::path alias = folder.parent_path() / "same-folder";
    fs::create_directory_symlink(folder, alias);
    EXPECT_TRUE(AutosaveManager::IsHeld(alias, name));

    AutosaveManager& second = Session();
    EXPECT_TRUE(second.Leftovers().empty()) << "the first program's live copy was offered";
    second.Discard({copy, plat::FromPath(project)});
    EXPECT_TRUE(fs::exists(plat::ToPath(copy))) << "No to an offer deleted a live copy";
    host.store = &first;
    ASSERT_EQ(first.SaveModified({work.get()}), 1);
    EXPECT_EQ(first.CopyPathOf(*work), copy);

    Crash(first);
    work.reset();
    const std::vector<AutosaveManager::Leftover> offered = second.Leftovers();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].copyPath, copy);
    AutosaveManager& third = Session();
    EXPECT_TRUE(third.Leftovers().empty());
}

// The autosave folder replaced under a live program: a file stands there for
// a while, then a new, empty folder. The program's next copy goes into the
// new folder under its lock, and a second program does not take it for a
// crash's; once the first program is gone it is offered.
TEST_F(AutosaveStore, ALiveCopyStaysItsProgramsInAFolderMadeAnew) {
    AutosaveManager& first = Session();
    auto work = EditedProject();
    ASSERT_EQ(first.SaveModified({work.get()}), 1);
    const std::wstring copy = first.CopyPathOf(*work);
    fs::rename(folder, home.root() / "autosave-away");
    testsupport::WriteBytes(folder, "x");
    EXPECT_EQ(first.SaveModified({work.get()}), 0);
    fs::remove(folder);
    fs::create_directory(folder);
    ASSERT_EQ(first.SaveModified({work.get()}), 1);
    EXPECT_EQ(first.CopyPathOf(*work), copy);
    EXPECT_TRUE(fs::exists(plat::ToPath(copy)));

    AutosaveManager& second = Session();
    EXPECT_TRUE(second.Leftovers().empty()) << "the first program's live copy was offered";
    second.Discard({copy, plat::FromPath(project)});
    EXPECT_TRUE(fs::exists(plat::ToPath(copy))) << "No to an offer deleted a live copy";

    Crash(first);
    work.reset();
    const std::vector<AutosaveManager::Leftover> offered = second.Leftovers();
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].copyPath, copy);
}

// A copy that cannot be written is reported with its folder and the cause;
// the store asks nothing itself.
TEST_F(AutosaveStore, AFolderThatCannotTakeTheCopyIsNamedWithTheCause) {
    auto doc = EditedProject();
    {
        // The copy is written, but an index that cannot list it (a file where
        // its folder should be; another user's folder alike) never offers it.
        SCOPED_TRACE("an index that cannot be written");
        const fs::path notFolder = home.root() / "not-an-index-folder";
        testsupport::WriteBytes(notFolder, "x");
        fs::create_directories(folder);
        AutosaveManager store(folder, notFolder / "autosave.ini");
        host.store = &store;
        store.SaveModified({doc.get()});
        ASSERT_TRUE(store.LastFailure().has_value());
        EXPECT_EQ(store.LastFailure()->folder, plat::FromPath(notFolder));
        const std::wstring notice = AutosaveFailureNotice(*store.LastFailure());
        EXPECT_NE(notice.find(plat::FromPath(notFolder)), std::wstring::npos);
        EXPECT_NE(notice.find(LoadResString(61715)), std::wstring::npos) << "the cause, in words";
        store.Forget(*doc);
        host.store = nullptr;
    }
    {
        SCOPED_TRACE("a file where the folder should be");
        const fs::path notFolder = home.root() / "not-a-folder";
        testsupport::WriteBytes(notFolder, "x");
        AutosaveManager store(notFolder, index);
        host.store = &store;
        EXPECT_EQ(store.SaveModified({doc.get()}), 0);
        ASSERT_TRUE(store.LastFailure().has_value());
        EXPECT_EQ(store.LastFailure()->folder, plat::FromPath(notFolder));
        EXPECT_TRUE(store.LastFailure()->error == ENOTDIR || store.LastFailure()->error == EEXIST)
            << store.LastFailure()->error;
        const std::wstring notice = AutosaveFailureNotice(*store.LastFailure());
        EXPECT_NE(notice.find(plat::FromPath(notFolder)), std::wstring::npos);
        EXPECT_NE(notice.find(LoadResString(61715)), std::wstring::npos) << "the cause, in words";
        host.store = nullptr;
    }
    {
        SCOPED_TRACE("a read-only folder, the copy written before");
        fs::create_directories(folder);
        AutosaveManager store(folder, index);
        host.store = &store;
        ASSERT_EQ(store.SaveModified({doc.get()}), 1);
        EXPECT_FALSE(store.LastFailure().has_value());
        apptest::ReadOnlyFolder readOnly(folder);
        if (!readOnly.Able()) GTEST_SKIP() << "this file system cannot make a folder read-only";
        EXPECT_EQ(store.SaveModified({doc.get()}), 0);
        ASSERT_TRUE(store.LastFailure().has_value());
        const int error = store.LastFailure()->error;
        EXPECT_TRUE(error == EACCES || error == EPERM || error == EROFS) << error;
        const std::wstring notice = AutosaveFailureNotice(*store.LastFailure());
        EXPECT_NE(notice.find(plat::FromPath(folder)), std::wstring::npos);
        EXPECT_NE(notice.find(LoadResString(61713)), std::wstring::npos) << "the cause, in words";
        // Writable again: the next tick writes, and the failure is over.
        readOnly.Release();
        EXPECT_EQ(store.SaveModified({doc.get()}), 1);
        EXPECT_FALSE(store.LastFailure().has_value());
        host.store = nullptr;
    }
}

// A file system with room left but no inode free says ENOSPC as a full one
// does: the notice names the file limit, not the disk space the operator
// would free in vain, and the copy written before stays whole.
TEST_F(AutosaveStore, AFolderOutOfFilesIsNamedAsSuch) {
    AutosaveManager::Failure outOfFiles{L"/f", ENOSPC, true};
    EXPECT_NE(AutosaveFailureNotice(outOfFiles).find(LoadResString(46580)), std::wstring::npos);
    EXPECT_EQ(AutosaveFailureNotice(outOfFiles).find(LoadResString(61711)), std::wstring::npos);
    outOfFiles.noFreeFiles = false;
    EXPECT_NE(AutosaveFailureNotice(outOfFiles).find(LoadResString(61711)), std::wstring::npos);

    // A small file system of few inodes of its own (root only).
    fs::create_directories(folder);
    if (::geteuid() != 0 ||
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16m,nr_inodes=64") != 0)
        GTEST_SKIP() << "no file system of few inodes can be mounted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{folder};
    auto doc = EditedProject();
    AutosaveManager& store = Session();
    ASSERT_EQ(store.SaveModified({doc.get()}), 1);
    const fs::path copy = plat::ToPath(store.CopyPathOf(*doc));
    const std::string written = testsupport::ReadBytes(copy);
    ASSERT_FALSE(written.empty());
    // Every inode left is taken; the space is not.
    const fs::path fill = folder / "fill";
    fs::create_directories(fill);
    for (int i = 0; i < 100 && std::ofstream(fill / std::to_string(i)); ++i) {
    }
    doc->AddShapeNode(BRepPrimAPI_MakeSphere(2).Shape(), 0, L"more");
    EXPECT_EQ(store.SaveModified({doc.get()}), 0);
    ASSERT_TRUE(store.LastFailure().has_value());
    EXPECT_EQ(store.LastFailure()->error, ENOSPC);
    EXPECT_TRUE(store.LastFailure()->noFreeFiles);
    EXPECT_NE(AutosaveFailureNotice(*store.LastFailure()).find(plat::FromPath(folder)),
              std::wstring::npos);
    EXPECT_EQ(testsupport::ReadBytes(copy), written) << "the good copy was replaced";
    // Files free again: the next tick writes, and the failure is over.
    fs::remove_all(fill);
    EXPECT_EQ(store.SaveModified({doc.get()}), 1);
    EXPECT_FALSE(store.LastFailure().has_value());
    EXPECT_NE(testsupport::ReadBytes(copy), written);
    Crash(store);
}

}  // namespace
