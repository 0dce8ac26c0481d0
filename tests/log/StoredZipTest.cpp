/*
 * Exercises ZipWriter and ZipReader, which produce and read zip archives whose entries are stored
 * without compression. The early tests write archives, check them with unzip and Python's zipfile,
 * and read them back through ZipReader. Later tests build or edit archive bytes by hand with
 * Put16, Put32, LocalEntry and WithDirectory, because the writer cannot be asked for damaged or
 * overlapping entries. The last large-entry tests compare peak resident memory before and after
 * the work, so the order in which buffers are made and freed matters there. Files go into a
 * TempDir made inside the test or its loop, so cases do not see one another's archives.
 */
#include "log/StoredZip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::PeakResidentKb;
using testsupport::ReadBytes;
using testsupport::ResetPeakResident;
using testsupport::WriteBytes;

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::wstring W(const fs::path& p) {
    return plat::FromPath(p);
}

// Lower case digits match what Python's bytes.hex() prints. The loop variable is unsigned so that
// a byte such as 0xC3 indexes digits 12 and 3; as a signed char it could give a negative index.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Single quotes keep spaces and shell symbols in a path from being interpreted. The path itself
// must not hold a single quote.
std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Python's zipfile: "ok" when every CRC checks, then one line per entry with
// the raw name bytes, the method and the data, in hex.
std::string PythonListing(const fs::path& zip) {
    // zipfile decodes names as UTF-8 when flag bit 0x800 is set and as cp437 otherwise. Encoding
    // with the same codec gives back the raw name bytes, so the listing compares bytes whichever
    // way the flag stands.
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print('bad' if z.testzip() else 'ok')\n"
        "for i in z.infolist():\n"
        "    enc = 'utf-8' if i.flag_bits & 0x800 else 'cp437'\n"
        "    print(i.filename.encode(enc).hex(), i.compress_type, z.read(i).hex())\n";
    // The script is written beside the archive, so the archive's folder must be writable.
    const fs::path scriptPath = zip.parent_path() / "list_zip.py";
    WriteBytes(scriptPath, script);
    std::string out;
    const int rc =
        testsupport::RunCommand("/usr/bin/python3 " + Quote(scriptPath) + " " + Quote(zip), &out);
    // A failure comes back as text that matches no expected listing, so the comparing test fails
    // and shows Python's own message.
    return rc == 0 ? out : "python failed: " + out;
}

// A 256-byte entry holding every byte value, to catch any text-mode mangling.
Bytes AllByteValues() {
    // The loop counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    Bytes b(256);
    for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
}

struct RoundTripCase {
    const char* what;
    std::vector<std::pair<std::string, Bytes>> entries;
};

TEST(StoredZipTest, CrcIsTheZipCheckValue) {
    // 0xCBF43926 is the published CRC-32 check value for these nine digits.
    EXPECT_EQ(ZipCrc32("123456789", 9), 0xCBF43926u);
    // Zero length must give 0, the checksum of an entry without data.
    EXPECT_EQ(ZipCrc32("", 0), 0u);
}

TEST(StoredZipTest, WrittenArchivesPassIndependentReadersAndReadBack) {
    const std::vector<RoundTripCase> cases = {
        {"one text entry", {{"manifest.json", ToBytes("{\"version\": 1}\n")}}},
        {"several entries, nested names, empty data, every byte value",
         {{"manifest.json", ToBytes("{}")},
          {"models/part 1.step", ToBytes(std::string(5000, 'x'))},
          {"empty.bin", {}},
          {"bytes/all.bin", AllByteValues()}}},
        {"UTF-8 name bytes are written as given",
         {{"modelle/teil-\xC3\xBC.obj", ToBytes("v 0 0 0")}}},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const fs::path zip = dir / "out.zip";
        ZipWriter writer;
        // Starts at 22, the size of an end record without a comment.
        std::uint64_t expectedSize = 22;
        for (const auto& [name, data] : c.entries) {
            writer.AddEntry(name, data);
            // An entry costs a 30-byte local header, a 46-byte central header, its name in both
            // places and its data once. The first case gives 22 + 30 + 46 + 2 * 13 + 15 = 139
            // bytes. An extra field, comment or data descriptor added by the writer would break
            // this sum.
            expectedSize += 30 + 46 + 2 * name.size() + data.size();
        }
        ASSERT_TRUE(writer.Write(W(zip)));
        EXPECT_EQ(fs::file_size(zip), expectedSize);
        // Write goes through a file named after the target with .tmp added; after success it must
        // have been moved away.
        EXPECT_FALSE(fs::exists(dir / "out.zip.tmp"));

        std::string unzipOut;
        EXPECT_EQ(testsupport::RunCommand("unzip -t " + Quote(zip), &unzipOut), 0) << unzipOut;

        // The 0 after the name is the stored method. Entries are expected in the order they were
        // added, and an entry without data leaves a line ending in a space, just as Python's print
        // does.
        std::string expectedListing = "ok\n";
        for (const auto& [name, data] : c.entries)
            expectedListing +=
                Hex(name) + " 0 " + Hex(std::string(data.begin(), data.end())) + "\n";
        EXPECT_EQ(PythonListing(zip), expectedListing);

        ZipReader reader;
        ASSERT_TRUE(reader.Open(W(zip)));
        EXPECT_EQ(reader.EntryNames().size(), c.entries.size());
        for (const auto& [name, data] : c.entries) {
            // Read returns an optional, so an entry that exists but is empty, like empty.bin,
            // differs from one that is absent.
            const std::optional<Bytes> got = reader.Read(name);
            ASSERT_TRUE(got.has_value()) << name;
            EXPECT_EQ(*got, data) << name;
        }
    }
}

TEST(StoredZipTest, EmptyArchiveIsTheEndRecordAlone) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "empty.zip";
    ASSERT_TRUE(ZipWriter().Write(W(zip)));
    // The length is passed because the literal holds null bytes; without it the string would end
    // after the four signature bytes. The 18 zero bytes stand for counts, sizes and offset of 0.
    const std::string expected("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);
    EXPECT_EQ(ReadBytes(zip), expected);
    EXPECT_EQ(PythonListing(zip), "ok\n");

    ZipReader reader;
    EXPECT_TRUE(reader.Open(W(zip)));
    EXPECT_TRUE(reader.EntryNames().empty());
}

TEST(StoredZipTest, ReaderKeepsNamesInByteOrderAndTheLastOfDuplicates) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "dup.zip";
    ZipWriter writer;
    writer.AddText("b.json", "first");
    writer.AddText("B.json", "upper");
    writer.AddText("a.json", "a");
    writer.AddText("b.json", "second");
    ASSERT_TRUE(writer.Write(W(zip)));

    ZipReader reader;
    ASSERT_TRUE(reader.Open(W(zip)));
    // The order is by byte value: 'B' is 0x42 and sorts before 'a', 0x61. The two b.json entries
    // appear as one name.
    EXPECT_EQ(reader.EntryNames(), (std::vector<std::string>{"B.json", "a.json", "b.json"}));
    // Both b.json entries are in the file with bytes of their own, so the later replaces the
    // earlier. When a later duplicate points into bytes already taken, the first is kept instead,
    // as the test of shared bytes shows.
    EXPECT_EQ(reader.Read("b.json"), ToBytes("second"));
    EXPECT_FALSE(reader.Contains("A.json"));  // names are case-sensitive
    EXPECT_EQ(reader.Read("A.json"), std::nullopt);
}

TEST(StoredZipTest, WriteReplacesAnExistingArchive) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "project.slc";
    // The old contents are no zip archive, so a successful Open below proves that they were
    // replaced.
    WriteBytes(zip, "old contents");
    ZipWriter writer;
    writer.AddText("manifest.json", "{}");
    ASSERT_TRUE(writer.Write(W(zip)));
    EXPECT_FALSE(fs::exists(dir / "project.slc.tmp"));
    ZipReader reader;
    ASSERT_TRUE(reader.Open(W(zip)));
    EXPECT_EQ(reader.EntryNames(), std::vector<std::string>{"manifest.json"});
}

TEST(StoredZipTest, WriteFailuresLeaveNoTemporaryFile) {
    testsupport::TempDir dir;
    ZipWriter writer;
    writer.AddText("a.txt", "a");

    // The folder does not exist: the .tmp file cannot be created.
    EXPECT_FALSE(writer.Write(W(dir / "missing" / "out.zip")));
    // Write must not create the missing parent folder on its way to failing.
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // The target is a folder: both move attempts fail and the .tmp is removed.
    fs::create_directory(dir / "folder.zip");
    // The file inside shows afterwards whether the failed move touched the folder's contents.
    fs::path inside = dir / "folder.zip" / "keep.txt";
    WriteBytes(inside, "keep");
    EXPECT_FALSE(writer.Write(W(dir / "folder.zip")));
    EXPECT_FALSE(fs::exists(dir / "folder.zip.tmp"));
    EXPECT_EQ(ReadBytes(inside), "keep");
}

// Values that do not fit their field make Write fail before anything is
// written; the old target stays as it was.
TEST(StoredZipTest, FieldOverflowFailsAndLeavesTargetUntouched) {
    struct Case {
        const char* what;
        // A small limit lets archives of a few hundred bytes reach the overflow checks, which
        // would otherwise need about 4 GiB. With 0xFFFFFFFF the 32-bit fields keep their full
        // range and the 16-bit limits on entry count and name length decide.
        std::uint32_t max32;  // largest 32-bit field value allowed
        std::function<void(ZipWriter&)> fill;
        bool ok;
    };
    // The returned function captures by value because it runs after this call has ended. All n
    // entries get the same name, which is why a successful archive reads back as one entry.
    auto entries = [](int n, std::size_t nameLen, std::size_t dataLen) {
        return [=](ZipWriter& w) {
            for (int i = 0; i < n; ++i)
                w.AddEntry(std::string(nameLen, 'a'), Bytes(dataLen, std::uint8_t{'d'}));
        };
    };
    // With a limit of 100, two entries of 30 + 1 + 40 = 71 bytes put the directory at 142, while
    // the second local header at 71 still fits. Four such entries put local headers at 0, 71, 142
    // and 213, so the third is already past the limit.
    const std::vector<Case> cases = {
        // 30 + 1 + 69 bytes of local record: the directory starts exactly at 100.
        {"everything at the limit", 100, entries(1, 1, 69), true},
        {"data size one above the limit", 100, entries(1, 1, 101), false},
        {"directory offset above the limit", 100, entries(2, 1, 40), false},
        // Three empty entries: directory at 93, but 3 x 47 = 141 bytes long.
        {"directory size above the limit", 100, entries(3, 1, 0), false},
        {"local header offset above the limit", 100, entries(4, 1, 40), false},
        {"65535 entries fit", 0xFFFFFFFFu, entries(65535, 1, 0), true},
        {"65536 entries do not", 0xFFFFFFFFu, entries(65536, 1, 0), false},
        {"name of 65535 bytes fits", 0xFFFFFFFFu, entries(1, 65535, 1), true},
        {"name of 65536 bytes does not", 0xFFFFFFFFu, entries(1, 65536, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const fs::path zip = dir / "target.zip";
        // Known old bytes make both outcomes visible: a success must replace them and a failure
        // must leave them as they are.
        WriteBytes(zip, "previous archive");
        ZipWriter writer;
        writer.SetMaxField32ForTest(c.max32);
        c.fill(writer);
        EXPECT_EQ(writer.Write(W(zip)), c.ok);
        EXPECT_FALSE(fs::exists(dir / "target.zip.tmp"));
        if (c.ok) {
            ZipReader reader;
            ASSERT_TRUE(reader.Open(W(zip)));
            EXPECT_EQ(reader.EntryNames().size(), 1u);  // all names alike: the last one wins
        } else {
            EXPECT_EQ(ReadBytes(zip), "previous archive");
        }
    }
}

// Archives made by the zip tool: extra fields in the local headers differ from
// those in the central directory, and deflated entries are skipped.
TEST(StoredZipTest, ReadsStoredEntriesOfArchivesFromTheZipTool) {
    testsupport::TempDir dir;
    const std::string text(20000, 'A');  // compresses well
    const std::string tiny = "z";        // deflate would only make it larger
    WriteBytes(dir / "text.txt", text);
    WriteBytes(dir / "tiny.txt", tiny);
    fs::create_directory(dir / "sub");
    // The eighth byte is the literal's own terminating null. The data contains the signature of an
    // end record, so a reader that took the first match from the front of the file would stop at
    // the wrong place.
    WriteBytes(dir / "sub" / "inner.bin", std::string("\0\x01\x02PK\x05\x06", 8));
    // Running zip inside the folder gives relative entry names such as sub/inner.bin, which the
    // expected maps use.
    const std::string cd = "cd " + Quote(dir.path()) + " && ";
    std::string out;

    // The -r option adds the folder itself as an entry named sub/ without data, so the reader is
    // expected to list that as well.
    ASSERT_EQ(testsupport::RunCommand(cd + "zip -q -0 -r stored.zip text.txt tiny.txt sub", &out),
              0)
        << out;
    ASSERT_EQ(testsupport::RunCommand(cd + "zip -q -9 deflated.zip text.txt tiny.txt", &out), 0)
        << out;
    // With -z the zip tool takes the archive comment from standard input. The letters PK in it put
    // half a signature behind the real end record, where the backward search meets them first.
    ASSERT_EQ(testsupport::RunCommand(
                  cd + "echo 'a comment PK' | zip -q -0 -z commented.zip tiny.txt", &out),
              0)
        << out;
    // The case below relies on zip having deflated the large file only.
    const std::string listing = PythonListing(dir / "deflated.zip");
    // Method 8 is deflate and method 0 is stored. If zip chose otherwise, the expected map for
    // deflated.zip would test nothing useful, so the test stops here.
    ASSERT_NE(listing.find(Hex("text.txt") + " 8 "), std::string::npos) << listing;
    ASSERT_NE(listing.find(Hex("tiny.txt") + " 0 "), std::string::npos) << listing;

    struct Case {
        const char* file;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"stored.zip",
         {{"text.txt", text},
          {"tiny.txt", tiny},
          {"sub/", ""},
          {"sub/inner.bin", std::string("\0\x01\x02PK\x05\x06", 8)}}},
        {"deflated.zip", {{"tiny.txt", tiny}}},
        {"commented.zip", {{"tiny.txt", tiny}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZipReader reader;
        ASSERT_TRUE(reader.Open(W(dir / c.file)));
        std::map<std::string, std::string> got;
        for (const std::string& name : reader.EntryNames()) {
            // value() throws if a listed name cannot be read, so EntryNames and Read must agree.
            const Bytes data = reader.Read(name).value();
            got[name] = std::string(data.begin(), data.end());
        }
        EXPECT_EQ(got, c.expected);
    }
}

// The end record is searched for backwards from the end of the file, a
// piece of 64 KiB at a time: bytes after it (a comment, or anything appended)
// are passed over, wherever the record falls against the pieces.
TEST(StoredZipTest, AnEndRecordFollowedByOtherBytesIsFound) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "plain.zip";
    ZipWriter writer;
    writer.AddText("a.txt", "alpha");
    ASSERT_TRUE(writer.Write(W(zip)));
    const std::string archive = ReadBytes(zip);
    // Counted back from the end, the last 65,536 bytes hold 3 bytes of the 22-byte end record when
    // 65,533 bytes follow it, 1 byte when 65,535 follow, and none from 65,536 on. At 200,000 the
    // record lies several pieces back. The record's comment length stays 0 throughout, so the
    // reader cannot require it to match what follows.
    for (const std::size_t trailing :
         {std::size_t{0}, std::size_t{1}, std::size_t{65533}, std::size_t{65535},
          std::size_t{65536}, std::size_t{65537}, std::size_t{200000}}) {
        SCOPED_TRACE(trailing);
        const fs::path longer = dir / "longer.zip";
        WriteBytes(longer, archive + std::string(trailing, 'x'));
        ZipReader reader;
        ASSERT_TRUE(reader.Open(W(longer)));
        EXPECT_EQ(reader.Read("a.txt"), ToBytes("alpha"));
    }
    // No end record anywhere in a file of several pieces.
    WriteBytes(dir / "none.zip", std::string(200000, 'x'));
    // The search must come to an end at the start of the file and report failure.
    EXPECT_FALSE(ZipReader().Open(W(dir / "none.zip")));
}

// Byte positions in the archive written by DamagedArchiveBase.
struct Layout {
    std::size_t local[3];    // local header offsets
    std::size_t central[3];  // central header offsets
    std::size_t end;         // end record offset
};

// Zip fields are stored low byte first: 0x1234 becomes 34 12. The two bytes are overwritten in
// place, so the string must already reach past pos + 1.
void Put16(std::string& s, std::size_t pos, std::uint16_t v) {
    s[pos] = static_cast<char>(v & 0xFF);
    s[pos + 1] = static_cast<char>(v >> 8);
}

// Writes the low half first, so 0x04034B50 becomes 50 4B 03 04, the letters PK followed by 3 and
// 4.
void Put32(std::string& s, std::size_t pos, std::uint32_t v) {
    Put16(s, pos, static_cast<std::uint16_t>(v & 0xFFFF));
    Put16(s, pos + 2, static_cast<std::uint16_t>(v >> 16));
}

TEST(StoredZipTest, DamagedArchivesNeverReadOutsideTheFile) {
    testsupport::TempDir dir;
    const fs::path good = dir / "good.zip";
    ZipWriter writer;
    writer.AddText("a.txt", "alpha");
    writer.AddText("b.txt", "bravo!");
    writer.AddText("c.txt", "charlie");
    ASSERT_TRUE(writer.Write(W(good)));
    const std::string base = ReadBytes(good);

    // Offsets follow from the record sizes, the 5-byte names and the data lengths 5, 6 and 7. The
    // local headers fall at 0, 40 and 81, the central headers at 123, 174 and 225, and the end
    // record at 276, for a file of 298 bytes.
    Layout at{};
    std::size_t pos = 0;
    const std::size_t sizes[3] = {5, 6, 7};
    for (int i = 0; i < 3; ++i) {
        at.local[i] = pos;
        pos += 30 + 5 + sizes[i];
    }
    for (int i = 0; i < 3; ++i) {
        at.central[i] = pos;
        pos += 46 + 5;
    }
    at.end = pos;
    // Stops the test if the writer's layout differs from this calculation, since the edits below
    // would then hit other fields than intended.
    ASSERT_EQ(base.size(), at.end + 22);

    using Edit = std::function<void(std::string&)>;
    struct Case {
        const char* what;
        Edit edit;
        // False in the cases where no whole end record is left. Damage elsewhere still lets the
        // archive open, with fewer entries.
        bool opens;
        std::vector<std::string> names;  // entries read when it opens
    };
    const std::vector<std::string> all = {"a.txt", "b.txt", "c.txt"};
    // An unreadable central header ends the walk, as the next header cannot be located: damaging
    // the second loses c.txt too. A bad method, local header or size costs just that entry. In the
    // wrap case, the data of b.txt starts at 75, and 75 + 0xFFFFFFFF is 74 in 32 bits, which would
    // look like a position inside the file, so the bounds check has to survive that sum.
    const std::vector<Case> cases = {
        {"untouched", [](std::string&) {}, true, all},
        {"empty file", [](std::string& s) { s.clear(); }, false, {}},
        {"21 bytes", [](std::string& s) { s.resize(21); }, false, {}},
        {"last byte cut off the end record", [](std::string& s) { s.pop_back(); }, false, {}},
        {"cut inside the data", [&](std::string& s) { s.resize(at.local[1] + 33); }, false, {}},
        {"end signature damaged", [&](std::string& s) { s[at.end] = 'X'; }, false, {}},
        {"no signature at all", [](std::string& s) { s.assign(100, '\0'); }, false, {}},
        {"end record alone",
         [](std::string& s) { s.assign("PK\x05\x06" + std::string(18, '\0')); },
         true,
         {}},
        {"entry count larger than the directory",
         [&](std::string& s) { Put16(s, at.end + 10, 0xFFFF); }, true, all},
        {"entry count smaller than the directory",
         [&](std::string& s) { Put16(s, at.end + 10, 2); },
         true,
         {"a.txt", "b.txt"}},
        {"directory offset past the file",
         [&](std::string& s) { Put32(s, at.end + 16, 0xFFFFFFFFu); },
         true,
         {}},
        {"directory offset leaves no room for a header",
         [&](std::string& s) { Put32(s, at.end + 16, static_cast<std::uint32_t>(at.end)); },
         true,
         {}},
        {"second central signature damaged",
         [&](std::string& s) { s[at.central[1]] = 'X'; },
         true,
         {"a.txt"}},
        {"last central name runs past the file",
         [&](std::string& s) { Put16(s, at.central[2] + 28, 0xFFFF); },
         true,
         {"a.txt", "b.txt"}},
        {"central comment length skips the rest",
         [&](std::string& s) { Put16(s, at.central[0] + 32, 0xFFFF); },
         true,
         {"a.txt"}},
        {"deflated method",
         [&](std::string& s) { Put16(s, at.central[1] + 10, 8); },
         true,
         {"a.txt", "c.txt"}},
        {"local offset past the file",
         [&](std::string& s) { Put32(s, at.central[0] + 42, 0xFFFFFFF0u); },
         true,
         {"b.txt", "c.txt"}},
        {"local header cut by the end of the file",
         [&](std::string& s) {
             // Leaves 10 bytes from the offset to the end of the file, too few for a 30-byte local
             // header.
             Put32(s, at.central[2] + 42, static_cast<std::uint32_t>(s.size() - 10));
         },
         true,
         {"a.txt", "b.txt"}},
        {"local signature damaged",
         [&](std::string& s) { s[at.local[1] + 3] = 0; },
         true,
         {"a.txt", "c.txt"}},
        {"size wraps around 32 bits",
         [&](std::string& s) { Put32(s, at.central[1] + 20, 0xFFFFFFFFu); },
         true,
         {"a.txt", "c.txt"}},
        {"size one past the end",
         [&](std::string& s) {
             // The data of c.txt starts 35 bytes after its local header, at 116. The size becomes
             // 298 - 81 - 34 = 183, and 116 + 183 = 299 is one byte more than the file has.
             Put32(s, at.central[2] + 20, static_cast<std::uint32_t>(s.size() - at.local[2] - 34));
         },
         true,
         {"a.txt", "b.txt"}},
        {"local name length past the file",
         [&](std::string& s) { Put16(s, at.local[0] + 26, 0xFFFF); },
         true,
         {"b.txt", "c.txt"}},
        {"local extra length past the file",
         [&](std::string& s) { Put16(s, at.local[2] + 28, 0xFFFF); },
         true,
         {"a.txt", "b.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The edit works on a fresh copy, so damage from one case does not carry into the next.
        std::string bytes = base;
        c.edit(bytes);
        const fs::path zip = dir / "damaged.zip";
        WriteBytes(zip, bytes);
        ZipReader reader;
        ASSERT_EQ(reader.Open(W(zip)), c.opens);
        // Also runs when Open failed, where the list must be empty.
        EXPECT_EQ(reader.EntryNames(), c.names);
        // A kept entry must have its full original length; damage may drop an entry but not
        // shorten it.
        for (const std::string& name : reader.EntryNames())
            EXPECT_EQ(reader.Read(name).value().size(), name == "a.txt"   ? 5u
                                                        : name == "b.txt" ? 6u
                                                                          : 7u);
    }
}

// A hand-made archive: the local entries as given, then one central header
// per listed entry, each naming any local offset and size.
struct HandEntry {
    std::string name;
    std::uint32_t local;  // offset of the local header it points at
    // Goes into both size fields of the central header and need not agree with the local header,
    // which lets a case claim too much or too little data.
    std::uint32_t size;
};

// Fields not set here stay zero, including the method, which makes the entry stored, and the CRC.
// These archives therefore suit ZipReader's structural checks and not tools that verify checksums.
std::string LocalEntry(const std::string& name, const std::string& data) {
    std::string s(30, '\0');
    Put32(s, 0, 0x04034B50u);
    Put16(s, 4, 20);
    Put32(s, 18, static_cast<std::uint32_t>(data.size()));
    Put32(s, 22, static_cast<std::uint32_t>(data.size()));
    Put16(s, 26, static_cast<std::uint16_t>(name.size()));
    return s + name + data;
}

// Takes locals by value and appends to it: central headers in the order given, then the end
// record. That order matters to the tests, because the first entry to claim some bytes keeps them.
// The count field has 16 bits, so at most 65,535 entries can be listed.
std::string WithDirectory(std::string locals, const std::vector<HandEntry>& entries) {
    // Must be taken before the loop lengthens locals; it is the directory's offset and the base
    // for its size.
    const std::size_t centralOffset = locals.size();
    for (const HandEntry& e : entries) {
        std::string h(46, '\0');
        Put32(h, 0, 0x02014B50u);
        Put16(h, 6, 20);
        Put32(h, 20, e.size);
        Put32(h, 24, e.size);
        Put16(h, 28, static_cast<std::uint16_t>(e.name.size()));
        Put32(h, 42, e.local);
        locals += h + e.name;
    }
    std::string end(22, '\0');
    Put32(end, 0, 0x06054B50u);
    Put16(end, 8, static_cast<std::uint16_t>(entries.size()));
    // The end record holds the entry count twice, for this disk and in total; tests that change
    // the count edit this second one.
    Put16(end, 10, static_cast<std::uint16_t>(entries.size()));
    Put32(end, 12, static_cast<std::uint32_t>(locals.size() - centralOffset));
    Put32(end, 16, static_cast<std::uint32_t>(centralOffset));
    return locals + end;
}

// Central headers that point into bytes another entry already took would
// have every one of them copy the same data again (65,535 such headers turn a
// few megabytes into gigabytes): they are skipped as damaged, the first entry
// is still read, and what is kept never exceeds the file's size.
TEST(StoredZipTest, EntriesSharingBytesWithAnEarlierEntryAreSkipped) {
    testsupport::TempDir dir;
    const std::string big(64 * 1024, 'B');
    // "inner" hides a complete local entry inside the data of "outer".
    const std::string hidden = LocalEntry("a", "hidden");
    const std::string outerData = "head" + hidden + "tail";
    const std::string first = LocalEntry("big", big);
    const std::string second = LocalEntry("outer", outerData);
    const std::string third = LocalEntry("c", "charlie");
    const std::string locals = first + second + third;
    const auto at = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
    const std::uint32_t secondAt = at(first.size());
    // Skips the 30-byte header of outer, its 5-byte name and the 4 bytes of "head". With first at
    // 65,569 bytes, the hidden header lies at 65,608, inside the data of outer.
    const std::uint32_t hiddenAt = at(first.size() + 30 + 5 + 4);
    const std::uint32_t thirdAt = at(first.size() + second.size());
    const std::uint32_t bigSize = at(big.size());

    // Copying the 64 KiB block for 2,000 headers would take about 131 million bytes, from a file
    // of less than 200,000. The second list repeats one name, so that the check cannot rest on
    // names being distinct.
    std::vector<HandEntry> manyNames;
    std::vector<HandEntry> oneName;
    for (int i = 0; i < 2000; ++i) {
        manyNames.push_back({"copy" + std::to_string(i), 0, bigSize});
        oneName.push_back({"big", 0, bigSize});
    }

    struct Case {
        const char* what;
        std::vector<HandEntry> entries;
        std::map<std::string, std::string> expected;
    };
    // Where big claims 10 bytes too many, it covers the start of the local header of outer but
    // none of its data. That outer is still skipped shows that a header counts as part of an
    // entry's bytes. In the last case the hidden entry is listed at the end, after its host, and
    // is dropped while its neighbours stay.
    const std::vector<Case> cases = {
        {"2,000 distinct names on one local entry", manyNames, {{"copy0", big}}},
        {"2,000 times one name on one local entry", oneName, {{"big", big}}},
        {"a later entry of the same name inside the data of the first",
         {{"a", secondAt, at(outerData.size())}, {"a", hiddenAt, 6}},
         {{"a", outerData}}},
        {"a local header inside the data of a kept entry",
         {{"outer", secondAt, at(outerData.size())}, {"a", hiddenAt, 6}, {"c", thirdAt, 7}},
         {{"outer", outerData}, {"c", "charlie"}}},
        {"data running into the next local header",
         {{"big", 0, bigSize + 10}, {"outer", secondAt, at(outerData.size())}},
         {{"big", big + second.substr(0, 10)}}},
        {"the same local header with a smaller size",
         {{"c", thirdAt, 7}, {"c2", thirdAt, 3}},
         {{"c", "charlie"}}},
        {"side by side entries are all kept",
         {{"big", 0, bigSize},
          {"outer", secondAt, at(outerData.size())},
          {"c", thirdAt, 7},
          {"a", hiddenAt, 6}},
         {{"big", big}, {"outer", outerData}, {"c", "charlie"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = WithDirectory(locals, c.entries);
        const fs::path zip = dir / "shared.zip";
        WriteBytes(zip, file);
        ZipReader reader;
        ASSERT_TRUE(reader.Open(W(zip)));
        std::map<std::string, std::string> got;
        std::size_t kept = 0;
        for (const std::string& name : reader.EntryNames()) {
            const Bytes data = reader.Read(name).value();
            got[name] = std::string(data.begin(), data.end());
            kept += data.size();
        }
        EXPECT_EQ(got, c.expected);
        // Kept entries do not overlap, so their data together cannot be larger than the file.
        EXPECT_LE(kept, file.size());
    }
}

// What the reader leaves out it names, so that a caller can tell the
// operator: by name, or by place when the name itself cannot be read.
TEST(StoredZipTest, EntriesLeftOutAreNamed) {
    testsupport::TempDir dir;
    const std::string first = LocalEntry("a", "alpha");
    const std::string locals = first + LocalEntry("b", "bravo");
    const std::uint32_t bAt = static_cast<std::uint32_t>(first.size());
    const std::size_t directory = locals.size();
    // Holds for cases that list "a" first; a longer first name would move the second header.
    const std::size_t secondHeader = directory + 46 + 1;  // behind "a"'s header and name
    using Edit = std::function<void(std::string&)>;
    // The last case writes a count of 4 at 12 bytes before the end, which is offset 10 of the
    // 22-byte end record. The directory holds two headers, so places 3 and 4 are reported as
    // missing.
    const struct {
        const char* what;
        std::vector<HandEntry> entries;
        Edit edit;
        // A skipped entry appears under its name, or as # and its place in the directory, counted
        // from 1, when the name is unreadable.
        std::vector<std::string> names, skipped;
    } cases[] = {
        {"all read", {{"a", 0, 5}, {"b", bAt, 5}}, [](std::string&) {}, {"a", "b"}, {}},
        {"deflated",
         {{"a", 0, 5}, {"b", bAt, 5}},
         [&](std::string& s) { Put16(s, secondHeader + 10, 8); },
         {"a"},
         {"b"}},
        {"size past the end of the file",
         {{"a", 0, 5}, {"b", bAt, 5000}},
         [](std::string&) {},
         {"a"},
         {"b"}},
        {"sharing another entry's bytes",
         {{"a", 0, 5}, {"copy", 0, 5}, {"b", bAt, 5}},
         [](std::string&) {},
         {"a", "b"},
         {"copy"}},
        {"a name past the end of the file",
         {{"a", 0, 5}, {"b", bAt, 5}},
         [&](std::string& s) { Put16(s, secondHeader + 28, 0xFFFF); },
         {"a"},
         {"#2"}},
        {"a directory shorter than its count",
         {{"a", 0, 5}, {"b", bAt, 5}},
         [](std::string& s) { Put16(s, s.size() - 12, 4); },
         {"a", "b"},
         {"#3", "#4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = WithDirectory(locals, c.entries);
        c.edit(file);
        WriteBytes(dir / "left.zip", file);
        ZipReader reader;
        ASSERT_TRUE(reader.Open(W(dir / "left.zip")));
        EXPECT_EQ(reader.EntryNames(), c.names);
        EXPECT_EQ(reader.Skipped(), c.skipped);
    }
}

// A large part's geometry is written without a second or third copy of its
// bytes: the timed autosave of a document holding a few hundred megabytes
// of geometry must not double what the program holds while it writes.
TEST(StoredZipTest, ALargeEntryIsWrittenWithoutCopiesOfItsBytes) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "large.zip";
    constexpr std::size_t kSize = std::size_t{96} << 20;
    std::string bytes(kSize, '\0');
    // Marks one byte in every 4,096 with the low 8 bits of its block number, so block 300 gets 44.
    // A piece written to the wrong place would then show up on reading.
    for (std::size_t i = 0; i < kSize; i += 4096) bytes[i] = static_cast<char>(i >> 12);
    // The peak is reset after the test's own buffer exists, so those 96 MiB belong to the baseline
    // and just the writer's growth is measured.
    if (!ResetPeakResident() || PeakResidentKb() < 0) GTEST_SKIP() << "no peak resident size here";
    const long before = PeakResidentKb();

    ZipWriter writer;
    writer.AddText("manifest.json", "{}");
    // The buffer is moved in. Passing a copy would itself raise the peak by 98,304 KB and fail the
    // check below.
    writer.AddEntry("geometry/node_1.bin", std::move(bytes));
    ASSERT_TRUE(writer.Write(W(zip)));
    // Measured before reading back, because Read returns the whole entry in memory and would add
    // its full size.
    const long grownKb = PeakResidentKb() - before;
    // The allowance is 16,384 KB, a sixth of what one copy of the entry would need.
    EXPECT_LT(grownKb, 16L << 10) << "the writer held copies of a 96 MB entry";

    ZipReader reader;
    ASSERT_TRUE(reader.Open(W(zip)));
    const std::optional<Bytes> read = reader.Read("geometry/node_1.bin");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->size(), kSize);
    for (std::size_t i = 0; i < kSize; i += 4096)
        ASSERT_EQ((*read)[i], static_cast<std::uint8_t>(i >> 12)) << "at " << i;
}

// Opening a project of a few hundred megabytes reads its headers only: an
// entry's bytes come from the file when they are asked for, a piece at a
// time. A file cut short after it was opened hands out none of an entry it
// no longer holds whole.
TEST(StoredZipTest, ALargeEntryIsOpenedAndReadWithoutCopiesOfTheArchive) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "large.zip";
    constexpr std::size_t kSize = std::size_t{96} << 20;
    // Computes the expected byte for a position, so that the check needs no second 96 MiB buffer
    // that would spoil the measurement.
    const auto expectedAt = [](std::size_t at) {
        return at % 4096 == 0 ? static_cast<std::uint8_t>(at >> 12) : std::uint8_t{0};
    };
    {
        // The enclosing block destroys the writer, which took over this buffer, before the peak is
        // reset. Otherwise the baseline would include the entry and could hide a copy made while
        // reading.
        std::string bytes(kSize, '\0');
        for (std::size_t i = 0; i < kSize; i += 4096) bytes[i] = static_cast<char>(expectedAt(i));
        ZipWriter writer;
        writer.AddText("manifest.json", "{}");
        writer.AddEntry("geometry/node_1.bin", std::move(bytes));
        // Added behind the large entry, so reading it must skip 96 MiB without loading them, and
        // the later cut removes it from the file.
        writer.AddText("recipes.mfg", "r");
        ASSERT_TRUE(writer.Write(W(zip)));
    }
    if (!ResetPeakResident() || PeakResidentKb() < 0) GTEST_SKIP() << "no peak resident size here";
    const long before = PeakResidentKb();

    ZipReader reader;
    ASSERT_TRUE(reader.Open(W(zip)));
    EXPECT_EQ(reader.SizeOf("geometry/node_1.bin"), kSize);
    EXPECT_EQ(reader.Read("recipes.mfg"), ToBytes("r"));
    // Doubles as the file position of the next piece, which is why it grows after the comparison
    // loop and not before.
    std::size_t handed = 0;
    std::size_t largest = 0;
    std::size_t wrong = 0;
    ASSERT_TRUE(
        reader.ReadInPieces("geometry/node_1.bin", [&](const std::uint8_t* data, std::size_t size) {
            // Mismatches are counted instead of asserted one by one, as the loop runs over 100
            // million bytes.
            for (std::size_t k = 0; k < size; ++k) wrong += data[k] != expectedAt(handed + k);
            largest = std::max(largest, size);
            handed += size;
            return true;
        }));
    EXPECT_EQ(handed, kSize);
    EXPECT_EQ(wrong, 0u);
    EXPECT_LE(largest, ZipReader::kReadPiece);
    // This window covers Open, one small Read and the reading in pieces; a whole Read of the large
    // entry would exceed the limit.
    const long grownKb = PeakResidentKb() - before;
    EXPECT_LT(grownKb, 16L << 10) << "opening and reading a 96 MB entry held copies of it";

    // A sink that says no ends the handing over.
    int pieces = 0;
    // The return value tells a complete delivery from one the sink stopped, and the sink must not
    // be called again after refusing.
    EXPECT_FALSE(reader.ReadInPieces("geometry/node_1.bin", [&](const std::uint8_t*, std::size_t) {
        ++pieces;
        return false;
    }));
    EXPECT_EQ(pieces, 1);

    // Cut short in the middle of the large entry: the entry before it is
    // still read, the cut one is not handed out in part.
    fs::resize_file(zip, kSize / 2);
    // The reader was opened before the cut and still knows the entry's old place and size, so the
    // shortage has to be noticed while reading.
    EXPECT_EQ(reader.Read("geometry/node_1.bin"), std::nullopt);
    EXPECT_FALSE(reader.ReadInPieces("geometry/node_1.bin",
                                     [](const std::uint8_t*, std::size_t) { return true; }));
    // This entry lay behind the large one and is now wholly outside the file.
    EXPECT_EQ(reader.Read("recipes.mfg"), std::nullopt);
    EXPECT_EQ(reader.Read("manifest.json"), ToBytes("{}"));
}

TEST(StoredZipTest, OpenFailsOnMissingFileAndForgetsThePreviousArchive) {
    testsupport::TempDir dir;
    const fs::path zip = dir / "one.zip";
    ZipWriter writer;
    writer.AddText("a.txt", "a");
    ASSERT_TRUE(writer.Write(W(zip)));
    ZipReader reader;
    ASSERT_TRUE(reader.Open(W(zip)));
    // Reuses the reader that already holds an archive. The failed Open must drop the old names, or
    // a caller could go on reading the previous file by mistake.
    EXPECT_FALSE(reader.Open(W(dir / "missing.zip")));
    EXPECT_TRUE(reader.EntryNames().empty());
}

}  // namespace
