#include "job/ResumeCheckpoint.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <thread>

#include "job/PathDataSource.h"
#include "job/StartRecord.h"
#include "platform/Paths.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

std::string Checkpoint(const std::string& body) {
    return "{\n  \"version\": 2,\n" + body + "}\n";
}

struct ParseCase {
    const char* name;
    std::string text;
    bool ok;
    int32_t layer1, pass1, nextRegion, layerEnd, hatchCount;
    const char* slotType;
};

const ParseCase kParse[] = {
    {"main",
     Checkpoint("  \"slotType\": \"main\",\n  \"layer1\": 3,\n  \"pass1\": 2,\n"
                "  \"nextRegion\": 8,\n"),
     true, 3, 2, 8, 3, 1, "main"},
    {"nextLayer fills a zero layer1",
     Checkpoint("  \"layer1\": 0,\n  \"pass1\": 1,\n  \"nextRegion\": 1,\n  \"nextLayer\": 5,\n"),
     true, 5, 1, 1, 5, 1, "main"},
    {"nextLayer does not replace a set layer1",
     Checkpoint("  \"layer1\": 3,\n  \"pass1\": 1,\n  \"nextRegion\": 1,\n  \"nextLayer\": 5,\n"),
     true, 3, 1, 1, 3, 1, "main"},
    {"clean needs no pass",
     Checkpoint("  \"slotType\": \"clean\",\n  \"layer1\": 2,\n  \"pass1\": 0,\n"
                "  \"nextRegion\": 1,\n"),
     true, 2, 0, 1, 2, 1, "clean"},
    {"main needs a pass",
     Checkpoint("  \"slotType\": \"main\",\n  \"layer1\": 2,\n  \"pass1\": 0,\n"
                "  \"nextRegion\": 1,\n"),
     false, 2, 0, 1, 0, 0, "main"},
    {"polish needs no layer",
     Checkpoint("  \"slotType\": \"polish\",\n  \"layer1\": 0,\n  \"polishPi\": 0,\n"
                "  \"nextRegion\": 1,\n"),
     true, 0, 0, 1, 0, 1, "polish"},
    {"polish needs polishPi", Checkpoint("  \"slotType\": \"polish\",\n  \"nextRegion\": 1,\n"),
     false, 0, 0, 1, 0, 0, "polish"},
    {"empty slotType is main, no nextRegion",
     Checkpoint("  \"slotType\": \"\",\n  \"layer1\": 1,\n  \"pass1\": 1,\n"), false, 1, 1, 0, 0, 0,
     "main"},
    {"start parameters give layerEnd and hatchCount",
     Checkpoint("  \"layer1\": 1,\n  \"pass1\": 1,\n  \"nextRegion\": 2,\n"
                "  \"machineStartJson\": \"{\\\"layerStart\\\":1,\\\"layerEnd\\\": 9,"
                "\\\"hatchCount\\\":3}\"\n"),
     true, 1, 1, 2, 9, 3, "main"},
    {"a layerEnd that is no number gives nextLayer",
     Checkpoint("  \"layer1\": 4,\n  \"pass1\": 1,\n  \"nextRegion\": 2,\n"
                "  \"machineStartJson\": \"{\\\"layerEnd\\\":\\\"x\\\"}\"\n"),
     true, 4, 1, 2, 4, 1, "main"},
    {"CRLF-free text without a final line break", "{\n\"layer1\":7\n\"pass1\":1\n\"nextRegion\":1",
     true, 7, 1, 1, 7, 1, "main"},
    {"a position past 32 bits is no checkpoint",
     Checkpoint("  \"layer1\": 1,\n  \"pass1\": 1,\n  \"nextRegion\": 4294967298,\n"), false, 1, 1,
     0, 0, 0, "main"},
    {"not a checkpoint", "hello", false, 0, 0, 0, 0, 0, "main"},
    // Valid JSON whose numbers are not whole: never their leading digits.
    {"a fraction", Checkpoint("  \"layer1\": 2.5,\n  \"pass1\": 1,\n  \"nextRegion\": 2,\n"), false,
     0, 1, 2, 0, 0, "main"},
    {"an exponent", Checkpoint("  \"layer1\": 1,\n  \"pass1\": 1,\n  \"nextRegion\": 1e3,\n"),
     false, 1, 1, 0, 0, 0, "main"},
    {"trailing letters", Checkpoint("  \"layer1\": 1,\n  \"pass1\": 3abc,\n  \"nextRegion\": 2,\n"),
     false, 1, 0, 2, 0, 0, "main"},
    {"a number in quotes",
     Checkpoint("  \"layer1\": \"3\",\n  \"pass1\": 1,\n  \"nextRegion\": 2,\n"), false, 0, 1, 2, 0,
     0, "main"},
    {"a nested value",
     Checkpoint("  \"layer1\": {\"v\": 3},\n  \"pass1\": 1,\n  \"nextRegion\": 2,\n"), false, 0, 1,
     2, 0, 0, "main"},
    // The next layer and pass stand in for a position left out or 0, never
    // for one that cannot be read.
    {"a number in quotes beside the next layer",
     Checkpoint(
         "  \"layer1\": \"3\",\n  \"pass1\": 1,\n  \"nextRegion\": 2,\n  \"nextLayer\": 1,\n"),
     false, 1, 1, 2, 0, 0, "main"},
    {"a null pass beside the next pass",
     Checkpoint("  \"layer1\": 2,\n  \"pass1\": null,\n  \"nextRegion\": 2,\n  \"nextPass\": 1,\n"),
     false, 2, 1, 2, 0, 0, "main"},
    {"a negative region", Checkpoint("  \"layer1\": 1,\n  \"pass1\": 1,\n  \"nextRegion\": -4,\n"),
     false, 1, 1, -4, 0, 0, "main"},
    {"the last object line without a comma",
     "{\n  \"layer1\": 2,\n  \"pass1\": 1,\n  \"nextRegion\": 6 }\n", true, 2, 1, 6, 2, 1, "main"},
    {"a byte-order mark before the object",
     "\xEF\xBB\xBF{\n  \"layer1\": 2,\n  \"pass1\": 1,\n  \"nextRegion\": 6\n}\n", true, 2, 1, 6, 2,
     1, "main"},
};

}  // namespace

TEST(ResumeCheckpoint, ParseTable) {
    for (const ParseCase& c : kParse) {
        ResumeCheckpoint r;
        EXPECT_EQ(ParseResumeCheckpoint(c.text, r), c.ok) << c.name;
        EXPECT_EQ(r.slotType, c.slotType) << c.name;
        EXPECT_EQ(r.layer1, c.layer1) << c.name;
        EXPECT_EQ(r.pass1, c.pass1) << c.name;
        EXPECT_EQ(r.nextRegion, c.nextRegion) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.layerEnd, c.layerEnd) << c.name;
            EXPECT_EQ(r.hatchCount, c.hatchCount) << c.name;
        }
    }
}

// A NUL byte in the slot type or the start parameters, raw or escaped, is
// damage: the checkpoint is refused, where the same text without it is read.
TEST(ResumeCheckpoint, NulInATextIsDamage) {
    const std::string positions = "  \"layer1\": 3,\n  \"pass1\": 2,\n  \"nextRegion\": 8,\n";
    const struct {
        const char* key;
        const char* value;
    } texts[] = {
        {"slotType", "main"},
        {"machineStartJson", "{\\\"layerEnd\\\":9}"},
    };
    for (const auto& t : texts) {
        const auto line = [&](const std::string& value) {
            return "  \"" + std::string(t.key) + "\": \"" + value + "\",\n";
        };
        ResumeCheckpoint r;
        EXPECT_TRUE(ParseResumeCheckpoint(Checkpoint(positions + line(t.value)), r)) << t.key;
        for (const std::string& nul : {std::string(1, '\0'), std::string("\\u0000")}) {
            EXPECT_FALSE(
                ParseResumeCheckpoint(Checkpoint(positions + line(t.value + nul + "x")), r))
                << t.key << " " << (nul.size() == 1 ? "raw" : "escaped");
        }
    }
}

// The writer's text parses back, paths with \ and " unchanged, whatever the
// locale; a long start record is not cut.
TEST(ResumeCheckpoint, WriteParseRoundTrip) {
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    StartParams p;
    p.layerStart = 1;
    p.layerEnd = 12;
    p.hatchCount = 2;
    p.folder = "C:\\out\\\"quoted\" folder\\" + std::string(3000, 'f');
    p.kqmPath = "D:\\kqm\\base.kqm";
    const std::string start = BuildStartRecord(p);
    const std::string doc = "C:\\docs\\a \"b\" \\\\c.slc";
    const std::string text = WriteResumeCheckpoint("main", 3, 2, -1, 8, start, doc);
    ResumeCheckpoint r;
    const bool ok = ParseResumeCheckpoint(text, r);
    std::setlocale(LC_ALL, saved.c_str());
    if (!german) ORVO_SKIP_UNLESS_REQUIRED("no de_DE.UTF-8 locale");
    ASSERT_TRUE(ok) << text;
    EXPECT_EQ(r.docPath, doc);
    EXPECT_EQ(r.machineStartJson, start);
    EXPECT_EQ(r.nextRegion, 8);
    EXPECT_EQ(r.layerEnd, 12);
    EXPECT_EQ(r.hatchCount, 2);
    EXPECT_EQ(ReadJsonStringField(r.machineStartJson, "folder"), p.folder);
    EXPECT_EQ(r.timestamp.size(), 23u);
    // A NUL byte does not end a text early; in the start parameters it is
    // damage.
    const std::string nul("a\0b\"c", 5);
    ResumeCheckpoint withNul;
    ASSERT_TRUE(
        ParseResumeCheckpoint(WriteResumeCheckpoint("main", 1, 1, -1, 2, start, nul), withNul));
    EXPECT_EQ(withNul.docPath, nul);
    EXPECT_EQ(withNul.machineStartJson, start);
    EXPECT_FALSE(
        ParseResumeCheckpoint(WriteResumeCheckpoint("main", 1, 1, -1, 2, nul, doc), withNul));
    EXPECT_EQ(withNul.machineStartJson, nul);
    // The text itself is JSON.
    TempDir dir;
    WriteBytes(dir / "c.json", text);
    EXPECT_EQ(testsupport::RunCommand("jq -e .version " + (dir / "c.json").string()), 0);
    // The model the run's analysis named comes back as written; a
    // checkpoint of an older run names none.
    const std::string name = "part \"A\" \\ b\tc\x7f";
    ResumeCheckpoint withModel;
    const std::string modelText =
        WriteResumeCheckpoint("main", 3, 2, -1, 8, start, doc, "00ff00ff00ff00ff", name, "k\"1");
    ASSERT_TRUE(ParseResumeCheckpoint(modelText, withModel));
    EXPECT_EQ(withModel.modelHash, "00ff00ff00ff00ff");
    EXPECT_EQ(withModel.modelName, name);
    EXPECT_EQ(withModel.analysisKey, "k\"1");
    EXPECT_EQ(withModel.docPath, doc);
    EXPECT_EQ(withModel.machineStartJson, start);
    EXPECT_TRUE(r.modelHash.empty() && r.modelName.empty() && r.analysisKey.empty());
    // Texts that read as the names of other members are texts.
    for (const char* member :
         {"slotType", "timestamp", "docPath", "modelHash", "modelName", "analysisKey"}) {
        ResumeCheckpoint named;
        ASSERT_TRUE(ParseResumeCheckpoint(
            WriteResumeCheckpoint("clean", 3, 1, -1, 8, start, member, member, member, member),
            named))
            << member;
        EXPECT_EQ(named.slotType, "clean") << member;
        EXPECT_EQ(named.docPath, member);
        EXPECT_EQ(named.modelHash, member);
        EXPECT_EQ(named.modelName, member);
        EXPECT_EQ(named.analysisKey, member);
    }
    WriteBytes(dir / "m.json", modelText);
    EXPECT_EQ(testsupport::RunCommand("jq -e .modelHash " + (dir / "m.json").string()), 0);
}

TEST(ResumeCheckpoint, FolderFunctions) {
    EXPECT_EQ(ResumeCheckpointPath(L""), L"mfg_resume.json");
    EXPECT_EQ(ResumeCheckpointPath(L"a\\"), L"a\\mfg_resume.json");
    EXPECT_EQ(ResumeCheckpointPath(L"a"), L"a/mfg_resume.json");
    TempDir dir;
    const std::wstring folder = plat::FromPath(dir.path());
    ResumeCheckpoint r;
    EXPECT_FALSE(ReadResumeCheckpoint(folder, r));
    // CR LF line ends read as LF.
    WriteBytes(dir / "mfg_resume.json",
               "{\r\n  \"slotType\": \"dot\",\r\n  \"layer1\": 2,\r\n  \"pass1\": 1,\r\n"
               "  \"nextRegion\": 3\r\n}\r\n");
    ASSERT_TRUE(ReadResumeCheckpoint(folder, r));
    EXPECT_EQ(r.slotType, "dot");
    EXPECT_EQ(r.nextRegion, 3);
    DeleteResumeCheckpoint(folder);
    EXPECT_FALSE(fs::exists(dir / "mfg_resume.json"));
    DeleteResumeCheckpoint(folder);  // missing: logged, no failure
}

// A checkpoint is read only when it is a regular file (not a link) no larger
// than a checkpoint can be, and never by waiting on a pipe or reading a
// device without end; what is wrong with one is told apart.
TEST(ResumeCheckpoint, DamagedFilesAreToldApartWithoutReadingThem) {
    TempDir dir;
    const std::wstring folder = plat::FromPath(dir.path());
    const fs::path file = dir / "mfg_resume.json";
    const std::string valid = WriteResumeCheckpoint("main", 2, 1, -1, 3, "{}", "job.slc");
    struct Case {
        const char* what;
        std::function<void()> make;
        CheckpointRead expected;
    };
    const Case cases[] = {
        {"missing", [] {}, CheckpointRead::Missing},
        {"valid", [&] { WriteBytes(file, valid); }, CheckpointRead::Ok},
        {"empty", [&] { WriteBytes(file, ""); }, CheckpointRead::Invalid},
        {"garbage", [&] { WriteBytes(file, std::string("\x89PNG\r\n\x1a\n\0\0\xff", 11)); },
         CheckpointRead::Invalid},
        {"values of the wrong type",
         [&] {
             WriteBytes(file, Checkpoint("  \"layer1\": \"2\",\n  \"pass1\": true,\n"
                                         "  \"nextRegion\": [3]\n"));
         },
         CheckpointRead::Invalid},
        {"a folder", [&] { fs::create_directory(file); }, CheckpointRead::NotAFile},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, CheckpointRead::NotAFile},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); },
         CheckpointRead::Link},
        {"a dangling link", [&] { fs::create_symlink(dir / "gone", file); }, CheckpointRead::Link},
        // Another job's place is not this job's, valid as it may be.
        {"a link to another job's checkpoint",
         [&] {
             WriteBytes(dir / "other_job.json", valid);
             fs::create_symlink(dir / "other_job.json", file);
         },
         CheckpointRead::Link},
        // A hard link looks like a file of its own, but the run never leaves
        // one: each checkpoint is a new file renamed into place.
        {"a hard link to another job's checkpoint",
         [&] {
             fs::remove(dir / "other_hard.json");
             WriteBytes(dir / "other_hard.json", valid);
             fs::create_hard_link(dir / "other_hard.json", file);
         },
         CheckpointRead::Link},
        {"a 1.5 GB sparse file",
         [&] {
             WriteBytes(file, valid);
             fs::resize_file(file, 1536ull * 1024 * 1024);
         },
         CheckpointRead::TooLarge},
        {"one byte over the limit",
         [&] {
             WriteBytes(file, valid + std::string(kMaxCheckpointBytes - valid.size() + 1, '\n'));
         },
         CheckpointRead::TooLarge},
        {"at the limit",
         [&] { WriteBytes(file, valid + std::string(kMaxCheckpointBytes - valid.size(), '\n')); },
         CheckpointRead::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(file);
        c.make();
        if (::testing::Test::HasFatalFailure()) return;
        ResumeCheckpoint r;
        EXPECT_EQ(ReadResumeCheckpointFile(folder, r), c.expected);
        EXPECT_EQ(ReadResumeCheckpoint(folder, r), c.expected == CheckpointRead::Ok);
        if (c.expected == CheckpointRead::Ok) {
            EXPECT_EQ(r.nextRegion, 3);
        }
        // The run's own reading of the folder's checkpoint is as careful.
        std::string bytes;
        FolderPathSource source(folder);
        EXPECT_EQ(source.ReadResume(bytes),
                  c.expected == CheckpointRead::Ok || c.expected == CheckpointRead::Invalid);
        EXPECT_LE(bytes.size(), static_cast<size_t>(kMaxCheckpointBytes));
    }
    {
        // The run's next checkpoint replaces the link and leaves the other
        // job's file as it was.
        SCOPED_TRACE("written over a hard link");
        fs::remove_all(file);
        fs::remove(dir / "other_hard.json");
        WriteBytes(dir / "other_hard.json", valid);
        fs::create_hard_link(dir / "other_hard.json", file);
        FolderPathSource source(folder);
        ASSERT_TRUE(
            source.WriteResume(WriteResumeCheckpoint("main", 1, 1, -1, 2, "{}", "mine.slc")));
        EXPECT_EQ(testsupport::ReadBytes(dir / "other_hard.json"), valid);
        ResumeCheckpoint r;
        ASSERT_EQ(ReadResumeCheckpointFile(folder, r), CheckpointRead::Ok);
        EXPECT_EQ(r.docPath, "mine.slc");
    }
    fs::remove_all(file);
    if (::geteuid() != 0) {
        SCOPED_TRACE("no permission to read");
        WriteBytes(file, valid);
        fs::permissions(file, fs::perms::none);
        ResumeCheckpoint r;
        EXPECT_EQ(ReadResumeCheckpointFile(folder, r), CheckpointRead::Unreadable);
    }
}

TEST(ResumeCheckpoint, MetaSourceBlock) {
    TempDir dir;
    const std::wstring folder = plat::FromPath(dir.path());
    const std::string block =
        "{\"engraving\": {\"n_layers\": 2},\n  \"source\": {\"kind\": \"native\", \"doc_path\": "
        "\"C:\\\\a \\\"b\\\"\\\\x.slc\", \"doc_path_norm\": \"c:/a/x.slc\", \"display_name\": "
        "\"x\\ty\", \"geom_hash\": \"%s\", \"params_hash\": \"p1\", \"node_count\": %s, "
        "\"vertex_count_total\": 12345678901, \"bbox_world_mm\": [1.5, -2, 3 , 4.25,5,6]},\n"
        "  \"files\": []\n}\n";
    auto meta = [&](const char* hash, const char* nodes) {
        char buf[1024];
        std::snprintf(buf, sizeof buf, block.c_str(), hash, nodes);
        return std::string(buf);
    };
    WriteBytes(dir / "engraving_meta.json", meta("00ff", "3"));
    SourceIdentity id;
    ASSERT_TRUE(ReadMetaSourceBlock(folder, L"engraving_meta.json", id));
    EXPECT_EQ(id.kind, "native");
    EXPECT_EQ(id.doc_path, "C:\\a \"b\"\\x.slc");
    EXPECT_EQ(id.display_name, "x\ty");  // a JSON escape is decoded
    EXPECT_EQ(id.geom_hash, "00ff");
    EXPECT_EQ(id.params_hash, "p1");
    EXPECT_EQ(id.node_count, 3);
    EXPECT_EQ(id.vertex_count_total, 12345678901LL);
    EXPECT_DOUBLE_EQ(id.bbox_world_mm[0], 1.5);
    EXPECT_DOUBLE_EQ(id.bbox_world_mm[3], 4.25);
    EXPECT_DOUBLE_EQ(id.bbox_world_mm[5], 6.0);
    // An empty geom_hash: false, the other fields still read.
    WriteBytes(dir / "engraving_meta.json", meta("", "3"));
    EXPECT_FALSE(ReadMetaSourceBlock(folder, L"engraving_meta.json", id));
    EXPECT_EQ(id.kind, "native");
    // A node count past 32 bits is refused rather than cut.
    WriteBytes(dir / "engraving_meta.json", meta("00ff", "4294967296"));
    EXPECT_FALSE(ReadMetaSourceBlock(folder, L"engraving_meta.json", id));
    // A block that starts after the first 256 KiB is not seen.
    WriteBytes(dir / "engraving_meta.json",
               "{\"pad\": \"" + std::string(262144, ' ') + "\"," + meta("00ff", "3").substr(1));
    EXPECT_FALSE(ReadMetaSourceBlock(folder, L"engraving_meta.json", id));
    EXPECT_FALSE(ReadMetaSourceBlock(folder, L"missing.json", id));
}

// The meta is read as far as its source block and never past the limit: a
// large meta whose block comes first costs a few kilobytes; one whose block
// lies past the limit is read to the limit only and named in the log; a
// FIFO in its place (nobody writing) is refused at once, not waited on.
TEST(ResumeCheckpoint, MetaSourceBlockIsReadOnlyAsFarAsItNeeds) {
    TempDir dir;
    const std::wstring folder = plat::FromPath(dir.path());
    const std::string block =
        "\"source\": {\"kind\": \"native\", \"geom_hash\": \"00ff\", \"node_count\": 1}";
    const std::string files = "\"files\": [\"" + std::string(4 << 20, 'f') + "\"]";
    testsupport::LogLineCapture log;
    const struct {
        const char* what;
        std::string text;
        bool found;
        long long mostBytesRead;
        int named;  // records naming the meta as past the limit
    } cases[] = {
        {"block first, 4 MiB after it", "{" + block + ", " + files + "}", true, 64 << 10, 0},
        {"block past the limit", "{" + files + ", " + block + "}", false, (256 + 64) << 10, 1},
        {"block across the limit", "{\"pad\": \"" + std::string(262100, ' ') + "\", " + block + "}",
         false, (256 + 64) << 10, 1},
        {"small meta, no block", "{\"files\": []}", false, 64 << 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "engraving_meta.json", c.text);
        const int namedBefore = log.Count({"cat=Resume", "act=MetaSource"});
        const long long before = testsupport::BytesReadWithChildren();
        SourceIdentity id;
        EXPECT_EQ(ReadMetaSourceBlock(folder, L"engraving_meta.json", id), c.found);
        const long long after = testsupport::BytesReadWithChildren();
        if (before >= 0 && after >= 0) {
            EXPECT_LE(after - before, c.mostBytesRead);
        }
        EXPECT_EQ(log.Count({"cat=Resume", "act=MetaSource",
                             plat::WideToUtf8(plat::FromPath(dir.path()))}) -
                      namedBefore,
                  c.named);
        EXPECT_EQ(id.geom_hash, c.found ? "00ff" : "");
    }

    // A FIFO with nobody writing. Should the reader wait on it after all,
    // a writer opens and closes it once the check has waited its limit, so
    // the test ends either way and says which it was.
    const fs::path fifoFolder = dir / "fifo";
    fs::create_directories(fifoFolder);
    const fs::path fifo = fifoFolder / "engraving_meta.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> returned{false}, released{false};
    std::thread guard([&] {
        for (int i = 0; i < 6000 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned) return;
        released = true;
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
    });
    SourceIdentity id;
    EXPECT_FALSE(ReadMetaSourceBlock(plat::FromPath(fifoFolder), L"engraving_meta.json", id));
    EXPECT_EQ(MetaPartKey(plat::FromPath(fifoFolder)), "");
    returned = true;
    guard.join();
    EXPECT_FALSE(released) << "the reader waited for a writer";
}

// Texts another writer escaped (every non-ASCII character as \uXXXX, a
// character beyond the first plane as a surrogate pair) read as the text
// itself, never as the escapes; a \u escape that gives no character makes
// the block unreadable and leaves that text empty.
TEST(ResumeCheckpoint, MetaSourceBlockDecodesUnicodeEscapes) {
    const struct {
        const char* name;  // as written between the quotes
        bool ok;
        const char* decoded;
    } cases[] = {
        {R"(\u4e2d\u6587\u96f6\u4ef6)", true, "\xE4\xB8\xAD\xE6\x96\x87\xE9\x9B\xB6\xE4\xBB\xB6"},
        {R"(caf\u00E9)", true, "caf\xC3\xA9"},
        {R"(\ud83d\ude00 part)", true, "\xF0\x9F\x98\x80 part"},
        {R"(a\u0009b \/ \q)", true, "a\tb / \\q"},  // an unknown escape keeps its backslash
        {R"(C:\\u00e9)", true, "C:\\u00e9"},        // an escaped backslash, then text
        {R"(\ud83d)", false, ""},                   // a high half alone
        {R"(\ud83d\u0041)", false, ""},             // followed by no low half
        {R"(\ude00x)", false, ""},                  // a low half first
        {R"(\u12G4)", false, ""},                   // not hexadecimal
        {R"(\u00)", false, ""},                     // cut
    };
    for (const auto& c : cases) {
        SourceIdentity id;
        const std::string text = std::string("{\"source\": {\"display_name\": \"") + c.name +
                                 "\", \"geom_hash\": \"00ff\", \"node_count\": 2}}";
        EXPECT_EQ(ParseMetaSourceBlock(text, id), c.ok) << c.name;
        EXPECT_EQ(id.display_name, c.decoded) << c.name;
        EXPECT_EQ(id.geom_hash, "00ff") << c.name;
    }
}

// Braces and member names inside a path or a name are text: the block goes
// on to the hash after them (the block once ended at the first brace, and
// the folder of a project under "/jobs/{2026}/" read as another document's).
TEST(ResumeCheckpoint, MetaSourceBlockTextsAreText) {
    SourceIdentity id;
    ASSERT_TRUE(ParseMetaSourceBlock(
        "{\"source\": {\"doc_path\": \"/jobs/{2026}/a.ovz\", \"display_name\": \"a}\\\"{b\", "
        "\"geom_hash\": \"00ff\", \"node_count\": 2}, \"files\": [{}]}",
        id));
    EXPECT_EQ(id.doc_path, "/jobs/{2026}/a.ovz");
    EXPECT_EQ(id.display_name, "a}\"{b");
    EXPECT_EQ(id.geom_hash, "00ff");
    EXPECT_EQ(id.node_count, 2);
    // A value that reads as a member name is a value: the members are found
    // by their names (a document titled "params_hash" read the next
    // member's value as its parameter fingerprint).
    ASSERT_TRUE(ParseMetaSourceBlock(
        "{\"source\": {\"kind\": \"geom_hash\", \"display_name\": \"params_hash\", "
        "\"geom_hash\": \"00ff\", \"params_hash\": \"p1\", \"doc_path\": \"node_count\", "
        "\"node_count\" : 4}}",
        id));
    EXPECT_EQ(id.kind, "geom_hash");
    EXPECT_EQ(id.display_name, "params_hash");
    EXPECT_EQ(id.geom_hash, "00ff");
    EXPECT_EQ(id.params_hash, "p1");
    EXPECT_EQ(id.doc_path, "node_count");
    EXPECT_EQ(id.node_count, 4);
    // A block whose text never closes has no end: not read.
    EXPECT_FALSE(ParseMetaSourceBlock("{\"source\": {\"geom_hash\": \"00ff\", \"kind\": \"a}", id));
}
