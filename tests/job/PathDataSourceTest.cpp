#include "job/PathDataSource.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestSupport.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

std::wstring W(const fs::path& p) {
    return plat::FromPath(p);
}

}  // namespace

TEST(SlcxStatusName, NamesEveryCodeAndUnknownOutside) {
    const char* const names[] = {"Ok",         "OpenFail",      "ReadFail",      "WriteFail",
                                 "BadMagic",   "VersionTooNew", "BadHeader",     "BadSignature",
                                 "Truncated",  "BadKey",        "ChunkNotFound", "CompressFail",
                                 "CryptoFail", "StateError",    "Cancelled"};
    for (int i = 0; i < 15; ++i) EXPECT_STREQ(SlcxStatusName(i), names[i]);
    EXPECT_STREQ(SlcxStatusName(15), "Unknown");
    EXPECT_STREQ(SlcxStatusName(-1), "Unknown");
}

TEST(FolderPathSource, ResolvePathTable) {
    TempDir dir;
    const fs::path job = dir / "job";
    WriteBytes(job / "layer_001_pass_1_region_001.dxf", "0\nEOF\n");
    fs::create_directories(job / "layer_002_pass_1_region_001.dxf");  // a folder, not a file
    const std::wstring expected = W(job) + L"/layer_001_pass_1_region_001.dxf";
    struct Case {
        std::wstring folder;
        PathKey key;
        SlcxStatus status;
        std::wstring path;  // expected output; L"?" = untouched
    } cases[] = {
        {W(job), {kPathKindMain, 1, 1, 1}, kSlcxOk, expected},
        {W(job) + L"/", {kPathKindMain, 1, 1, 1}, kSlcxOk, expected},
        {W(job) + L"/",
         {kPathKindMain, 3, 1, 1},
         kSlcxChunkNotFound,
         W(job) + L"/layer_003_pass_1_region_001.dxf"},
        {W(job),
         {kPathKindMain, 2, 1, 1},
         kSlcxChunkNotFound,
         W(job) + L"/layer_002_pass_1_region_001.dxf"},
        {W(job), {0, 1, 1, 1}, kSlcxChunkNotFound, L"?"},
        {W(job), {9, 1, 1, 1}, kSlcxChunkNotFound, L"?"},
    };
    for (const Case& c : cases) {
        FolderPathSource src(c.folder);
        std::wstring path = L"?";
        bool isTemp = true;
        EXPECT_EQ(src.ResolvePath(c.key, path, isTemp), c.status) << plat::ToPath(c.path);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(isTemp, c.path == L"?");  // untouched only for an invalid kind
    }
    // A Windows-style folder keeps its own separator.
    EXPECT_EQ(FolderPathSource(L"D:/job/").Folder(), L"D:/job/");
    EXPECT_EQ(FolderPathSource(L"D:\\job\\").Folder(), L"D:\\job\\");
}

TEST(FolderPathSource, ResumeReadWriteDelete) {
    TempDir dir;
    FolderPathSource src(W(dir.path()));
    std::string text = "x";
    EXPECT_FALSE(src.ReadResume(text));
    WriteBytes(dir / "mfg_resume.json", "");
    EXPECT_TRUE(src.ReadResume(text));
    EXPECT_EQ(text, "");
    // A stale ".tmp" of an interrupted write is simply replaced.
    WriteBytes(dir / "mfg_resume.json.tmp", "torn");
    ASSERT_TRUE(src.WriteResume("{\"a\":1}\n"));
    EXPECT_EQ(ReadBytes(dir / "mfg_resume.json"), "{\"a\":1}\n");
    EXPECT_FALSE(fs::exists(dir / "mfg_resume.json.tmp"));
    src.DeleteResume();
    EXPECT_FALSE(fs::exists(dir / "mfg_resume.json"));
    src.DeleteResume();  // missing: no error
}

TEST(FolderPathSource, FailedWriteKeepsTheOldCheckpointAndLeavesNoTmp) {
    TempDir dir;
    FolderPathSource src(W(dir.path()));
    ASSERT_TRUE(src.WriteResume("old checkpoint"));
    plat::SetShortWriteHookForTest([](const fs::path&) { return true; });
    const bool ok = src.WriteResume(std::string(100000, 'n'));
    plat::SetShortWriteHookForTest({});
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadBytes(dir / "mfg_resume.json"), "old checkpoint");
    EXPECT_FALSE(fs::exists(dir / "mfg_resume.json.tmp"));
    // A failed move (a folder in the way) leaves no ".tmp" either.
    TempDir other;
    fs::create_directories(other / "mfg_resume.json" / "x");
    FolderPathSource blocked(W(other.path()));
    EXPECT_FALSE(blocked.WriteResume("text"));
    EXPECT_FALSE(fs::exists(other / "mfg_resume.json.tmp"));
}

// A checkpoint staged ahead goes in place by one rename on the folder it was
// staged in: the new text whole, the old one gone, its permissions kept, no
// ".tmp" left; a second commit changes nothing; one never committed leaves
// the old checkpoint as it was.
TEST(StagedCheckpoint, PutsTheStagedTextInPlaceOnceAndLeavesNoSibling) {
    TempDir dir;
    const fs::path file = dir / "mfg_resume.json", tmp = dir / "mfg_resume.json.tmp";
    {
        // The first checkpoint: nothing to exchange with.
        StagedCheckpoint s;
        EXPECT_FALSE(s.Commit());  // nothing staged
        ASSERT_TRUE(s.Stage(W(file), "first"));
        EXPECT_TRUE(s.Staged());
        EXPECT_EQ(ReadBytes(tmp), "first");
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(s.Commit());
        EXPECT_NE(s.PlacedAt(), StagedCheckpoint::TimePoint{});
        EXPECT_EQ(ReadBytes(file), "first");
        EXPECT_FALSE(fs::exists(tmp));
    }
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        StagedCheckpoint s;
        ASSERT_TRUE(s.Stage(W(file), "second"));
        EXPECT_EQ(ReadBytes(file), "first");  // untouched until the commit
        EXPECT_TRUE(s.Commit());
        EXPECT_EQ(ReadBytes(file), "second");
        EXPECT_FALSE(fs::exists(tmp)) << "the old checkpoint is left under the sibling";
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Committed once: a later call (an operator's skip after the reply
        // was acted on) gives the same answer and moves nothing.
        WriteBytes(file, "changed since");
        EXPECT_TRUE(s.Commit());
        EXPECT_EQ(ReadBytes(file), "changed since");
    }
    {
        // Staged, then the run stopped: the sibling goes, the old one stays.
        StagedCheckpoint s;
        ASSERT_TRUE(s.Stage(W(file), "never confirmed"));
        s.Discard();
        EXPECT_FALSE(s.Commit());
        EXPECT_EQ(ReadBytes(file), "changed since");
        EXPECT_FALSE(fs::exists(tmp));
        ASSERT_TRUE(s.Stage(W(file), "also never confirmed"));
    }
    EXPECT_EQ(ReadBytes(file), "changed since");
    EXPECT_FALSE(fs::exists(tmp)) << "destroyed uncommitted";
    // A folder that is not there stages nothing.
    StagedCheckpoint none;
    EXPECT_FALSE(none.Stage(W(dir / "gone" / "mfg_resume.json"), "x"));
    EXPECT_FALSE(none.Staged());
    EXPECT_FALSE(none.Commit());
}

// A folder in the way of the rename: the commit fails, says so, and leaves
// no ".tmp" behind.
TEST(StagedCheckpoint, AFailedRenameLeavesNoSibling) {
    TempDir dir;
    const fs::path file = dir / "mfg_resume.json";
    StagedCheckpoint s;
    ASSERT_TRUE(s.Stage(W(file), "text"));
    fs::create_directories(file / "x");
    EXPECT_FALSE(s.Commit());
    EXPECT_FALSE(s.Commit());
    EXPECT_FALSE(fs::exists(dir / "mfg_resume.json.tmp"));
    EXPECT_TRUE(fs::is_directory(file));
}
