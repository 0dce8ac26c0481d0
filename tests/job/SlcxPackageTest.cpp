/*
 * Exercises the package format from both ends: chunks pass through the writer into one file and
 * come back through the reader, and whole folders are packed, exported and loaded as a catalog.
 * Small helpers build a fixed sample package, and several tests split its bytes into parts, change
 * one field and join them again, with or without a new signature, because that choice decides
 * which check the reader reaches. Where memory, bytes read or processor time are bounded, the work
 * runs in a child process, and its outcome has to travel back through the return value or a file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "JobTestSupport.h"
#include "SlcxTestSupport.h"
#include "job/MetaCatalog.h"
#include "job/ResumeCheckpoint.h"
#include "job/SlcxPack.h"
#include "job/SlcxPackage.h"
#include "job/SlcxPathSource.h"
#include "job/SlcxWriter.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using jobtest::JoinPackage;
using jobtest::SplitPackage;
using jobtest::TestBytes;
using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

std::wstring W(const fs::path& p) {
    return plat::FromPath(p);
}

// kIdB has to stay the id of main layer 1, pass 1, region 2: the path source tests ask for that
// key and expect the bytes stored here under kIdB.
const uint64_t kIdA = 0x0001000100010001ull, kIdB = 0x0001000100010002ull,
               kIdC = 0x0004000000020005ull;

// The map is ordered by id, so the index of a package written from it runs 0, kIdA, kIdB, kIdC.
// Tests count on that when they take parts.index[1] for the one-byte chunk and parts.index[2] for
// the 300000-byte one. Id 0 is the description.
std::map<uint64_t, std::string> SampleChunks() {
    return {{0, "{\"files\": []}"},
            {kIdA, "x"},
            {kIdB, TestBytes(300000, 1, true)},
            {kIdC, TestBytes(200000, 2, false)}};
}

// Runs one whole write: begin, chunks in id order, finalize. The first failure is kept, since
// later steps run only while the status is ok. The header is passed by reference because Finalize
// fills in fields such as file_id, which callers compare with what the reader returns.
SlcxStatus Write(const fs::path& out, const std::map<uint64_t, std::string>& chunks,
                 SlcxHeader& header, const std::string& extra = "") {
    SlcxWriter w;
    SlcxStatus s = w.Begin(W(out));
    for (const auto& [id, bytes] : chunks)
        if (s == kSlcxOk)
            s = w.AddChunk(id, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (s == kSlcxOk) s = w.Finalize(header, extra);
    // Runs after success too, so Abort must leave a finalized package in place; after a failure it
    // removes the temporary payload.
    w.Abort();
    return s;
}

std::string WriteBytesOf(const std::map<uint64_t, std::string>& chunks) {
    TempDir dir;
    SlcxHeader h;
    EXPECT_EQ(Write(dir / "p.slcx", chunks, h), kSlcxOk);
    return ReadBytes(dir / "p.slcx");
}

SlcxStatus OpenBytes(const std::string& bytes, SlcxPackage& pkg) {
    TempDir dir;
    WriteBytes(dir / "p.slcx", bytes);
    return pkg.Open(W(dir / "p.slcx"));  // the open descriptor outlives the file's name
}

int OpenStatus(const std::string& bytes) {
    SlcxPackage pkg;
    return OpenBytes(bytes, pkg);
}

std::vector<std::string> Leftovers(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        for (const char* ext : {".part", ".tmp", ".payload.tmp"})
            if (n.size() > std::strlen(ext) &&
                n.compare(n.size() - std::strlen(ext), std::string::npos, ext) == 0)
                names.push_back(n);
    }
    return names;
}

// Random bytes from a counter, so two packs draw the same key and ids.
struct FixedRandom {
    // The hook holds `this`, so the object must outlive every draw made through it, and the
    // destructor has to clear the hook before the counter goes away.
    FixedRandom() {
        plat::SetRandomBytesForTest([this](void* out, size_t n) {
            for (size_t i = 0; i < n; ++i) static_cast<uint8_t*>(out)[i] = uint8_t(next++ * 31 + 7);
            return true;
        });
    }
    ~FixedRandom() { plat::SetRandomBytesForTest({}); }
    // Runs on from one draw to the next: bytes come out as 7, 38, 69 and so on, and a second draw
    // continues the sequence instead of repeating the first. A new object starts again at 7.
    uint32_t next = 0;
};

}  // namespace

// Writes the sample chunks with an extra block and reads every part back, then checks the header
// fields that the writer supplies by itself, since only n_layers and scan_w_mm are set here.
TEST(SlcxWriter, RoundTripIsByteExact) {
    TempDir dir;
    SlcxHeader h;
    h.n_layers = 7;
    h.scan_w_mm = 10.25;
    const std::string extra = TestBytes(1000, 3, false);
    ASSERT_EQ(Write(dir / "p.slcx", SampleChunks(), h, extra), kSlcxOk);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
    SlcxPackage pkg;
    ASSERT_EQ(pkg.Open(W(dir / "p.slcx")), kSlcxOk);
    for (const auto& [id, bytes] : SampleChunks()) {
        std::string out;
        ASSERT_EQ(pkg.ReadChunk(id, out), kSlcxOk) << id;
        EXPECT_EQ(out, bytes) << id;
    }
    std::string none;
    EXPECT_EQ(pkg.ReadChunk(12345, none), kSlcxChunkNotFound);
    EXPECT_EQ(pkg.Extra(), extra);
    EXPECT_EQ(pkg.VerifyAll(1), kSlcxOk);
    EXPECT_EQ(pkg.VerifyAll(4), kSlcxOk);
    const SlcxHeader& r = pkg.Header();
    EXPECT_EQ(r.schema_version, "0.1");
    EXPECT_EQ(r.distribution_mode, "universal");
    EXPECT_EQ(r.min_player_version, 0u);
    EXPECT_EQ(r.est_seconds, 0u);
    EXPECT_EQ(r.n_chunks, 4u);
    EXPECT_EQ(r.n_layers, 7u);
    EXPECT_DOUBLE_EQ(r.scan_w_mm, 10.25);
    EXPECT_EQ(r.file_id.size(), 36u);
    EXPECT_EQ(r.file_id, h.file_id);
    // In the 8-4-4-4-12 form the version digit follows 8 + 1 + 4 + 1 = 14 characters.
    EXPECT_EQ(r.file_id[14], '4');  // version-4 UUID
    EXPECT_EQ(r.wrapped_content_key.size(), 120u);
    // "LOCAL1:" is 7 characters and 64 digits follow it, 71 in all.
    EXPECT_EQ(r.signature.size(), 71u);
    EXPECT_EQ(r.signature.rfind("LOCAL1:", 0), 0u);
    EXPECT_EQ(r.created_at.size(), 19u);
    pkg.Close();
    // Id 0 exists in the package, so this status comes from the closed state and not from a failed
    // lookup.
    EXPECT_EQ(pkg.ReadChunk(0, none), kSlcxStateError);
}

// Walks one writer through calls that must be refused and shows that a refusal does not spoil it:
// the chunks accepted before and after still count, and after Abort the same object can begin
// again.
TEST(SlcxWriter, Limits) {
    TempDir dir;
    SlcxWriter w;
    const uint8_t one = 1;
    EXPECT_EQ(w.AddChunk(1, &one, 1), kSlcxStateError);  // not begun
    ASSERT_EQ(w.Begin(W(dir / "p.slcx")), kSlcxOk);
    SlcxHeader h;
    EXPECT_EQ(w.Finalize(h, ""), kSlcxStateError);  // no chunk
    EXPECT_EQ(w.AddChunk(1, &one, 0), kSlcxStateError);
    EXPECT_EQ(w.AddChunk(1, nullptr, 1), kSlcxStateError);
    // The limit is 512 MiB, 536870912 bytes, and this asks for one more. `one` is a single byte,
    // so the size has to be judged before the data is touched.
    EXPECT_EQ(w.AddChunk(1, &one, size_t(536870913)), kSlcxStateError);  // refused unread
    EXPECT_EQ(w.AddChunk(1, &one, 1), kSlcxOk);
    EXPECT_EQ(w.AddChunk(1, &one, 1), kSlcxStateError);  // repeated id
    EXPECT_EQ(w.AddChunk(2, &one, 1), kSlcxOk);
    EXPECT_EQ(w.Finalize(h, std::string(262145, 'e')), kSlcxBadHeader);
    EXPECT_TRUE(w.IsOpen());  // a failure before the output is written keeps it open
    EXPECT_TRUE(fs::exists(dir / "p.slcx.payload.tmp"));
    w.Abort();
    EXPECT_FALSE(fs::exists(dir / "p.slcx.payload.tmp"));
    EXPECT_FALSE(fs::exists(dir / "p.slcx"));
    // The repeated id left the package otherwise intact.
    ASSERT_EQ(w.Begin(W(dir / "p.slcx")), kSlcxOk);
    EXPECT_EQ(w.AddChunk(1, &one, 1), kSlcxOk);
    EXPECT_EQ(w.AddChunk(1, &one, 1), kSlcxStateError);
    EXPECT_EQ(w.AddChunk(2, &one, 1), kSlcxOk);
    ASSERT_EQ(w.Finalize(h, ""), kSlcxOk);
    SlcxPackage pkg;
    ASSERT_EQ(pkg.Open(W(dir / "p.slcx")), kSlcxOk);
    // Ids 1 and 2; the refused repeat is not counted.
    EXPECT_EQ(pkg.Header().n_chunks, 2u);
    EXPECT_EQ(pkg.VerifyAll(2), kSlcxOk);
}

TEST(SlcxWriter, EscapedHeaderValuesAndFreshKeys) {
    SlcxHeader h;
    // A quote, a backslash, a tab, a line feed and a carriage return all need escaping in JSON;
    // one left raw or escaped twice would not read back equal.
    h.galvo_model = "a\"b\\c\td\ne\rf";
    TempDir dir;
    ASSERT_EQ(Write(dir / "p.slcx", SampleChunks(), h), kSlcxOk);
    SlcxPackage pkg;
    ASSERT_EQ(pkg.Open(W(dir / "p.slcx")), kSlcxOk);
    EXPECT_EQ(pkg.Header().galvo_model, h.galvo_model);
    // Two packages of the same chunks share no file id, key or stored chunk.
    const jobtest::SlcxParts a = SplitPackage(WriteBytesOf(SampleChunks()));
    const jobtest::SlcxParts b = SplitPackage(WriteBytesOf(SampleChunks()));
    EXPECT_NE(a.header, b.header);
    ASSERT_EQ(a.index.size(), b.index.size());
    // The chunks are the same, so equal hashes would mean that the hash covers the raw bytes or
    // that a key was used twice.
    for (size_t i = 0; i < a.index.size(); ++i)
        EXPECT_NE(std::memcmp(a.index[i].hash16, b.index[i].hash16, 16), 0);
}

// The header's numbers keep their point under a comma-decimal locale.
TEST(SlcxWriter, HeaderNumbersUnderACommaLocale) {
    // setlocale returns a pointer into storage that the next call may overwrite, so the name is
    // copied before the locale is changed.
    const char* old = std::setlocale(LC_ALL, nullptr);
    const std::string saved = old ? old : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) ORVO_SKIP_UNLESS_REQUIRED("no de_DE.UTF-8 locale");
    SlcxHeader h;
    h.scan_w_mm = 10.25;
    h.scan_h_mm = 8;
    const std::string json = h.ToJson();
    TempDir dir;
    const SlcxStatus written = Write(dir / "p.slcx", SampleChunks(), h);
    SlcxPackage pkg;
    const SlcxStatus opened = pkg.Open(W(dir / "p.slcx"));
    // Restored before the first check, because an ASSERT that returns early would leave the comma
    // locale to the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(json.find("\"scan_w_mm\":10.2500,\"scan_h_mm\":8.0000,"), std::string::npos) << json;
    EXPECT_EQ(written, kSlcxOk);
    ASSERT_EQ(opened, kSlcxOk);
    EXPECT_DOUBLE_EQ(pkg.Header().scan_w_mm, 10.25);
}

TEST(SlcxWriter, FailedMoveLeavesNothingBehind) {
    TempDir dir;
    // A folder with something in it stands at the output path, so the finished file cannot be
    // moved there. The write must then report the failure, remove its own files and leave the
    // folder as it was.
    fs::create_directories(dir / "p.slcx" / "occupied");
    SlcxHeader h;
    EXPECT_EQ(Write(dir / "p.slcx", SampleChunks(), h), kSlcxWriteFail);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
    EXPECT_TRUE(fs::is_directory(dir / "p.slcx" / "occupied"));
}

TEST(SlcxPackage, TamperTable) {
    const std::string good = WriteBytesOf(SampleChunks());
    const jobtest::SlcxParts parts = SplitPackage(good);
    // The file starts with 4 bytes of magic, 4 of version and 4 of header length, so the header
    // begins at 12. After it come the extra length, the extra block and the index length, which is
    // why the index lies 8 bytes plus the extra block further on. Each index entry takes 48 bytes,
    // and the payload follows.
    const size_t headerAt = 12, extraLenAt = 12 + parts.header.size();
    const size_t indexAt = extraLenAt + 8 + parts.extra.size();
    const size_t payloadAt = indexAt + parts.index.size() * 48;
    // Byte 8 of an index entry lies in its offset and byte 40 in its hash; the 48 steps over the
    // first entry. The steps past a header name reach into its value: created_at is 10 characters
    // and the quote, colon and quote 3 more, so 13 is the first digit and 14 the second.
    struct Case {
        const char* name;
        size_t at;
        int status;
    } cases[] = {
        {"a digit of created_at", headerAt + parts.header.find("created_at") + 14,
         kSlcxBadSignature},
        {"a digit of file_id", headerAt + parts.header.find("file_id") + 11, kSlcxBadSignature},
        {"an index hash byte", indexAt + 40, kSlcxBadSignature},
        {"an index offset byte", indexAt + 48 + 8, kSlcxBadSignature},
        {"a digit of the signature", headerAt + parts.header.find("LOCAL1:") + 9,
         kSlcxBadSignature},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        // Writing '2' over a '1' and '1' over anything else makes sure the byte changes. In the
        // header rows the text still parses as JSON, so the signature is what refuses it.
        bad[c.at] = bad[c.at] == '1' ? '2' : '1';
        EXPECT_EQ(OpenStatus(bad), c.status) << c.name;
    }
    // A payload byte: only that chunk fails.
    const SlcxIndexEntry& b = parts.index[2];
    std::string bad = good;
    // Opening leaves the payload unchecked, so the status moves from the open to the read.
    bad[payloadAt + b.offset + 5] ^= 0x40;
    SlcxPackage pkg;
    ASSERT_EQ(OpenBytes(bad, pkg), kSlcxOk);
    std::string out;
    for (const SlcxIndexEntry& e : parts.index)
        EXPECT_EQ(pkg.ReadChunk(e.id, out), e.id == b.id ? kSlcxTruncated : kSlcxOk) << e.id;
    EXPECT_EQ(pkg.VerifyAll(3), kSlcxTruncated);
    // An extra block byte (a package with an extra block).
    TempDir dir;
    SlcxHeader h;
    ASSERT_EQ(Write(dir / "e.slcx", SampleChunks(), h, "EXTRA"), kSlcxOk);
    std::string withExtra = ReadBytes(dir / "e.slcx");
    // The extra block is stored as it was given, which is why its text can be searched for in the
    // file; the T becomes an x.
    withExtra[withExtra.find("EXTRA") + 2] = 'x';
    EXPECT_EQ(OpenStatus(withExtra), kSlcxBadSignature);
}

namespace {

// Low byte first, as the file stores its lengths: U32(48) is 48, 0, 0, 0.
std::string U32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// Changes the first match only. If `from` is absent the text comes back as it was, and a row that
// expects a refusal then fails because the package opens.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

}  // namespace

TEST(SlcxPackage, OpenStatusTable) {
    const std::string good = WriteBytesOf(SampleChunks());
    const jobtest::SlcxParts parts = SplitPackage(good);
    // Each row gets its own copy of the parts. By default the package is signed again after the
    // change, so the reader gets past the signature to the check the row is about; the rows that
    // alter the signature text itself pass false.
    auto with = [&](auto change, bool resign = true) {
        jobtest::SlcxParts p = parts;
        change(p);
        return JoinPackage(p, resign);
    };
    // The digits after the 7 characters of "LOCAL1:". In upper case they stand for the same
    // digest, so the refusal shows that the text is compared exactly.
    const std::string digits = parts.header.substr(parts.header.find("LOCAL1:") + 7, 64);
    std::string upper = digits;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Magic and version 1, the start of the rows built by hand. They carry only as many bytes as
    // their check needs: the one for 1000001 index entries declares the length and ends there, so
    // the length has to be refused before the index is looked for.
    const std::string lenBlock = "SLCX" + U32(1);
    // Two rows turn on which sum overflows. With offset UINT64_MAX - 100 the end of the one-byte
    // chunk still fits in 64 bits and only adding the start of the payload wraps; with UINT64_MAX
    // - 2 the offset plus the stored size already wraps. The first counts as a chunk outside the
    // file, the second as a malformed index.
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"empty file", "", kSlcxTruncated},
        {"7 bytes", good.substr(0, 7), kSlcxTruncated},
        {"other magic", "SLCY" + good.substr(4), kSlcxBadMagic},
        {"version 2", with([](auto& p) { p.version = 2; }), kSlcxVersionTooNew},
        {"version 0", with([](auto& p) { p.version = 0; }), kSlcxOk},
        {"header length 0", lenBlock + U32(0) + std::string(100, '\0'), kSlcxBadHeader},
        {"header length 65537", lenBlock + U32(65537) + std::string(70000, ' '), kSlcxBadHeader},
        {"header cut short", lenBlock + U32(500) + "{}", kSlcxTruncated},
        {"extra length 262145", lenBlock + U32(2) + "{}" + U32(262145) + std::string(262200, '\0'),
         kSlcxBadHeader},
        {"index length 47", lenBlock + U32(2) + "{}" + U32(0) + U32(47) + std::string(47, '\0'),
         kSlcxBadHeader},
        {"index length 0", lenBlock + U32(2) + "{}" + U32(0) + U32(0), kSlcxBadHeader},
        {"index over a million entries", lenBlock + U32(2) + "{}" + U32(0) + U32(48 * 1000001),
         kSlcxBadHeader},
        {"no wrapped key",
         with([](auto& p) { p.header = Replace(p.header, "\"wrapped_content_key\"", "\"w\""); }),
         kSlcxBadHeader},
        {"a blank before a colon",
         with([](auto& p) { p.header = Replace(p.header, "\"file_id\":", "\"file_id\" :"); }),
         kSlcxBadHeader},
        {"min_player_version 2", with([](auto& p) {
             p.header = Replace(p.header, "\"min_player_version\":0", "\"min_player_version\":2");
         }),
         kSlcxVersionTooNew},
        {"n_chunks past 32 bits", with([](auto& p) {
             // 4294967300 is 2^32 + 4, which cut to 32 bits would be 4 and match the index, so the
             // range has to be checked before the number is narrowed.
             p.header = Replace(p.header, "\"n_chunks\":4", "\"n_chunks\":4294967300");
         }),
         kSlcxBadHeader},
        {"another signature kind with a valid digest",
         with([&](auto& p) { p.header = Replace(p.header, "LOCAL1:", "LOCAL2:"); }, false),
         kSlcxVersionTooNew},
        {"the digest in upper case",
         with([&](auto& p) { p.header = Replace(p.header, digits, upper); }, false),
         kSlcxBadSignature},
        {"last chunk cut short", good.substr(0, good.size() - 1), kSlcxTruncated},
        {"two entries with one id", with([](auto& p) { p.index[2].id = p.index[1].id; }),
         kSlcxBadHeader},
        {"n_chunks one higher",
         with([](auto& p) { p.header = Replace(p.header, "\"n_chunks\":4", "\"n_chunks\":5"); }),
         kSlcxBadHeader},
        {"n_chunks 0",
         with([](auto& p) { p.header = Replace(p.header, "\"n_chunks\":4", "\"n_chunks\":0"); }),
         kSlcxOk},
        {"a file id that climbs out of its folder", with([](auto& p) {
             // The name, its quotes, the colon and the opening quote are 11 characters, and the 36
             // after them are the id. The id becomes the name of the resume file, so one with path
             // parts must not open.
             const size_t at = p.header.find("\"file_id\":\"") + 11;
             p.header.replace(at, 36, "../../x");
         }),
         kSlcxBadHeader},
        {"an offset that wraps past 2^64 with P",
         with([](auto& p) { p.index[1].offset = UINT64_MAX - 100; }), kSlcxTruncated},
        {"an offset whose end overflows", with([](auto& p) { p.index[1].offset = UINT64_MAX - 2; }),
         kSlcxBadHeader},
        {"a stored size above the bound of its raw size",
         with([](auto& p) { p.index[1].storedSize = 1ull << 40; }), kSlcxBadHeader},
        {"a raw size of 0", with([](auto& p) { p.index[1].rawSize = 0; }), kSlcxBadHeader},
        {"a raw size above 512 MiB", with([](auto& p) { p.index[1].rawSize = 536870913; }),
         kSlcxBadHeader},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenStatus(c.bytes), c.status) << c.name;

    // Another distribution mode opens without a key: every chunk gives 9.
    const std::string site =
        with([](auto& p) { p.header = Replace(p.header, "\"universal\"", "\"site\""); });
    SlcxPackage pkg;
    ASSERT_EQ(OpenBytes(site, pkg), kSlcxOk);
    std::string out;
    EXPECT_EQ(pkg.ReadChunk(0, out), kSlcxBadKey);
    EXPECT_FALSE(pkg.HasKey());
    // The control: parts joined and signed again without a change open, so the refusals above come
    // from the changes and not from the joining.
    EXPECT_EQ(OpenStatus(with([](auto&) {})), kSlcxOk);
}

// Packages written by an independent Python writer: good ones open and
// read, hostile ones are refused with the expected status.
TEST(SlcxPackage, ForgedPackagesFromAnIndependentWriter) {
    TempDir dir;
    const std::string script = testsupport::SourcePath("tests/tools/slcx_forge.py").string();
    int rc = 0;
    const std::string log = jobtest::Shell(testsupport::Python() + " " + jobtest::Quote(script) +
                                               " " + jobtest::Quote(dir.path().string()),
                                           &rc);
    ASSERT_EQ(rc, 0) << log;
    std::ifstream expect(dir / "expect.txt");
    std::string line;
    int count = 0;
    // Each line holds a name, the status expected from Open, a chunk id in hexadecimal or "-" for
    // no read, and the status expected from that read.
    while (std::getline(expect, line)) {
        std::istringstream in(line);
        std::string name, readId, readStatus;
        int openStatus = 0;
        in >> name >> openStatus >> readId >> readStatus;
        SlcxPackage pkg;
        EXPECT_EQ(pkg.Open(W(dir / (name + ".slcx"))), openStatus) << name;
        if (readId != "-") {
            std::string out;
            EXPECT_EQ(pkg.ReadChunk(std::stoull(readId, nullptr, 16), out), std::stoi(readStatus))
                << name;
            if (name == "good") {
                // The good package stores "dxf" 100 times, 300 bytes; comparing them catches a
                // chunk that reads with an ok status but wrong content.
                EXPECT_EQ(out, [] {
                    std::string s;
                    for (int i = 0; i < 100; ++i) s += "dxf";
                    return s;
                }());
            }
        }
        ++count;
    }
    // An empty or shortened list would pass the loop without testing much, so a minimum number of
    // lines is required.
    EXPECT_GE(count, 20);
}

// A package packed from a real analysis of the sample screw, checked by an
// independent Python reader against the folder's files.
TEST(SlcxPackage, IndependentOracleVerifiesAPackedAnalysis) {
    TempDir dir;
    ASSERT_TRUE(jobtest::MakeAnalysisFolder(dir / "out", jobtest::Part::Screw));
    SlcxHeader h;
    SlcxPackStats st;
    ASSERT_EQ(SlcxPackFolder(W(dir / "out"), W(dir / "screw.slcx"), h, "", "", &st, {}, {4}),
              kSlcxOk);
    EXPECT_GT(st.chunks, 10);
    int rc = 0;
    const std::string out = jobtest::SlcxOracle(dir / "screw.slcx", dir / "out", &rc);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "ok " + std::to_string(st.chunks));
    SlcxPackage pkg;
    ASSERT_EQ(pkg.Open(W(dir / "screw.slcx")), kSlcxOk);
    EXPECT_EQ(pkg.VerifyAll(4), kSlcxOk);
}

TEST(SlcxPathSource, ExtractsReleasesAndKeepsItsResumeFile) {
    testsupport::IsolatedHome home;
    TempDir dir;
    SlcxHeader h;
    ASSERT_EQ(Write(dir / "p.slcx", SampleChunks(), h), kSlcxOk);
    SlcxPathSource src;
    ASSERT_EQ(src.Open(W(dir / "p.slcx")), kSlcxOk);
    const fs::path base = home.root() / "state" / "OrvoVuveza";
    const fs::path temp = base / "player_temp";
    std::wstring path = L"unchanged";
    // Starts as true so that the false after a failed lookup shows the call wrote it.
    bool isTemp = true;
    // An absent key: 10, and no file is made.
    EXPECT_EQ(src.ResolvePath({kPathKindMain, 9, 9, 9}, path, isTemp), kSlcxChunkNotFound);
    EXPECT_FALSE(isTemp);
    EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp));
    // A present one: the exact bytes in a fresh 0600 file of player_temp.
    ASSERT_EQ(src.ResolvePath({kPathKindMain, 1, 1, 2}, path, isTemp), kSlcxOk);
    EXPECT_TRUE(isTemp);
    const fs::path file = plat::ToPath(path);
    EXPECT_EQ(file.parent_path(), temp);
    EXPECT_EQ(file.extension(), ".dxf");
    EXPECT_EQ(ReadBytes(file), SampleChunks()[kIdB]);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::wstring second;
    ASSERT_EQ(src.ResolvePath({kPathKindMain, 1, 1, 2}, second, isTemp), kSlcxOk);
    EXPECT_NE(second, path);  // every call makes a new file
    // The true says that the path is a temporary file, which makes the release delete it; both
    // copies have to go before the folder can be empty.
    src.ReleasePath(path, true);
    src.ReleasePath(second, true);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::is_empty(temp));
    std::string meta;
    ASSERT_TRUE(src.ReadMeta(meta));
    EXPECT_EQ(meta, SampleChunks()[0]);
    // The resume checkpoint lives in player_resume under the file id.
    ASSERT_TRUE(src.WriteResume("checkpoint"));
    // h.file_id was filled in by Finalize, so the file name follows the package's id and not the
    // package's path.
    EXPECT_EQ(ReadBytes(base / "player_resume" / (h.file_id + ".json")), "checkpoint");
    std::string back;
    EXPECT_TRUE(src.ReadResume(back));
    EXPECT_EQ(back, "checkpoint");
    src.DeleteResume();
    EXPECT_FALSE(src.ReadResume(back));
}

// The player's checkpoint is read with the same care as a folder's: what
// stands at its path is refused unopened or by its size unless it is a
// regular file that a checkpoint could be (a pipe would block, /dev/zero and
// a sparse file would be read without end).
TEST(SlcxPathSource, ReadsOnlyACheckpointSizedRegularFile) {
    testsupport::IsolatedHome home;
    TempDir dir;
    SlcxHeader h;
    ASSERT_EQ(Write(dir / "p.slcx", SampleChunks(), h), kSlcxOk);
    SlcxPathSource src;
    ASSERT_EQ(src.Open(W(dir / "p.slcx")), kSlcxOk);
    const fs::path file = plat::ToPath(src.ResumeFile());
    // Stops the test if the path is not in player_resume, since the cases below delete and replace
    // whatever stands there.
    ASSERT_EQ(file.parent_path().filename(), "player_resume");
    const std::string atLimit(kMaxCheckpointBytes, '\n');
    struct Case {
        const char* what;
        std::function<void()> make;
        bool read;
    };
    const Case cases[] = {
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, false},
        {"a folder", [&] { fs::create_directory(file); }, false},
        {"a 1.5 GB sparse file",
         [&] {
             WriteBytes(file, "{}");
             fs::resize_file(file, 1536ull * 1024 * 1024);
         },
         false},
        {"one byte over the limit", [&] { WriteBytes(file, atLimit + "\n"); }, false},
        {"at the limit", [&] { WriteBytes(file, atLimit); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case first: a pipe, link or folder left there would make the next
        // creation fail or be written into. Removing the link does not touch /dev/zero.
        fs::remove_all(file);
        c.make();
        // An ASSERT inside make returns from that lambda only, so the failure has to be asked for
        // here.
        if (::testing::Test::HasFatalFailure()) return;
        std::string text = "unchanged";
        EXPECT_EQ(src.ReadResume(text), c.read);
        if (c.read) {
            EXPECT_EQ(text.size(), atLimit.size());
        }
    }
    fs::remove_all(file);
}

// Chunks of a huge declared or real size: 512 MiB declared over a few bytes
// of zlib, and 500 MiB of zeros that really inflate (a sound package: its
// hash, tag and length all agree). Verifying, streaming the chunk, reading
// the description whole and loading the catalog each cost a few MiB, and
// the refusals keep the reader's statuses.
TEST(SlcxPackage, HugeChunksCostBoundedMemory) {
    testsupport::IsolatedHome home;
    struct Case {
        const char* file;
        // The statuses expected from VerifyAll and StreamChunk. The two agree in both rows: a
        // declared size that the zlib data does not fill is a compression failure either way, and
        // the zeros are sound.
        int verify, stream;
        uint64_t streamed;  // bytes handed to the sink
    } cases[] = {
        {"declared_512MiB_chunk.slcx", kSlcxCompressFail, kSlcxCompressFail, 0},
        {"zeros_500MiB_chunk.slcx", kSlcxOk, kSlcxOk, 524288000},
    };
    // The measure of the steps' processor time: streaming the 500 MiB of
    // zeros once, on this machine under its present load. Each step may cost
    // a few such passes; one that went over the chunk again and again would
    // cost many, on any machine, where a bound in seconds would not hold on a
    // slow or busy one.
    const jobtest::ChildCost onePass = jobtest::CostInChild([] {
        SlcxPathSource src;
        if (src.Open(W(testsupport::SourcePath("tests/job/fixtures") /
                       "zeros_500MiB_chunk.slcx")) != kSlcxOk)
            return -1;
        return int(src.Package().StreamChunk(0, [](const char*, size_t) { return true; }));
    });
    ASSERT_EQ(onePass.result, kSlcxOk);
    for (const Case& c : cases) {
        const fs::path file = testsupport::SourcePath("tests/job/fixtures") / c.file;
        uint64_t streamed = 0;  // written in the child, reported through its result
        struct Step {
            const char* name;
            // Every step gets a source opened afresh in its own child process, so the memory and
            // bytes of one do not count towards the next.
            std::function<int(SlcxPathSource&)> run;
            int expected;
        } steps[] = {
            {"verify", [](SlcxPathSource& src) { return int(src.Package().VerifyAll(2)); },
             c.verify},
            {"stream",
             [&](SlcxPathSource& src) {
                 const SlcxStatus s = src.Package().StreamChunk(0, [&](const char*, size_t n) {
                     streamed += n;
                     return true;
                 });
                 // The byte count changes only in the child's memory, so it is compared here and a
                 // mismatch is returned as -2. On a failure the status goes back as it is, without
                 // the comparison.
                 return s == kSlcxOk && streamed != c.streamed ? -2 : int(s);
             },
             c.stream},
            // More than the in-memory limit is declared: refused before any work.
            {"read whole",
             [](SlcxPathSource& src) {
                 std::string out;
                 return int(src.Package().ReadChunk(0, out));
             },
             kSlcxBadHeader},
            {"catalog load",
             [](SlcxPathSource& src) { return int(LoadMetaCatalog(L"", &src, nullptr).messageId); },
             45129},
        };
        for (const Step& step : steps) {
            const jobtest::ChildCost cost = jobtest::CostInChild([&] {
                SlcxPathSource src;
                const SlcxStatus opened = src.Open(W(file));
                return opened != kSlcxOk ? -1 : step.run(src);
            });
            EXPECT_EQ(cost.result, step.expected) << c.file << " " << step.name;
            // Asked for as well because a negative value would pass the upper bound without any
            // measure having been taken.
            EXPECT_GE(cost.peakKb, 0) << c.file << " " << step.name;
            // 48 MiB, against the 500 MiB that inflate and the 512 MiB that are declared: a buffer
            // of either size would exceed it.
            EXPECT_LT(cost.peakKb, 48 * 1024) << c.file << " " << step.name;
            // The file read twice at most (verifying reads the chunk for its
            // hash and again to inflate it) and the header and index again.
            EXPECT_GE(cost.readBytes, 0) << c.file << " " << step.name;
            EXPECT_LT(cost.readBytes, 2 * fs::file_size(file) + (64 << 10))
                << c.file << " " << step.name;
            EXPECT_LT(cost.cpuSeconds, 3 * onePass.cpuSeconds) << c.file << " " << step.name;
        }
    }
}

// A large DXF chunk extracts to disk piece by piece: memory does not grow
// with it, and the file holds the exact bytes.
TEST(SlcxPathSource, LargeChunkExtractsInBoundedMemory) {
    testsupport::IsolatedHome home;
    TempDir dir;
    const std::string big = TestBytes(size_t(64) << 20, 7, true);
    SlcxHeader h;
    ASSERT_EQ(Write(dir / "p.slcx", {{0, "{\"files\": []}"}, {kIdB, big}}, h), kSlcxOk);
    // The extracted file's name is known only inside the child, so the child writes it here for
    // the checks that follow.
    const fs::path named = dir / "extracted.txt";
    const jobtest::ChildCost cost = jobtest::CostInChild([&] {
        SlcxPathSource src;
        if (src.Open(W(dir / "p.slcx")) != kSlcxOk) return -1;
        std::wstring path;
        bool isTemp = false;
        const SlcxStatus s = src.ResolvePath({kPathKindMain, 1, 1, 2}, path, isTemp);
        WriteBytes(named, plat::ToPath(path).string());
        return int(s);
    });
    ASSERT_EQ(cost.result, kSlcxOk);
    EXPECT_GE(cost.peakKb, 0);
    EXPECT_LT(cost.peakKb, 24 * 1024) << "kB for a " << big.size() << "-byte chunk";
    const fs::path file = ReadBytes(named);
    EXPECT_EQ(ReadBytes(file), big);
    // The child ended without ReleasePath, so the temporary file is still there and is removed by
    // hand.
    fs::remove(file);
}

// A chunk that fails a check while it streams: the status of the reader,
// the same for every way of reading it, and no file left by extraction.
TEST(SlcxPathSource, ChunkFailingItsChecksLeavesNoFile) {
    testsupport::IsolatedHome home;
    const jobtest::SlcxParts parts = SplitPackage(WriteBytesOf(SampleChunks()));
    const size_t b = 2;  // kIdB, 300000 bytes of text
    // The changes below go by position in the index, so the position is first tied to the id.
    ASSERT_EQ(parts.index[b].id, kIdB);
    // The stored bytes of a chunk end with the tag, so offset + storedSize - 1 is its last byte.
    struct Case {
        const char* name;
        // Changes a fresh copy of the parts, which is then signed again, so Open accepts it and
        // the damage appears only when the chunk is read.
        std::function<void(jobtest::SlcxParts&)> change;
        int status;
    } cases[] = {
        {"a payload byte flipped", [&](auto& p) { p.payload[p.index[b].offset + 5] ^= 0x40; },
         kSlcxTruncated},
        {"the tag's last byte flipped",
         [&](auto& p) { p.payload[p.index[b].offset + p.index[b].storedSize - 1] ^= 1; },
         kSlcxTruncated},
        {"a raw size one short of the file", [&](auto& p) { --p.index[b].rawSize; },
         kSlcxCompressFail},
        {"a raw size one past the file", [&](auto& p) { ++p.index[b].rawSize; }, kSlcxCompressFail},
    };
    const fs::path temp = home.root() / "state" / "OrvoVuveza" / "player_temp";
    for (const Case& c : cases) {
        jobtest::SlcxParts changed = parts;
        c.change(changed);
        TempDir dir;
        WriteBytes(dir / "p.slcx", JoinPackage(changed, true));
        SlcxPathSource src;
        ASSERT_EQ(src.Open(W(dir / "p.slcx")), kSlcxOk) << c.name;
        // Both outputs start with values that show what a failure does to them: path stays as it
        // was, isTemp goes back to false.
        std::wstring path = L"unchanged";
        bool isTemp = true;
        EXPECT_EQ(src.ResolvePath({kPathKindMain, 1, 1, 2}, path, isTemp), c.status) << c.name;
        EXPECT_EQ(path, L"unchanged") << c.name;
        EXPECT_FALSE(isTemp) << c.name;
        EXPECT_TRUE(!fs::exists(temp) || fs::is_empty(temp)) << c.name;
        SlcxPackage pkg;
        ASSERT_EQ(pkg.Open(W(dir / "p.slcx")), kSlcxOk) << c.name;
        // Old content must be gone after a failure, so that a caller cannot take it, or the part
        // that inflated before the check, for the chunk.
        std::string out = "stale";
        EXPECT_EQ(pkg.ReadChunk(kIdB, out), c.status) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        EXPECT_EQ(pkg.VerifyAll(2), c.status) << c.name;
        // The other chunks still read.
        EXPECT_EQ(pkg.ReadChunk(kIdC, out), kSlcxOk) << c.name;
    }
}

// A package's description may name only the package's own files, each once.
// An entry naming no chunk (or nothing: it does not parse), or a region named
// a second time, is damage: the catalog load refuses the package with the
// package's message, and the scan ends at that entry.
TEST(SlcxPathSource, DescriptionEntriesNameTheirOwnChunksOnce) {
    testsupport::IsolatedHome home;
    // Writes one entry whose name and numbers agree: file(1, 1, 2) gives
    // layer_001_pass_1_region_002.dxf with layer 1, pass 1, region 2.
    auto file = [](int layer, int pass, int region) {
        return plat::CFormat(
            "{\"filename\": \"layer_%03d_pass_%d_region_%03d.dxf\", \"layer\": %d, \"pass\": %d, "
            "\"region\": %d}",
            layer, pass, region, layer, pass, region);
    };
    auto meta = [](const std::string& files, const std::string& clean, const std::string& polish) {
        return "{\"n_layers\": 1, \"files\": [" + files + "], \"clean_files\": [" + clean +
               "], \"polish_files\": [" + polish + "]}";
    };
    const std::string clean = "{\"layer\": 1, \"region\": 1}";
    const std::string polish = "{\"pass\": 0, \"region\": 1}";
    // A dot layer's file goes by its main name.
    std::string dot = file(2, 1, 1);
    // Goes in front of the closing brace, the last character, so the entry ends in "region": 1,
    // "dot_layer": true and the brace.
    dot.insert(dot.size() - 1, ", \"dot_layer\": true");
    // Two regions of layer 1 and the dot layer's file, three entries in all. The rows with a
    // damaged main list add one entry to it.
    const std::string two = file(1, 1, 1) + "," + file(1, 1, 2) + "," + dot;
    std::map<uint64_t, std::string> chunks = {
        {PathKeyChunkId({kPathKindMain, 1, 1, 1}), "dxf 1"},
        {PathKeyChunkId({kPathKindMain, 1, 1, 2}), "dxf 2"},
        {PathKeyChunkId({kPathKindMain, 2, 1, 1}), "dots"},
        {PathKeyChunkId({kPathKindClean, 1, 1, 1}), "clean"},
        {PathKeyChunkId({kPathKindPolish, 0, 0, 1}), "polish"}};
    const struct {
        const char* name;
        std::string meta;
        uint32_t messageId;
        bool damaged;
    } cases[] = {
        {"every entry names its own chunk", meta(two, clean, polish), 45136, false},
        {"a main entry names no chunk", meta(two + "," + file(1, 1, 3), clean, polish), 45129,
         true},
        {"a region named twice", meta(two + "," + file(1, 1, 1), clean, polish), 45129, true},
        {"a clean entry names no chunk",
         meta(two, clean + ",{\"layer\": 1, \"region\": 2}", polish), 45129, true},
        {"a clean region named twice", meta(two, clean + "," + clean, polish), 45129, true},
        {"a polish entry names no chunk", meta(two, clean, "{\"pass\": 1, \"region\": 1}"), 45129,
         true},
        {"an entry that does not parse", meta(two + ",{\"layer\": 1}", clean, polish), 45129, true},
    };
    for (const auto& c : cases) {
        TempDir dir;
        chunks[0] = c.meta;
        SlcxHeader h;
        ASSERT_EQ(Write(dir / "p.slcx", chunks, h), kSlcxOk) << c.name;
        SlcxPathSource src;
        ASSERT_EQ(src.Open(W(dir / "p.slcx")), kSlcxOk) << c.name;
        const PackageMetaScan scan = ScanPackageMeta(src, nullptr);
        // Even a damaged description counts as read: `read` tells that the chunk could be had,
        // `damaged` what its entries were like.
        EXPECT_TRUE(scan.read) << c.name;
        EXPECT_EQ(scan.damaged, c.damaged) << c.name;
        std::mutex m;
        const MetaLoadResult r = LoadMetaCatalog(L"", &src, &m);
        EXPECT_EQ(r.messageId, c.messageId) << c.name;
        EXPECT_EQ(r.catalog.valid, c.messageId == 45136) << c.name;
        // A load that gives no valid catalog must ask for an error box, so that a refusal is not
        // silent.
        EXPECT_TRUE(r.errorBox || r.catalog.valid) << c.name;
    }
}

// 449 KB of sealed package whose description inflates to 63 MiB: 1.4
// million entries, all of its one region. The load stops at the second of
// them and costs about what the sound one-entry package costs. So does a sound
// description padded to 48 MiB: it is scanned as it inflates, never held.
TEST(SlcxPathSource, LongDescriptionsCostWhatTheirChunksNeed) {
    testsupport::IsolatedHome home;
    TempDir dir;
    const std::string entry =
        "{\"filename\": \"layer_001_pass_1_region_001.dxf\", \"layer\": 1, \"pass\": 1, "
        "\"region\": 1}";
    SlcxHeader h;
    // The 48 MiB of padding stand before `files`, so the scan has to run over all of them to reach
    // the one entry.
    ASSERT_EQ(Write(dir / "padded.slcx",
                    {{0, "{\"n_layers\": 1, \"pad\": \"" + std::string(48 << 20, 'p') +
                             "\", \"files\": [" + entry + "]}"},
                     {PathKeyChunkId({kPathKindMain, 1, 1, 1}), "dxf"}},
                    h),
              kSlcxOk);
    const fs::path fixtures = testsupport::SourcePath("tests/job/fixtures");
    const struct {
        fs::path file;
        uint32_t messageId;
    } cases[] = {
        {fixtures / "sound_one_entry.slcx", 45136},
        {fixtures / "meta_63MiB_one_region_repeated.slcx", 45129},
        {dir / "padded.slcx", 45136},
    };
    // What any load costs: the sound package's.
    const jobtest::ChildCost fixed = jobtest::CostInChild([&] {
        SlcxPathSource src;
        if (src.Open(W(cases[0].file)) != kSlcxOk) return -1;
        return int(LoadMetaCatalog(L"", &src, nullptr).messageId);
    });
    // cases[0] has to stay the sound one-entry package, because its cost is the fixed part of
    // every time bound below.
    ASSERT_EQ(fixed.result, int(cases[0].messageId));
    for (const auto& c : cases) {
        // The measure of the load's processor time: one pass over the
        // description, streamed, on this machine under its present load.
        const jobtest::ChildCost onePass = jobtest::CostInChild([&] {
            SlcxPathSource src;
            if (src.Open(W(c.file)) != kSlcxOk) return -1;
            return int(src.Package().StreamChunk(0, [](const char*, size_t) { return true; }));
        });
        ASSERT_EQ(onePass.result, kSlcxOk) << c.file;
        const jobtest::ChildCost cost = jobtest::CostInChild([&] {
            SlcxPathSource src;
            if (src.Open(W(c.file)) != kSlcxOk) return -1;
            return int(LoadMetaCatalog(L"", &src, nullptr).messageId);
        });
        EXPECT_EQ(cost.result, int(c.messageId)) << c.file;
        EXPECT_GE(cost.peakKb, 0) << c.file;
        // 16 MiB is below both long descriptions, 48 MiB and 63 MiB, so neither could be held
        // whole.
        EXPECT_LT(cost.peakKb, 16 * 1024) << c.file;
        // The file read twice at most, and the header and index again.
        EXPECT_GE(cost.readBytes, 0) << c.file;
        EXPECT_LT(cost.readBytes, 2 * fs::file_size(c.file) + (64 << 10)) << c.file;
        // The fixed cost of a load and a few passes over the description.
        EXPECT_LT(cost.cpuSeconds, 4 * (fixed.cpuSeconds + onePass.cpuSeconds)) << c.file;
    }
}

namespace {

// An empty `meta` writes no description file at all; a test that wants an empty one writes it
// itself.
void MakeFolder(const fs::path& dir, const std::map<std::string, std::string>& files,
                const std::string& meta = "{\"files\": []}") {
    fs::create_directories(dir);
    if (!meta.empty()) WriteBytes(dir / "engraving_meta.json", meta);
    for (const auto& [name, bytes] : files) WriteBytes(dir / name, bytes);
}

}  // namespace

TEST(SlcxPack, PackTable) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        int status;
        // `chunks` counts the description as well, so three region files make 4. `skipped` takes
        // in empty files and names that are not region files: one empty, one whole-layer and one
        // upper-case name make 3. Rows that fail leave both at 0, and the loop does not compare
        // them.
        int chunks, skipped;
    } cases[] = {
        {"only whole-layer files and other names",
         {{"layer_001_pass_1.dxf", "a"}, {"polish_pass_00.dxf", "b"}, {"notes.dxf", "c"}},
         kSlcxStateError,
         0,
         0},
        {"every DXF file empty",
         {{"layer_001_pass_1_region_001.dxf", ""}, {"layer_001_pass_1_region_002.dxf", ""}},
         kSlcxStateError,
         0,
         0},
        {"no DXF file", {}, kSlcxStateError, 0, 0},
        {"three region files",
         {{"layer_001_pass_1_region_001.dxf", "r1"},
          {"layer_001_clean_region_001.dxf", "c1"},
          {"polish_pass_00_region_001.dxf", "p1"}},
         kSlcxOk,
         4,
         0},
        {"empty files and foreign names skipped",
         {{"layer_001_pass_1_region_001.dxf", "r1"},
          {"layer_001_pass_1_region_002.dxf", ""},
          {"layer_001_pass_1.dxf", "whole"},
          {"LAYER_001_pass_1_region_003.DXF", "upper case"}},
         kSlcxOk,
         2,
         3},
    };
    for (const Case& c : cases) {
        for (int threads : {1, 3}) {
            TempDir dir;
            MakeFolder(dir / "f", c.files);
            SlcxHeader h;
            SlcxPackStats st;
            EXPECT_EQ(
                SlcxPackFolder(W(dir / "f"), W(dir / "p.slcx"), h, "", "", &st, {}, {threads}),
                c.status)
                << c.name;
            EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>()) << c.name;
            if (c.status != kSlcxOk) {
                EXPECT_FALSE(fs::exists(dir / "p.slcx")) << c.name;
                continue;
            }
            EXPECT_EQ(st.chunks, c.chunks) << c.name;
            EXPECT_EQ(st.skipped, c.skipped) << c.name;
            SlcxPackage pkg;
            ASSERT_EQ(pkg.Open(W(dir / "p.slcx")), kSlcxOk);
            EXPECT_EQ(pkg.Header().n_chunks, static_cast<uint32_t>(c.chunks));
        }
    }
    // No description file: 1; an empty one: 13.
    TempDir dir;
    MakeFolder(dir / "nometa", {{"layer_001_pass_1_region_001.dxf", "r"}}, "");
    SlcxHeader h;
    EXPECT_EQ(SlcxPackFolder(W(dir / "nometa"), W(dir / "p.slcx"), h, "", "", nullptr, {}),
              kSlcxOpenFail);
    WriteBytes(dir / "nometa" / "engraving_meta.json", "");
    EXPECT_EQ(SlcxPackFolder(W(dir / "nometa"), W(dir / "p.slcx"), h, "", "", nullptr, {}),
              kSlcxStateError);
    // laser_passes goes in before the last closing brace of the description.
    MakeFolder(dir / "lp", {{"layer_001_pass_1_region_001.dxf", "r"}}, "{\"a\": {\"b\": 1}}\n");
    ASSERT_EQ(SlcxPackFolder(W(dir / "lp"), W(dir / "lp.slcx"), h, "", "[1,2]", nullptr, {}),
              kSlcxOk);
    SlcxPackage pkg;
    ASSERT_EQ(pkg.Open(W(dir / "lp.slcx")), kSlcxOk);
    std::string meta;
    ASSERT_EQ(pkg.ReadChunk(0, meta), kSlcxOk);
    // The value lands before the outer brace, not the one that closes "b", with a comma in front,
    // and the line feed after the brace is kept.
    EXPECT_EQ(meta, "{\"a\": {\"b\": 1},\"laser_passes\":[1,2]}\n");
}

// DXF files above the in-memory size are streamed into the package: the
// pack's memory does not grow with them, at one thread or several, and an
// independent reader finds every file's exact bytes. A description larger
// than a player reads whole is refused before it is read.
TEST(SlcxPack, LargeFilesPackInBoundedMemory) {
    TempDir dir;
    MakeFolder(dir / "f",
               {{"layer_001_pass_1_region_001.dxf", TestBytes(size_t(64) << 20, 5, true)},
                {"layer_001_pass_1_region_002.dxf", TestBytes(6 << 20, 6, false)},
                {"layer_001_pass_1_region_003.dxf", "small"}});
    for (int threads : {1, 3}) {
        const jobtest::ChildCost cost = jobtest::CostInChild([&] {
            SlcxHeader h;
            return int(
                SlcxPackFolder(W(dir / "f"), W(dir / "p.slcx"), h, "", "", nullptr, {}, {threads}));
        });
        ASSERT_EQ(cost.result, kSlcxOk) << threads;
        EXPECT_GE(cost.peakKb, 0) << threads;
        EXPECT_LT(cost.peakKb, 24 * 1024) << threads;
        int rc = 0;
        EXPECT_EQ(jobtest::SlcxOracle(dir / "p.slcx", dir / "f", &rc), "ok 4") << threads;
        EXPECT_EQ(rc, 0);
    }
    WriteBytes(dir / "f" / "engraving_meta.json", std::string(kSlcxMaxChunkInMemory + 1, ' '));
    SlcxHeader h;
    EXPECT_EQ(SlcxPackFolder(W(dir / "f"), W(dir / "q.slcx"), h, "", "", nullptr, {}),
              kSlcxStateError);
    EXPECT_FALSE(fs::exists(dir / "q.slcx"));
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
}

// A streamed chunk refused part way (a sparse file just above 512 MiB)
// leaves nothing in the payload: the package goes on and reads back.
TEST(SlcxWriter, RefusedStreamedChunkLeavesNothing) {
    TempDir dir;
    {
        std::ofstream(dir / "big.dxf").close();
        fs::resize_file(dir / "big.dxf", kSlcxMaxRawChunk + 1);  // sparse: no disk used
    }
    SlcxWriter w;
    ASSERT_EQ(w.Begin(W(dir / "p.slcx")), kSlcxOk);
    const uint8_t meta[] = {'{', '}'};
    ASSERT_EQ(w.AddChunk(0, meta, sizeof meta), kSlcxOk);
    const int fd = ::open((dir / "big.dxf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint64_t raw = 0;
    EXPECT_EQ(w.AddChunkFromFd(kIdA, fd, raw), kSlcxStateError);
    ::close(fd);
    EXPECT_EQ(w.ChunkCount(), 1u);
    const std::string small = TestBytes(700000, 9, true);
    WriteBytes(dir / "small.dxf", small);
    const int smallFd = ::open((dir / "small.dxf").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(smallFd, 0);
    // The id of the refused chunk is free again; had it been kept, this would be refused as a
    // repeat.
    EXPECT_EQ(w.AddChunkFromFd(kIdA, smallFd, raw), kSlcxOk);
    ::close(smallFd);
    EXPECT_EQ(raw, small.size());
    SlcxHeader h;
    ASSERT_EQ(w.Finalize(h, ""), kSlcxOk);
    SlcxPackage pkg;
    ASSERT_EQ(pkg.Open(W(dir / "p.slcx")), kSlcxOk);
    EXPECT_EQ(pkg.VerifyAll(2), kSlcxOk);
    // kIdA was added last, so its end must be the end of the file. Bytes that a refused chunk left
    // behind it would make the file longer.
    EXPECT_EQ(pkg.PayloadStart() + pkg.Index().at(kIdA).offset + pkg.Index().at(kIdA).storedSize,
              pkg.FileSize());
    std::string out;
    ASSERT_EQ(pkg.ReadChunk(kIdA, out), kSlcxOk);
    EXPECT_EQ(out, small);
}

TEST(SlcxPack, ProgressCancelAndFailedMoveLeaveNothing) {
    TempDir dir;
    std::map<std::string, std::string> files;
    // Twelve files of 5001 to 5012 bytes; none is empty, so the byte count grows with each file.
    for (int i = 1; i <= 12; ++i)
        files[PathKeyToFileName({kPathKindMain, i, 1, 1})] = TestBytes(5000 + i, i, true);
    MakeFolder(dir / "f", files);
    WriteBytes(dir / "old.slcx", "the existing package");
    for (int threads : {1, 4}) {
        // Progress runs over the files in order; a false answer cancels.
        std::vector<int> filesDone;
        uint64_t lastDone = 0, total = 0;
        SlcxHeader h;
        const SlcxExportOutcome cancelled =
            SlcxExportPackage(W(dir / "f"), W(dir / "old.slcx"), h,
                              [&](uint64_t done, uint64_t all, int n, int of) {
                                  EXPECT_EQ(of, 12);
                                  EXPECT_GT(done, lastDone);
                                  lastDone = done;
                                  total = all;
                                  filesDone.push_back(n);
                                  // The fifth call returns false. No sixth may follow, even at
                                  // four threads, where later files may already be under way.
                                  return n < 5;
                              },
                              {threads});
        EXPECT_EQ(cancelled.status, kSlcxCancelled);
        EXPECT_EQ(filesDone, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_GT(total, lastDone);
        EXPECT_EQ(ReadBytes(dir / "old.slcx"), "the existing package");
        EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
    }
    // A folder in the way of the move: the package is not left as ".part".
    fs::create_directories(dir / "busy.slcx" / "x");
    SlcxHeader h;
    const SlcxExportOutcome blocked = SlcxExportPackage(W(dir / "f"), W(dir / "busy.slcx"), h, {});
    EXPECT_EQ(blocked.status, kSlcxWriteFail);
    // Tells that the package was written and only the last step, the move, failed.
    EXPECT_TRUE(blocked.moveFailed);
    EXPECT_EQ(Leftovers(dir.path()), std::vector<std::string>());
    // And a good export replaces the old package.
    const SlcxExportOutcome done = SlcxExportPackage(W(dir / "f"), W(dir / "old.slcx"), h, {});
    EXPECT_EQ(done.status, kSlcxOk);
    EXPECT_EQ(done.stats.chunks, 13);
    SlcxPackage pkg;
    EXPECT_EQ(pkg.Open(W(dir / "old.slcx")), kSlcxOk);
}

TEST(SlcxPack, SameBytesAtAnyThreadCount) {
    TempDir dir;
    std::map<std::string, std::string> files;
    // Sizes run from 1000 to 40000 bytes and every fourth file has the other kind of content, so
    // with several threads the files need not be done in the order they must be stored in.
    for (int i = 1; i <= 40; ++i)
        files[PathKeyToFileName({kPathKindMain, i, 1 + i % 2, 1 + i % 3})] =
            TestBytes(1000 * i, i, i % 4 != 0);
    MakeFolder(dir / "f", files);
    std::string reference;
    for (int threads : {1, 8, 3}) {
        // Made anew for each round so that the random bytes start again from the first; a counter
        // that ran on would give each package its own key and ids.
        FixedRandom random;
        SlcxHeader h;
        // The clock could otherwise tick between rounds and change the header.
        h.created_at = "2026-01-02T03:04:05";
        const fs::path out = dir / ("t" + std::to_string(threads) + ".slcx");
        ASSERT_EQ(SlcxPackFolder(W(dir / "f"), W(out), h, "", "", nullptr, {}, {threads}), kSlcxOk);
        const std::string bytes = ReadBytes(out);
        // The round at one thread comes first and sets the bytes the others are held to.
        if (reference.empty())
            reference = bytes;
        else
            EXPECT_TRUE(bytes == reference) << threads << " threads";
    }
}

TEST(SlcxExport, DefaultNamesAndHelpers) {
    // `label` is absent for a job with a single part. The part index counts from 0, so
    // SlcxPartLabel(L"", 1) gives part_002, and a named part has its colon replaced. Only the last
    // extension is taken off the base name, and a leading dot does not start one: a.b.slc gives
    // a.b, .hidden stays whole.
    struct Case {
        std::wstring display;
        std::optional<std::wstring> label;
        std::wstring name, base;
    } cases[] = {
        {L"bracket.slc", std::nullopt, L"bracket.slc", L"bracket"},
        {L".hidden", std::nullopt, L".hidden", L".hidden"},
        {L"a.b.slc", SlcxPartLabel(L"A:1", 0), L"a.b.slc [A_1]", L"a.b_A_1"},
        {L"job", SlcxPartLabel(L"", 1), L"job [part_002]", L"job_part_002"},
        {L"", std::nullopt, L"(未命名)", L"(未命名)"},
    };
    for (const Case& c : cases) {
        const SlcxExportName n = MakeSlcxExportName(c.display, c.label);
        EXPECT_EQ(n.name, c.name);
        EXPECT_EQ(n.baseName, c.base);
    }
    EXPECT_EQ(SanitizeSlcxLabel(L"a\\b/c:d*e?f\"g<h>i|j"), L"a_b_c_d_e_f_g_h_i_j");
    EXPECT_EQ(SlcxDefaultPath(L"/home/u/Desktop", L"job_A_1"), L"/home/u/Desktop/job_A_1.slcx");
    EXPECT_EQ(SlcxDefaultPath(L"", L"job"), L"job.slcx");

    // The percent runs 0..95 and reports only changes.
    SlcxExportPercent percent;
    std::vector<int> shown;
    for (uint64_t done = 0; done <= 1000; done += 7)
        if (percent.Update(done, 1000)) shown.push_back(percent.Percent());
    // Steps of 7 end at 994, so the full count is given separately to reach 95.
    if (percent.Update(1000, 1000)) shown.push_back(percent.Percent());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 95);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]);
    SlcxExportPercent zero;
    // Nothing to pack still reports once, as 0, and must not divide by the total.
    EXPECT_TRUE(zero.Update(0, 0));
    EXPECT_EQ(zero.Percent(), 0);

    MetaCatalog catalog;
    // With an empty catalog the second argument supplies the layer count, and a negative one
    // becomes 0.
    EXPECT_EQ(MakeSlcxExportHeader(catalog, 12).n_layers, 12u);
    EXPECT_EQ(MakeSlcxExportHeader(catalog, -3).n_layers, 0u);
    MetaCatalogEntry e;
    e.layer = 5;
    e.scan_w_mm = 10;
    e.scan_h_mm = 4;
    catalog.main.push_back(e);
    e.layer = 3;
    e.scan_w_mm = 6;
    e.scan_h_mm = 9;
    catalog.main.push_back(e);
    // Each field takes its own largest value: 5 layers and width 10 come from the first entry,
    // height 9 from the second. The 12 is ignored once the catalog has entries.
    const SlcxHeader h = MakeSlcxExportHeader(catalog, 12);
    EXPECT_EQ(h.n_layers, 5u);
    EXPECT_DOUBLE_EQ(h.scan_w_mm, 10);
    EXPECT_DOUBLE_EQ(h.scan_h_mm, 9);
    EXPECT_EQ(h.distribution_mode, "universal");

    EXPECT_EQ(SlcxExportParams(L"C:\\a \"b\".slcx", L"/out", 4),
              "{\"path\":\"C:\\\\a \\\"b\\\".slcx\",\"folder\":\"/out\",\"chunks\":4}");
    TempDir dir;
    MakeFolder(dir.path(), {{"layer_001_pass_1_region_001.dxf", "a"},
                            {"layer_001_pass_1.dxf", "b"},
                            {"polish_pass_00_REGION_002.dxf", "c"}});
    // The whole-layer file is left out, and the name with REGION in capitals counts, which makes
    // 2.
    EXPECT_EQ(CountRegionFiles(W(dir.path())), 2);
}
