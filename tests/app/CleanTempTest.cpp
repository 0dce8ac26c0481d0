/*
 * Checks the cleaning of a temp folder on real files, and the lenient reading of numbers from an
 * analysis's metadata text. The cleaning tests build a small tree, run the collection or the whole
 * cleaning over it, and compare the returned result, the shared counters and what is left on disk.
 * A delete function can be passed in, which lets a test make one deletion fail or raise the cancel
 * flag midway. The metadata tests need no files: they feed intact, damaged and cut-off strings to
 * the readers.
 */
#include "app/CleanTemp.h"

#include <climits>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "log/ResString.h"
#include "platform/WinFormat.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Paths are made relative by text alone, without touching the disk, so a link keeps its own name
// instead of its target's. The set drops order and duplicates: a file listed twice would only show
// in the deletion counts.
std::set<std::string> Relative(const std::vector<std::wstring>& files, const fs::path& root) {
    std::set<std::string> out;
    for (const std::wstring& f : files) out.insert(fs::path(f).lexically_relative(root).string());
    return out;
}

class CleanTempTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir / "temp";
        outside = dir / "outside";
        testsupport::WriteBytes(root / "a.dxf", "a");
        testsupport::WriteBytes(root / ".hidden", "h");
        // The file's own name has no leading dot, so it stays off the list only if the walk skips
        // the whole dot folder.
        testsupport::WriteBytes(root / ".dotdir" / "kept.txt", "k");
        testsupport::WriteBytes(root / "part_001" / "l1.dxf", "1");
        testsupport::WriteBytes(root / "part_001" / "deep" / "l2.dxf", "2");
        testsupport::WriteBytes(root / "part_002" / "x.dxf", "x");
        fs::create_directories(root / "part_002" / "empty");
        testsupport::WriteBytes(outside / "precious.txt", "p");
        // A walk that followed this link would reach precious.txt outside the root.
        fs::create_directory_symlink(outside, root / "link");
    }
    testsupport::TempDir dir;
    fs::path root, outside;
    std::atomic<bool> cancel{false};
    std::atomic<int> deleted{0}, total{0};
};

TEST_F(CleanTempTest, CollectsFilesButNeverFollowsALink) {
    std::vector<std::wstring> files;
    CollectFilesRecursive(root.wstring(), files);
    EXPECT_EQ(Relative(files, root),
              (std::set<std::string>{"a.dxf", "part_001/l1.dxf", "part_001/deep/l2.dxf",
                                     "part_002/x.dxf", "link"}));
    std::vector<std::wstring> none;
    CollectFilesRecursive((dir / "missing").wstring(), none);
    EXPECT_TRUE(none.empty());
}

TEST_F(CleanTempTest, DeletesFilesAndEmptiedFirstLevelFolders) {
    const CleanTempResult r = CleanTempWork(root.wstring(), cancel, deleted, total);
    // Three files under the part folders, a.dxf and the link itself, which counts as one file.
    EXPECT_EQ(r.deleted, 5);
    EXPECT_EQ(r.skipped, 0);
    EXPECT_EQ(total.load(), 5);
    EXPECT_EQ(deleted.load(), 5);
    // The link went, what it pointed at did not.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    // Only first-level folders are removed, and only empty ones: part_001
    // keeps its emptied sub-folder, part_002 its empty one.
    EXPECT_TRUE(fs::exists(root / "part_001" / "deep"));
    EXPECT_TRUE(fs::exists(root / "part_002" / "empty"));
    EXPECT_TRUE(fs::exists(root / ".hidden"));
    EXPECT_TRUE(fs::exists(root / ".dotdir" / "kept.txt"));
    EXPECT_TRUE(fs::exists(root));
    // The text takes deleted and total and shows deleted and their difference: 5 of 5 gives 5 and
    // 0.
    EXPECT_EQ(CleanTempFinalText(false, 5, 5), plat::FormatWin(LoadResString(44156), 5, 0));
}

TEST_F(CleanTempTest, AnEmptiedFirstLevelFolderGoes) {
    testsupport::TempDir d;
    testsupport::WriteBytes(d / "flat" / "f.dxf", "f");
    CleanTempWork(d.path().wstring(), cancel, deleted, total);
    EXPECT_FALSE(fs::exists(d / "flat"));
    EXPECT_TRUE(fs::exists(d.path()));
}

TEST_F(CleanTempTest, FailingDeletesAreSkippedAndCancelStops) {
    int calls = 0;
    const CleanTempResult r =
        CleanTempWork(root.wstring(), cancel, deleted, total, [&](const std::wstring& p) {
            ++calls;
            // For x.dxf the && stops before the real deletion, so the file stays on disk and the
            // false counts it as skipped.
            return p.find(L"x.dxf") == std::wstring::npos && DeleteFileDefault(p);
        });
    EXPECT_EQ(calls, 5);
    EXPECT_EQ(r.deleted, 4);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(CleanTempFinalText(false, r.deleted, r.deleted + r.skipped),
              plat::FormatWin(LoadResString(44156), 4, 1));
    EXPECT_TRUE(fs::exists(root / "part_002" / "x.dxf"));

    // Cancelled after the second deletion: the rest and every folder stay.
    testsupport::TempDir d;
    for (int i = 0; i < 5; ++i) testsupport::WriteBytes(d / "sub" / ("f" + std::to_string(i)), "x");
    std::atomic<bool> stop{false};
    int done = 0;
    const CleanTempResult c =
        CleanTempWork(d.path().wstring(), stop, deleted, total, [&](const std::wstring& p) {
            // The flag rises during the second call, which still deletes its file and counts: 5
            // files less 2 leaves 3. Directory order is unspecified, so the files are counted, not
            // named.
            if (++done == 2) stop = true;
            return DeleteFileDefault(p);
        });
    EXPECT_EQ(c.deleted, 2);
    EXPECT_TRUE(fs::exists(d / "sub"));
    EXPECT_EQ(std::distance(fs::directory_iterator(d / "sub"), fs::directory_iterator()), 3);
    EXPECT_EQ(CleanTempFinalText(true, 2, 2), plat::FormatWin(LoadResString(44157), 2, 0));
}

TEST(CleanTempEmptyTest, EmptyFolderFinishesAtOnce) {
    testsupport::TempDir d;
    std::atomic<bool> cancel{false};
    std::atomic<int> deleted{0}, total{0};
    const CleanTempResult r = CleanTempWork(d.path().wstring(), cancel, deleted, total);
    EXPECT_EQ(r.deleted + r.skipped, 0);
    EXPECT_EQ(CleanTempFinalText(false, 0, 0), plat::FormatWin(LoadResString(44156), 0, 0));
}

// A missing key or colon gives the caller's default, but a value without digits gives 0, and too
// large a number stops at the int limits. Layers 3, 1, 3, 0 become {1, 3}: sorted, without repeats
// or zero. Passes 0, 2, 0, -1 count as 2, since pass 0 is valid. A list without its closing
// bracket yields nothing.
TEST(MetaReaderTest, Table) {
    const struct {
        const char* text;
        int nLayers, hatch;
        std::vector<int> clean;
        int polish;
    } cases[] = {
        {R"({"n_layers": 12, "hatch_count": 3})", 12, 3, {}, 0},
        {R"({"n_layers":7})", 7, 1, {}, 0},  // hatch_count default 1
        {R"({"n_layers": -4, "hatch_count": x})", -4, 0, {}, 0},
        {R"({"n_layers": 99999999999999999999})", INT_MAX, 1, {}, 0},
        {R"({"n_layers": -99999999999999999999})", INT_MIN, 1, {}, 0},
        {R"({"clean_files":[{"layer":3},{"layer":1},{"layer":3},{"layer":0}]})", 0, 1, {1, 3}, 0},
        {R"({"polish_files":[{"pass":0},{"pass":2},{"pass":0},{"pass":-1}]})", 0, 1, {}, 2},
        {R"({"clean_files":[{"layer":2})", 0, 1, {}, 0},  // cut before "]"
        {R"({"clean_files":)", 0, 1, {}, 0},
        {R"({"polish_files":[{"pass":)", 0, 1, {}, 0},
        {R"("n_layers")", 0, 1, {}, 0},  // no colon: default
        {"", 0, 1, {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetMetaInt(c.text, "n_layers", 0), c.nLayers) << c.text;
        EXPECT_EQ(GetMetaInt(c.text, "hatch_count", 1), c.hatch) << c.text;
        // The leftover 42 shows that the list is cleared even when the text holds no layers.
        std::vector<int> clean{42};
        GetMetaCleanLayers(c.text, clean);
        EXPECT_EQ(clean, c.clean) << c.text;
        EXPECT_EQ(CountMetaPolishPasses(c.text), c.polish) << c.text;
    }
}

}  // namespace
