/*
 * Checks the reader that turns DXF text into preview data: a flat list of vertex coordinates, a
 * vertex count per polyline and, on request, a flat list of points. Parse runs it on new, empty
 * lists, and the table of cases feeds it short texts built in memory. The offset test calls the
 * reader directly, since appending shows only when the same lists are passed again. The last test
 * has a real analysis folder written, then compares the reader's totals with a plain text search
 * of each file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "job/DxfPreview.h"

namespace fs = std::filesystem;

namespace {

struct Parsed {
    // Three floats per vertex, with no separators; the counts tell where each polyline ends.
    // Counts of 3 and 2 mean that the first 9 floats are one polyline and the next 6 the other.
    std::vector<float> v;
    std::vector<int32_t> counts;
    std::vector<float> points;
};

Parsed Parse(const std::string& text, int32_t stride = 1, double ox = 0, double oy = 0,
             double z = 0, bool withPoints = true) {
    Parsed p;
    ParseDxfEntitiesForPreview(text.data(), text.size(), p.v, p.counts, ox, oy,
                               withPoints ? &p.points : nullptr, z, stride);
    return p;
}

// The 64-bit start value makes the whole addition 64-bit; a plain 0 would add in int.
int64_t Sum(const std::vector<int32_t>& c) {
    return std::accumulate(c.begin(), c.end(), int64_t{0});
}

// A file as our writers lay it out: header and tables, polylines of the
// given vertex counts (vertex k of polyline j at (j, k, 0.5)), one point.
std::string WriterFile(const std::vector<int>& polylines) {
    std::string t;
    AppendDxfHeader(t);
    for (size_t j = 0; j < polylines.size(); ++j) {
        AppendDxfPolylineStart(t);
        for (int k = 0; k < polylines[j]; ++k) AppendDxfVertex(t, double(j), double(k), 0.5);
        AppendDxfSeqend(t);
    }
    // This point is why each row built from this text expects 3 point floats.
    AppendDxfPoint(t, 7.0, 8.0, 9.0);
    AppendDxfEnd(t);
    return t;
}

// Stops right after the last value, so the caller decides whether another entity or the end of the
// data closes it. It has no code 30, so z reads as 0.
std::string Lwpoly4() {
    return "0\nLWPOLYLINE\n8\n0\n90\n4\n10\n1\n20\n2\n10\n3\n20\n4\n10\n5\n20\n6\n10\n7\n20\n8\n";
}

}  // namespace

// The reader's cases, each with the counts, vertices and points it must give.
TEST(DxfPreview, CasesTable) {
    struct Case {
        const char* name;
        std::string text;
        // Counted from the first polyline: with stride 3, positions 0 and 3 of {1, 2, 3, 4, 5}
        // remain, which gives the counts 1 and 4.
        int32_t stride;
        std::vector<int32_t> counts;
        std::vector<float> v;  // empty: not checked beyond the invariant
        size_t pointFloats;
    };
    const std::string seqend = "0\nSEQEND\n";
    // The vertex (1.5, 2.5, -1); a float holds these values exactly, so the lists can be compared
    // without a tolerance.
    const std::string vtx = "0\nVERTEX\n10\n1.5\n20\n2.5\n30\n-1\n";
    std::string longName = "0\nSEQEND\n";
    std::string longValue(200, 'P');
    const std::vector<Case> cases = {
        {"writer layout", WriterFile({3, 2}), 1, {3, 2}, {}, 3},
        {"lwpolyline at next entity",
         Lwpoly4() + "0\nENDSEC\n",
         1,
         {4},
         {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0},
         0},
        {"lwpolyline at end of data", Lwpoly4(), 1, {4}, {}, 0},
        {"header 10/20 is a first vertex",
         "0\nPOLYLINE\n10\n9\n20\n8\n" + vtx + seqend,
         1,
         {2},
         {9, 8, 0, 1.5, 2.5, -1},
         0},
        {"stride 3 keeps 1 and 4", WriterFile({1, 2, 3, 4, 5}), 3, {1, 4}, {}, 3},
        {"stride below 1 keeps all", WriterFile({1, 2}), 0, {1, 2}, {}, 3},
        {"polyline without vertices",
         "0\nPOLYLINE\n8\n0\n0\nSEQEND\n0\nPOINT\n10\n1\n20\n1\n30\n1\n0\nENDSEC\n",
         1,
         {},
         {},
         3},
        {"vertices, seqend, point, endsec",
         "0\nPOLYLINE\n" + vtx + vtx + seqend + "0\nPOINT\n10\n1\n20\n2\n30\n3\n0\nENDSEC\n",
         1,
         {2},
         {},
         3},
        {"crlf and leading spaces",
         "  0\r\nPOLYLINE\r\n 0\r\nVERTEX\r\n 10\r\n1.5  \r\n 20\r\n2.5\r\n"
         " 30\r\n-1\r\n  0\r\nSEQEND\r\n",
         1,
         {1},
         {1.5, 2.5, -1},
         0},
        {"lower-case names",
         "0\npolyline\n0\nvertex\n10\n1\n20\n2\n0\nseqend\n",
         1,
         {1},
         {1, 2, 0},
         0},
        {"value cut to 127 characters",
         "0\nPOLYLINE\n" + vtx + "0\n" + longValue + "\n",
         1,
         {1},
         {},
         0},
        // Vertices that run into the next entity without SEQEND still count,
        // and the polyline is counted once only.
        {"vertices into a point",
         "0\nPOLYLINE\n" + vtx + vtx + "0\nPOINT\n10\n4\n20\n5\n0\nEOF\n",
         1,
         {2},
         {},
         3},
        {"vertices into a new polyline",
         "0\nPOLYLINE\n" + vtx + "0\nPOLYLINE\n" + vtx + vtx + seqend,
         1,
         {1, 2},
         {},
         0},
        {"vertices into a line",
         "0\nPOLYLINE\n" + vtx + "0\nLINE\n10\n1\n20\n1\n0\nPOLYLINE\n" + vtx,
         1,
         {1, 1},
         {},
         0},
        {"code without value ends", "0\nPOLYLINE\n" + vtx + "0", 1, {1}, {}, 0},
        {"non-numeric text reads as 0",
         "0\nPOLYLINE\n0\nVERTEX\n10\nabc\n20\nnan\n30\n1e999\n" + seqend,
         1,
         {1},
         {0, 0, 0},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed p = Parse(c.text, c.stride);
        EXPECT_EQ(p.counts, c.counts);
        // Whoever walks the vertices by the counts must neither run past the end nor leave any
        // over.
        EXPECT_EQ(Sum(p.counts) * 3, int64_t(p.v.size()));
        if (!c.v.empty()) {
            EXPECT_EQ(p.v, c.v);
        }
        EXPECT_EQ(p.points.size(), c.pointFloats);
    }
    // A 200-character name compares by its first 127 characters only.
    Parsed p = Parse("0\nPOLYLINE\n" + vtx + "0\nSEQEND" + std::string(193, 'X') + "\n");
    // Cut to 127 characters the name is SEQEND and 121 times X, which is not SEQEND; the open
    // polyline is still counted, once.
    EXPECT_EQ(p.counts, std::vector<int32_t>{1});
}

TEST(DxfPreview, OffsetsRoundingZAndAppending) {
    const std::string text =
        "0\nPOLYLINE\n0\nVERTEX\n10\n1.00004\n20\n-2.00005\n30\n0.123456\n"
        "0\nSEQEND\n0\nPOINT\n10\n1\n20\n2\n30\n0.333333\n0\nEOF\n";
    Parsed p;
    ParseDxfEntitiesForPreview(text.data(), text.size(), p.v, p.counts, 10.0, 0.0, &p.points, 2.0,
                               1);
    ASSERT_EQ(p.v.size(), 3u);
    EXPECT_FLOAT_EQ(p.v[0], 11.0f);      // rounded to 0.0001
    // Rounding halves towards zero would give -2.0 here. The offset in y is 0, so this is the
    // rounding alone.
    EXPECT_FLOAT_EQ(p.v[1], -2.0001f);   // half away from zero
    EXPECT_FLOAT_EQ(p.v[2], 2.123456f);  // Z argument added, not rounded
    ASSERT_EQ(p.points.size(), 3u);
    // The x offset of 10 applies to points as well, while the Z argument of 2 does not.
    EXPECT_FLOAT_EQ(p.points[0], 11.0f);
    EXPECT_FLOAT_EQ(p.points[2], 0.333333f);  // a point's own Z alone
    // Without a point list points are skipped; a second file appends.
    ParseDxfEntitiesForPreview(text.data(), text.size(), p.v, p.counts, 0, 0, nullptr, 0, 1);
    // The first call's entry stays in front and the same text adds one more polyline of one
    // vertex.
    EXPECT_EQ(p.counts, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(p.v.size(), 6u);
    EXPECT_EQ(p.points.size(), 3u);
    // Null data or length 0 leave the lists alone.
    ParseDxfEntitiesForPreview(nullptr, 10, p.v, p.counts, 0, 0, &p.points, 0, 1);
    ParseDxfEntitiesForPreview(text.data(), 0, p.v, p.counts, 0, 0, &p.points, 0, 1);
    EXPECT_EQ(p.v.size(), 6u);
}

// Every region file of a real analysis folder reads back with the counts
// covering the vertices exactly, and with as many polylines as the file has.
TEST(DxfPreview, RealAnalysisFolder) {
    const fs::path dir =
        fs::temp_directory_path() / ("orvo_dxfpreview_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    ASSERT_TRUE(jobtest::MakeAnalysisFolder(dir / "out", jobtest::Part::Box));
    int files = 0;
    size_t allVertexes = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) {
        if (e.path().extension() != ".dxf") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        SCOPED_TRACE(e.path().filename().string());
        size_t polylines = 0, vertexes = 0, pointEntities = 0;
        // A layer named 0 also matches this search, but a group code follows it and not an entity
        // name, so it is not counted.
        for (size_t at = 0; (at = text.find("\n0\n", at)) != std::string::npos; ++at) {
            // Nine characters hold the longest name looked for, POLYLINE with its line end; near
            // the end of the text the view is shortened to what is left.
            const std::string_view rest(text.data() + at + 3,
                                        std::min<size_t>(9, text.size() - at - 3));
            if (rest.starts_with("POLYLINE\n")) ++polylines;
            if (rest.starts_with("VERTEX\n")) ++vertexes;
            if (rest.starts_with("POINT\n")) ++pointEntities;
        }
        Parsed p = Parse(text);
        // The reader drops polylines without vertices, so equal numbers also mean that each one in
        // the file has a vertex.
        EXPECT_EQ(p.counts.size(), polylines);
        EXPECT_EQ(size_t(Sum(p.counts)), vertexes);
        EXPECT_EQ(p.v.size(), vertexes * 3);
        EXPECT_EQ(p.points.size(), pointEntities * 3);
        ++files;
        allVertexes += vertexes;
    }
    // Without these two limits a folder with no region files, or with empty ones, would pass.
    EXPECT_GT(files, 3);
    EXPECT_GT(allVertexes, 100u);
    fs::remove_all(dir);
}
