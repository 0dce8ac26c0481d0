/*
 * Checks where a file dialog opens and what it remembers. A request goes through
 * ChooseFileDialogStart, which weighs the path named by the program, the last folder and the home
 * folder. FileDialogKind reduces the request's filter to a short key, and the last folder is
 * remembered separately for each kind in the profile. The fixture gives each test real folders and
 * a fresh profile file in a temporary directory, so no result depends on the user's own settings.
 */
#include "platform/FileDialogPlace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/Paths.h"
#include "platform/Profile.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using plat::FileDialogRequest;

class FileDialogPlace : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::wstring docFolder, lastFolder, home;

    void SetUp() override {
        // The folders are really created, because the choice depends on whether a folder exists.
        for (const char* name : {"projects", "last", "home"}) fs::create_directories(dir / name);
        docFolder = plat::FromPath(dir / "projects");
        lastFolder = plat::FromPath(dir / "last");
        home = plat::FromPath(dir / "home");
        plat::Profile::Instance().SetPath(dir / "profile.ini");
    }
    // The profile object outlives the test, so it must not go on pointing into the temporary
    // directory, which is removed with the fixture.
    void TearDown() override { plat::Profile::Instance().SetPath(plat::Profile::DefaultPath()); }
    // A filter is a list of label and pattern pairs separated by '|' and closed by "||".
    static FileDialogRequest Request(bool save, const std::wstring& defaultPath,
                                     const std::wstring& filter = L"Project (*.slc)|*.slc||") {
        FileDialogRequest r;
        r.save = save;
        r.defaultPath = defaultPath;
        r.filter = filter;
        return r;
    }
};

// A dialog starts where the program points it, else in the folder last used
// for that kind of file, else at home; never in the working directory.
TEST_F(FileDialogPlace, StartsInTheNamedFolderElseTheLastElseHome) {
    // Never created, so it stands for a folder that has been deleted since it was used.
    const std::wstring gone = plat::FromPath(dir / "gone");
    struct Case {
        const char* what;
        FileDialogRequest req;
        std::wstring last;
        std::wstring folder;
        std::wstring name;
    };
    // Opening and saving differ when the folder is gone: for gone/x.slc an open dialog starts with
    // no name, while a save dialog still proposes x.slc.
    const Case cases[] = {
        {"the document's folder", Request(false, docFolder), lastFolder, docFolder, L""},
        {"a saved document's own file", Request(true, docFolder + L"/p.slc"), lastFolder, docFolder,
         L"p.slc"},
        {"an untitled document: its name in the last folder", Request(true, L"OrvoVuveza1.slc"),
         lastFolder, lastFolder, L"OrvoVuveza1.slc"},
        {"no folder named and none used yet: home", Request(false, L""), L"", home, L""},
        {"a last folder that is gone: home", Request(false, L""), gone, home, L""},
        {"a named folder that is gone: the last", Request(false, gone + L"/x.slc"), lastFolder,
         lastFolder, L""},
        {"a save into a folder that is gone keeps the name", Request(true, gone + L"/x.slc"), L"",
         home, L"x.slc"},
        {"a relative folder is not the working directory", Request(false, L"sub/x.slc"), L"", home,
         L""},
    };
    for (const Case& c : cases) {
        const plat::FileDialogStart start = plat::ChooseFileDialogStart(c.req, c.last, home);
        EXPECT_EQ(start.folder, c.folder) << c.what;
        EXPECT_EQ(start.name, c.name) << c.what;
    }
    FileDialogRequest folderDialog;
    folderDialog.folder = true;
    // A folder dialog without a path of its own falls back to the last folder in the same way.
    EXPECT_EQ(plat::ChooseFileDialogStart(folderDialog, lastFolder, home).folder, lastFolder);
}

TEST_F(FileDialogPlace, KindComesFromTheFirstFilterEntry) {
    FileDialogRequest folderDialog;
    folderDialog.folder = true;
    EXPECT_EQ(plat::FileDialogKind(folderDialog), L"folder");
    struct Case {
        const wchar_t* filter;
        const wchar_t* kind;
    };
    // The key comes from the patterns, not the labels. In the third row "*.obj;*.STL" loses its
    // "*." parts, is put in lower case and joined to "obj_stl", and the second entry has no
    // effect. A filter for everything and an empty filter both give "all".
    const Case cases[] = {
        {L"執行包 (*.slcx)|*.slcx||", L"slcx"},
        {L"執行包 (*.slcx)|*.slcx|所有檔案 (*.*)|*.*||", L"slcx"},  // open and export share it
        {L"3D (*.obj;*.STL)|*.obj;*.STL|OBJ (*.obj)|*.obj||", L"obj_stl"},
        {L"所有檔案 (*.*)|*.*||", L"all"},
        {L"", L"all"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::FileDialogKind(Request(false, L"", c.filter)), c.kind) << c.filter;
}

TEST_F(FileDialogPlace, TheLastFolderIsKeptPerKindInTheProfile) {
    const FileDialogRequest packages = Request(false, L"", L"Package (*.slcx)|*.slcx||");
    const FileDialogRequest logs = Request(false, L"", L"Log (*.rlog)|*.rlog||");
    EXPECT_EQ(plat::LastFileDialogFolder(packages), L"");
    // A chosen file is remembered by its folder: projects/a.slcx is stored as projects. The folder
    // dialog below stores the chosen folder itself, not its parent.
    plat::RememberFileDialogFolder(packages, docFolder + L"/a.slcx");
    EXPECT_EQ(plat::LastFileDialogFolder(packages), docFolder);
    // The .rlog kind stays empty although a folder was just stored for .slcx.
    EXPECT_EQ(plat::LastFileDialogFolder(logs), L"");
    FileDialogRequest folderDialog;
    folderDialog.folder = true;
    plat::RememberFileDialogFolder(folderDialog, lastFolder);
    EXPECT_EQ(plat::LastFileDialogFolder(folderDialog), lastFolder);
    // The profile on disk holds it for the next start of the program.
    plat::Profile::Instance().SetPath(dir / "profile.ini");
    EXPECT_EQ(plat::LastFileDialogFolder(packages), docFolder);
}

}  // namespace
