// Reading logs back: the trace file and the journal of the same records give
// the same lines, and the splitter keeps records whole whatever their
// parameters or document paths hold.
#include <gtest/gtest.h>

#include <fstream>

#include "support/TestSupport.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "replay/ReplayLogFile.h"

namespace {

// Log bytes are written to a temporary folder, read back through ReadLogRecords and compared with
// the literal records they were built from. WriteFile returns the path that Read takes, and Read
// itself expects success, so a missing file is tested by calling ReadLogRecords directly.
// SplitLogRecords and the session header getters are called on plain strings, without a file. The
// records below hold ], | and non-ASCII text inside their values, so cutting at the first ] would
// break them.
const std::vector<std::string> kRecords = {
    "[SES|2026-12-08T10:00:00.000|seq=00000|ver=1.0|host=pc|doc=a]b.slc|docPath=/d/[x]/a]b.slc]",
    R"([OP |2026-12-08T10:00:01.000|seq=00001|cat=Model|act=Import|ok=1|msg=匯入|p={"path":"C:\\a]|b.step","n":1}])",
    "[DBG|2026-12-08T10:00:02.000|seq=00002|cat=Tape|act=RxBegin|msg=|p={}]",
    "[OP "
    "|2026-12-08T10:00:03.000|seq=00003|cat=File|act=Save|ok=1|msg=存檔|p={\"path\":\"/d/a.slc\"}]",
};

// Writes each UTF-16 unit low byte first after the FF FE mark: 匯 (U+532F) becomes 2F 53 and [
// becomes 5B 00. Units are appended byte by byte because the zero bytes would end a C string.
std::string Utf16LeWithBom(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (const char16_t c : plat::WideToUtf16(plat::Utf8ToWide(utf8))) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::wstring WriteFile(const testsupport::TempDir& dir, const char* name,
                       const std::string& bytes) {
    const std::filesystem::path p = dir.path() / name;
    // Binary mode keeps \r\n and the UTF-16 bytes as given. The unnamed stream closes at the end
    // of this statement, so the file is complete before its path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return plat::FromPath(p);
}

std::vector<std::string> Read(const std::wstring& path) {
    std::vector<std::string> records;
    int err = 0;
    // EXPECT, since the ASSERT macros return without a value and do not compile in a function that
    // returns one.
    EXPECT_TRUE(ReadLogRecords(path, records, err));
    return records;
}

TEST(ReplayLogFile, KvlogAndRlogGiveIdenticalLines) {
    testsupport::TempDir dir;
    std::string journal = "\xEF\xBB\xBF", trace, bare;
    for (size_t k = 0; k < kRecords.size(); ++k) {
        journal += kRecords[k] + "\r\n";
        bare += kRecords[k] + "\n";
        // Records back to back, each behind the tracing library's line header.
        trace += "[2026/12/08](10:00:0" + std::to_string(k) + ":000)(4242)(Sys1) " + kRecords[k];
    }
    EXPECT_EQ(Read(WriteFile(dir, "a.rlog", journal)), kRecords);
    EXPECT_EQ(Read(WriteFile(dir, "a.kvlog", Utf16LeWithBom(trace))), kRecords);
    EXPECT_EQ(Read(WriteFile(dir, "bare.rlog", bare)), kRecords);  // no BOM: UTF-8
}

TEST(ReplayLogFile, EmptyOversizedAndMissingFilesGiveNoRecords) {
    testsupport::TempDir dir;
    EXPECT_TRUE(Read(WriteFile(dir, "empty.rlog", "")).empty());
    const std::filesystem::path big = dir.path() / "big.rlog";
    { std::ofstream(big, std::ios::binary) << kRecords[1]; }
    // One byte over the limit. The file starts with a valid record, so an empty result comes from
    // the size and not from the content.
    std::filesystem::resize_file(big, kMaxLogFileBytes + 1);  // sparse
    EXPECT_TRUE(Read(plat::FromPath(big)).empty());
    std::vector<std::string> records;
    int err = 0;
    EXPECT_FALSE(ReadLogRecords(plat::FromPath(dir.path() / "none.rlog"), records, err));
    EXPECT_NE(err, 0);
}

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> records;
};

TEST(ReplayLogFile, SplitterTable) {
    // The first 12 characters are [2026/12/08]. A record cut before its |p= takes in exactly these
    // when a header follows, since the next ] is the one closing the date.
    const std::string hdr = "[2026/12/08](10:00:00:000)(1)(Sys1) ";
    // The JSON string and its object are never closed, so counting braces cannot find the end of
    // this record.
    const std::string cutObject =
        "[OP |t|cat=A|act=B|ok=1|msg=|p={\"s\":\"" + std::string(240, 'x');
    const SplitCase cases[] = {
        {"] and | inside p stay in the record",
         R"([OP |t|cat=A|act=B|ok=1|msg=|p={"s":"a]|b"}] tail)",
         {R"([OP |t|cat=A|act=B|ok=1|msg=|p={"s":"a]|b"}])"}},
        {"an object over two lines is one record",
         "[OP "
         "|t|cat=A|act=B|ok=1|msg=|p={\"a\":1,\n\"b\":{\"c\":2}}]\n[DBG|u|cat=C|act=D|msg=|p={}]",
         {"[OP |t|cat=A|act=B|ok=1|msg=|p={\"a\":1,\n\"b\":{\"c\":2}}]",
          "[DBG|u|cat=C|act=D|msg=|p={}]"}},
        {"an object cut by the tracer runs to the next record start, header included",
         hdr + cutObject + hdr + "[DBG|u|cat=C|act=D|msg=|p={}]",
         {cutObject + hdr, "[DBG|u|cat=C|act=D|msg=|p={}]"}},
        {"a record cut before |p= ends at the next ]",
         hdr + "[OP |t|cat=A|act=B" + hdr + "[DBG|u|cat=C|act=D|msg=|p={}]",
         {"[OP |t|cat=A|act=B" + hdr.substr(0, 12), "[DBG|u|cat=C|act=D|msg=|p={}]"}},
        {"] in a session's document path, journal form",
         "[SES|t|seq=0|ver=1.0|host=h|doc=a]b|docPath=/x/[1]/a]b.slc]\r\n[OP "
         "|t|cat=A|act=B|ok=1|msg=|p={}]",
         {"[SES|t|seq=0|ver=1.0|host=h|doc=a]b|docPath=/x/[1]/a]b.slc]",
          "[OP |t|cat=A|act=B|ok=1|msg=|p={}]"}},
        {"] in a session's document path, trace form",
         hdr + "[SES|t|seq=0|ver=1.0|host=h|doc=a]b|docPath=/x/[1]/a]b.slc]" + hdr +
             "[OP |t|cat=A|act=B|ok=1|msg=|p={}]",
         {"[SES|t|seq=0|ver=1.0|host=h|doc=a]b|docPath=/x/[1]/a]b.slc]",
          "[OP |t|cat=A|act=B|ok=1|msg=|p={}]"}},
        {"stray text and a lone prefix", "x [OP |", {"[OP |"}},
        {"no record at all", "plain text [x] [SES", {}},
    };
    for (const SplitCase& c : cases) EXPECT_EQ(SplitLogRecords(c.text), c.records) << c.name;
}

TEST(ReplayLogFile, SessionHeaderFields) {
    // Both values hold ] and |. The doc value therefore ends at |docPath= and not at the first |,
    // and docPath runs to the last ].
    const std::string ses = "[SES|t|seq=0|ver=1.0|host=h|doc=a]b|c.slc|docPath=/x/[1]/a]b|c.slc]";
    EXPECT_EQ(SessionHeaderDoc(ses), "a]b|c.slc");
    EXPECT_EQ(SessionHeaderDocPath(ses), "/x/[1]/a]b|c.slc");
    // Without a docPath field the doc value ends at the closing ].
    EXPECT_EQ(SessionHeaderDoc("[SES|t|doc=x]"), "x");
    EXPECT_EQ(SessionHeaderDocPath("[SES|t|doc=x]"), "");
}

}  // namespace
