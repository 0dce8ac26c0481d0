// The meta readers of the view's run commands, on real files, checked
// against Python's json module reading the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "settings/OutputMeta.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace settings;

constexpr size_t kMiB = 1048576;

std::wstring Folder(const testsupport::TempDir& dir) {
    return plat::FromPath(dir.path()) + L"/";
}

std::string Entry(const char* key, int value) {
    return std::string("    {\"") + key + "\": " + std::to_string(value) +
           ", \"region\": 1, \"cx_world_mm\": 1.500000, \"pen_no\": 2}";
}

// A meta text in the toolkit's layout: counts, a padding string (to move
// what follows across a chunk border), the file entries, then the clean
// and polish lists.
struct MetaText {
    int nLayers = 40, hatchCount = 2;
    size_t pad = 0;
    std::vector<int> fileLayers, cleanLayers, polishPasses;
    std::string cleanTail;  // whitespace before the clean list's "]"
    std::string Build() const {
        std::string t = "{\n  \"generated_at\": \"2026-12-12 10:00:00\",\n";
        t += "  \"clean_z_offset_mm\": 0.250000,\n  \"polish_z_final_mm\": -0.100000,\n";
        t += "  \"n_layers\":  " + std::to_string(nLayers) + ",\n";
        t += "  \"hatch_count\":    " + std::to_string(hatchCount) + ",\n";
        t += "  \"pad\": \"" + std::string(pad, 'x') + "\",\n  \"files\": [\n";
        for (size_t i = 0; i < fileLayers.size(); ++i)
            t += Entry("layer", fileLayers[i]) + (i + 1 < fileLayers.size() ? ",\n" : "\n");
        t += "  ],\n  \"clean_files\": [\n";
        for (size_t i = 0; i < cleanLayers.size(); ++i)
            t += Entry("layer", cleanLayers[i]) + (i + 1 < cleanLayers.size() ? ",\n" : "\n");
        t += cleanTail + "  ],\n  \"polish_files\": [\n";
        for (size_t i = 0; i < polishPasses.size(); ++i)
            t += Entry("pass", polishPasses[i]) + (i + 1 < polishPasses.size() ? ",\n" : "\n");
        t += "  ]\n}\n";
        return t;
    }
};

// What Python's json makes of the file: max layer (any "layer" key at any
// depth), the distinct clean layers above 0, the distinct polish passes.
std::string PythonSummary(const fs::path& file) {
    const std::string script =
        "import json,sys\n"
        "d=json.load(open(sys.argv[1]))\n"
        "def walk(o):\n"
        "  if isinstance(o,dict):\n"
        "    for k,v in o.items():\n"
        "      if k=='layer' and isinstance(v,int): yield v\n"
        "      yield from walk(v)\n"
        "  elif isinstance(o,list):\n"
        "    for v in o: yield from walk(v)\n"
        "m=max([0]+list(walk(d)))\n"
        "c=sorted({e['layer'] for e in d.get('clean_files',[]) if e['layer']>0})\n"
        "p=len({e['pass'] for e in d.get('polish_files',[]) if e['pass']>=0})\n"
        "print(m, ','.join(map(str,c)), p)\n";
    const fs::path py = file.parent_path() / "summary.py";
    testsupport::WriteBytes(py, script);
    std::string out;
    EXPECT_EQ(testsupport::RunCommand(
                  "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "'", &out),
              0);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string OurSummary(const std::wstring& folder) {
    const int32_t max = ScanMetaMaxLayer(FolderFile(folder, kMetaFile));
    std::vector<int32_t> clean;
    int32_t polish = -1;
    EXPECT_TRUE(ReadMetaCleanLayers(folder, clean));
    EXPECT_TRUE(CountMetaPolishPasses(folder, polish));
    std::string list;
    for (size_t i = 0; i < clean.size(); ++i) list += (i ? "," : "") + std::to_string(clean[i]);
    return std::to_string(max) + " " + list + " " + std::to_string(polish);
}

std::vector<int> Range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
}

// The opening of the clean list, so its length can be set exactly.
size_t CleanArrayLength(const std::string& text) {
    const size_t open = text.find('[', text.find("\"clean_files\""));
    return text.find(']', open) - open + 1;
}

TEST(OutputMeta, ReadersAgreeWithPythonJson) {
    struct Case {
        const char* what;
        MetaText meta;
    };
    std::vector<Case> cases;
    {
        MetaText m;  // dots above the main layers, repeated clean layers, a 0 clean layer
        m.fileLayers = Range(1, 45);
        m.cleanLayers = {5, 10, 10, 0, 40};
        m.polishPasses = {0, 1, 1, 2};
        cases.push_back({"ordinary analysis", m});
    }
    {
        MetaText m;  // the "layer" key of entry 7 starts 3 bytes before the 1 MiB border
        m.fileLayers = {1, 2, 3, 4, 5, 6, 977, 8};
        const std::string head = m.Build();
        const size_t seventh = head.find("\"layer\": 977");
        m.pad = kMiB - 3 - seventh;
        cases.push_back({"key across the chunk border", m});
    }
    {
        MetaText m;  // digits of a value split by the border
        m.fileLayers = {1, 123456};
        const std::string head = m.Build();
        m.pad = kMiB - 2 - head.find("123456");
        cases.push_back({"value across the chunk border", m});
    }
    {
        MetaText m;  // a clean list of exactly 1 MiB + 1 byte, all regions of 40 layers
        m.fileLayers = Range(1, 40);
        for (size_t i = 0, length = 0; length < kMiB - 200; ++i) {
            m.cleanLayers.push_back(1 + static_cast<int>(i % 40));
            length += Entry("layer", m.cleanLayers.back()).size() + 2;
        }
        m.cleanTail = std::string(kMiB + 1 - CleanArrayLength(m.Build()), ' ');
        m.polishPasses = {0, 1};
        cases.push_back({"clean list of 1 MiB + 1 byte", m});
    }
    {
        MetaText m;  // no lists at all
        m.fileLayers = {1, 2};
        cases.push_back({"empty lists", m});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string text = c.meta.Build();
        testsupport::WriteBytes(dir / "engraving_meta.json", text);
        if (std::string(c.what).find("1 MiB + 1") != std::string::npos) {
            ASSERT_EQ(CleanArrayLength(text), kMiB + 1);
        }
        EXPECT_EQ(OurSummary(Folder(dir)), PythonSummary(dir / "engraving_meta.json"));
    }
}

TEST(OutputMeta, SummaryCountsAndHeadValues) {
    testsupport::TempDir dir;
    MetaText m;
    m.fileLayers = Range(1, 45);
    testsupport::WriteBytes(dir / "engraving_meta.json", m.Build());
    int32_t n = 0, passes = 0, max = 0;
    EXPECT_EQ(ReadMetaSummary(Folder(dir), n, passes, max), 0);
    EXPECT_EQ(n, 40);
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(max, 45);
    double z = 0;
    EXPECT_TRUE(ReadMetaNumber(Folder(dir), "clean_z_offset_mm", z));
    EXPECT_DOUBLE_EQ(z, 0.25);
    EXPECT_TRUE(ReadMetaNumber(Folder(dir), "polish_z_final_mm", z));
    EXPECT_DOUBLE_EQ(z, -0.1);
    EXPECT_FALSE(ReadMetaNumber(Folder(dir), "no_such_key", z));
    EXPECT_EQ(ReadMetaGeneratedAt(Folder(dir)), L"2026-12-12 10:00:00");

    // A summary without passes is invalid; an empty file unreadable; none missing.
    m.hatchCount = 0;
    testsupport::WriteBytes(dir / "engraving_meta.json", m.Build());
    EXPECT_EQ(ReadMetaSummary(Folder(dir), n, passes, max), 2);
    testsupport::WriteBytes(dir / "engraving_meta.json", "");
    EXPECT_EQ(ReadMetaSummary(Folder(dir), n, passes, max), 2);
    fs::remove(dir / "engraving_meta.json");
    EXPECT_EQ(ReadMetaSummary(Folder(dir), n, passes, max), 1);
}

TEST(OutputMeta, MissingFileAndUnterminatedArrayFail) {
    testsupport::TempDir dir;
    std::vector<int32_t> clean{7};
    int32_t polish = 7;
    double z = 0;
    EXPECT_EQ(ScanMetaMaxLayer(FolderFile(Folder(dir), kMetaFile)), -1);
    EXPECT_FALSE(ReadMetaCleanLayers(Folder(dir), clean));
    EXPECT_TRUE(clean.empty());
    EXPECT_FALSE(CountMetaPolishPasses(Folder(dir), polish));
    EXPECT_EQ(polish, 0);
    EXPECT_FALSE(ReadMetaNumber(Folder(dir), "n_layers", z));
    EXPECT_EQ(ReadMetaGeneratedAt(Folder(dir)), L"");

    // The file ends inside both lists (a large one cut by a full disk).
    std::string cut =
        "{\"n_layers\": 3, \"hatch_count\": 1, \"polish_files\": [{\"pass\": 0}, "
        "\"clean_files\": [{\"layer\": 2}, {\"layer\": 3}";
    cut += std::string(2 * kMiB, ' ');
    testsupport::WriteBytes(dir / "engraving_meta.json", cut);
    EXPECT_FALSE(ReadMetaCleanLayers(Folder(dir), clean));
    EXPECT_FALSE(CountMetaPolishPasses(Folder(dir), polish));
}

// A reader that hands out `step` bytes at a time.
MetaChunkReader Chunks(const std::string& text, size_t step) {
    auto at = std::make_shared<size_t>(0);
    return [text, step, at](char* buffer, size_t size) {
        const size_t n = std::min({step, size, text.size() - *at});
        std::copy_n(text.data() + *at, n, buffer);
        *at += n;
        return n;
    };
}

TEST(OutputMeta, StreamScansDoNotDependOnChunking) {
    struct Case {
        const char* what;
        std::string text;
        int result;
        std::vector<int32_t> values;
        int32_t maxLayer;
    };
    const Case cases[] = {
        {"plain",
         R"({"clean_files": [{"layer": 3}, {"layer":-2}, {"layer" :  +7}]})",
         kArrayRead,
         {3, -2, 7},
         7},
        {"the array ends inside a value",
         R"({"clean_files": [{"layer": 12]})",
         kArrayRead,
         {12},
         12},
        {"a key whose colon lies after the array",
         R"({"clean_files": ["layer"], "x": 5})",
         kArrayRead,
         {},
         5},
        {"no digits read as 0",
         R"({"clean_files": [{"layer": "a"}, {"layer": 4}]})",
         kArrayRead,
         {0, 4},
         4},
        {"huge values saturate",
         R"({"clean_files": [{"layer": 99999999999999}]})",
         kArrayRead,
         {2147483647},
         2147483647},
        {"key without a list", R"({"clean_files": 3})", kArrayAbsent, {}, 0},
        {"no key", R"({"layer": 9})", kArrayAbsent, {}, 9},
        {"partial key first", R"({""clean_files": [{"layer": 1}]})", kArrayRead, {1}, 1},
        {"unterminated", R"({"clean_files": [{"layer": 1})", kArrayUnterminated, {1}, 1},
    };
    for (const Case& c : cases) {
        for (size_t step : {size_t(1), size_t(2), size_t(5), size_t(4096)}) {
            SCOPED_TRACE(std::string(c.what) + " / chunk " + std::to_string(step));
            std::vector<int32_t> values;
            EXPECT_EQ(ScanArrayValues(Chunks(c.text, step), "clean_files", "layer", values),
                      c.result);
            EXPECT_EQ(values, c.values);
            EXPECT_EQ(ScanMaxLayer(Chunks(c.text, step)), c.maxLayer);
            // The same with a buffer of that size.
            EXPECT_EQ(ScanArrayValues(Chunks(c.text, step), "clean_files", "layer", values, step),
                      c.result);
            EXPECT_EQ(values, c.values);
            EXPECT_EQ(ScanMaxLayer(Chunks(c.text, step), step), c.maxLayer);
        }
    }
}

// A meta file of a few kilobytes is read with a buffer of its size, a large
// one with a bounded buffer: never a mebibyte per read.
TEST(OutputMeta, ReadBufferIsSizedToTheFile) {
    EXPECT_EQ(MetaReadBytes(-1), kMetaReadLimit);
    EXPECT_EQ(MetaReadBytes(0), kMetaReadLeast);
    EXPECT_EQ(MetaReadBytes(100), kMetaReadLeast);
    EXPECT_EQ(MetaReadBytes(10000), 10001u);
    EXPECT_EQ(MetaReadBytes(kMetaReadLimit - 1), kMetaReadLimit);
    EXPECT_EQ(MetaReadBytes(int64_t{1} << 40), kMetaReadLimit);
    EXPECT_LT(kMetaReadLimit, kMiB);

    // The reads a scan asks for are no larger than the buffer it was given.
    const std::string text = R"({"clean_files": [{"layer": 3}, {"layer": 9}]})";
    size_t largest = 0;
    const MetaChunkReader whole = Chunks(text, text.size());
    const MetaChunkReader watched = [&](char* buffer, size_t size) {
        largest = std::max(largest, size);
        return whole(buffer, size);
    };
    EXPECT_EQ(ScanMaxLayer(watched, MetaReadBytes(static_cast<int64_t>(text.size()))), 9);
    EXPECT_EQ(largest, kMetaReadLeast);
}

TEST(OutputMeta, GeneratedAtMustBeAString) {
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at":	 "t1"})"), "t1");
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at": 5})"), "");
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at": "open)"), "");
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at")"), "");
    // Escapes are decoded and an escaped quote does not end the text; a \u
    // escape that gives no character leaves no time, never the raw text.
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at": "2026\u002d12\u002d15 \"A\""})"),
              "2026-12-15 \"A\"");
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at": "\u00G1"})"), "");
    EXPECT_EQ(HeadGeneratedAt(R"({"generated_at": "t\"1)"), "") << "cut off";
}

}  // namespace
