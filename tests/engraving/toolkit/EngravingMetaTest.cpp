#include "engraving/toolkit/EngravingMeta.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <fstream>
#include <sstream>

#include "DxfCheck.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using dxfcheck::JsonValue;

namespace {

// A node name that breaks naive JSON writers: quote, line feed, backslash,
// tab, a control character and non-ASCII text.
const std::wstring kNastyName = L"Part \"A\"\nline2\\x\t\x01 零件";

struct MetaFolder {
    testsupport::TempDir dir;
    std::wstring path = plat::FromPath(dir.path()) + L"/";
    fs::path Meta() const { return dir / "engraving_meta.json"; }
    void Touch(const std::string& name) { std::ofstream(dir / name) << "0\nEOF\n"; }
};

// Loads the file with Python's json module (the independent check), then
// parses it for the assertions.
bool LoadJson(const fs::path& file, JsonValue& out, std::string* error) {
    std::string py = testsupport::Python() +
                     " -c \"import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))\" '" +
                     file.string() + "'";
    std::string msg;
    if (testsupport::RunCommand(py, &msg) != 0) {
        *error = "python json: " + msg;
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!dxfcheck::ParseJson(s.str(), out)) {
        *error = "parse";
        return false;
    }
    return true;
}

std::vector<std::string> FileNames(const JsonValue& meta) {
    std::vector<std::string> names;
    if (const JsonValue* files = meta.Get("files"))
        for (const JsonValue& f : files->items) names.push_back(f.Get("filename")->str);
    return names;
}

MetaFileRecord Rec(int layer, int pass, int region, bool dot = false, bool voronoi = false) {
    MetaFileRecord r;
    r.layer = layer;
    r.pass = pass;
    r.region = region;
    r.depth = -0.05 * layer;
    r.angle = 33.0 * (layer - 1);
    r.gpi = layer - 1;
    r.phase = voronoi ? -1 : 0;
    r.cx = 1.5;
    r.cy = -2.5;
    r.effCx = 1.25;
    r.effCy = -2.75;
    r.scanW = 100;
    r.scanH = 80;
    r.isDot = dot;
    r.isVoronoi = voronoi;
    return r;
}

}  // namespace

// The 3D-forming form: per-layer list and file records.
TEST(WriteEngravingMeta, RecordPathForm01) {
    MetaFolder f;
    f.Touch("layer_001_pass_1_region_001.dxf");
    f.Touch("layer_002_pass_1_region_001.dxf");
    f.Touch("layer_004_pass_1_region_002.dxf");  // dot layer file
    // layer 3 wrote nothing: its entry must be dropped.
    std::ofstream(f.dir / "mfg_resume.json") << "{}";

    std::vector<MetaLayerInfo> layers(3);
    layers[0].zCut = -0.05;
    std::vector<MetaFileRecord> records = {Rec(1, 1, 1), Rec(2, 1, 1), Rec(3, 1, 1),
                                           Rec(4, 1, 2, true)};
    std::vector<MetaSideRecord> clean = {{2, 1, 0.5, 0.5, 0.25, 0.25, 7}};
    std::vector<int32_t> mainPens = {3, 5};
    std::vector<int32_t> finishPens = {9, 10, 11};
    SourceIdentity source;
    source.kind = "native";
    source.doc_path = "C:\\parts\\a \"b\".slc";
    source.display_name = std::string("bad\xff utf8\n");
    source.geom_hash = "0123456789abcdef";
    EngravingParams params;
    params.machineMode = 1;
    BandLayout band;
    band.SetArea(50, 50);

    EngravingMetaArgs a;
    a.folder = f.path;
    a.shapeName = kNastyName;
    a.worldWidth = 50;
    a.worldHeight = 40;
    a.nLayers = 3;
    a.layerH = 0.05f;
    a.bandLayout = &band;
    a.dotLayers = 1;
    a.geometryMode = true;
    a.params = &params;
    a.layersDone = 3;
    a.layerInfos = &layers;
    a.fileRecords = &records;
    a.cleanRecords = &clean;
    a.source = &source;
    a.mainPens = &mainPens;
    a.finishPens = &finishPens;
    ASSERT_TRUE(WriteEngravingMeta(a));

    JsonValue m;
    std::string err;
    ASSERT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    ASSERT_NE(m.Get("schema_version"), nullptr);
    EXPECT_EQ(m.Get("schema_version")->str, "0.1");
    EXPECT_EQ(m.Get("version"), nullptr);
    EXPECT_EQ(m.Get("geometry")->Get("shape_name")->str, plat::WideToUtf8(kNastyName));
    EXPECT_EQ(m.Get("source")->Get("doc_path")->str, source.doc_path);
    EXPECT_EQ(m.Get("band")->Get("max_n_cols")->num, 1.0);
    EXPECT_EQ(m.Get("layers")->items.size(), 3u);
    EXPECT_EQ(m.Get("machineMode")->str, "subtractive");
    EXPECT_EQ(m.Get("polish_files"), nullptr);  // no records: no key
    ASSERT_NE(m.Get("clean_files"), nullptr);
    EXPECT_EQ(m.Get("clean_files")->items[0].Get("pen_no")->num, 7.0);

    // Only files on disk are listed; pens cycle by layer.
    EXPECT_EQ(FileNames(m), (std::vector<std::string>{"layer_001_pass_1_region_001.dxf",
                                                      "layer_002_pass_1_region_001.dxf",
                                                      "layer_004_pass_1_region_002.dxf"}));
    const auto& files = m.Get("files")->items;
    EXPECT_EQ(files[0].Get("pen_no")->num, 3.0);
    EXPECT_EQ(files[1].Get("pen_no")->num, 5.0);
    EXPECT_EQ(files[0].Get("cx_world_mm")->num, 0.0);           // whole layer: centre fixed to 0
    EXPECT_EQ(files[2].Get("pen_no")->num, 9.0 + (4 - 1) % 3);  // finish pen by layer - 1
    EXPECT_NE(files[2].Get("dot_layer"), nullptr);
    // The record path leaves the resume checkpoint to the analysis runner.
    EXPECT_TRUE(fs::exists(f.dir / "mfg_resume.json"));
}

// The texture form: entries worked out from the tiling, the renumber map
// choosing which cells have files.
TEST(WriteEngravingMeta, ComputedPathForm10) {
    MetaFolder f;
    std::ofstream(f.dir / "mfg_resume.json") << "{}";
    BandLayout band;
    band.enabled = true;
    band.SetArea(200, 100);  // 2 × 1 cells
    RegionRenumberMap renumber;
    renumber.TryEmplace({2, 1, 1}) = 1;  // layer 1 pass 1: only slot 2 kept, now region 1
    renumber.TryEmplace({1, 2, 1}) = 1;  // layer 1 pass 2: slot 1
    renumber.TryEmplace({1, 1, 2}) = 1;  // dot layer 2
    f.Touch("layer_001_pass_1_region_001.dxf");
    f.Touch("layer_001_pass_2_region_001.dxf");
    f.Touch("layer_002_pass_1_region_001.dxf");

    EngravingMetaArgs a;
    a.folder = f.path;
    a.shapeName = kNastyName;
    a.worldWidth = 200;
    a.worldHeight = 100;
    a.nLayers = 1;
    a.layerH = 0.1f;
    a.hatchCount = 2;
    a.bandLayout = &band;
    a.dotLayers = 1;
    a.renumberMap = &renumber;
    ASSERT_TRUE(WriteEngravingMeta(a));

    JsonValue m;
    std::string err;
    ASSERT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    EXPECT_EQ(m.Get("version")->str, "1.0");
    EXPECT_EQ(m.Get("schema_version"), nullptr);
    EXPECT_EQ(m.Get("layers"), nullptr);
    EXPECT_EQ(m.Get("sliceMode"), nullptr);  // not the geometry driver
    EXPECT_EQ(m.Get("band")->Get("max_n_cols"), nullptr);
    EXPECT_TRUE(m.Get("band")->Get("enabled")->b);
    EXPECT_EQ(FileNames(m), (std::vector<std::string>{"layer_001_pass_1_region_001.dxf",
                                                      "layer_001_pass_2_region_001.dxf",
                                                      "layer_002_pass_1_region_001.dxf"}));
    const auto& files = m.Get("files")->items;
    EXPECT_EQ(files[0].Get("pen_no")->num, 1.0);  // no pen lists: pen 1
    EXPECT_EQ(files[1].Get("phase")->num, 1.0);   // gpi 1
    EXPECT_NE(files[2].Get("dot_layer"), nullptr);
    // A new analysis invalidates the resume checkpoint.
    EXPECT_FALSE(fs::exists(f.dir / "mfg_resume.json"));
}

TEST(WriteEngravingMeta, FailuresReturnFalseAndLeaveNoFile) {
    {  // Folder below a regular file: nothing can be created.
        MetaFolder f;
        std::ofstream(f.dir / "plain") << "x";
        EngravingMetaArgs a;
        a.folder = plat::FromPath(f.dir / "plain") + L"/";
        a.worldWidth = 10;
        EXPECT_FALSE(WriteEngravingMeta(a));
        EXPECT_EQ(fs::file_size(f.dir / "plain"), 1u);
    }
    {  // A number that is not finite: no "nan" in the file, no file at all,
       // and the old meta file does not survive to describe this run.
        MetaFolder f;
        std::ofstream(f.Meta()) << "{\"old\": true}";
        EngravingMetaArgs a;
        a.folder = f.path;
        a.worldWidth = std::nan("");
        EXPECT_FALSE(WriteEngravingMeta(a));
        EXPECT_FALSE(fs::exists(f.Meta()));
        EXPECT_FALSE(fs::exists(f.dir / "engraving_meta.json.tmp"));
    }
}

TEST(WriteMetaFileList, JoinsKeptEntries) {
    MetaFolder f;
    f.Touch("a.dxf");
    f.Touch("c.dxf");
    std::vector<MetaFileEntry> entries = {{"    {\n      \"filename\":  \"a.dxf\"\n    }", "a.dxf"},
                                          {"    {\n      \"filename\":  \"b.dxf\"\n    }", "b.dxf"},
                                          {"    {\n      \"filename\":  \"c.dxf\"\n    }", "c.dxf"},
                                          {"    {\n      \"x\": 1\n    }", ""}};
    std::string out;
    // The folder without its trailing separator gets one.
    std::wstring folder = f.path.substr(0, f.path.size() - 1);
    EXPECT_EQ(WriteMetaFileList(entries, out, folder), 3);
    EXPECT_EQ(out, entries[0].text + ",\n" + entries[2].text + ",\n" + entries[3].text + "\n");
    out.clear();
    EXPECT_EQ(WriteMetaFileList({entries[1]}, out, f.path), 0);
    EXPECT_EQ(out, "");
}

TEST(MetaJsonEscape, QuotesBackslashControlsAndBadUtf8) {
    EXPECT_EQ(MetaJsonEscape("a\"b\\c\nd\te\x01"), "a\\\"b\\\\c\\u000Ad\\u0009e\\u0001");
    EXPECT_EQ(MetaJsonEscape("\xff"), "\xEF\xBF\xBD");  // U+FFFD
    EXPECT_EQ(MetaJsonEscape("零件"), "零件");
}

// Under a comma-decimal locale the numbers stay JSON numbers.
TEST(WriteEngravingMeta, CommaDecimalLocale) {
    MetaFolder f;
    std::string old = setlocale(LC_NUMERIC, nullptr);
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE locale";
    EngravingMetaArgs a;
    a.folder = f.path;
    a.worldWidth = 12.5;
    a.layerH = 0.05f;
    a.nLayers = 1;
    const bool ok = WriteEngravingMeta(a);
    setlocale(LC_NUMERIC, old.c_str());
    ASSERT_TRUE(ok);
    JsonValue m;
    std::string err;
    ASSERT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    EXPECT_EQ(m.Get("geometry")->Get("world_width_mm")->num, 12.5);
}
