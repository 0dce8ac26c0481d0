/*
 * Checks the engraving metadata writer and its helpers through the JSON they produce. Most tests
 * touch the region files that should count as written, fill an argument struct with pointers to
 * local data, call the writer and then examine the file, either parsed or as exact text. Two forms
 * are covered: one built from given file records, the other worked out from tiling, a partition or
 * whole layers. Further tests cover failed writes, string escaping, the numeric locale and how
 * entries are joined. A log hook shows when dropped entries are reported.
 */
#include "engraving/toolkit/EngravingMeta.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

#include "DxfCheck.h"
#include "MetaTestSupport.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using dxfcheck::JsonValue;

namespace {

using metatest::MetaFolder;
using testsupport::ReadBytes;

// A node name that breaks naive JSON writers: quote, line feed, backslash,
// tab, a control character and non-ASCII text.
const std::wstring kNastyName = L"Part \"A\"\nline2\\x\t\x01 零件";

// Loads the file with Python's json module (the independent check), then
// parses it for the assertions.
bool LoadJson(const fs::path& file, JsonValue& out, std::string* error) {
    // The Python code sits in double quotes and the path in single quotes, so a path with spaces
    // still arrives as one argument. Reading as UTF-8 makes badly encoded bytes an error too.
    std::string py = testsupport::Python() +
                     " -c \"import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))\" '" +
                     file.string() + "'";
    std::string msg;
    // json.load raises on malformed text, which ends Python with a nonzero status. Its message is
    // passed on for the failing assertion to print.
    if (testsupport::RunCommand(py, &msg) != 0) {
        *error = "python json: " + msg;
        return false;
    }
    // Binary mode hands the parser the bytes as they are on disk, without newline translation.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    if (!dxfcheck::ParseJson(s.str(), out)) {
        *error = "parse";
        return false;
    }
    return true;
}

// Keeps the order of the file, so callers can check order and content in one comparison. A
// document without a files list gives an empty result, but an entry that is present must have a
// filename.
std::vector<std::string> FileNames(const JsonValue& meta) {
    std::vector<std::string> names;
    if (const JsonValue* files = meta.Get("files"))
        for (const JsonValue& f : files->items) names.push_back(f.Get("filename")->str);
    return names;
}

// The centre is fixed at 1.5/-2.5 on purpose: a whole-layer entry must print 0 instead, which a
// zero centre here could not show. Layer 2 gets depth -0.1, angle 33 and gpi 1.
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

    // Three layer infos go in, although layer 3 has no file. The layers list must keep all three,
    // as only the files list depends on what is on disk.
    std::vector<MetaLayerInfo> layers(3);
    layers[0].zCut = -0.05;
    std::vector<MetaFileRecord> records = {Rec(1, 1, 1), Rec(2, 1, 1), Rec(3, 1, 1),
                                           Rec(4, 1, 2, true)};
    std::vector<MetaSideRecord> clean = {{2, 1, 0.5, 0.5, 0.25, 0.25, 7}};
    std::vector<int32_t> mainPens = {3, 5};
    std::vector<int32_t> finishPens = {9, 10, 11};
    SourceIdentity source;
    source.kind = "native";
    // Backslashes and quotes in the path must survive escaping and parsing unchanged.
    source.doc_path = "C:\\parts\\a \"b\".slc";
    // The byte 0xFF can never occur in UTF-8. Written raw, it would make Python's read fail, so
    // loading the file at all shows that it was replaced.
    source.display_name = std::string("bad\xff utf8\n");
    source.geom_hash = "0123456789abcdef";
    EngravingParams params;
    params.machineMode = 1;
    BandLayout band;
    // An area of 50 by 50 fits in a single scan field, hence the one column expected below.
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
    // An ASSERT, because the next line dereferences the result. Get returns null for a key that is
    // absent, which the checks for missing keys rely on.
    ASSERT_NE(m.Get("schema_version"), nullptr);
    EXPECT_EQ(m.Get("schema_version")->str, "0.1");
    // Each form has its own version key: schema_version in the record form, version in the
    // computed one. The other key must be absent.
    EXPECT_EQ(m.Get("version"), nullptr);
    // Parsing undoes the escapes, so the value must equal the plain UTF-8 form of the name,
    // including its control character.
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
    // Main pens are picked by (layer - 1) modulo the list length: layer 1 takes 3 and layer 2
    // takes 5.
    EXPECT_EQ(files[0].Get("pen_no")->num, 3.0);
    EXPECT_EQ(files[1].Get("pen_no")->num, 5.0);
    EXPECT_EQ(files[0].Get("cx_world_mm")->num, 0.0);           // whole layer: centre fixed to 0
    // The finish pens are 9, 10, 11 in a row, so the pen equals 9 plus its index. Layer 4 gives
    // index 3 % 3 = 0, which is pen 9.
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
    // Keys are slot, pass, layer, and the value is the region number used in the file name. Two
    // cells over two hatch passes and one dot pass make six candidates. The three without a key
    // must give no entry.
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
    // With one hatch layer and one dot layer, the dot layer is numbered 2, which is why its file
    // is called layer_002.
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
    // Column and row limits appear in the band block of the record form, not here.
    EXPECT_EQ(m.Get("band")->Get("max_n_cols"), nullptr);
    EXPECT_TRUE(m.Get("band")->Get("enabled")->b);
    // Entries run by layer and then by pass, with the dot layer last.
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
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // the writer starts.
        std::ofstream(f.dir / "plain") << "x";
        EngravingMetaArgs a;
        a.folder = plat::FromPath(f.dir / "plain") + L"/";
        a.worldWidth = 10;
        EXPECT_FALSE(WriteEngravingMeta(a));
        // One byte is still there, so the failed write neither truncated nor replaced the file
        // standing in the way.
        EXPECT_EQ(fs::file_size(f.dir / "plain"), 1u);
    }
    {  // A number that is not finite: no "nan" in the file, no file at all,
       // and the old meta file does not survive to describe this run.
        MetaFolder f;
        std::ofstream(f.Meta()) << "{\"old\": true}";
        EngravingMetaArgs a;
        a.folder = f.path;
        // The width belongs to the geometry block near the top, so this failure comes early. The
        // stream test covers one in the last entry.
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
    // Each entry pairs its finished text with the name of the file it depends on. The last has an
    // empty name, so no file is looked for and it is kept.
    std::vector<MetaFileEntry> entries = {{"    {\n      \"filename\":  \"a.dxf\"\n    }", "a.dxf"},
                                          {"    {\n      \"filename\":  \"b.dxf\"\n    }", "b.dxf"},
                                          {"    {\n      \"filename\":  \"c.dxf\"\n    }", "c.dxf"},
                                          {"    {\n      \"x\": 1\n    }", ""}};
    std::string out;
    // The folder without its trailing separator gets one.
    std::wstring folder = f.path.substr(0, f.path.size() - 1);
    // The result is the number of entries kept: a, c and the nameless one. The file b.dxf was
    // never touched.
    EXPECT_EQ(WriteMetaFileList(entries, out, folder), 3);
    // A comma and line feed stand between kept entries and a plain line feed follows the last.
    // Dropping b must leave no doubled comma between a and c.
    EXPECT_EQ(out, entries[0].text + ",\n" + entries[2].text + ",\n" + entries[3].text + "\n");
    out.clear();
    // When nothing is kept, not even the closing line feed is written.
    EXPECT_EQ(WriteMetaFileList({entries[1]}, out, f.path), 0);
    EXPECT_EQ(out, "");
}

TEST(MetaJsonEscape, QuotesBackslashControlsAndBadUtf8) {
    EXPECT_EQ(JsonEscapeText("a\"b\\c\nd\te\x01", JsonEscapeRule::Strict),
              "a\\\"b\\\\c\\u000Ad\\u0009e\\u0001");
    // A stray byte turns into the three-byte replacement character, while valid non-ASCII text on
    // the next line passes through unescaped.
    EXPECT_EQ(JsonEscapeText("\xff", JsonEscapeRule::Strict), "\xEF\xBF\xBD");  // U+FFFD
    EXPECT_EQ(JsonEscapeText("零件", JsonEscapeRule::Strict), "零件");
}

// Under a comma-decimal locale the numbers stay JSON numbers.
TEST(WriteEngravingMeta, CommaDecimalLocale) {
    MetaFolder f;
    // Copied into a string, because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    std::string old = setlocale(LC_NUMERIC, nullptr);
    // A null return means the locale is not installed and the current one is unchanged, so nothing
    // has to be restored before skipping.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
        ORVO_SKIP_UNLESS_REQUIRED("no de_DE locale");
    EngravingMetaArgs a;
    a.folder = f.path;
    a.worldWidth = 12.5;
    a.layerH = 0.05f;
    a.nLayers = 1;
    // The result is kept until the locale is restored. An ASSERT here would leave the test on
    // failure with the German locale still active for the tests after it.
    const bool ok = WriteEngravingMeta(a);
    setlocale(LC_NUMERIC, old.c_str());
    ASSERT_TRUE(ok);
    JsonValue m;
    std::string err;
    ASSERT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    // With the locale's decimal comma the width would print as 12,5 and the document would no
    // longer parse.
    EXPECT_EQ(m.Get("geometry")->Get("world_width_mm")->num, 12.5);
}

namespace {

// Guards g_metaOps where the hook appends and where Count reads.
std::mutex g_metaHookMutex;
std::vector<std::string> g_metaOps;

// The hook is a plain function without a context argument, so what it sees must go to a global.
// Category and action are joined by a slash, the form in which Count expects its name.
void MetaOpHook(const char* cat, const char* act) {
    std::lock_guard<std::mutex> lock(g_metaHookMutex);
    g_metaOps.push_back(std::string(cat) + "/" + act);
}

// Records the OP records written while it lives.
struct OpRecorder {
    // Clearing before the hook is installed keeps records of an earlier recorder out of the count.
    // The list and the hook are global, so only one recorder may live at a time.
    OpRecorder() {
        g_metaOps.clear();
        OrvoLogService::Instance().SetOpHook(&MetaOpHook);
    }
    // Removes whatever hook is set, so that later tests do not go on filling the list.
    ~OpRecorder() { OrvoLogService::Instance().SetOpHook(nullptr); }
    int Count(const std::string& name) const {
        std::lock_guard<std::mutex> lock(g_metaHookMutex);
        return static_cast<int>(std::count(g_metaOps.begin(), g_metaOps.end(), name));
    }
};

// Replaces the time stamp (checked for its form) by a fixed text.
std::string WithoutTimeStamp(std::string text) {
    const std::string key = "  \"generated_at\": \"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return text;
    const size_t v = at + key.size();
    // Near the end of the text substr may return fewer than 19 characters. The size test therefore
    // comes first in the condition below and keeps the indexing and the compare in range.
    const std::string stamp = text.substr(v, 19);
    // Checks the separators, not the digits: dashes at 4 and 7, T at 10, colons at 13 and 16. The
    // closing quote must follow at once, so a stamp with a zone suffix or fractions of a second
    // fails.
    const bool form = stamp.size() == 19 && stamp[4] == '-' && stamp[7] == '-' &&
                      stamp[10] == 'T' && stamp[13] == ':' && stamp[16] == ':' &&
                      text.compare(v + 19, 3, "\",\n") == 0;
    // A malformed stamp is replaced by a telling text instead of being left alone, so the
    // comparison with the expected document fails and shows the cause.
    text.replace(v, 19, form ? "YYYY-MM-DDThh:mm:ss" : "bad time stamp");
    return text;
}

}  // namespace

// The whole text of a form 0.1 file, byte for byte: every block, key, spacing
// and number format, each entry template of the record path, and an entry
// whose file is missing left out with the separators still right.
TEST(WriteEngravingMeta, RecordPathExactText) {
    MetaFolder f;
    // Layer 2, pass 2 has a record below but no file here. It is the entry that must disappear.
    for (const char* n : {"layer_001_pass_1_region_001.dxf", "layer_001_pass_2_region_002.dxf",
                          "layer_002_pass_1_region_003.dxf", "layer_003_pass_1_region_001.dxf"})
        f.Touch(n);
    std::vector<MetaLayerInfo> layers = metatest::TwoLayers();
    // Builds the record by position, so the values must follow the field order of MetaFileRecord.
    // Reordering that struct would shift them without an error wherever the types convert.
    auto rec = [](int layer, int pass, int region, double depth, double angle, int gpi, int phase,
                  double cx, double cy, double ex, double ey, double sw, double sh, bool edge,
                  bool dot, bool vor) {
        return MetaFileRecord{layer, pass, region, depth, angle, gpi,  phase, cx,
                              cy,    ex,   ey,     sw,    sh,    edge, dot,   vor};
    };
    // The labels mark the entry layouts. T3 prints a whole-layer centre as a bare 0.0, T1 prints a
    // tile centre with six decimals, T2 adds the partition key, and T4 adds dot_layer and prints
    // depth and angle as 0.0.
    std::vector<MetaFileRecord> records = {
        rec(1, 1, 1, 1.45, 15, 0, 0, 0, 0, 1.25, -2.75, 50, 40, false, false, false),      // T3
        rec(1, 2, 2, 1.45, 105, 1, 1, 10.5, -4.25, 11, -4, 100, 100, true, false, false),  // T1
        rec(2, 1, 3, 1.4, 15.5, 2, -1, -7.125, 3, -7, 3.5, 20.5, 18, false, false, true),  // T2
        rec(2, 2, 1, 1.4, 105, 3, 3, 0, 0, 0, 0, 50, 40, false, false, false),       // no file
        rec(3, 1, 1, 0, 0, 4, 0, 0.5, 0.5, 0.75, 0.25, 50, 40, false, true, false),  // T4
    };
    // The first number is the layer in the clean list and the pass in the polish list, as the two
    // keys in the expected text show.
    std::vector<MetaSideRecord> clean = {{1, 2, 3.5, -1.5, 3.25, -1.75, 4}};
    std::vector<MetaSideRecord> polish = {{0, 1, 0, 0, 0.125, -0.125, 6}};
    std::vector<int32_t> mainPens = {3, 5};
    std::vector<int32_t> finishPens = {9};
    const SourceIdentity source = metatest::NativeSource();
    const EngravingParams params = metatest::TwoLayerParams();
    BandLayout band;  // one cell: not a tiling

    EngravingMetaArgs a = metatest::TwoLayerArgs(f.path);
    a.shapeName = L"Q\"x\ny";
    a.darkZero = true;
    a.hatchIncAngle = 90;
    a.bandLayout = &band;
    a.geometryMode = true;
    a.params = &params;
    a.layersDone = 2;
    a.layerInfos = &layers;
    a.fileRecords = &records;
    a.cleanRecords = &clean;
    a.polishRecords = &polish;
    a.source = &source;
    a.mainPens = &mainPens;
    a.finishPens = &finishPens;

    // Must exist before the write, as it only sees what is logged during its life.
    OpRecorder ops;
    ASSERT_TRUE(WriteEngravingMeta(a));
    // The entry without a file is reported by this log record and does not make the write fail.
    EXPECT_EQ(ops.Count("Engraving/MetaSkipEmpty"), 1);

    const std::string expected = R"J({
  "schema_version": "0.1",
  "generated_by": "Orvo Zezidi",
  "generated_at": "YYYY-MM-DDThh:mm:ss",

  "source": {
    "kind":               "native",
    "doc_path":           "C:\\a\\b.slc",
    "doc_path_norm":      "c:/a/b.slc",
    "display_name":       "b",
    "geom_hash":          "abc",
    "params_hash":        "def",
    "node_count":         2,
    "vertex_count_total": 12345678901,
    "bbox_world_mm":      [-1.0000, -2.0000, -3.0000, 4.0000, 5.0000, 6.0000]
  },

  "geometry": {
    "shape_name": "Q\"x\u000Ay",
    "world_width_mm":  50.0000,
    "world_height_mm": 40.0000,
    "model_top_z_mm":  1.500000,
    "is_cylindrical": false,
    "cyl_radius_mm": 0.0000
  },

  "engraving": {
    "dark_mode": "DARK_ZERO",
    "z_mode":    "Z_STAGE",
    "layer_order": "top_down",
    "z_ref":      "world_table",
    "focus_plane": "layer_bottom",
    "dxf_z_min_mm": -0.1000,
    "dxf_z_max_mm": 0.0000,
    "polish_z_final_mm": 0.250000,
    "clean_z_offset_mm": 0.010000,
    "n_layers":  2,
    "layer_h_mm": 0.050000,
    "total_depth_mm": 0.100000,
    "hatch_count":    2,
    "hatch_base_angle_deg": 15.0000,
    "hatch_inc_angle_deg":  90.0000,
    "hatch_spacing_mm":     0.020000,
    "hatch_min_len_mm":     0.100000,
    "hatch_step_mm":        0.005000
  },

  "machine_pose": {
    "RX_deg": 0.0,
    "RY_deg": 0.0,
    "RZ_deg": 0.0,
    "comment": "機頭/工件旋轉角度（預設全零，5 軸加工時填入實際值）"
  },

  "band": {
    "scan_w_mm":      100.0000,
    "scan_h_mm":      100.0000,
    "max_n_cols":     1,
    "max_n_rows":     1,
    "shift_x_ratio":  0.3500,
    "shift_y_ratio":  0.3500,
    "overlap_mm":     0.0400,
    "jitter_mm":      5.0000,
    "edge_policy":    "EXPAND"
  },

  "layers": [
    {
      "layer_idx":       1,
      "z_cut_mm":        1.4500,
      "section_xlen_mm": 30.0000,
      "section_ylen_mm": 20.0000,
      "n_cols":          1,
      "n_rows":          1,
      "n_regions":       1
    },
    {
      "layer_idx":       2,
      "z_cut_mm":        1.4000,
      "section_xlen_mm": 29.5000,
      "section_ylen_mm": 19.2500,
      "n_cols":          2,
      "n_rows":          3,
      "n_regions":       6
    }
  ],

  "files": [
    {
      "filename":  "layer_001_pass_1_region_001.dxf",
      "layer":     1,
      "pass":      1,
      "region":    1,
      "depth_mm":  1.450000,
      "hatch_angle_deg": 15.0000,
      "gpi":       0,
      "phase":     0,
      "cx_world_mm": 0.0,
      "cy_world_mm": 0.0,
      "eff_cx_world_mm": 1.250000,
      "eff_cy_world_mm": -2.750000,
      "scan_w_mm": 50.0000,
      "scan_h_mm": 40.0000,
      "is_edge_region": false,
      "pen_no": 3,
      "RX_deg": 0.0,
      "RY_deg": 0.0,
      "RZ_deg": 0.0
    },
    {
      "filename":  "layer_001_pass_2_region_002.dxf",
      "layer":     1,
      "pass":      2,
      "region":    2,
      "depth_mm":  1.450000,
      "hatch_angle_deg": 105.0000,
      "gpi":       1,
      "phase":     1,
      "cx_world_mm": 10.500000,
      "cy_world_mm": -4.250000,
      "eff_cx_world_mm": 11.000000,
      "eff_cy_world_mm": -4.000000,
      "scan_w_mm": 100.0000,
      "scan_h_mm": 100.0000,
      "is_edge_region": true,
      "pen_no": 3,
      "RX_deg": 0.0,
      "RY_deg": 0.0,
      "RZ_deg": 0.0
    },
    {
      "filename":  "layer_002_pass_1_region_003.dxf",
      "layer":     2,
      "pass":      1,
      "region":    3,
      "depth_mm":  1.400000,
      "hatch_angle_deg": 15.5000,
      "gpi":       2,
      "phase":     -1,
      "cx_world_mm": -7.125000,
      "cy_world_mm": 3.000000,
      "eff_cx_world_mm": -7.000000,
      "eff_cy_world_mm": 3.500000,
      "scan_w_mm": 20.5000,
      "scan_h_mm": 18.0000,
      "is_edge_region": false,
      "partition": "voronoi",
      "pen_no": 5,
      "RX_deg": 0.0,
      "RY_deg": 0.0,
      "RZ_deg": 0.0
    },
    {
      "filename":  "layer_003_pass_1_region_001.dxf",
      "layer":     3,
      "pass":      1,
      "region":    1,
      "depth_mm":  0.0,
      "hatch_angle_deg": 0.0,
      "gpi":       4,
      "phase":     0,
      "cx_world_mm": 0.500000,
      "cy_world_mm": 0.500000,
      "eff_cx_world_mm": 0.750000,
      "eff_cy_world_mm": 0.250000,
      "scan_w_mm": 50.0000,
      "scan_h_mm": 40.0000,
      "is_edge_region": false,
      "dot_layer": true,
      "pen_no": 9,
      "RX_deg": 0.0,
      "RY_deg": 0.0,
      "RZ_deg": 0.0
    }
  ],
  "sliceMode": "geometry",
  "layerH_mm": 0.0500,
  "zTop_mm": 1.5000,
  "zBottom_mm": -2.0000,
  "machineMode": "additive",
  "hatchDir": "bidirectional",
  "hatchCount": 2,
  "hatchAngle_deg": 15.00,
  "hatchSpacing_mm": 0.0200
,
  "clean_files": [
    {"layer": 1, "region": 2, "cx_world_mm": 3.500000, "cy_world_mm": -1.500000, "eff_cx_world_mm": 3.250000, "eff_cy_world_mm": -1.750000, "pen_no": 4}
  ],
  "polish_files": [
    {"pass": 0, "region": 1, "cx_world_mm": 0.000000, "cy_world_mm": 0.000000, "eff_cx_world_mm": 0.125000, "eff_cy_world_mm": -0.125000, "pen_no": 6}
  ]
}
)J";
    EXPECT_EQ(WithoutTimeStamp(ReadBytes(f.Meta())), expected);
    JsonValue m;
    std::string err;
    // Equal text only shows that writer and test agree. Parsing shows that the agreed text is
    // valid JSON.
    EXPECT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    EXPECT_FALSE(fs::exists(f.dir / "engraving_meta.json.tmp"));
}

// The computed path over a Voronoi partition: an entry per cell whose key the
// centre map knows (hatch passes) or per cell (dot layer), effective centres
// from the map, entries of missing files dropped; the geometry trailer
// carries the layer count.
TEST(WriteEngravingMeta, ComputedPathVoronoi) {
    MetaFolder f;
    std::ofstream(f.dir / "mfg_resume.json") << "{}";
    PartitionContext partition;
    ASSERT_EQ(partition.Setup(120, 80, 10, 20, 50, 50, 30, 0, 0.15, 0, nullptr),
              PartitionStatus::Ok);
    std::vector<VoronoiCell> cells;
    // Uses the same seed, 77, as the writer gets below, so cells[0] is the cell behind region 1
    // and can serve as the expected value.
    ASSERT_EQ(partition.VoronoiPhase(0, 77, cells), PartitionStatus::Ok);
    // Slot 3 is named in the centre map, so the partition must have at least three cells for that
    // key to mean one.
    ASSERT_GE(cells.size(), 3u);
    RegionCentreMap centres;
    // Keys are slot, pass, layer. On the hatch layer only slots 1 and 3 are known, so the other
    // cells get no entry there. The dot layer has no keys and still gets an entry for each cell.
    centres.FindOrInsert({1, 1, 1}) = {1.5, 2.5};
    centres.FindOrInsert({3, 1, 1}) = {-4, 8};
    f.Touch("layer_001_pass_1_region_001.dxf");  // slot 3 wrote no file
    f.Touch("layer_002_pass_1_region_002.dxf");  // dot layer: one of its cells
    EngravingParams params;

    EngravingMetaArgs a;
    a.folder = f.path;
    a.shapeName = L"a \"b\"\nc";
    a.worldWidth = 120;
    a.worldHeight = 80;
    a.nLayers = 1;
    a.layerH = 0.1f;
    a.hatchCount = 1;
    a.dotLayers = 1;
    a.partition = &partition;
    a.baseSeed = 77;
    a.centreMap = &centres;
    a.geometryMode = true;
    a.params = &params;
    a.layersDone = 1;
    const std::vector<int32_t> finishPens = {12, 13};
    a.finishPens = &finishPens;
    OpRecorder ops;
    ASSERT_TRUE(WriteEngravingMeta(a));
    // Slot 3 and at least two dot cells have no file, yet one record is expected: dropped entries
    // are reported once for the write, not one by one.
    EXPECT_EQ(ops.Count("Engraving/MetaSkipEmpty"), 1);

    JsonValue m;
    std::string err;
    ASSERT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    EXPECT_EQ(m.Get("voronoi")->Get("n_regions")->num, partition.nRegions);
    EXPECT_EQ(m.Get("voronoi")->Get("base_seed")->num, 77.0);
    // The same key holds a list in the record form but a plain number here, so a reader has to
    // tell the two forms apart first.
    EXPECT_EQ(m.Get("layers")->num, 1.0);  // the trailer's layer count
    EXPECT_EQ(m.Get("geometry")->Get("shape_name")->str, "a \"b\"\nc");
    EXPECT_EQ(FileNames(m), (std::vector<std::string>{"layer_001_pass_1_region_001.dxf",
                                                      "layer_002_pass_1_region_002.dxf"}));
    const JsonValue& main = m.Get("files")->items[0];
    EXPECT_EQ(main.Get("partition")->str, "voronoi");
    EXPECT_EQ(main.Get("phase")->num, -1.0);
    EXPECT_EQ(main.Get("eff_cx_world_mm")->num, 1.5);
    // Six decimals are printed for centres and four for sizes, so the tolerances match the
    // rounding of each. The 1.5 above is exact in both forms and can be compared directly.
    EXPECT_NEAR(main.Get("cx_world_mm")->num, cells[0].cx, 1e-6);
    // A cell stores half its width, while the file gives the full scan width.
    EXPECT_NEAR(main.Get("scan_w_mm")->num, 2 * cells[0].halfW, 1e-4);
    const JsonValue& dot = m.Get("files")->items[1];
    EXPECT_TRUE(dot.Get("dot_layer")->b);
    EXPECT_EQ(dot.Get("eff_cx_world_mm"), nullptr);  // no effective centre for dot cells
    // Numbering goes on across layers: the single hatch pass has gpi 0, so the dot layer gets 1.
    EXPECT_EQ(dot.Get("gpi")->num, 1.0);
    // The first dot layer has index 0 and takes pen 12. Counting by layer - 1, as the record form
    // does, would give index 1 and pen 13.
    EXPECT_EQ(dot.Get("pen_no")->num, 12.0);  // finish pen by dot-layer index
    EXPECT_FALSE(fs::exists(f.dir / "mfg_resume.json"));
}

// The computed path without partition or tiling: one whole-layer entry per
// pass and one per dot layer, with their exact text.
TEST(WriteEngravingMeta, ComputedPathWholeLayers) {
    MetaFolder f;
    f.Touch("layer_001_pass_1_region_001.dxf");
    f.Touch("layer_001_pass_2_region_001.dxf");
    f.Touch("layer_002_pass_1_region_001.dxf");
    RegionCentreMap centres;
    // The centres are for pass 2 of layer 1 and for dot layer 2. Pass 1 is left out to show that
    // without tiling or partition a missing key does not drop the entry.
    centres.FindOrInsert({1, 2, 1}) = {0.5, -0.5};
    centres.FindOrInsert({1, 1, 2}) = {7.25, 8.5};
    std::vector<int32_t> mainPens = {4};

    EngravingMetaArgs a;
    a.folder = f.path;
    a.worldWidth = 60;
    a.worldHeight = 30;
    a.worldCentreX = 5;
    a.worldCentreY = 6;
    // With zByLayer the depth is the model top minus the layers cut so far: 2 - 1 * 0.25 = 1.75
    // for layer 1.
    a.modelTopZ = 2;
    a.zByLayer = true;
    a.nLayers = 1;
    a.layerH = 0.25f;
    a.hatchCount = 2;
    // Each further pass adds the increment, so the second pass runs at 10 + 100 = 110 degrees.
    a.hatchBaseAngle = 10;
    a.hatchIncAngle = 100;
    a.dotLayers = 1;
    a.centreMap = &centres;
    // Finish pens are not given, so the dot layer falls back to pen 1, while both hatch passes use
    // 4.
    a.mainPens = &mainPens;
    OpRecorder ops;
    ASSERT_TRUE(WriteEngravingMeta(a));
    // All three files exist, so nothing is dropped and nothing may be logged.
    EXPECT_EQ(ops.Count("Engraving/MetaSkipEmpty"), 0);
    const std::string text = ReadBytes(f.Meta());
    // Covers the second pass, the dot layer and the end of the document, so it also shows that no
    // trailer follows the list. The hatch pass prints its centre as 0.0, whereas the dot entry
    // carries the world centre 5/6.
    const std::string secondPass = R"J(    {
      "filename":  "layer_001_pass_2_region_001.dxf",
      "layer":     1,
      "pass":      2,
      "region":    1,
      "depth_mm":  1.750000,
      "hatch_angle_deg": 110.0000,
      "gpi":       1,
      "phase":     1,
      "cx_world_mm": 0.0,
      "cy_world_mm": 0.0,
      "eff_cx_world_mm": 0.500000,
      "eff_cy_world_mm": -0.500000,
      "scan_w_mm": 60.0000,
      "scan_h_mm": 30.0000,
      "is_edge_region": false,
      "pen_no": 4,
      "RX_deg": 0.0,
      "RY_deg": 0.0,
      "RZ_deg": 0.0
    },
    {
      "filename":  "layer_002_pass_1_region_001.dxf",
      "layer":     2,
      "pass":      1,
      "region":    1,
      "depth_mm":  0.0,
      "hatch_angle_deg": 0.0,
      "gpi":       2,
      "phase":     -1,
      "cx_world_mm": 5.000000,
      "cy_world_mm": 6.000000,
      "eff_cx_world_mm": 7.250000,
      "eff_cy_world_mm": 8.500000,
      "scan_w_mm": 60.0000,
      "scan_h_mm": 30.0000,
      "is_edge_region": false,
      "dot_layer": true,
      "pen_no": 1,
      "RX_deg": 0.0,
      "RY_deg": 0.0,
      "RZ_deg": 0.0
    }
  ]
}
)J";
    EXPECT_NE(text.find(secondPass), std::string::npos) << text;
    EXPECT_NE(text.find("\"version\": \"1.0\""), std::string::npos);
    JsonValue m;
    std::string err;
    ASSERT_TRUE(LoadJson(f.Meta(), m, &err)) << err;
    EXPECT_EQ(m.Get("files")->items.size(), 3u);
    // The first pass has no centre in the map: its effective centre is 0/0.
    EXPECT_EQ(m.Get("files")->items[0].Get("eff_cx_world_mm")->num, 0.0);
}
