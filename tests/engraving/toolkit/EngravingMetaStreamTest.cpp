/*
 * Runs the engraving metadata writer on real folders and checks the bytes it leaves on disk. A
 * table of cases each fills an input holder and touches region files, because an entry whose file
 * is missing is dropped from the list. The text is then read back, its time stamp is masked, and
 * it is compared with a stored file of the same name as the case. A second test writes 200 and
 * then 30000 records to show that the peak buffer size does not depend on the count, and that a
 * late failure removes the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "MetaTestSupport.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using metatest::MetaFolder;
using testsupport::ReadBytes;

// The time stamp is the one part of the text that changes from run to run.
std::string WithoutTimeStamp(std::string text) {
    // The two leading spaces tie the match to a top-level key. The 19 characters replaced after it
    // are the length of YYYY-MM-DDThh:mm:ss. Without the key the text comes back unchanged.
    const std::string key = "  \"generated_at\": \"";
    const size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at + key.size(), 19, "YYYY-MM-DDThh:mm:ss");
    return text;
}

// Kind 0 is a plain region, 1 an edge region, 2 a Voronoi cell (phase -1) and 3 a dot region.
// Layer 2, pass 2 gives depth 1.4, angle 105.5, gpi 3 and, unless kind is 2, phase 3.
MetaFileRecord Rec(int layer, int pass, int region, int kind, double seed) {
    MetaFileRecord r;
    r.layer = layer;
    r.pass = pass;
    r.region = region;
    r.depth = 1.5 - 0.05 * layer;
    r.angle = 15 + 90.5 * (pass - 1);
    r.gpi = (layer - 1) * 2 + pass - 1;
    r.phase = kind == 2 ? -1 : r.gpi % 4;
    r.cx = seed * 1.125;
    // Thirds here and sevenths below have no finite decimal form, so the stored text also fixes
    // how the writer rounds.
    r.cy = -seed / 3;
    r.effCx = seed * 1.0625;
    r.effCy = -seed / 7;
    r.scanW = 100 + seed;
    r.scanH = 80.03125;
    r.isEdge = kind == 1;
    r.isDot = kind == 3;
    r.isVoronoi = kind == 2;
    return r;
}

// Inputs that live as long as one case's write.
struct Inputs {
    // The arguments in a point at the members of this struct, so the struct must outlive the
    // write. A copy would still point into the original.
    std::vector<MetaLayerInfo> layers;
    std::vector<MetaFileRecord> records;
    std::vector<MetaSideRecord> clean, polish;
    std::vector<int32_t> mainPens = {3, 5}, finishPens = {9, 11};
    SourceIdentity source = metatest::NativeSource();
    EngravingParams params = metatest::TwoLayerParams();
    BandLayout band;
    PartitionContext partition;
    RegionCentreMap centres;
    RegionRenumberMap renumber;
    EngravingMetaArgs a;

    explicit Inputs(const MetaFolder& f) : a(metatest::TwoLayerArgs(f.path)) {
        a.shapeName = L"Q\"x\ny 零件";
        a.worldCentreX = 2.5;
        a.worldCentreY = -1.25;
        a.hatchIncAngle = 90.5;
        a.mainPens = &mainPens;
        a.finishPens = &finishPens;
    }
    // Hands over the addresses of the vectors, not their contents, so a case may fill or clear
    // them after this call. Computed cases skip it and leave the record pointers as they were.
    void RecordPath() {
        layers = metatest::TwoLayers();
        a.layerInfos = &layers;
        a.fileRecords = &records;
        a.cleanRecords = &clean;
        a.polishRecords = &polish;
    }
    void Source() { a.source = &source; }
};

// The name is both the trace label and the base name of the stored file, so renaming a case means
// renaming its file. Setup also gets the folder, since the files it touches decide which entries
// survive.
struct GoldenCase {
    const char* name;
    std::function<void(MetaFolder&, Inputs&)> setup;
};

// Every writer path (record and computed, single field, tiling and
// partition), every entry template, side lists, missing files and empty lists.
const std::vector<GoldenCase>& GoldenCases() {
    static const std::vector<GoldenCase> cases = {
        {"records_single_field",
         [](MetaFolder& f, Inputs& in) {
             in.RecordPath();
             in.Source();
             in.a.geometryMode = true;
             in.a.params = &in.params;
             in.a.darkZero = true;
             in.records = {Rec(1, 1, 1, 0, 1), Rec(1, 2, 2, 1, 2), Rec(2, 1, 3, 2, 3),
                           Rec(2, 2, 1, 0, 4), Rec(3, 1, 1, 3, 5), Rec(3, 1, 2, 3, 6)};
             // Leaves out the file of layer 2, pass 2, so the dropped entry lies in the middle of
             // the list and the separators around it are tested.
             for (const MetaFileRecord& r : in.records)
                 if (r.layer != 2 || r.pass != 2) f.TouchRegion(r.layer, r.pass, r.region);
             // The fields are layer, region, centre x and y, effective centre x and y, then pen.
             // In the polish list the first field is the pass instead.
             in.clean = {{1, 2, 3.5, -1.5, 3.25, -1.75, 4}, {2, 1, 0, 0, 0, 0, 1}};
             in.polish = {{0, 1, 0, 0, 0.125, -0.125, 6}};
         }},
        {"records_tiled_no_trailer",
         [](MetaFolder& f, Inputs& in) {
             in.RecordPath();
             ASSERT_TRUE(in.band.SetArea(250, 90));
             in.band.edgeExpand = false;
             in.a.bandLayout = &in.band;
             in.a.reverseOrder = true;
             in.a.isCylindrical = true;
             in.a.cylRadius = 12.5;
             in.records = {Rec(1, 1, 1, 0, 7), Rec(1, 1, 2, 1, 8), Rec(2, 1, 1, 3, 9)};
             f.TouchRegion(1, 1, 2);  // the first entry's file is missing
             f.TouchRegion(2, 1, 1);
             in.polish = {{0, 1, 1, 2, 3, 4, 6}, {1, 2, 5, 6, 7, 8, 2}};
         }},
        {"records_empty_lists",
         [](MetaFolder&, Inputs& in) {
             in.RecordPath();
             // The list pointer stays set while the list is empty, which is a different input from
             // having no list.
             in.layers.clear();
             in.a.params = &in.params;
         }},
        {"records_all_missing",
         [](MetaFolder&, Inputs& in) {
             in.RecordPath();
             in.records = {Rec(1, 1, 1, 0, 1), Rec(1, 2, 1, 2, 2)};
             in.clean = {{1, 1, 0, 0, 0, 0, 1}};
         }},
        {"computed_voronoi",
         [](MetaFolder& f, Inputs& in) {
             ASSERT_EQ(in.partition.Setup(120, 80, 10, 20, 50, 50, 30, 0, 0.15, 0, nullptr),
                       PartitionStatus::Ok);
             in.a.partition = &in.partition;
             in.a.baseSeed = 77;
             in.a.dotLayers = 2;
             in.a.geometryMode = true;
             in.a.params = &in.params;
             in.a.layersDone = 2;
             in.Source();
             // Renumbered: only the keys the run kept, under their final numbers.
             for (int L = 1; L <= 4; ++L)
                 for (int p = 1; p <= 2; ++p)
                     for (int slot = 1; slot <= 40; slot += 2) {
                         // Odd slots 1, 3, ... 39 become regions 1, 2, ... 20. The key order is
                         // slot, pass, layer, the reverse of the arguments of TouchRegion.
                         in.renumber.TryEmplace({slot, p, L}) = slot / 2 + 1;
                         // Slots 7, 21 and 35 keep their number but get no file, so regions 4, 11
                         // and 18 are missing in each pass.
                         if (slot % 7 != 0) f.TouchRegion(L, p, slot / 2 + 1);
                     }
             in.a.renumberMap = &in.renumber;
             in.centres.FindOrInsert({1, 1, 1}) = {1.5, 2.5};
             in.centres.FindOrInsert({3, 2, 2}) = {-4, 8};
             in.a.centreMap = &in.centres;
         }},
        {"computed_tiled",
         [](MetaFolder& f, Inputs& in) {
             ASSERT_TRUE(in.band.SetArea(250, 90));
             in.a.bandLayout = &in.band;
             in.a.orderMode = 1;
             in.a.hatchCount = 1;
             for (int L = 1; L <= 3; ++L)
                 for (int r = 1; r <= 12; ++r)
                     if ((L + r) % 5 != 0) f.TouchRegion(L, 1, r);
             // With a centre map only the keys it knows have entries.
             in.centres.FindOrInsert({2, 1, 1}) = {0.5, 0.25};
             in.centres.FindOrInsert({1, 1, 2}) = {-0.5, -0.25};
             in.a.centreMap = &in.centres;
         }},
        {"computed_whole_layers",
         [](MetaFolder& f, Inputs& in) {
             in.a.zByLayer = false;
             in.a.dotLayers = 2;
             for (int L = 1; L <= 4; ++L) f.TouchRegion(L, 1, 1);
             // Only layer 1 has a file for its second pass, so that of layer 2 must drop out.
             f.TouchRegion(1, 2, 1);
             in.centres.FindOrInsert({1, 2, 1}) = {0.5, -0.5};
             in.centres.FindOrInsert({1, 1, 4}) = {7.25, 8.5};
             in.a.centreMap = &in.centres;
         }},
        {"computed_nothing",
         [](MetaFolder&, Inputs& in) {
             in.a.nLayers = 0;
             in.a.dotLayers = 0;
         }},
    };
    return cases;
}

}  // namespace

// The text of every case, byte for byte, as the readers, packages and replays
// of earlier runs know it (the stored files were written by the writer that
// built the whole text in memory).
TEST(EngravingMetaStream, TextMatchesStoredFiles) {
    for (const GoldenCase& c : GoldenCases()) {
        SCOPED_TRACE(c.name);
        MetaFolder f;
        Inputs in(f);
        c.setup(f, in);
        // A failed ASSERT inside a setup lambda returns from the lambda only, so the test has to
        // stop here itself.
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(WriteEngravingMeta(in.a));
        EXPECT_FALSE(fs::exists(f.dir / "engraving_meta.json.tmp"));
        const std::string text = WithoutTimeStamp(ReadBytes(f.Meta()));
        const fs::path golden = testsupport::SourcePath(
            std::string("tests/engraving/toolkit/data/meta/") + c.name + ".json");
        EXPECT_EQ(text, ReadBytes(golden));
    }
}

// The writer's text buffer stays at its flush size whatever the number of
// entries, the entries still all reach the file in order, and a number that
// is not finite in the last entry, found after most of the text is on disk,
// still leaves no file (and no older one) behind.
TEST(EngravingMetaStream, BufferDoesNotGrowWithEntries) {
    MetaFolder f;
    // Carries the peak of the 200-entry run into the 30000-entry run. Zero means not measured yet,
    // so the equality check below only bites in the second round.
    size_t peakSmall = 0;
    for (const int n : {200, 30000}) {
        SCOPED_TRACE(n);
        Inputs in(f);
        in.RecordPath();
        for (int i = 0; i < n; ++i) {
            // Two passes share a region: i = 0 and 1 give region 1, and i = 29999 gives region
            // 15000, pass 2.
            const int region = i / 2 + 1;
            in.records.push_back(Rec(1, i % 2 + 1, region, i % 3, i));
            f.TouchRegion(1, i % 2 + 1, region);
        }
        ASSERT_TRUE(WriteEngravingMeta(in.a));
        const size_t peak = LastMetaWriterPeakBytes();
        EXPECT_GE(peak, kMetaFlushBytes);
        EXPECT_LE(peak, kMetaFlushBytes + 64 * 1024);
        if (peakSmall == 0) peakSmall = peak;
        EXPECT_EQ(peak, peakSmall);

        const std::string text = ReadBytes(f.Meta());
        if (n > 1000) {
            EXPECT_GT(text.size(), 3 * kMetaFlushBytes);  // several flushes
        }
        size_t count = 0, at = 0, outOfOrder = 0;
        const std::string key = "\"filename\":  \"";
        while ((at = text.find(key, at)) != std::string::npos) {
            at += key.size();
            const std::string name = text.substr(at, text.find('"', at) - at);
            const size_t i = count++;
            // The i-th name found must belong to the i-th record. Mismatches are counted and
            // checked once after the loop, so a broken order does not print thousands of failures.
            if (name !=
                plat::CFormat("layer_001_pass_%d_region_%03d.dxf", int(i % 2 + 1), int(i / 2 + 1)))
                ++outOfOrder;
        }
        EXPECT_EQ(outOfOrder, 0u);
        EXPECT_EQ(count, static_cast<size_t>(n));
        // The 13 characters close the last entry, the list and the document. The empty side lists
        // therefore add nothing after the files.
        EXPECT_EQ(text.compare(text.size() - 13, 13, "\n    }\n  ]\n}\n"), 0);

        // The write above left a good file, so this second write must remove that one as well as
        // its own partial output.
        in.records.back().cy = std::nan("");
        EXPECT_FALSE(WriteEngravingMeta(in.a));
        EXPECT_FALSE(fs::exists(f.Meta()));
        EXPECT_FALSE(fs::exists(f.dir / "engraving_meta.json.tmp"));
    }
}
