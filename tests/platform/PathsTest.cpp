/*
 * Checks how folders are found from environment variables and how path strings are split, joined
 * and converted. The folder tests set variables through ScopedEnv objects in nested blocks and
 * call the function while they are alive, so the functions must read the environment afresh on
 * each call; a cached answer would fail the next step. Most of the string tests are tables that
 * include Windows paths, because stored paths may use either separator.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempDir;

struct XdgCase {
    const char* variable;
    // Relative to HOME, and expected whenever the variable is empty or not absolute.
    const char* defaultBelowHome;
    // Held as a callable so that the loop can run it after the variable has been set.
    std::function<fs::path()> get;
};

TEST(Paths, SpecialFoldersFollowTheirVariables) {
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    const XdgCase cases[] = {
        {"XDG_DATA_HOME", ".local/share", plat::RoamingDataDir},
        {"XDG_STATE_HOME", ".local/state", plat::LocalDataDir},
        {"XDG_CONFIG_HOME", ".config", plat::ConfigDir},
    };
    for (const XdgCase& c : cases) {
        {
            // This folder need not exist; an absolute value is returned as it stands, with nothing
            // appended.
            ScopedEnv v(c.variable, "/somewhere/else");
            EXPECT_EQ(c.get(), fs::path("/somewhere/else")) << c.variable;
        }
        {
            ScopedEnv v(c.variable, "");  // empty counts as unset
            EXPECT_EQ(c.get(), home.path() / c.defaultBelowHome) << c.variable;
        }
        {
            ScopedEnv v(c.variable, "relative/dir");  // not absolute: ignored
            EXPECT_EQ(c.get(), home.path() / c.defaultBelowHome) << c.variable;
        }
    }
}

// The runtime folder falls back to the temporary folder, and that one to /tmp. TMPDIR stays set
// through the last check, which shows that XDG_RUNTIME_DIR wins over it.
TEST(Paths, TemporaryAndRuntimeFolders) {
    {
        ScopedEnv tmp("TMPDIR", "");
        ScopedEnv run("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(plat::TempDir(), fs::path("/tmp"));
        EXPECT_EQ(plat::RuntimeDir(), fs::path("/tmp"));
    }
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    {
        ScopedEnv run("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(plat::RuntimeDir(), fs::path("/var/tmp/x"));
    }
    ScopedEnv run("XDG_RUNTIME_DIR", "/run/user/1234");
    EXPECT_EQ(plat::RuntimeDir(), fs::path("/run/user/1234"));
}

TEST(Paths, ProgramDirHoldsTheRunningExecutable) {
    // Tied to the name of the test executable: renaming that target means changing this string.
    EXPECT_TRUE(fs::exists(plat::ProgramDir() / "platform_tests"));
}

// The steps build on each other, each adding a folder or file that outranks the previous answer,
// so their order matters.
TEST(Paths, DesktopDirFromUserDirsThenDesktopThenHome) {
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv cfg("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    // An ofstream does not create missing folders, so without this the user-dirs.dirs file below
    // would never be written.
    fs::create_directories(home.path() / "cfg");

    EXPECT_EQ(plat::DesktopDir(), home.path());  // nothing exists yet

    fs::create_directories(home.path() / "Desktop");
    EXPECT_EQ(plat::DesktopDir(), home.path() / "Desktop");

    // The temporary stream closes at the end of the statement, so the file is complete before
    // DesktopDir reads it. The entry for another folder comes first and must be skipped, and the
    // desktop value needs $HOME expanded and its space kept.
    std::ofstream(home.path() / "cfg" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
        << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
        << "XDG_DESKTOP_DIR=\"$HOME/Schreib tisch\"\n";
    EXPECT_EQ(plat::DesktopDir(), home.path() / "Desktop");  // configured folder missing
    fs::create_directories(home.path() / "Schreib tisch");
    EXPECT_EQ(plat::DesktopDir(), home.path() / "Schreib tisch");

    const fs::path absolute = home.path() / "abs";
    fs::create_directories(absolute);
    // Opening the file again truncates it, so the earlier desktop entry is gone. The new value is
    // a full path without $HOME.
    std::ofstream(home.path() / "cfg" / "user-dirs.dirs")
        << "XDG_DESKTOP_DIR=\"" << absolute.string() << "\"\n";
    EXPECT_EQ(plat::DesktopDir(), absolute);
}

struct SplitCase {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* folder;
    // Lower case and without the dot; empty when the last dot belongs to a folder or ends the
    // name.
    const wchar_t* extension;
};

// Splitting drops the separator, so /top has an empty folder part and cannot be told from a bare
// name by FolderOf alone. Only the last extension counts: b.tar.Gz gives gz.
TEST(Paths, SplitsAtEitherSeparator) {
    const SplitCase cases[] = {
        {L"/home/u/part.STEP", L"part.STEP", L"/home/u", L"step"},
        {L"C:\\Jobs\\A\\layer.dxf", L"layer.dxf", L"C:\\Jobs\\A", L"dxf"},
        {L"C:\\Jobs/mixed\\b.tar.Gz", L"b.tar.Gz", L"C:\\Jobs/mixed", L"gz"},
        {L"/data.v2/readme", L"readme", L"/data.v2", L""},  // dot in a folder name
        {L"noext", L"noext", L"", L""},
        {L"dir/", L"", L"dir", L""},
        {L"/top", L"top", L"", L""},
        {L"file.", L"file.", L"", L""},
        {L"", L"", L"", L""},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(plat::FileNameOf(std::wstring_view(c.path)), c.name) << c.path;
        EXPECT_EQ(plat::FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(plat::ExtensionOf(c.path), c.extension) << c.path;
    }
    EXPECT_EQ(plat::FileNameOf(std::string_view("C:\\a\\b.txt")), "b.txt");
}

// A path on this machine splits at '/' alone; a stored path, which may come
// from Windows, at either separator.
TEST(Paths, LocalNamesSplitAtTheSlashOnly) {
    const struct {
        const wchar_t* path;
        const wchar_t* local;
        const wchar_t* stored;
    } cases[] = {
        {L"/home/u/a\"b\\c.slcx", L"a\"b\\c.slcx", L"c.slcx"},  // backslash in a Linux name
        {L"/home/u/part.slcx", L"part.slcx", L"part.slcx"},
        {L"C:\\Jobs\\part.slcx", L"C:\\Jobs\\part.slcx", L"part.slcx"},
        {L"rel\\name", L"rel\\name", L"name"},
        {L"dir/", L"", L""},
        {L"", L"", L""},
    };
    for (const auto& c : cases) {
        // A backslash is an ordinary character in a Linux file name, so for a local file the whole
        // of C:\Jobs\part.slcx is the name.
        EXPECT_EQ(plat::LocalFileNameOf(c.path), c.local) << c.path;
        EXPECT_EQ(plat::FileNameOf(std::wstring_view(c.path)), c.stored) << c.path;
    }
}

// A trailing separator of either kind is kept and not doubled. An empty folder adds none, since a
// leading slash would turn the relative name into one at the root.
TEST(Paths, JoinPathAddsOneSeparator) {
    EXPECT_EQ(plat::JoinPath(L"/a", L"b.txt"), L"/a/b.txt");
    EXPECT_EQ(plat::JoinPath(L"/a/", L"b.txt"), L"/a/b.txt");
    EXPECT_EQ(plat::JoinPath(L"C:\\a\\", L"b.txt"), L"C:\\a\\b.txt");
    EXPECT_EQ(plat::JoinPath(L"", L"b.txt"), L"b.txt");
}

TEST(Paths, WidePathsRoundTripThroughUtf8) {
    const std::wstring wide = L"/tmp/K\u00E4se/\u6F22\u5B57.dxf";
    const fs::path p = plat::ToPath(wide);
    // native() gives the raw bytes on Linux, so this pins the encoding itself: U+6F22 must be E6
    // BC A2. The round trip alone would also pass with a different encoding used both ways.
    EXPECT_EQ(p.native(), "/tmp/K\xC3\xA4se/\xE6\xBC\xA2\xE5\xAD\x97.dxf");
    EXPECT_EQ(plat::FromPath(p), wide);
}

TEST(Paths, TracerConfigPath) {
    ScopedEnv cfg("XDG_CONFIG_HOME", "/cfg");
    {
        // An empty override counts as unset, so the path is built below the configuration folder.
        ScopedEnv over("KVLOGHARBOR_CONFIG", "");
        EXPECT_EQ(plat::TracerConfigPath(), fs::path("/cfg/OrvoVuveza/KVLogHarbor.config"));
    }
    // A set override is the complete file path; nothing from XDG_CONFIG_HOME, still /cfg here, is
    // added to it.
    ScopedEnv over("KVLOGHARBOR_CONFIG", "/etc/x.config");
    EXPECT_EQ(plat::TracerConfigPath(), fs::path("/etc/x.config"));
}

}  // namespace
