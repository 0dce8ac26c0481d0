// The debug package: its entry list for the sources a session leaves behind,
// the meta.json text, the archive limits, and the way back: a package is
// unpacked into a fresh folder without ever writing outside it, its path
// table becomes remap pairs, and its session replays to the same steps.
// Every archive is checked by unzip, zipinfo and Python's zipfile.
#include <gtest/gtest.h>

#include <BRepPrimAPI_MakeBox.hxx>

#include <filesystem>
#include <fstream>
#include <map>

#include "ReplayTestHost.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "replay/DebugPackage.h"
#include "replay/DebugPackageUnpack.h"
#include "replay/ReplayJson.h"
#include "replay/ReplayRun.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Builds one operation record with a fixed time and sequence number. The parameters go in last and
// unescaped, so `p` must already be JSON text; `ok` 0 records a step that failed.
std::string Op(const std::string& cat, const std::string& act, const std::string& p, int ok = 1) {
    return "[OP |2026-01-01T00:00:00.000|seq=00001|cat=" + cat + "|act=" + act +
           "|ok=" + std::to_string(ok) + "|msg=m|p=" + p + "]";
}
// Builds the session header. An empty `docPath` stands for a session without a project file, as
// the limit and round trip tests use it.
std::string Ses(const std::string& docPath) {
    return "[SES|2026-01-01T00:00:00.000|seq=00000|ver=1.0|host=h|doc=d|docPath=" + docPath + "]";
}
// The path is pasted in without JSON escaping, so it must hold no quote or backslash; the paths
// below the test's own folder are expected to meet that.
std::string PathParam(const std::string& key, const fs::path& p) {
    return "{\"" + key + "\":\"" + p.string() + "\"}";
}
// A journal of the records (one a line, UTF-8 with its mark).
std::string Journal(const std::vector<std::string>& records) {
    std::string text = "\xEF\xBB\xBF";
    // Records end in CR LF, the last one too, so a reader meets no half line at the end.
    for (const std::string& r : records) text += r + "\r\n";
    return text;
}

// Entry names in archive order, after the three independent checks.
std::vector<std::string> CheckedEntries(const fs::path& zip) {
    std::string unzip, methods, out;
    // The tool's own output becomes the failure message, so a damaged entry is named in the test
    // log.
    EXPECT_EQ(testsupport::RunCommand("unzip -t '" + zip.string() + "'", &unzip), 0) << unzip;
    // Every entry "stored".
    EXPECT_EQ(
        testsupport::RunCommand("zipinfo -v '" + zip.string() +
                                    "' | grep 'compression method:' | sed 's/ \\+/ /g' | sort -u",
                                &methods),
        0);
    // `sort -u` folds equal lines together, so a single line proves that the entries share one
    // method. An archive without entries gives no line at all and fails here too.
    EXPECT_EQ(methods, " compression method: none (stored)\n");
    // `testzip` reads each entry and compares its CRC, giving None when all match. The names are
    // then printed in directory order, which lets callers compare the order as well as the
    // content.
    const std::string py =
        testsupport::Python() +
        " -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
        "assert all(i.compress_type==0 for i in z.infolist()); "
        "print('\\n'.join(i.filename for i in z.infolist()))\" '" +
        zip.string() + "'";
    EXPECT_EQ(testsupport::RunCommand(py, &out), 0) << out;
    std::vector<std::string> names;
    size_t at = 0;
    // Splits the output at line ends. Blank lines are dropped, and a last line without a line end
    // is still taken before the loop stops.
    while (at < out.size()) {
        const size_t nl = out.find('\n', at);
        const std::string line =
            out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        if (!line.empty()) names.push_back(line);
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return names;
}

// Gives an empty string when the archive does not open or the entry is missing, so an empty result
// does not tell these apart from an entry of no bytes. Callers that depend on the entry compare
// its text or assert that it is not empty.
std::string EntryText(const fs::path& zip, const std::string& name) {
    ZipReader r;
    if (!r.Open(plat::FromPath(zip))) return {};
    const auto b = r.Read(name);
    return b ? std::string(b->begin(), b->end()) : std::string();
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Moves the modification time back from the present. The file clock is used on both sides, so no
// conversion between clocks can shift the age.
void SetAge(const fs::path& p, std::chrono::hours age) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

class DebugPackageTest : public ::testing::Test {
protected:
    testsupport::IsolatedHome home;
    // Members are initialised in the order they are declared: `root` needs `home`, and `target`
    // needs `root`. Reordering them would read a member before it is built.
    fs::path root = home.root();
    fs::path target = root / "out" / "pkg.zip";
    DebugPackageOptions quick;

    void SetUp() override {
        fs::create_directories(root / "out");
        // With no pause before the logs are read, the tests do not wait; the files they pack are
        // already written and closed.
        quick.flushPauseMs = 0;
    }
    // Packs as after a crash: no document is passed, so the scene has to be found through the log.
    // The order here differs from that of `BuildDebugPackage`, which takes the dump before the two
    // logs; left-out paths go in as empty strings.
    std::wstring Crash(const fs::path& kvlog, const fs::path& journal = {},
                       const fs::path& dump = {}) {
        return BuildDebugPackage(nullptr, plat::FromPath(target), true, plat::FromPath(dump),
                                 plat::FromPath(kvlog), plat::FromPath(journal), quick);
    }
};

TEST_F(DebugPackageTest, MetaJsonIsFixedTextThatJqReads) {
    // The table is handed over as finished JSON and must appear in the result unchanged. Four
    // backslashes in this source are two in the JSON and one in the decoded name.
    const std::string remap =
        "{\n    \"C:\\\\in\\\\a\\\"b.obj\": \"geometry/a\\\"b.obj\",\n"
        "    \"/x/tab\\u0009.png\": \"textures/tab\\u0009.png\"\n  }";
    struct Case {
        const char* name;
        std::wstring scene;
        bool crash;
        std::string remap, runLog;
        std::string expectMiddle;  // from "is_crash" to the end
    } cases[] = {
        {"no run log, empty table", L"", false, "{}", "",
         "  \"is_crash\": false,\n  \"slc_source\": \"\",\n  \"path_remap\": {},\n"
         "  \"replay\": null,\n"},
        {"crash with run log and escaped names", L"C:\\s\\\"q\".slc", true, remap, "logs/r.log",
         "  \"is_crash\": true,\n  \"slc_source\": \"C:\\\\s\\\\\\\"q\\\".slc\",\n  "
         "\"path_remap\": " +
             remap + ",\n  \"replay\": { \"run_log\": \"logs/r.log\" },\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string meta = BuildDebugMetaJson(c.scene, c.crash, c.remap, c.runLog);
        // `rfind` from position 0 tests for a prefix. The system version and the export time vary
        // from run to run, so the exact comparison starts again further down, at `is_crash`.
        ASSERT_EQ(meta.rfind("{\n  \"app_version\": \"Beta 1.0.13\",\n  \"os_version\": \"", 0),
                  0u);
        const size_t crash = meta.find("  \"is_crash\"");
        ASSERT_NE(crash, std::string::npos);
        EXPECT_EQ(meta.substr(crash),
                  c.expectMiddle +
                      "  \"note\": \"Load geometry/ and textures/ with path_remap; open "
                      "logs/session.kvlog in ReplayDlg\"\n}\n");
        WriteBytes(root / "meta.json", meta);
        std::string out;
        // `jq -e` turns a false or null result into a non-zero exit code, so the exit code carries
        // the answer. The version must be three numbers joined by dots; of the time only the
        // length of 19 is checked.
        ASSERT_EQ(
            testsupport::RunCommand("jq -e '(.os_version|test(\"^[0-9]+\\\\.[0-9]+\\\\.[0-9]+$\")) "
                                    "and (.export_time|length)==19' '" +
                                        (root / "meta.json").string() + "'",
                                    &out),
            0)
            << out;
    }
    // The escaped names come back as they were, and ParsePathRemap agrees.
    WriteBytes(root / "meta.json", BuildDebugMetaJson(L"", true, remap, ""));
    std::string out;
    ASSERT_EQ(
        testsupport::RunCommand(
            "jq -r '.path_remap|to_entries[]|.key' '" + (root / "meta.json").string() + "'", &out),
        0);
    // `-r` prints the decoded keys, one a line. They come in the order of the table: sorted, "/x"
    // would stand before "C:".
    EXPECT_EQ(out, "C:\\in\\a\"b.obj\n/x/tab\t.png\n");
    std::vector<std::pair<std::wstring, std::wstring>> pairs;
    // The project's own reader gets the same text as jq did, so writer and reader are held to the
    // same escapes, here a backslash, a quote and a tab.
    ParsePathRemap(BuildDebugMetaJson(L"", true, remap, ""), pairs);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, L"C:\\in\\a\"b.obj");
    EXPECT_EQ(pairs[1].second, L"textures/tab\t.png");
}

TEST_F(DebugPackageTest, EntryListFollowsTheSessionsSources) {
    // Inputs the session used.
    const fs::path a = root / "a" / "part.obj", b = root / "b" / "part.obj";
    WriteBytes(a, "v 0 0 0\n");
    WriteBytes(b, "v 1 1 1\n");
    // One package for a step recorded as successful and one for a step recorded as failed; the
    // second must stay out although its file exists.
    const fs::path pkgOk = root / "p" / "ok.slcx", pkgNg = root / "p" / "ng.slcx";
    WriteBytes(pkgOk, "SLCX-ok");
    WriteBytes(pkgNg, "SLCX-ng");
    const fs::path scene = root / "proj" / "s.slc";
    WriteBytes(scene, "PK-scene");
    // Files in `textures` beside the scene are packed along with it. The dot file next to this one
    // must not appear in the expected list.
    WriteBytes(root / "proj" / "textures" / "wood.png", "png");
    WriteBytes(root / "proj" / "textures" / ".hidden", "x");
    const fs::path dump = root / "crash" / "big.dmp";
    {
        // 300 MiB, sparse: over the limit, so it is left out unread.
        WriteBytes(dump, "");
        fs::resize_file(dump, 300ull * 1024 * 1024);
    }
    const fs::path kvlog = root / "crash" / "session.kvlog";
    // The first import is marked as failed and its file is packed all the same, since the input of
    // a failed import is what a replay needs; a failed package step adds nothing. The last record
    // names a scene that does not exist, so the one from the session header is used.
    WriteBytes(kvlog, Journal({Ses(scene.string()), Op("Model", "Import", PathParam("path", a), 0),
                               Op("Model", "Import", PathParam("path", b)),
                               Op("Model", "Import", PathParam("path", b)),
                               Op("Slcx", "Open", PathParam("path", pkgNg), 0),
                               Op("Slcx", "Export", PathParam("path", pkgOk)),
                               Op("File", "Save", PathParam("path", root / "gone.slc"))}));
    const fs::path journal = root / "crash" / "session.rlog";
    WriteBytes(journal, "journal");
    // This file is not passed to the packer. It is found because it lies beside the journal under
    // the matching name.
    WriteBytes(root / "crash" / "session_prev.rlog", "prev");

    // Analysis output: a stale single folder first.
    const fs::path output = plat::LocalDataDir() / "OrvoVuveza" / "temp";
    WriteBytes(output / "engraving_meta.json", "{}");
    WriteBytes(output / "L0001.dxf", "dxf");
    WriteBytes(output / "part_001" / "L0001.dxf", "dxf1");
    // At 25 hours this file makes the whole folder count as stale: the dxf files written a moment
    // ago do not bring it back in.
    SetAge(output / "engraving_meta.json", std::chrono::hours(25));

    // All three sources are given, yet the dump is missing from the expected list because of its
    // size. The call still returns the target path, so a file left out is no failure.
    ASSERT_EQ(Crash(kvlog, journal, dump), plat::FromPath(target));
    const std::vector<std::string> stale = CheckedEntries(target);
    const std::vector<std::string> expect = {
        "logs/session.kvlog", "logs/session.rlog", "logs/session_prev.rlog",
        // crash mode: the scene of the last session header that still exists
        "scene.slc", "textures/wood.png",
        // the two same-named imports; the repeated one is packed once; Slcx ok=0 adds nothing
        "geometry/part.obj", "geometry/2/part.obj", "packages/ok.slcx", "meta.json"};
    // Compares the order too. The logs come first and `meta.json` last, after the entries whose
    // names its table holds.
    EXPECT_EQ(stale, expect);
    // Numbering starts at the second file of a name: the first import keeps the plain name, the
    // next goes below `2/`.
    EXPECT_EQ(EntryText(target, "geometry/part.obj"), "v 0 0 0\n");
    EXPECT_EQ(EntryText(target, "geometry/2/part.obj"), "v 1 1 1\n");
    const std::string meta = EntryText(target, "meta.json");
    WriteBytes(root / "meta.json", meta);
    std::string out;
    ASSERT_EQ(testsupport::RunCommand("jq -c '[.is_crash,.slc_source,.path_remap,.replay]' '" +
                                          (root / "meta.json").string() + "'",
                                      &out),
              0);
    // The table has four pairs: the scene, the two models and the one package. The repeated import
    // adds no second pair, and the texture is packed without one.
    EXPECT_EQ(out, "[true,\"" + scene.string() + "\",{\"" + scene.string() + "\":\"scene.slc\",\"" +
                       a.string() + "\":\"geometry/part.obj\",\"" + b.string() +
                       "\":\"geometry/2/part.obj\",\"" + pkgOk.string() +
                       "\":\"packages/ok.slcx\"},null]\n");

    // Fresh output of a multi-part analysis: the folder and every part folder.
    WriteBytes(output / "parts_manifest.json", "{}");
    // Writes over the package made before, this time without journal and dump, so the entries
    // below come from the new archive.
    ASSERT_EQ(Crash(kvlog), plat::FromPath(target));
    const std::vector<std::string> fresh = CheckedEntries(target);
    for (const char* name : {"output/L0001.dxf", "output/engraving_meta.json",
                             "output/parts_manifest.json", "output/part_001/L0001.dxf"})
        EXPECT_TRUE(Contains(fresh, name)) << name;
}

// A document without a path has no file to copy, so it is first saved to a working folder and
// packed from there. The test checks both the packed scene and that nothing of that folder stays
// behind.
TEST_F(DebugPackageTest, NeverSavedDocumentGoesInThroughAPrivateSaveThatIsRemoved) {
    COrvoVuvezaDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    ASSERT_TRUE(doc.GetPathName().empty());
    // A planted name in the shared temporary folder is never used.
    WriteBytes(plat::TempDir() / "textures" / "other_user.png", "theirs");
    ASSERT_EQ(BuildDebugPackage(&doc, plat::FromPath(target), false, L"", L"", L"", quick),
              plat::FromPath(target));
    const std::vector<std::string> names = CheckedEntries(target);
    ASSERT_FALSE(names.empty());
    // No logs were passed, so the scene is the first entry.
    EXPECT_EQ(names.front(), "scene.slc");
    EXPECT_FALSE(Contains(names, "textures/other_user.png"));
    // The scene file is itself a zip archive, which begins with these two letters.
    EXPECT_EQ(EntryText(target, "scene.slc").substr(0, 2), "PK");
    // slc_source names the temporary save, which is gone with its folder.
    const std::string meta = EntryText(target, "meta.json");
    const std::string key = "\"slc_source\": \"";
    const size_t at = meta.find(key);
    ASSERT_NE(at, std::string::npos);
    // Takes the text up to the next quote without decoding escapes, which is enough for a path
    // that holds neither quotes nor backslashes.
    const std::string source =
        meta.substr(at + key.size(), meta.find('"', at + key.size()) - at - key.size());
    EXPECT_NE(source.find("Orvo_DebugScene.slc"), std::string::npos);
    EXPECT_FALSE(fs::exists(source));
    // A name that starts with the prefix gives 0 from `rfind`, any other gives `npos`. The
    // iterator throws if the folder itself is missing, so that case does not pass unnoticed.
    for (const auto& e : fs::directory_iterator(plat::LocalDataDir() / "OrvoVuveza"))
        EXPECT_EQ(e.path().filename().string().rfind("dbgpkg_work_", 0), std::string::npos)
            << e.path();
}

// Packing an edited, never-saved document is no save: closing it afterwards
// must still ask the save question, and undo must still reach the box.
TEST_F(DebugPackageTest, PackingAnUnsavedEditedDocumentLeavesItAsItWas) {
    COrvoVuvezaDoc doc;
    ASSERT_TRUE(doc.OnNewDocument());
    doc.SetTitle(L"OrvoVuveza1");
    // The undo step is taken before the box is added, which gives the depth of one asserted below.
    doc.PushUndo();
    doc.AddShapeNode(BRepPrimAPI_MakeBox(10, 20, 30).Shape(), 0, L"Box");
    doc.SetModifiedFlag(true);
    // Taken after the edit and before packing, so the later comparisons show what packing alone
    // changed.
    const size_t undoDepth = doc.Undo()->undo.size();
    const int32_t analysisMode = doc.Scene()->analysisMode;
    ASSERT_TRUE(doc.IsModified());
    ASSERT_EQ(undoDepth, 1u);

    // Starts after the edits, so the records counted below come from the packing.
    testsupport::LogLineCapture capture;
    ASSERT_EQ(BuildDebugPackage(&doc, plat::FromPath(target), false, L"", L"", L"", quick),
              plat::FromPath(target));

    EXPECT_TRUE(doc.IsModified()) << "the save question would be skipped";
    EXPECT_TRUE(doc.GetPathName().empty());
    EXPECT_EQ(doc.GetTitle(), L"OrvoVuveza1");
    EXPECT_EQ(doc.Undo()->undo.size(), undoDepth);
    EXPECT_TRUE(doc.CanUndo());
    EXPECT_EQ(doc.Scene()->analysisMode, analysisMode);
    ASSERT_EQ(doc.Scene()->nodes.size(), 1u);
    // A File/Save record would be replayed, and after a crash taken for the
    // session's project.
    EXPECT_EQ(capture.Count({"cat=File|act=Save|"}), 0);
    // The package still holds the box.
    const std::string scene = EntryText(target, "scene.slc");
    ASSERT_FALSE(scene.empty());
    // The entry is written out and opened as an ordinary project, which proves that the packed
    // scene can be loaded and is not just present.
    WriteBytes(root / "scene.slc", scene);
    COrvoVuvezaDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(plat::FromPath(root / "scene.slc")));
    ASSERT_NE(reopened.Scene(), nullptr);
    EXPECT_EQ(reopened.Scene()->nodes.size(), 1u);
}

TEST_F(DebugPackageTest, LimitsLeaveFilesOutButTheArchiveIsWritten) {
    std::vector<std::string> records = {Ses("")};
    // Twenty models of 4000 bytes make 80,000 bytes, more than the 65,536 of the second case. By
    // data alone 16 of them could fit, and the headers, the log and `meta.json` need room too.
    for (int i = 0; i < 20; ++i) {
        const fs::path f = root / "in" / ("m" + std::to_string(i) + ".obj");
        WriteBytes(f, std::string(4000, 'x'));
        records.push_back(Op("Model", "Import", PathParam("path", f)));
    }
    const fs::path kvlog = root / "s.kvlog";
    WriteBytes(kvlog, Journal(records));
    struct Case {
        const char* name;
        uint32_t maxEntries;
        uint64_t maxBytes;
    } cases[] = {
        {"entry count", 8, 0xFFFFFFFFull},
        {"archive bytes", 0xFFFF, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::LogLineCapture log;
        // Both limits are set on each turn because `quick` belongs to the fixture and would
        // otherwise keep the value of the case before.
        quick.maxEntries = c.maxEntries;
        quick.maxArchiveBytes = c.maxBytes;
        ASSERT_EQ(Crash(kvlog), plat::FromPath(target));
        const std::vector<std::string> names = CheckedEntries(target);
        // There are 22 candidates: the log, twenty models and `meta.json`.
        EXPECT_LT(names.size(), 21u);
        EXPECT_LE(names.size(), c.maxEntries);
        ASSERT_FALSE(names.empty());
        // The table must reach the reader even when the limit is hit, so room for it has to be
        // kept while the models are added.
        EXPECT_EQ(names.back(), "meta.json");
        // Every pair of the table names an entry that is there.
        std::vector<std::pair<std::wstring, std::wstring>> pairs;
        ParsePathRemap(EntryText(target, "meta.json"), pairs);
        // A model that was left out must have no pair, or a replay would be sent to a file that is
        // not there. With 8 entries, for example, there are 6 pairs.
        EXPECT_EQ(pairs.size() + 2, names.size());  // the kvlog and meta.json besides
        for (const auto& p : pairs) EXPECT_TRUE(Contains(names, plat::WideToUtf8(p.second)));
        // The log says how many files were left out.
        const std::string skipped = "\"skipped\":" + std::to_string(22 - names.size()) + "}";
        EXPECT_EQ(log.Count({"DebugPkgLimit", skipped}), 1);
    }
}

// --- Unpacking ------------------------------------------------------------------

fs::path MakeZip(const fs::path& p,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(p.parent_path());
    ZipWriter w;
    // The names go to the writer just as given, which is how the unpacking tests get entries with
    // hostile paths into an archive.
    for (const auto& [n, d] : entries) w.AddText(n, d);
    // `EXPECT_TRUE` and not `ASSERT_TRUE`, because a gtest assertion that returns early cannot be
    // used in a function with a result.
    EXPECT_TRUE(w.Write(plat::FromPath(p)));
    return p;
}

// Folders are passed over, so an empty folder does not show up. The order of the result is not
// fixed; callers with more than one file must not rely on it.
std::vector<fs::path> AllFiles(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (!e.is_directory()) files.push_back(e.path());
    return files;
}

// Backslash and slash both count as separators, whatever the platform. Refused are climbing parts,
// absolute paths, drive letters, empty parts, a leading "./" and an embedded zero byte; that last
// name is built with its length, since a plain literal would end at the zero.
TEST(DebugPackageUnpack, EntryNamesAreChecked) {
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"meta.json", true},
        {"geometry/2/part.obj", true},
        {"logs\\session.rlog", true},
        {"../x", false},
        {"a/../../x", false},
        {"a\\..\\x", false},
        {"/abs", false},
        {"\\abs", false},
        {"C:x", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << c.name;
}

TEST(DebugPackageUnpack, CraftedPackageWritesNothingOutsideItsFreshFolder) {
    testsupport::IsolatedHome home;
    const fs::path root = home.root() / "dbgpkg";
    // The archive lies inside the isolated home, so the search of the whole home below also finds
    // files that climbed out of the unpack folder.
    const fs::path zip = MakeZip(home.root() / "in" / "evil.zip", {{"../x", "1"},
                                                                   {"/abs", "2"},
                                                                   {"C:x", "3"},
                                                                   {"a//b", "4"},
                                                                   {"a\\..\\..\\y", "5"},
                                                                   {"logs/session.rlog", "ok"},
                                                                   {"empty", ""}});
    UnpackedDebugPackage first, second;
    // Refused entries do not make the call fail. They are listed in `refused` and the rest is
    // unpacked.
    ASSERT_TRUE(UnpackDebugPackage(plat::FromPath(zip), plat::FromPath(root), first));
    // Five names are refused. The entry "empty" is not among them, as its name is sound, but
    // having no bytes it is not written either.
    EXPECT_EQ(first.refused.size(), 5u);
    // Only the safe entry, inside the fresh folder; nothing beside it.
    const std::vector<fs::path> files = AllFiles(home.root());
    std::vector<fs::path> written;
    for (const fs::path& f : files)
        if (f != zip) written.push_back(f);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], plat::ToPath(first.folder) / "logs" / "session.rlog");
    EXPECT_EQ(plat::ToPath(first.folder).parent_path(), root);
    // The folder takes its name from the archive, "evil.zip" giving "evil-" and something more
    // that keeps it apart from earlier ones.
    EXPECT_EQ(plat::ToPath(first.folder).filename().string().rfind("evil-", 0), 0u);

    // The same package again gets a folder of its own.
    ASSERT_TRUE(UnpackDebugPackage(plat::FromPath(zip), plat::FromPath(root), second));
    // A second unpacking must not write over the files of the first, which may still be in use by
    // a replay.
    EXPECT_NE(first.folder, second.folder);
}

TEST(DebugPackageUnpack, AWriteFailureStopsAndLeavesNoFolder) {
    testsupport::IsolatedHome home;
    const fs::path root = home.root() / "dbgpkg";
    // "a" is a file, so "a/b" cannot be created.
    const fs::path zip = MakeZip(home.root() / "p.zip", {{"a", "1"}, {"a/b", "2"}});
    UnpackedDebugPackage out;
    EXPECT_FALSE(UnpackDebugPackage(plat::FromPath(zip), plat::FromPath(root), out));
    // The file "a" had already been written when the failure came, so an empty root shows that the
    // started folder was taken away again. The root itself remains.
    EXPECT_TRUE(fs::is_empty(root));
    WriteBytes(home.root() / "bad.zip", "not a zip");
    EXPECT_FALSE(
        UnpackDebugPackage(plat::FromPath(home.root() / "bad.zip"), plat::FromPath(root), out));
}

// The files are added from the least to the most preferred, without removing any, so each new one
// has to win over those already there.
TEST(DebugPackageUnpack, LogChoiceOrder) {
    testsupport::TempDir dir;
    const std::wstring folder = plat::FromPath(dir.path());
    EXPECT_EQ(ChooseDebugPackageLog(folder), L"");
    WriteBytes(dir / "session.kvlog", "k");
    EXPECT_EQ(ChooseDebugPackageLog(folder), plat::FromPath(dir / "session.kvlog"));
    WriteBytes(dir / "logs" / "session.kvlog", "k");
    EXPECT_EQ(ChooseDebugPackageLog(folder), plat::FromPath(dir / "logs" / "session.kvlog"));
    WriteBytes(dir / "logs" / "session.rlog", "r");
    EXPECT_EQ(ChooseDebugPackageLog(folder), plat::FromPath(dir / "logs" / "session.rlog"));
}

// A damaged table gives the pairs that were complete before the damage. A pair cut off in its key
// or value is dropped whole, so no shortened path is ever expected.
TEST(DebugPackageUnpack, ParsePathRemapTexts) {
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    struct Case {
        const char* name;
        std::string text;
        Pairs expect;
    } cases[] = {
        {"escaped",
         "{\"path_remap\": {\n    \"C:\\\\a\\\\b.obj\": \"geometry/b.obj\",\n    \"q\\\"\\u0001\": "
         "\"x/y\"\n  }}",
         {{L"C:\\a\\b.obj", L"geometry/b.obj"}, {L"q\"\x01", L"x/y"}}},
        {"empty object", "{\"path_remap\": {}, \"replay\": null}", {}},
        {"empty sides dropped",
         "{\"path_remap\": {\"\": \"a\", \"b\": \"\", \"c\": \"d\"}}",
         {{L"c", L"d"}}},
        {"truncated in a key", "{\"path_remap\": {\"a\": \"b\", \"cut", {{L"a", L"b"}}},
        {"truncated in a value", "{\"path_remap\": {\"a\": \"b\", \"c\": \"d\\", {{L"a", L"b"}}},
        {"too short", "path_remap", {}},
        {"no table", "{\"replay\": null, \"note\": \"x\"}", {}},
        {"stops at a stray character",
         "{\"path_remap\": {\"a\": \"b\" x \"c\": \"d\"}}",
         {{L"a", L"b"}}},
    };
    for (const Case& c : cases) {
        // A new list for each case, so no pairs are carried over from the one before.
        Pairs got;
        ParsePathRemap(c.text, got);
        EXPECT_EQ(got, c.expect) << c.name;
    }
}

// --- Round trip -------------------------------------------------------------------

struct TestEngine : ReplayEngine {};

// Records what each import reads, packs the session, deletes the inputs and replays from the
// unpacked folder. Both runs must see the same bytes in the same order.
TEST(DebugPackageRoundTrip, UnpackedPackageReplaysTheSameSteps) {
    testsupport::IsolatedHome home;
    const fs::path root = home.root();
    // A recorded session that imported two same-named models.
    const fs::path a = root / "work" / "a" / "part.step", b = root / "work" / "b" / "part.step";
    fs::create_directories(a.parent_path());
    fs::create_directories(b.parent_path());
    fs::copy_file(testsupport::OcctDataPath("step/screw.step"), a);
    // This need not be a real model, since the handler below reads the bytes and does not parse
    // them.
    WriteBytes(b, "second model");
    const fs::path journal = root / "logs" / "session.rlog";
    WriteBytes(journal, Journal({Ses(""), Op("Model", "Import", PathParam("path", a)),
                                 Op("Model", "Import", PathParam("path", b)),
                                 Op("Model", "Import", PathParam("path", a))}));

    // What each replayed import sees: the bytes of the file it was given.
    auto replay = [&](const std::wstring& log,
                      const std::vector<std::pair<std::wstring, std::wstring>>& remaps) {
        // Engine, runner and host are new for each call, so the first replay leaves no remap or
        // handler that could help the second.
        TestEngine state;
        ReplayRunner runner{state};
        replaytest::TestHost host;
        std::vector<std::string> seen;
        runner.RegisterAction("Model::Import", [&](const std::string& p) {
            // The handler does no mapping of its own. The path must already point to the unpacked
            // file when the parameters arrive, or the read yields other bytes.
            const std::string path = ExtractJsonStringValue(p, "path");
            seen.push_back(ReadBytes(plat::ToPath(plat::Utf8ToWide(path))));
            return true;
        });
        ReplayRunOptions options;
        options.logPath = log;
        options.unattended = true;
        // The session header names no project, so there is no document to load first.
        options.loadDocument = false;
        options.remapPairs = remaps;
        ReplayRunResult result;
        EXPECT_TRUE(RunReplaySession(runner, host, options, result, nullptr));
        EXPECT_EQ(result.result, ReplayCompleted);
        return seen;
    };
    const std::vector<std::string> recorded = replay(plat::FromPath(journal), {});
    ASSERT_EQ(recorded.size(), 3u);

    DebugPackageOptions quick;
    quick.flushPauseMs = 0;
    const fs::path pkg = root / "pkg.zip";
    // The journal is passed both as the log and as the journal: the list of inputs is read from
    // the one and the replay later uses the other.
    ASSERT_FALSE(BuildDebugPackage(nullptr, plat::FromPath(pkg), true, L"", plat::FromPath(journal),
                                   plat::FromPath(journal), quick)
                     .empty());
    // Called for the archive checks it makes; the names are not needed here.
    CheckedEntries(pkg);
    // The inputs are gone from where they were recorded.
    fs::remove_all(root / "work");

    UnpackedDebugPackage unpacked;
    ASSERT_TRUE(UnpackDebugPackage(plat::FromPath(pkg), DebugPackageRoot(), unpacked));
    const auto remaps = DebugPackageRemaps(unpacked);
    // Three imports but two different files, hence two pairs.
    ASSERT_EQ(remaps.size(), 2u);
    const std::wstring log = ChooseDebugPackageLog(unpacked.folder);
    EXPECT_EQ(plat::FileNameOf(log), L"session.rlog");
    // The bytes come in the order a, b, a. Swapped pairs would change the result, because the two
    // files differ in content.
    EXPECT_EQ(replay(log, remaps), recorded);
}

}  // namespace
