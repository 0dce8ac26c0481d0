// The start-up's decisions without a window: language and layout reset,
// cleaning of leftover files, the order of the posted requests, the exit
// code and the desktop registration.
#include "app/AppStartup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

TEST(LanguageChoice, FromProfileLayoutAndLocale) {
    struct Case {
        const wchar_t* language;    // Settings/Language
        const wchar_t* layoutLang;  // Settings/LayoutLang
        const char* locale;
        const wchar_t* settled;
        bool writeLanguage, resetLayout, writeLayoutLang, simplified;
        const char* library;
    };
    const Case cases[] = {
        // first start on a Taiwanese system: no reset, no library
        {L"", L"", "zh_TW.UTF-8", L"CHT", true, false, true, false, ""},
        // first start on Chinese PRC and Singapore systems
        {L"", L"", "zh_CN.UTF-8", L"CHS", true, true, true, true, "libOrvoVuveza_CHS.so"},
        {L"", L"", "zh_SG", L"CHS", true, true, true, true, "libOrvoVuveza_CHS.so"},
        // first start on an English system resets the layout once ...
        {L"", L"", "en_US.UTF-8", L"ENU", true, true, true, false, "libOrvoVuveza_ENU.so"},
        // ... and the second start resets nothing
        {L"ENU", L"ENU", "en_US.UTF-8", L"ENU", false, false, false, false, "libOrvoVuveza_ENU.so"},
        // a layout saved in another language is reset
        {L"CHT", L"enu", "", L"CHT", false, true, true, false, ""},
        // an unknown code stays, and a library of that name is tried
        {L"KOR", L"KOR", "", L"KOR", false, false, false, false, "libOrvoVuveza_KOR.so"},
        // a code that is no word names no file
        {L"../x", L"../x", "", L"../x", false, false, false, false, ""},
        {L"A", L"A", "", L"A", false, false, false, false, ""},
    };
    for (const Case& c : cases) {
        const LanguageChoice r = ChooseLanguage(c.language, c.layoutLang, c.locale);
        SCOPED_TRACE(plat::WideToUtf8(c.language) + " / " + c.locale);
        EXPECT_EQ(r.language, c.settled);
        EXPECT_EQ(r.writeLanguage, c.writeLanguage);
        EXPECT_EQ(r.resetLayout, c.resetLayout);
        EXPECT_EQ(r.writeLayoutLang, c.writeLayoutLang);
        EXPECT_EQ(r.simplifiedChinese, c.simplified);
        EXPECT_EQ(r.libraryName, c.library);
    }
}

TEST(LanguageChoice, LibraryCodesAreTwoToEightLetters) {
    EXPECT_TRUE(IsLanguageLibraryCode(L"ENU"));
    EXPECT_TRUE(IsLanguageLibraryCode(L"zhHANTtw"));
    EXPECT_FALSE(IsLanguageLibraryCode(L"E"));
    EXPECT_FALSE(IsLanguageLibraryCode(L"ABCDEFGHI"));
    EXPECT_FALSE(IsLanguageLibraryCode(L"EN U"));
    EXPECT_FALSE(IsLanguageLibraryCode(L"../ENU"));
    EXPECT_FALSE(IsLanguageLibraryCode(L"ÉNU"));
}

class Cleaning : public ::testing::Test {
protected:
    fs::path File(const std::string& name, std::time_t mtime) {
        const fs::path p = dir.path() / name;
        testsupport::WriteBytes(p, "x");
        struct utimbuf t {
            mtime, mtime
        };
        utime(p.c_str(), &t);
        return p;
    }
    testsupport::TempDir dir;
    const std::time_t now = 2'000'000'000;
};

TEST_F(Cleaning, OldSceneCopiesGoOthersStay) {
    const std::string hex = "0123456789abcdef0123456789ABCDEF";
    const std::time_t day = 24 * 3600;
    struct Case {
        std::string name;
        std::time_t mtime;
        bool deleted;
    };
    const Case cases[] = {
        {hex + ".slc", now - 14 * day, true},                              // exactly 14 days
        {"ffffffffffffffffffffffffffffffff.SLC", now - 30 * day, true},    // any case
        {"00000000000000000000000000000000.slc", now - 13 * day, false},   // 13 days
        {hex.substr(1) + ".slc", now - 30 * day, false},                   // 31 digits
        {"0123456789abcdef0123456789abcdeg.slc", now - 30 * day, false},   // not hex
        {"11111111111111111111111111111111.slc", now + 30 * day, false},   // future time
        {"22222222222222222222222222222222.slcx", now - 30 * day, false},  // not a project
        {"project.slc", now - 30 * day, false},
    };
    for (const Case& c : cases) File(c.name, c.mtime);
    fs::create_directory(dir.path() / ("33333333333333333333333333333333.slc"));  // a folder
    EXPECT_EQ(CleanOldSceneCopies(dir.path(), now), 2);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(dir.path() / c.name), !c.deleted) << c.name;
    EXPECT_TRUE(fs::is_directory(dir.path() / "33333333333333333333333333333333.slc"));
}

// The autosave copies' lock files go with their copies, and alone once their
// copy is gone; a lock some live program holds (here another descriptor's
// flock, as a second program's would be) keeps itself and its copy.
TEST_F(Cleaning, LockFilesGoWithTheirCopiesUnlessALiveProgramHoldsThem) {
    const std::time_t day = 24 * 3600;
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd'), e(32, 'e'), f(32, 'f');
    struct Case {
        std::string name;
        bool copy;  // the copy exists (else only its lock file)
        std::time_t mtime;
        bool held;
        bool gone;  // the copy and its lock file are deleted
    };
    const Case cases[] = {
        {a + ".slc", true, now - 20 * day, false, true},   // old, free
        {b + ".slc", true, now - 20 * day, true, false},   // old, a live program's
        {c + ".slc", false, now - 20 * day, false, true},  // copy gone, free
        {d + ".slc", false, now, true, false},             // copy gone, held: about to be written
        {e + ".slc", true, now - 1 * day, false, false},   // young copy
        {"project.slc", false, now - 20 * day, false, false},  // not a copy's lock
    };
    std::vector<int> holders;
    for (const Case& k : cases) {
        if (k.copy) File(k.name, k.mtime);
        const fs::path lock = File(k.name + ".lock", k.mtime);
        if (!k.held) continue;
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        holders.push_back(fd);
    }
    // An old copy without a lock file goes, and leaves none behind.
    File(f + ".slc", now - 20 * day);

    EXPECT_EQ(CleanOldSceneCopies(dir.path(), now), 2);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(fs::exists(dir.path() / (k.name + ".lock")), !k.gone);
        if (k.copy) {
            EXPECT_EQ(fs::exists(dir.path() / k.name), !k.gone);
        }
    }
    EXPECT_FALSE(fs::exists(dir.path() / (f + ".slc")));
    EXPECT_FALSE(fs::exists(dir.path() / (f + ".slc.lock")));
    for (int fd : holders) ::close(fd);

    // Let go, the copy-less lock goes at the next start; the old copy too.
    EXPECT_EQ(CleanOldSceneCopies(dir.path(), now), 1);
    EXPECT_FALSE(fs::exists(dir.path() / (b + ".slc")));
    EXPECT_FALSE(fs::exists(dir.path() / (b + ".slc.lock")));
    EXPECT_FALSE(fs::exists(dir.path() / (d + ".slc.lock")));
    EXPECT_TRUE(fs::exists(dir.path() / (e + ".slc.lock")));
}

TEST_F(Cleaning, PlayerTempLosesItsDxfFilesOnly) {
    File("a.dxf", now);
    File("B.DXF", now);
    File("c.json", now);
    fs::create_directory(dir.path() / "d.dxf");
    EXPECT_EQ(CleanPlayerTemp(dir.path()), 2);
    EXPECT_FALSE(fs::exists(dir.path() / "a.dxf"));
    EXPECT_FALSE(fs::exists(dir.path() / "B.DXF"));
    EXPECT_TRUE(fs::exists(dir.path() / "c.json"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "d.dxf"));
    EXPECT_EQ(CleanPlayerTemp(dir.path() / "missing"), 0);
}

TEST(Startup, DeferredRequestsKeepTheirOrder) {
    const auto posts = DeferredFramePosts(true, true, true);
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_TRUE(posts[0].command);
    EXPECT_EQ(posts[0].id, 57664u);
    EXPECT_FALSE(posts[1].command);
    EXPECT_EQ(posts[1].id, WM_USER + 101);
    EXPECT_EQ(posts[2].id, WM_USER + 103);
    const auto replayOnly = DeferredFramePosts(false, false, true);
    ASSERT_EQ(replayOnly.size(), 1u);
    EXPECT_EQ(replayOnly[0].id, WM_USER + 103);
    EXPECT_TRUE(DeferredFramePosts(false, false, false).empty());
}

TEST(Startup, ExitCodeIsTheReplayRunsWhenSet) {
    EXPECT_EQ(ProcessExitCode(-1, 0), 0);
    EXPECT_EQ(ProcessExitCode(-1, 5), 5);
    EXPECT_EQ(ProcessExitCode(0, 5), 0);
    EXPECT_EQ(ProcessExitCode(3, 0), 3);
}

TEST(Startup, DesktopRegistrationIsWrittenOnceAndKept) {
    testsupport::TempDir dir;
    ASSERT_TRUE(RegisterShellFileTypes(dir.path(), "/opt/orvo/OrvoVuveza"));
    const fs::path desktop = dir.path() / "applications" / "orvovuveza.desktop";
    const std::string text = testsupport::ReadBytes(desktop);
    EXPECT_NE(text.find("Exec=\"/opt/orvo/OrvoVuveza\" %f"), std::string::npos);
    EXPECT_NE(testsupport::ReadBytes(dir.path() / "mime" / "packages" / "orvovuveza.xml")
                  .find("<glob pattern=\"*.slcx\"/>"),
              std::string::npos);
    const auto stamp = fs::last_write_time(desktop);
    ASSERT_TRUE(RegisterShellFileTypes(dir.path(), "/opt/orvo/OrvoVuveza"));
    EXPECT_EQ(fs::last_write_time(desktop), stamp) << "unchanged content is not rewritten";
}

TEST(Startup, CrashBufferRefusesAPathThatDoesNotFit) {
    FillCrashBuffer(g_crashFolder, "/home/op/.local/state/OrvoVuveza/crash");
    EXPECT_STREQ(g_crashFolder, "/home/op/.local/state/OrvoVuveza/crash");
    FillCrashBuffer(g_crashFolder, std::string(kCrashBufferBytes, 'a'));
    EXPECT_STREQ(g_crashFolder, "");
}

}  // namespace
