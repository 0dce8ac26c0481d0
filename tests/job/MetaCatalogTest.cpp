#include "job/MetaCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <set>

#include "JobTestSupport.h"
#include "job/PathDataSource.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteBytes;

namespace {

std::string FileObj(int layer, int pass, int region, const std::string& extra = "") {
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "    {\n      \"filename\": \"layer_%03d_pass_%d_region_%03d.dxf\",\n"
                  "      \"layer\": %d,\n      \"pass\": %d,\n      \"region\": %d,\n"
                  "      \"depth_mm\": -0.1,\n      \"cx_world_mm\": 1.5,\n"
                  "      \"cy_world_mm\": -2.25,\n      \"eff_cx_world_mm\": 1.75,\n"
                  "      \"eff_cy_world_mm\": -2.0,\n      \"scan_w_mm\": 10.0,\n"
                  "      \"scan_h_mm\": 8.0,\n      \"pen_no\": 1",
                  layer, pass, region, layer, pass, region);
    return buf + extra + "\n    }";
}

const std::string kHead =
    "{\n  \"engraving\": {\"z_mode\": \"Z_STAGE\", \"layer_order\": \"bottom_up\", \"z_ref\": "
    "\"world_table\", \"n_layers\": 2},\n  \"geometry\": {\"model_top_z_mm\": 2.500000},\n";
const std::string kClean =
    "  \"clean_files\": [\n    {\"layer\": 1, \"region\": 1, \"cx_world_mm\": 1, "
    "\"cy_world_mm\": 2, \"eff_cx_world_mm\": 3, \"eff_cy_world_mm\": 4, \"pen_no\": 2}\n  ]";
const std::string kPolish =
    "  \"polish_files\": [\n    {\"pass\": 0, \"region\": 1, \"cx_world_mm\": 1, "
    "\"cy_world_mm\": 2, \"pen_no\": 3}\n  ]";

std::string Files(const std::string& body) {
    return "  \"files\": [\n" + body + "\n  ]";
}

std::string Meta(const std::vector<std::string>& parts) {
    std::string s = kHead;
    for (size_t i = 0; i < parts.size(); ++i) s += parts[i] + (i + 1 < parts.size() ? ",\n" : "\n");
    return s + "}\n";
}

struct MetaCase {
    const char* name;
    std::string text;
    bool valid;
    size_t main, clean, polish;
    uint32_t messageId;
    int fail;
};

std::vector<MetaCase> Cases() {
    const std::string two = FileObj(1, 1, 1) + ",\n" + FileObj(2, 1, 1);
    const std::string full = Meta({Files(two), kClean, kPolish});
    return {
        {"complete", full, true, 2, 1, 1, 45136, 0},
        {"no files array, the others complete", Meta({kClean, kPolish}), false, 0, 0, 0, 45133, 0},
        {"empty files array", Meta({Files("")}), true, 0, 0, 0, 45136, 0},
        {"any order, other keys between, a \"files\" inside a string value",
         Meta({"  \"note\": \"\\\"files\\\": [ {} ]\"", kPolish, "  \"x\": 1", kClean, Files(two)}),
         true, 2, 1, 1, 45136, 0},
        {"cut inside the files array", full.substr(0, full.find(FileObj(2, 1, 1))), false, 0, 0, 0,
         45135, 0},
        {"cut inside the last object", full.substr(0, full.find(FileObj(2, 1, 1)) + 40), false, 0,
         0, 0, 45135, 0},
        {"layer 0", Meta({Files(FileObj(0, 1, 1))}), false, 0, 0, 0, 45134, 1},
        {"missing pass", Meta({Files("{\"filename\": \"a.dxf\", \"layer\": 1, \"region\": 1}")}),
         false, 0, 0, 0, 45134, 1},
        {"empty filename",
         Meta({Files("{\"filename\": \"\", \"layer\": 1, \"pass\": 1, \"region\": 1}")}), false, 0,
         0, 0, 45134, 1},
        {"filename with a folder",
         Meta({Files("{\"filename\": \"a/b.dxf\", \"layer\": 1, \"pass\": 1, \"region\": 1}")}),
         false, 0, 0, 0, 45134, 1},
        {"layer past 32 bits",
         Meta({Files("{\"filename\": \"b.dxf\", \"layer\": 4294967297, \"pass\": 1, "
                     "\"region\": 1}")}),
         false, 0, 0, 0, 45134, 1},
        {"pen past 32 bits",
         Meta({Files("{\"filename\": \"b.dxf\", \"layer\": 1, \"pass\": 1, \"region\": 1, "
                     "\"pen_no\": -99999999999}")}),
         false, 0, 0, 0, 45134, 1},
        {"clean layer 0 rejected, polish pass 0 kept",
         Meta({Files(two), "  \"clean_files\": [{\"layer\": 0, \"region\": 1}]", kPolish}), false,
         0, 0, 0, 45134, 1},
        {"one object above 4 MiB",
         Meta({Files("{\"filename\": \"a.dxf\", \"pad\": \"" + std::string(6000000, 'p') +
                     "\", \"layer\": 1, \"pass\": 1, \"region\": 1}")}),
         false, 0, 0, 0, 45135, 0},
        {"empty text", "", false, 0, 0, 0, 45133, 0},
    };
}

}  // namespace

TEST(MetaCatalog, LoadTable) {
    TempDir dir;
    for (const MetaCase& c : Cases()) {
        WriteBytes(dir / "engraving_meta.json", c.text);
        const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
        EXPECT_EQ(r.catalog.valid, c.valid) << c.name;
        EXPECT_EQ(r.catalog.main.size(), c.main) << c.name;
        EXPECT_EQ(r.catalog.clean.size(), c.clean) << c.name;
        EXPECT_EQ(r.catalog.polish.size(), c.polish) << c.name;
        EXPECT_EQ(r.messageId, c.messageId) << c.name;
        EXPECT_EQ(r.fail, c.fail) << c.name;
        EXPECT_EQ(r.errorBox, !c.valid) << c.name;
        if (c.messageId == 45134) {
            EXPECT_NE(r.message.find(L" 1 "), std::wstring::npos) << c.name;
        }
    }
}

TEST(MetaCatalog, EntryValuesAndHeadKeys) {
    TempDir dir;
    const std::string dotEntry =
        "{\"filename\": \"layer_003_pass_1_region_001.dxf\", \"layer\": 3, \"pass\": 1, "
        "\"region\": 1, \"cx_world_mm\": 4.5, \"cy_world_mm\": 5.5, \"dot_layer\": true}";
    WriteBytes(dir / "engraving_meta.json",
               Meta({Files(FileObj(1, 2, 3) + ",\n" + dotEntry), kClean, kPolish}));
    const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
    ASSERT_TRUE(r.catalog.valid);
    const MetaCatalog& c = r.catalog;
    EXPECT_TRUE(c.zStage && c.bottomUp && c.worldTable && c.hasModelTopZ);
    EXPECT_DOUBLE_EQ(c.modelTopZ, 2.5);
    ASSERT_EQ(c.main.size(), 2u);
    const MetaCatalogEntry& e = c.main[0];
    EXPECT_EQ(c.FileName(e), L"layer_001_pass_2_region_003.dxf");
    EXPECT_EQ(e.layer, 1);
    EXPECT_EQ(e.pass, 2);
    EXPECT_EQ(e.region, 3);
    EXPECT_DOUBLE_EQ(e.cx_world_mm, 1.5);
    EXPECT_DOUBLE_EQ(e.eff_cy_world_mm, -2.0);
    EXPECT_DOUBLE_EQ(e.depth_mm, -0.1);
    EXPECT_DOUBLE_EQ(e.scan_w_mm, 10.0);
    EXPECT_FALSE(e.dot_layer);
    // A dot-layer entry has no effective centre: it takes the centre.
    EXPECT_TRUE(c.main[1].dot_layer);
    EXPECT_DOUBLE_EQ(c.main[1].eff_cx_world_mm, 4.5);
    EXPECT_DOUBLE_EQ(c.main[1].eff_cy_world_mm, 5.5);
    EXPECT_EQ(c.clean[0].pen_no, 2);
    EXPECT_DOUBLE_EQ(c.clean[0].eff_cx_world_mm, 3.0);
    EXPECT_EQ(c.polish[0].pass, 0);
    EXPECT_DOUBLE_EQ(c.polish[0].eff_cy_world_mm, 2.0);
    EXPECT_EQ(r.statsJson,
              "{\"files\":2,\"clean\":1,\"polish\":1,\"objects\":4,\"fail\":0,\"truncated\":0,"
              "\"tooLarge\":0,\"filesSeen\":1}");

    // "z_mode" in lower case still counts; absent keys leave the flags false.
    WriteBytes(dir / "engraving_meta.json",
               "{\"z_mode\": \"z_stage\", \"files\": [" + FileObj(1, 1, 1) + "]}");
    const MetaLoadResult lower = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
    EXPECT_TRUE(lower.catalog.zStage);
    EXPECT_FALSE(lower.catalog.bottomUp || lower.catalog.worldTable || lower.catalog.hasModelTopZ);
}

// The part the analysis was made of, as the description names it: decoded,
// and only when its value is complete.
TEST(MetaCatalog, PartNameFromTheDescription) {
    TempDir dir;
    const struct {
        const char* name;
        std::string geometry;
        std::wstring part;
    } cases[] = {
        {"plain", "\"shape_name\": \"方塊 60x60x2\"", L"方塊 60x60x2"},
        {"quotes and backslashes", "\"shape_name\":\"part \\\"A\\\" C:\\\\x\"",
         L"part \"A\" C:\\x"},
        {"none", "\"model_top_z_mm\": 1", L""},
        {"not a string", "\"shape_name\": 7", L""},
    };
    for (const auto& c : cases) {
        WriteBytes(dir / "engraving_meta.json",
                   "{\"geometry\": {" + c.geometry + "},\n" + Files(FileObj(1, 1, 1)) + "}\n");
        const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
        EXPECT_TRUE(r.catalog.valid) << c.name;
        EXPECT_EQ(r.catalog.partName, c.part) << c.name;
    }
    // A value the end of the scanned head cuts off is no name.
    const std::string cut = "{\"pad\": \"" + std::string(262144 - 30, 'x') +
                            "\", \"shape_name\": \"" + std::string(100, 'n') + "\",\n" +
                            Files(FileObj(1, 1, 1)) + "}\n";
    WriteBytes(dir / "engraving_meta.json", cut);
    const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
    EXPECT_TRUE(r.catalog.valid);
    EXPECT_EQ(r.catalog.partName, L"");

    // A real analysis, read as a folder and as a package's description.
    const fs::path& box = jobtest::ProcessBoxFolder();
    ASSERT_FALSE(box.empty());
    EXPECT_EQ(LoadMetaCatalog(plat::FromPath(box), nullptr, nullptr).catalog.partName,
              L"part \"A\"");
    FolderPathSource source(plat::FromPath(box));
    std::mutex m;
    const MetaLoadResult pkg = LoadMetaCatalog(L"", &source, &m);
    EXPECT_TRUE(pkg.catalog.valid) << plat::WideToUtf8(pkg.message);
    EXPECT_EQ(pkg.catalog.partName, L"part \"A\"");
}

// A region's file name as another writer may put it: escapes are decoded
// (the file is then found under its own name), an escaped quote does not end
// it, and a \u escape that gives no character makes the entry damaged rather
// than naming a file by its raw text.
TEST(MetaCatalog, FileNamesAreDecoded) {
    TempDir dir;
    const struct {
        const char* what;
        std::string filename;  // as written between the quotes
        std::wstring want;     // empty: the entry is refused
    } cases[] = {
        {"plain", "layer_001.dxf", L"layer_001.dxf"},
        {"the name the run writes", "layer_001_pass_1_region_001.dxf",
         L"layer_001_pass_1_region_001.dxf"},
        {"the run's name of another region", "layer_001_pass_1_region_002.dxf",
         L"layer_001_pass_1_region_002.dxf"},
        {"a name past 127 bytes", std::string(300, 'n') + ".dxf",
         std::wstring(300, L'n') + L".dxf"},
        {"a byte that is no UTF-8",
         "\xff"
         "a.dxf",
         L"\uFFFDa.dxf"},
        {"escaped non-ASCII", "\\u5340\\u57df_1.dxf", L"\u5340\u57df_1.dxf"},
        {"escaped quote", "a\\\"b.dxf", L"a\"b.dxf"},
        {"escaped slash, a folder", "a\\/b.dxf", L""},
        {"bad \\u escape", "\\u00G1.dxf", L""},
        {"lone surrogate", "\\ud83d.dxf", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(dir / "engraving_meta.json",
                   Meta({Files("{\"filename\": \"" + c.filename +
                               "\", \"layer\": 1, \"pass\": 1, \"region\": 1}")}));
        const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
        if (c.want.empty()) {
            EXPECT_FALSE(r.catalog.valid);
            EXPECT_EQ(r.fail, 1);
            continue;
        }
        ASSERT_TRUE(r.catalog.valid) << plat::WideToUtf8(r.message);
        ASSERT_EQ(r.catalog.main.size(), 1u);
        EXPECT_EQ(r.catalog.FileName(r.catalog.main[0]), c.want);
    }
    // The head's text keys are decoded as well.
    std::string s;
    EXPECT_TRUE(MetaFindString(R"({"z_mode": "Z\u005fSTAGE"})", "z_mode", s));
    EXPECT_EQ(s, "Z_STAGE");
    EXPECT_FALSE(MetaFindString(R"({"z_mode": "Z_ST)", "z_mode", s)) << "cut off";
}

// A meta of a few kilobytes is read with a buffer of its size, a large one
// with a bounded buffer; what is found does not depend on it.
TEST(MetaCatalog, ReadsAreSizedToTheFile) {
    EXPECT_EQ(MetaPieceBytes(-1), 65536u);
    EXPECT_EQ(MetaPieceBytes(0), 4096u);
    EXPECT_EQ(MetaPieceBytes(100), 4096u);
    EXPECT_EQ(MetaPieceBytes(10000), 10001u);
    EXPECT_EQ(MetaPieceBytes(65535), 65536u);
    EXPECT_EQ(MetaPieceBytes(int64_t{1} << 40), 65536u);

    const std::string text = Meta({Files(FileObj(1, 1, 1) + ",\n" + FileObj(2, 1, 1)), kClean});
    for (const size_t piece :
         {size_t{1}, MetaPieceBytes(static_cast<int64_t>(text.size())), size_t{1} << 20}) {
        size_t offset = 0, largest = 0;
        MetaCatalog c;
        int fail = 0;
        MetaScanStats stats;
        StreamMetaEntries(
            [&](char* buffer, size_t size) {
                largest = std::max(largest, size);
                const size_t n = std::min(size, text.size() - offset);
                std::memcpy(buffer, text.data() + offset, n);
                offset += n;
                return n;
            },
            [&](int kind, std::string_view object) { MetaEntrySink(c, fail, kind, object); }, stats,
            piece);
        EXPECT_EQ(largest, std::clamp(piece, size_t{4096}, size_t{65536})) << piece;
        EXPECT_EQ(c.main.size(), 2u);
        EXPECT_EQ(c.clean.size(), 1u);
    }
}

TEST(MetaCatalog, MissingFileAndUnreadablePackageMeta) {
    TempDir dir;
    const MetaLoadResult missing = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
    EXPECT_EQ(missing.messageId, 45131u);
    EXPECT_FALSE(missing.errorBox);

    struct NoMeta : FolderPathSource {
        NoMeta() : FolderPathSource(L"/nonexistent") {}
        bool ReadMeta(std::string&) override { return false; }
    } source;
    std::mutex m;
    const MetaLoadResult pkg = LoadMetaCatalog(L"", &source, &m);
    EXPECT_EQ(pkg.messageId, 45129u);
    EXPECT_TRUE(pkg.errorBox);
    EXPECT_FALSE(pkg.catalog.valid);
}

// The same catalog with its arrays shifted across the scanner's 1 MiB block
// edge reads the same entries. The edge is put where the scan changes what it
// looks for: on every byte of each array key and of the blanks, colon and
// bracket behind it, on both sides of each key's 64-byte margin, on and
// beside each object's braces and each array's closing bracket, and inside a
// few values; one byte either way of those is the same scan.
TEST(MetaCatalog, EntriesShiftedAcrossBlockEdgesReadTheSame) {
    std::string body;
    for (int i = 1; i <= 6; ++i) body += (i > 1 ? ",\n" : "") + FileObj(i, 1, i);
    const std::string arrays = Files(body) + ",\n" + kClean + ",\n" + kPolish + "\n}\n";
    auto scan = [](const std::string& text, std::vector<std::string>& objects) {
        MetaScanStats st;
        size_t offset = 0;
        StreamMetaEntries(
            text, offset,
            [&](int kind, std::string_view o) {
                objects.push_back(std::to_string(kind) + std::string(o));
            },
            st);
        return st;
    };
    std::vector<std::string> reference;
    const MetaScanStats refStats = scan("{\"pad\": \"\",\n" + arrays, reference);
    ASSERT_EQ(reference.size(), 8u);
    EXPECT_TRUE(refStats.filesSeen);

    // Offsets into `arrays` that the block edge falls just before (below 0:
    // in the padding before them).
    std::set<long> edges;
    const auto around = [&](size_t at, long before, long after) {
        for (long e = static_cast<long>(at) - before; e <= static_cast<long>(at) + after; ++e)
            edges.insert(std::min(e, static_cast<long>(arrays.size())));
    };
    const size_t keyMargin = 64;
    for (const char* key : {"\"files\"", "\"clean_files\"", "\"polish_files\""}) {
        const size_t at = arrays.find(key);
        ASSERT_NE(at, std::string::npos) << key;
        around(at, 1, arrays.find('[', at) + 1 - at);
        around(at + keyMargin, 2, 2);
    }
    for (size_t at = 0; at < arrays.size(); ++at) {
        if (arrays[at] == '{' || arrays[at] == '}' || arrays[at] == ']') around(at, 1, 1);
    }
    for (const size_t at : {arrays.find("layer_001"), arrays.find("-2.25"), arrays.find("pen_no")})
        edges.insert(static_cast<long>(at));
    around(0, 8, 0);

    const size_t block = 1048576;
    const std::string lead = "{\"pad\": \"";
    const std::string close = "\",\n";
    std::string text;  // one buffer for every shift
    for (const long e : edges) {
        const size_t arraysAt = block - e;
        text.assign(lead);
        text.append(arraysAt - lead.size() - close.size(), 'x');
        text.append(close);
        text.append(arrays);
        if (e >= 0) {
            ASSERT_EQ(text.compare(block, std::string::npos, arrays, e), 0);
        }
        std::vector<std::string> objects;
        const MetaScanStats st = scan(text, objects);
        ASSERT_EQ(objects, reference) << "edge at byte " << e << " of the arrays";
        EXPECT_FALSE(st.truncated || st.tooLarge) << e;
    }
}

// A real output folder: the catalog agrees with jq on the three arrays.
TEST(MetaCatalog, AnalysisFolderCountsMatchJq) {
    TempDir dir;
    ASSERT_TRUE(jobtest::MakeAnalysisFolder(dir / "out", jobtest::Part::Box));
    const fs::path meta = dir / "out" / "engraving_meta.json";
    const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir / "out"), nullptr, nullptr);
    ASSERT_TRUE(r.catalog.valid) << plat::WideToUtf8(r.message);
    auto jq = [&](const char* filter) {
        return std::stoul(
            jobtest::Shell("jq '" + std::string(filter) + "' " + jobtest::Quote(meta.string())));
    };
    EXPECT_EQ(r.catalog.main.size(), jq(".files|length"));
    EXPECT_EQ(r.catalog.clean.size(), jq(".clean_files|length"));
    EXPECT_EQ(r.catalog.polish.size(), jq(".polish_files|length"));
    EXPECT_GT(r.catalog.main.size(), 4u);
    EXPECT_GT(r.catalog.clean.size(), 0u);
    EXPECT_GT(r.catalog.polish.size(), 0u);
}

// 300 MiB of meta (entries carrying a 1 MiB note each) load with a few MiB.
TEST(MetaCatalog, HugeMetaLoadsWithBoundedMemory) {
    TempDir dir;
    {
        std::ofstream out(dir / "engraving_meta.json", std::ios::binary);
        out << kHead << "  \"files\": [\n";
        const std::string note(1 << 20, 'n');
        for (int i = 1; i <= 300; ++i)
            out << (i > 1 ? ",\n" : "") << FileObj(i, 1, 1, ", \"note\": \"" + note + "\"");
        out << "\n  ]\n}\n";
    }
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";  // resets the peak resident size
    clear.close();
    if (!clear) GTEST_SKIP() << "no /proc/self/clear_refs";
    const long before = jobtest::ProcStatusKb("VmRSS:");
    const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
    const long peak = jobtest::ProcStatusKb("VmHWM:");
    ASSERT_TRUE(r.catalog.valid);
    EXPECT_EQ(r.catalog.main.size(), 300u);
    EXPECT_LT(peak - before, 16 * 1024) << "kB above the resident size before the load";
}

// After a long run the catalog has a million entries or more, and the
// preview and the run dialog keep it as long as they are open: what it holds
// for each file, and the height of its load, stay within what a run's
// memory figure counts for them. (Entries that each held their name as a
// wide string, in a list grown by doubling, held about 300 bytes a file.)
TEST(MetaCatalog, LargeCatalogHoldsWhatTheRunFigureCounts) {
    constexpr int kFiles = 250000, kRegionsPerLayer = 20000;
    TempDir dir;
    {
        // Written in pieces: a text of the whole would leave the allocator
        // tuned to blocks of its size.
        std::ofstream out(dir / "engraving_meta.json", std::ios::binary);
        out << kHead << "  \"files\": [\n";
        char buf[512];
        for (int i = 0; i < kFiles; ++i) {
            const int layer = 1 + i / kRegionsPerLayer, region = 1 + i % kRegionsPerLayer;
            std::snprintf(buf, sizeof buf,
                          "%s{\"filename\":\"layer_%03d_pass_1_region_%03d.dxf\",\"layer\":%d,"
                          "\"pass\":1,\"region\":%d,\"depth_mm\":-0.1,\"cx_world_mm\":%d.5,"
                          "\"cy_world_mm\":-2.25,\"eff_cx_world_mm\":1.75,\"eff_cy_world_mm\":-2,"
                          "\"scan_w_mm\":10,\"scan_h_mm\":8,\"pen_no\":1}",
                          i ? ",\n" : "", layer, region, layer, region, region);
            out << buf;
        }
        // One name of another writer, held in the catalog's own pool.
        out << ",\n{\"filename\":\"renamed.dxf\",\"layer\":99,\"pass\":1,\"region\":1}\n  ]\n}\n";
    }
    auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd);
    };
    if (!testsupport::ResetPeakResident()) GTEST_SKIP() << "no /proc/self/clear_refs";
    const double heapBefore = heapInUse();
    const long rssBefore = jobtest::ProcStatusKb("VmRSS:");
    const MetaLoadResult r = LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
    const long peakKb = jobtest::ProcStatusKb("VmHWM:");
    const double held = heapInUse() - heapBefore;

    ASSERT_TRUE(r.catalog.valid) << plat::WideToUtf8(r.message);
    const MetaCatalog& c = r.catalog;
    ASSERT_EQ(c.main.size(), kFiles + 1u);
    // The names read back, from the run's pattern and from the pool.
    EXPECT_EQ(c.FileName(c.main[0]), L"layer_001_pass_1_region_001.dxf");
    EXPECT_EQ(c.FileName(c.main[kFiles - 1]), L"layer_013_pass_1_region_10000.dxf");
    EXPECT_EQ(c.FileName(c.main[kFiles]), L"renamed.dxf");
    EXPECT_DOUBLE_EQ(c.main[kFiles - 1].cx_world_mm, 10000.5);

    const double files = kFiles + 1.0;
    EXPECT_LE(held, CatalogueHeldBytes(files)) << held / files << " bytes held a file";
    EXPECT_LE((peakKb - rssBefore) * 1024.0, CatalogueLoadBytes(files))
        << (peakKb - rssBefore) * 1024.0 / files << " bytes a file at the height of the load";
}

// Arrays that open and close at once, over and over: each array key is
// found once and the scan never goes back over bytes it has passed, so
// 1 MiB of them costs a few looks at each byte (it took minutes when every
// array searched the rest of the block again for the absent keys: tens of
// thousands of looks at each). The work is the scan's own count of the bytes it
// looked at.
TEST(MetaCatalog, MegabyteOfEmptyArraysLoadsInLinearTime) {
    struct Case {
        const char* repeat;
        uint32_t messageId;
    } cases[] = {
        {"\"files\":[],", 45136},        // valid, no entries
        {"\"clean_files\":[],", 45133},  // no "files" array at all
        {"\"polish_files\" : [ ] ,\n", 45133},
    };
    for (const Case& c : cases) {
        auto load = [&](size_t bytes) {
            TempDir dir;
            std::string text;
            while (text.size() + std::strlen(c.repeat) <= bytes) text += c.repeat;
            WriteBytes(dir / "engraving_meta.json", text);
            return LoadMetaCatalog(plat::FromPath(dir.path()), nullptr, nullptr);
        };
        const MetaLoadResult small = load(1024);
        const MetaLoadResult big = load(1048575);
        EXPECT_EQ(small.messageId, c.messageId) << c.repeat;
        EXPECT_EQ(big.messageId, c.messageId) << c.repeat;
        EXPECT_EQ(big.stats.objects, 0) << c.repeat;
        EXPECT_EQ(big.stats.filesSeen, small.stats.filesSeen) << c.repeat;
        EXPECT_FALSE(big.stats.truncated || big.stats.tooLarge) << c.repeat;
        EXPECT_GE(big.stats.examinedBytes, 1048575u - std::strlen(c.repeat)) << c.repeat;
        EXPECT_LE(big.stats.examinedBytes, 4u * 1048575u) << c.repeat;
    }
}
