#include "engraving/geomcore/HatchWriters.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/Paths.h"
#include "platform/Text.h"
#include "support/LogCapture.h"
#include "support/PolygonFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadBytes;

constexpr double kPi = 3.14159265358979323846;
constexpr double kCoordTol = 1.5e-6;  // mm: the files hold 6 decimals

using testsupport::BoxCell;
using testsupport::Rect;

HatchPass Pass(bool subtractive, double z, double angle, double spacing, double minLen,
               bool serpentine) {
    return {subtractive, z, angle, spacing, minLen, serpentine};
}

Polygon2D Circle(double cx, double cy, double r, int n) {
    Polygon2D p;
    for (int k = 0; k < n; ++k)
        p.push_back({cx + r * std::cos(2 * kPi * k / n), cy + r * std::sin(2 * kPi * k / n)});
    return p;
}

BoundarySet MakeSet(std::vector<Polygon2D> polys, bool evenOdd) {
    BoundarySet s;
    s.polygons = std::move(polys);
    s.evenOdd = evenOdd;
    s.UpdateBounds();
    return s;
}

// A subtractive layer with a section: stock 40 × 30 around a part with a hole.
BoundarySet StockLayer() {
    return MakeSet({Rect(-20, -15, 20, 15), Circle(3, 2, 9, 48), Circle(4, 1, 3, 24)}, true);
}

using Polyline = std::vector<std::array<double, 3>>;

// The polylines of a DXF file, read from its text (group code / value pairs).
std::vector<Polyline> ReadPolylines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Polyline> out;
    std::string code, value;
    bool inPolyline = false;
    std::array<double, 3> v{};
    int pending = 0;  // coordinates of the current vertex still to read
    while (std::getline(in, code) && std::getline(in, value)) {
        if (code == "0") {
            if (pending == 0 && value == "POLYLINE") {
                out.emplace_back();
                inPolyline = true;
            } else if (value == "VERTEX" && inPolyline) {
                pending = 3;
            } else if (value == "SEQEND") {
                inPolyline = false;
            }
        } else if (pending > 0 && (code == "10" || code == "20" || code == "30")) {
            v[code == "10" ? 0 : code == "20" ? 1 : 2] = std::stod(value);
            if (--pending == 0) out.back().push_back(v);
        }
    }
    return out;
}

// ezdxf reads the file; returns its POLYLINE count (-1 when it cannot).
int EzdxfPolylineCount(const fs::path& file) {
    const std::string script =
        testsupport::SourcePath("tests/engraving/toolkit/dxf_check.py").string();
    std::string out;
    const int rc = testsupport::RunCommand(
        testsupport::Python() + " '" + script + "' '" + file.string() + "'", &out);
    if (rc != 0 || out.find("\"AC1009\"") == std::string::npos) return -1;
    const std::string key = "\"POLYLINE\": ";
    const size_t at = out.find(key);
    return at == std::string::npos ? 0 : std::stoi(out.substr(at + key.size()));
}

std::vector<std::wstring> Names(const fs::path& folder, size_t n) {
    std::vector<std::wstring> names;
    for (size_t k = 0; k < n; ++k)
        names.push_back(plat::FromPath(folder / ("region_" + std::to_string(k + 1) + ".dxf")));
    return names;
}

// Every file of a folder, name -> bytes.
std::map<std::string, std::string> FolderBytes(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = ReadBytes(e.path());
    return files;
}

class ScopedThreads {
public:
    explicit ScopedThreads(int n) : old_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~ScopedThreads() { omp_set_num_threads(old_); }

private:
    int old_;
};

// What one writer call gave back, for the comparisons across thread counts.
struct RunResult {
    int32_t result = 0;
    std::vector<Point2D> centres;
    std::vector<int32_t> renumber;
    std::map<std::string, std::string> files;
    std::vector<double> progress;
    bool progressOnCaller = true;
};

HatchProgressFn Recorder(RunResult& r) {
    const std::thread::id caller = std::this_thread::get_id();
    return [&r, caller](double f) {
        r.progress.push_back(f);
        r.progressOnCaller &= std::this_thread::get_id() == caller;
    };
}

void ExpectProgressSane(const RunResult& r) {
    ASSERT_FALSE(r.progress.empty());
    EXPECT_TRUE(r.progressOnCaller);
    EXPECT_DOUBLE_EQ(r.progress.back(), 1.0);
    for (size_t k = 1; k < r.progress.size(); ++k) EXPECT_GE(r.progress[k], r.progress[k - 1]);
}

TEST(HatchWriters, WholeLayerFileIsReadableAndSerpentine) {
    testsupport::TempDir dir;
    const BoundarySet set = StockLayer();
    const fs::path file = dir / "layer_001_pass_1.dxf";
    DxfTextBuffer buffer;
    double cx = 99, cy = 99;
    RunResult r;
    const int32_t n = WriteHatchLayer(set, Pass(true, -1.25, 0.0, 0.5, 0.0, true),
                                      plat::FromPath(file), buffer, Recorder(r), &cx, &cy);
    ASSERT_GT(n, 0);
    ExpectProgressSane(r);
    EXPECT_EQ(EzdxfPolylineCount(file), n);

    const auto polylines = ReadPolylines(file);
    ASSERT_EQ(static_cast<int32_t>(polylines.size()), n);
    double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
    for (const Polyline& p : polylines) {
        ASSERT_EQ(p.size(), 2u);
        EXPECT_DOUBLE_EQ(p[0][2], -1.25);
        EXPECT_NEAR(p[0][1], p[1][1], kCoordTol);  // angle 0: horizontal
        // Line g sits at y = minY + g·spacing; odd lines run right to left.
        const long g = std::lround((p[0][1] - set.minY) / 0.5);
        EXPECT_EQ(p[0][0] > p[1][0], g % 2 == 1) << "line " << g;
        for (const auto& v : p) {
            minX = std::min(minX, v[0]);
            maxX = std::max(maxX, v[0]);
            minY = std::min(minY, v[1]);
            maxY = std::max(maxY, v[1]);
        }
    }
    EXPECT_NEAR(cx, (minX + maxX) / 2, kCoordTol);
    EXPECT_NEAR(cy, (minY + maxY) / 2, kCoordTol);
}

TEST(HatchWriters, WholeLayerMinimumLengthAndEmptyLayer) {
    testsupport::TempDir dir;
    // A 2 × 2 square; lines (spacing 1, margin 1) are 4 mm long, so every
    // stretch is exactly 2 mm: y = 0 (bottom edge, inside) and y = 1.
    const BoundarySet set = MakeSet({Rect(0, 0, 2, 2)}, false);
    const fs::path file = dir / "l.dxf";
    DxfTextBuffer buffer;
    EXPECT_EQ(WriteHatchLayer(set, Pass(false, 0, 0, 1.0, 2.0, false), plat::FromPath(file), buffer,
                              {}, nullptr, nullptr),
              2);
    EXPECT_EQ(ReadPolylines(file).size(), 2u);
    // Slightly longer than every stretch: nothing is written and the
    // previous file is gone.
    double cx = 7;
    EXPECT_EQ(WriteHatchLayer(set, Pass(false, 0, 0, 1.0, 2.0 + 1e-9, false), plat::FromPath(file),
                              buffer, {}, &cx, nullptr),
              0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(cx, 7);
    // Nothing to do: no polygons, or no spacing.
    EXPECT_EQ(WriteHatchLayer(BoundarySet{}, Pass(false, 0, 0, 1.0, 0, false), plat::FromPath(file),
                              buffer, {}, nullptr, nullptr),
              0);
    EXPECT_EQ(WriteHatchLayer(set, Pass(false, 0, 0, 0.0, 0, false), plat::FromPath(file), buffer,
                              {}, nullptr, nullptr),
              0);
    EXPECT_FALSE(fs::exists(file));
}

// The same call at 1, 2 and 8 threads gives the same result and the same bytes.
template <class Run>
void ExpectThreadIndependent(Run run) {
    std::vector<RunResult> results;
    for (int threads : {1, 2, 8}) {
        ScopedThreads scoped(threads);
        testsupport::TempDir dir;
        RunResult r;
        r.result = run(dir.path(), r);
        r.files = FolderBytes(dir.path());
        results.push_back(std::move(r));
    }
    const RunResult& one = results[0];
    ASSERT_GT(one.result, 0);
    ExpectProgressSane(one);
    for (size_t k = 1; k < results.size(); ++k) {
        SCOPED_TRACE("thread run " + std::to_string(k));
        EXPECT_EQ(results[k].result, one.result);
        EXPECT_EQ(results[k].renumber, one.renumber);
        ASSERT_EQ(results[k].centres.size(), one.centres.size());
        for (size_t c = 0; c < one.centres.size(); ++c) {
            EXPECT_EQ(results[k].centres[c].x, one.centres[c].x);
            EXPECT_EQ(results[k].centres[c].y, one.centres[c].y);
        }
        EXPECT_EQ(results[k].progress, one.progress);
        EXPECT_TRUE(results[k].progressOnCaller);
        ASSERT_EQ(results[k].files.size(), one.files.size());
        for (const auto& [name, bytes] : one.files) {
            auto it = results[k].files.find(name);
            ASSERT_NE(it, results[k].files.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs";
        }
    }
}

// The region files of a folder hold `total` two-vertex polylines between
// them, and an independent reader (ezdxf) loads two of them with the same
// count (each reader start is slow, so not every file).
void ExpectFilesHold(const fs::path& folder, int32_t total) {
    int32_t sum = 0, checked = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const auto polylines = ReadPolylines(e.path());
        EXPECT_FALSE(polylines.empty()) << e.path();
        for (const Polyline& p : polylines) EXPECT_EQ(p.size(), 2u);
        sum += static_cast<int32_t>(polylines.size());
        if (checked++ < 2) {
            EXPECT_EQ(EzdxfPolylineCount(e.path()), static_cast<int>(polylines.size())) << e.path();
        }
    }
    EXPECT_EQ(sum, total);
}

// A real partition of the 40 × 30 stock into regions with thin-cell merging.
std::vector<VoronoiCell> PartitionCells() {
    PartitionContext ctx;
    EXPECT_EQ(ctx.Setup(40, 30, 0, 0, 12, 12, 30, 8, 0.35, 0, nullptr), PartitionStatus::Ok);
    ctx.EnableThinMerge(0.35);
    std::vector<VoronoiCell> cells;
    EXPECT_EQ(ctx.VoronoiPhase(0, 1, cells), PartitionStatus::Ok);
    return cells;
}

TEST(HatchWriters, VoronoiFilesIndependentOfThreadsAndReadable) {
    const BoundarySet set = StockLayer();
    const std::vector<VoronoiCell> cells = PartitionCells();
    ASSERT_GE(cells.size(), 4u);
    for (bool withRenumber : {false, true}) {
        SCOPED_TRACE(withRenumber ? "renumbered" : "by cell");
        ExpectThreadIndependent([&](const fs::path& folder, RunResult& r) {
            VoronoiHatchTiming timing;
            const auto names = Names(folder, cells.size());
            const int32_t n = WriteVoronoiRegionHatch(
                set, cells, names,
                VoronoiHatchJob{
                    Pass(true, 0.5, 37.0, 0.1, 0.05, true), {1.5, 0.04}, 3, 0, Recorder(r)},
                {&r.centres, &timing, withRenumber ? &r.renumber : nullptr});
            if (n > 0 && omp_get_max_threads() == 2) ExpectFilesHold(folder, n);
            if (withRenumber) {
                // Written regions are numbered 1..k without gaps and fill names[0..k-1].
                std::vector<int32_t> used;
                for (int32_t v : r.renumber)
                    if (v > 0) used.push_back(v);
                std::sort(used.begin(), used.end());
                for (size_t k = 0; k < used.size(); ++k) EXPECT_EQ(used[k], int32_t(k + 1));
                for (size_t k = 0; k < names.size(); ++k)
                    EXPECT_EQ(fs::exists(plat::ToPath(names[k])), k < used.size()) << k;
            } else {
                // A thin cell merged into a neighbour has no file of its own.
                for (size_t k = 0; k < cells.size(); ++k)
                    if (cells[k].mergeTarget >= 0 && cells[k].mergeTarget < int32_t(cells.size())) {
                        EXPECT_FALSE(fs::exists(plat::ToPath(names[k]))) << k;
                    }
            }
            return n;
        });
    }
}

// The band cells over the 40 x 30 stock, in their run order. `edgeExpand`
// false adds the filler row and column cells.
std::vector<BandCell> StockBandCells(double scanW, double scanH, int seed, bool edgeExpand = true) {
    BandLayout layout;
    layout.enabled = true;
    layout.scanW = scanW;
    layout.scanH = scanH;
    layout.edgeExpand = edgeExpand;
    EXPECT_TRUE(layout.SetArea(40, 30));
    std::vector<BandCell> cells;
    layout.BuildCells(seed, cells);
    layout.OrderCells(cells, 0);
    return cells;
}

// Whether a point (mm, relative to the area centre) lies within `reach` of
// a band cell's rectangle.
bool WithinReach(const BandCell& cell, double x, double y, double reach) {
    return std::fabs(x - cell.cx) <= cell.halfW + reach &&
           std::fabs(y - cell.cy) <= cell.halfH + reach;
}

// Every stretch of the band files lies in its own cell, grown by the jitter
// and the overlap (its seams move by at most the jitter, and it reaches the
// overlap past them), or runs on into a filler cell that touches its cell:
// a filler crossed for less than twice the jitter leaves its stretch to the
// piece before it. Returns how many points ran on into a filler cell.
size_t ExpectStretchesInTheirCells(const std::vector<BandCell>& cells,
                                   const std::vector<std::wstring>& names, double reach) {
    size_t written = 0, outside = 0, intoFiller = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
        const fs::path file = plat::ToPath(names[k]);
        if (!fs::exists(file)) continue;
        ++written;
        const BandCell& cell = cells[k];
        for (const Polyline& p : ReadPolylines(file))
            for (const auto& v : p) {
                const double x = cell.cx + v[0], y = cell.cy + v[1];
                if (WithinReach(cell, x, y, reach)) continue;
                const bool filler = std::any_of(cells.begin(), cells.end(), [&](const BandCell& f) {
                    const bool touches = std::fabs(f.cx - cell.cx) <= f.halfW + cell.halfW + 1e-9 &&
                                         std::fabs(f.cy - cell.cy) <= f.halfH + cell.halfH + 1e-9;
                    return (f.row < 0 || f.col < 0) && touches && WithinReach(f, x, y, reach);
                });
                ++(filler ? intoFiller : outside);
            }
    }
    EXPECT_EQ(outside, 0u);
    EXPECT_GE(written, cells.size() / 2);
    return intoFiller;
}

// The band files together hold the layer's hatch as the whole-layer writer
// gives it: on every line the same stretches (a piece under minLen may be
// left out), the pieces meeting at their seams and overlapping by no more
// than `overlap` at each.
void ExpectBandFilesHoldTheLayer(const BoundarySet& set, const std::vector<BandCell>& cells,
                                 const std::vector<std::wstring>& names, const HatchPass& pass,
                                 double overlap) {
    const double cx0 = (set.minX + set.maxX) / 2, cy0 = (set.minY + set.maxY) / 2;
    const double dx = std::cos(pass.angle * kPi / 180), dy = std::sin(pass.angle * kPi / 180);
    using Stretches = std::vector<std::pair<double, double>>;  // along the line, mm
    std::map<long, Stretches> band, whole;                     // by line
    auto put = [&](std::map<long, Stretches>& lines, const Polyline& p, double ox, double oy) {
        const double x0 = p[0][0] + ox, y0 = p[0][1] + oy, x1 = p[1][0] + ox, y1 = p[1][1] + oy;
        const double a = dx * x0 + dy * y0, b = dx * x1 + dy * y1;
        lines[std::lround((dx * y0 - dy * x0) / pass.spacing)].push_back(std::minmax(a, b));
    };
    for (size_t k = 0; k < cells.size(); ++k) {
        const fs::path file = plat::ToPath(names[k]);
        if (!fs::exists(file)) continue;
        for (const Polyline& p : ReadPolylines(file))
            put(band, p, cx0 + cells[k].cx, cy0 + cells[k].cy);
    }
    testsupport::TempDir dir;
    DxfTextBuffer buffer;
    ASSERT_GT(
        WriteHatchLayer(set, pass, plat::FromPath(dir / "whole.dxf"), buffer, {}, nullptr, nullptr),
        0);
    for (const Polyline& p : ReadPolylines(dir / "whole.dxf")) put(whole, p, 0.0, 0.0);
    // Stretches that meet (a tangent splits a stretch of the whole layer
    // too) are one; a piece under minLen leaves a gap that short.
    const double tol = pass.minLen + 1e-3;
    auto join = [tol](Stretches& stretches, double& length) {
        std::sort(stretches.begin(), stretches.end());
        Stretches joined;
        for (const auto& [a, b] : stretches) {
            length += b - a;
            if (!joined.empty() && a <= joined.back().second + tol)
                joined.back().second = std::max(joined.back().second, b);
            else
                joined.push_back({a, b});
        }
        return joined;
    };
    size_t differ = 0;
    for (auto& [line, pieces] : band) {
        double length = 0.0, wantLength = 0.0;
        const Stretches got = join(pieces, length), want = join(whole[line], wantLength);
        bool same = got.size() == want.size();
        for (size_t j = 0; same && j < got.size(); ++j)
            same = std::fabs(got[j].first - want[j].first) <= tol &&
                   std::fabs(got[j].second - want[j].second) <= tol;
        const double seams = static_cast<double>(pieces.size() - got.size());
        differ += same && length <= wantLength + overlap * seams + 1e-3 ? 0 : 1;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(band.size(), whole.size());
}

// The band files are the same at any thread count. Few large cells with
// filler cells: an independent reader loads the files. Many small cells and
// more lines than one chunk of the band writer, at angles that run along an
// axis and across. In every case each stretch lies in its own cell, or runs
// on into a narrow filler next to it, and the files hold the layer's hatch.
TEST(HatchWriters, BandFilesIndependentOfThreadsReadableAndInTheirCells) {
    struct Case {
        const char* what;
        double scanW, scanH;  // mm, a cell
        bool edgeExpand;
        int seed;
        size_t leastCells;
        double angle, spacing, minLen;  // the pass: degrees, mm, mm
        double jitter, overlap;         // mm
        bool readBack;                  // the files through the independent reader (slow to start)
    } const cases[] = {
        {"few cells and fillers", 15, 12, false, 1, 4, 123.0, 0.1, 0.05, 2.0, 0.04, true},
        {"many cells over several chunks, along X", 2.5, 2, true, 3, 200, 0.0, 0.01, 0.0, 0.3, 0.04,
         false},
        {"many cells over several chunks, along Y", 2.5, 2, true, 3, 200, 90.0, 0.01, 0.0, 0.3,
         0.04, false},
        {"many cells over several chunks, across", 2.5, 2, true, 3, 200, 123.0, 0.01, 0.0, 0.3,
         0.04, false},
    };
    const BoundarySet set = StockLayer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BandCell> cells = StockBandCells(c.scanW, c.scanH, c.seed, c.edgeExpand);
        ASSERT_GE(cells.size(), c.leastCells);
        ExpectThreadIndependent([&](const fs::path& folder, RunResult& r) {
            const auto names = Names(folder, cells.size());
            const HatchPass pass = Pass(true, 0.5, c.angle, c.spacing, c.minLen, true);
            const int32_t n =
                WriteBandHatch(set, cells, names,
                               BandHatchJob{pass, {c.jitter, c.overlap}, Recorder(r)}, &r.centres);
            if (c.readBack && n > 0 && omp_get_max_threads() == 8) ExpectFilesHold(folder, n);
            if (omp_get_max_threads() != 1) return n;
            // Only where there are fillers does a stretch run on into one.
            EXPECT_EQ(ExpectStretchesInTheirCells(cells, names, c.jitter + c.overlap + 1e-4) > 0,
                      !c.edgeExpand);
            ExpectBandFilesHoldTheLayer(set, cells, names, pass, c.overlap);
            return n;
        });
    }
}

// The cells a pass's hatch reaches are the cells it writes files for: the
// grid over a layer's bounding square less its empty corners, and less the
// cells a subtractive part's section covers whole. The count is taken from
// the geometry before the pass; the files are counted after it. With the
// seams moved, a cell that only the seams would reach, on lines that happen
// not to move them so far, may stay without a file.
TEST(HatchWriters, BandCellsReachedAreTheFilesWritten) {
    // The grid of 10 mm cells over a 100 mm square around (0, 0), in its
    // run order.
    const auto squareCells = [] {
        BandLayout layout;
        layout.enabled = true;
        layout.scanW = layout.scanH = 10;
        EXPECT_TRUE(layout.SetArea(100, 100));
        std::vector<BandCell> cells;
        layout.BuildCells(1, cells);
        layout.OrderCells(cells, 0);
        return cells;
    };
    const BoundarySet disc = MakeSet({Circle(0, 0, 50, 180)}, false);
    const std::vector<BandCell> stockCells = StockBandCells(2.5, 2, 3, false);
    struct Case {
        const char* what;
        BoundarySet set;
        std::vector<BandCell> cells;
        bool subtractive;
        double jitter, overlap;  // mm
        int32_t most;            // the count is at most this, below the grid's
        int32_t grazed;          // cells counted that may have no file
    } const cases[] = {
        {"disc: the corners empty", disc, squareCells(), false, 0.0, 0.0, 92, 0},
        {"disc, seams moved and overlapping", disc, squareCells(), false, 2.0, 0.04, 94, 2},
        {"ring: the hole's cells empty too",
         MakeSet({Circle(0, 0, 50, 180), Circle(0, 0, 30, 120)}, true), squareCells(), false, 0.0,
         0.0, 76, 0},
        {"stock about a part with a hole, fillers", StockLayer(), stockCells, true, 0.0, 0.0,
         static_cast<int32_t>(stockCells.size()) - 20, 0},
        {"an L away from the seams",
         MakeSet({Polygon2D{{-45, -45}, {45, -45}, {45, -25}, {-25, -25}, {-25, 45}, {-45, 45}}},
                 false),
         squareCells(), false, 0.0, 0.0, 51, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const auto names = Names(dir.path(), c.cells.size());
        const HatchPass pass = Pass(c.subtractive, 0.0, 33.0, 0.05, 0.0, true);
        ASSERT_GT(WriteBandHatch(c.set, c.cells, names,
                                 BandHatchJob{pass, {c.jitter, c.overlap}, {}}, nullptr),
                  0);
        const auto written = static_cast<int32_t>(std::count_if(
            names.begin(), names.end(), [](const auto& n) { return fs::exists(plat::ToPath(n)); }));
        const int32_t reached = BandCellsReached(c.set, c.cells, c.jitter + c.overlap / 2);
        EXPECT_GE(reached, written) << "of " << c.cells.size();
        EXPECT_LE(reached, written + c.grazed) << "of " << c.cells.size();
        EXPECT_LE(reached, c.most);
    }
    // Nothing to hatch, or no cells: none.
    EXPECT_EQ(BandCellsReached(BoundarySet{}, squareCells(), 0.0), 0);
    EXPECT_EQ(BandCellsReached(disc, {}, 0.0), 0);
}

// A cancel raised while the first chunk of lines is written ends the pass
// before the next chunk: nothing is written and no file is left.
TEST(HatchWriters, BandCancelBetweenChunks) {
    const BoundarySet set = StockLayer();
    const std::vector<BandCell> cells = StockBandCells(5, 5, 1);
    for (int threads : {1, 4}) {
        ScopedThreads scoped(threads);
        testsupport::TempDir dir;
        std::atomic<bool> cancel{false};
        HatchPass pass = Pass(true, 0.5, 0.0, 0.005, 0.0, false);
        pass.cancel = &cancel;
        double last = 0.0;
        const HatchProgressFn progress = [&](double f) {
            last = f;
            cancel = true;
        };
        EXPECT_EQ(WriteBandHatch(set, cells, Names(dir.path(), cells.size()),
                                 BandHatchJob{pass, {0.5, 0.0}, progress}, nullptr),
                  0);
        // About 6,000 lines: the last progress seen lies in the first chunk.
        EXPECT_GT(last, 0.0);
        EXPECT_LT(last, 0.5);
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

TEST(HatchWriters, WholeLayerIndependentOfThreads) {
    const BoundarySet set = StockLayer();
    ExpectThreadIndependent([&](const fs::path& folder, RunResult& r) {
        DxfTextBuffer buffer;
        double cx = 0, cy = 0;
        const int32_t n =
            WriteHatchLayer(set, Pass(true, 0.5, 71.0, 0.05, 0.0, true),
                            plat::FromPath(folder / "whole.dxf"), buffer, Recorder(r), &cx, &cy);
        r.centres = {{cx, cy}};
        return n;
    });
}

// Three 10 × 10 cells in a row over a 30 × 10 layer, horizontal lines.
struct ThinFixture {
    BoundarySet set = MakeSet({Rect(0, 0, 30, 10)}, false);
    std::vector<VoronoiCell> cells = {BoxCell(0, 0, 10, 10), BoxCell(10, 0, 20, 10),
                                      BoxCell(20, 0, 30, 10)};
};

TEST(HatchWriters, VoronoiThinCellRedirect) {
    struct Row {
        const char* name;
        int32_t target;  // merge target of cell 1
        bool cell1HasFile;
        double cell0MaxX;  // largest x in cell 0's file, relative to its centre (5, 5)
    } rows[] = {
        {"valid target takes the stretches", 0, false, 15.0},
        {"target out of range keeps them", 7, true, 5.0},
        {"negative target keeps them", -3, true, 5.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::TempDir dir;
        ThinFixture fx;
        fx.cells[1].mergeTarget = row.target;
        const auto names = Names(dir.path(), 3);
        std::vector<Point2D> centres;
        const int32_t n = WriteVoronoiRegionHatch(
            fx.set, fx.cells, names,
            VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, true), {0.0, 0.0}, 5, 0, {}},
            {&centres, nullptr, nullptr});
        // Lines y = 0 .. 9, three stretches each; redirected stretches stay
        // separate polylines in the target's file.
        EXPECT_EQ(n, 30);
        EXPECT_EQ(ReadPolylines(plat::ToPath(names[0])).size(), row.cell1HasFile ? 10u : 20u);
        EXPECT_EQ(fs::exists(plat::ToPath(names[1])), row.cell1HasFile);
        const auto poly0 = ReadPolylines(plat::ToPath(names[0]));
        double maxX = -1e9;
        for (const Polyline& p : poly0)
            for (const auto& v : p) maxX = std::max(maxX, v[0]);
        EXPECT_NEAR(maxX, row.cell0MaxX, kCoordTol);
        EXPECT_NEAR(centres[0].x, row.cell0MaxX == 15.0 ? 5.0 : 0.0, kCoordTol);
        // Serpentine: odd local lines (y = 1, 3, ...) run backwards.
        for (const Polyline& p : poly0) {
            const long i = std::lround(p[0][1] + 5.0);
            EXPECT_EQ(p[0][0] > p[1][0], i % 2 == 1) << "line " << i;
        }
    }
}

TEST(HatchWriters, VoronoiThinCellsAreLoggedForTheFirstPassOnly) {
    for (int32_t seed : {1, 2}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        testsupport::TempDir dir;
        ThinFixture fx;
        fx.cells[1].mergeTarget = 0;
        testsupport::LogLineCapture capture;
        ASSERT_GT(
            WriteVoronoiRegionHatch(
                fx.set, fx.cells, Names(dir.path(), 3),
                VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, false), {0.0, 0.0}, seed, 0, {}},
                {nullptr, nullptr, nullptr}),
            0);
        std::vector<std::string> thin;
        for (const std::string& r : capture.Tagged("[DBG|"))
            if (r.find("|cat=Voronoi|act=ThinRedirect|") != std::string::npos) thin.push_back(r);
        if (seed > 1) {
            EXPECT_TRUE(thin.empty());
            continue;
        }
        ASSERT_EQ(thin.size(), 2u);
        EXPECT_NE(thin[0].find("|msg=[ThinRedirect] ri=1 mergeTarget=0 cx=15.0 cy=5.0|"
                               "p={\"type\":\"thinCell\"}]"),
                  std::string::npos)
            << thin[0];
        EXPECT_NE(thin[1].find("|msg=[ThinRedirect] total regions=3 baseSeed=1|"
                               "p={\"type\":\"summary\"}]"),
                  std::string::npos)
            << thin[1];
    }
}

TEST(HatchWriters, VoronoiOverlapBetweenNeighbours) {
    testsupport::TempDir dir;
    const BoundarySet set = MakeSet({Rect(0, 0, 20, 10)}, false);
    const std::vector<VoronoiCell> cells = {BoxCell(0, 0, 10, 10), BoxCell(10, 0, 20, 10)};
    const auto names = Names(dir.path(), 2);
    ASSERT_GT(WriteVoronoiRegionHatch(
                  set, cells, names,
                  VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, false), {0.0, 0.04}, 5, 0, {}},
                  {nullptr, nullptr, nullptr}),
              0);
    // 0.02 mm each side of the border at x = 10 (files relative to 5 and 15).
    for (const Polyline& p : ReadPolylines(plat::ToPath(names[0])))
        EXPECT_NEAR(p[1][0], 5.02, kCoordTol);
    for (const Polyline& p : ReadPolylines(plat::ToPath(names[1])))
        EXPECT_NEAR(p[0][0], -5.02, kCoordTol);

    // A gap wider than both pieces: each gives up at most half of its own
    // length. The lines run from x = -1 to 21 (margin 1), so the pieces are
    // 11 mm long and end 5.5 mm short of the border at x = 10.
    ASSERT_GT(WriteVoronoiRegionHatch(
                  set, cells, names,
                  VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, false), {0.0, -30.0}, 5, 0, {}},
                  {nullptr, nullptr, nullptr}),
              0);
    for (const Polyline& p : ReadPolylines(plat::ToPath(names[0]))) {
        EXPECT_NEAR(p[0][0], -5.0, kCoordTol);
        EXPECT_NEAR(p[1][0], -0.5, kCoordTol);
    }
    for (const Polyline& p : ReadPolylines(plat::ToPath(names[1]))) {
        EXPECT_NEAR(p[0][0], 0.5, kCoordTol);
        EXPECT_NEAR(p[1][0], 5.0, kCoordTol);
    }
}

TEST(HatchWriters, VoronoiNothingInsideAnyCell) {
    testsupport::TempDir dir;
    ThinFixture fx;
    fx.set = MakeSet({Rect(100, 100, 110, 110)}, false);  // far from every cell
    const auto names = Names(dir.path(), 3);
    for (const auto& name : names) std::ofstream(plat::ToPath(name)) << "old";
    // By cell: every file of the pass is deleted.
    EXPECT_EQ(WriteVoronoiRegionHatch(
                  fx.set, fx.cells, names,
                  VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, false), {0.0, 0.0}, 5, 0, {}},
                  {nullptr, nullptr, nullptr}),
              0);
    for (const auto& name : names) EXPECT_FALSE(fs::exists(plat::ToPath(name)));
    // Renumbered: nothing written, every number 0.
    std::vector<int32_t> renumber = {9, 9, 9};
    EXPECT_EQ(WriteVoronoiRegionHatch(
                  fx.set, fx.cells, names,
                  VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, false), {0.0, 0.0}, 5, 0, {}},
                  {nullptr, nullptr, &renumber}),
              0);
    EXPECT_EQ(renumber, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A names list that does not fit the cells.
    EXPECT_EQ(WriteVoronoiRegionHatch(
                  fx.set, fx.cells, Names(dir.path(), 2),
                  VoronoiHatchJob{Pass(false, 0, 0.0, 1.0, 0.0, false), {0.0, 0.0}, 5, 0, {}},
                  {nullptr, nullptr, nullptr}),
              kHatchWriteFailed);
}

// Two band cells side by side ([-20, 0] and [0, 20] × [-10, 10]) inside a
// wider layer, so the outer cell sides are not layer borders.
struct BandFixture {
    BoundarySet set = MakeSet({Rect(-30, -10, 30, 10)}, false);
    std::vector<BandCell> cells;
    BandFixture() {
        BandCell a;
        a.index = 0;
        a.row = 0;
        a.col = 0;
        a.cx = -10;
        a.halfW = 10;
        a.halfH = 10;
        BandCell b = a;
        b.index = 1;
        b.col = 1;
        b.cx = 10;
        cells = {a, b};
    }
};

TEST(HatchWriters, BandSeamsMoveTogetherAndOuterSidesStay) {
    for (double jitter : {0.0, 2.0}) {
        SCOPED_TRACE("jitter " + std::to_string(jitter));
        testsupport::TempDir dir;
        BandFixture fx;
        const auto names = Names(dir.path(), 2);
        ASSERT_GT(
            WriteBandHatch(fx.set, fx.cells, names,
                           BandHatchJob{Pass(false, 0, 0.0, 0.5, 0.0, false), {jitter, 0.0}, {}},
                           nullptr),
            0);
        // Per line (y): where cell 0 ends and cell 1 starts, in world x.
        std::map<long, double> end0, start1;
        for (const Polyline& p : ReadPolylines(plat::ToPath(names[0]))) {
            EXPECT_NEAR(p[0][0], -10.0, kCoordTol);  // outer left side at world -20
            end0[std::lround(p[0][1] * 2)] = p[1][0] - 10.0;
        }
        for (const Polyline& p : ReadPolylines(plat::ToPath(names[1]))) {
            EXPECT_NEAR(p[1][0], 10.0, kCoordTol);  // outer right side at world 20
            start1[std::lround(p[0][1] * 2)] = p[0][0] + 10.0;
        }
        ASSERT_EQ(end0.size(), 40u);  // y = -10 .. 9.5
        ASSERT_EQ(start1.size(), end0.size());
        double lo = 1e9, hi = -1e9;
        for (const auto& [line, x] : end0) {
            EXPECT_NEAR(start1[line], x, kCoordTol) << "pieces meet on line " << line;
            EXPECT_LE(std::fabs(x), jitter + kCoordTol);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        if (jitter == 0.0)
            EXPECT_NEAR(hi - lo, 0.0, kCoordTol);  // straight seam
        else
            EXPECT_GT(hi - lo, jitter / 2);  // the seam moves from line to line
    }
}

TEST(HatchWriters, BandOverlapAndCellsWithoutHatch) {
    testsupport::TempDir dir;
    const auto names = Names(dir.path(), 2);
    {
        // The layer [-30, -5] lies in cell 0 only; the cell centres are
        // relative to the layer's bounds centre (-17.5, 0).
        BandFixture fx;
        fx.set = MakeSet({Rect(-30, -10, -5, 10)}, false);
        fx.cells[0].cx = 0;
        fx.cells[0].halfW = 12.5;
        fx.cells[1].cx = 25;
        fx.cells[1].halfW = 12.5;
        std::ofstream(plat::ToPath(names[1])) << "stale";
        std::vector<Point2D> centres;
        ASSERT_EQ(WriteBandHatch(fx.set, fx.cells, names,
                                 BandHatchJob{Pass(false, 0, 0.0, 0.5, 0.0, false), {0.0, 0.0}, {}},
                                 &centres),
                  40);
        EXPECT_FALSE(fs::exists(plat::ToPath(names[1])));  // no hatch: deleted
        ASSERT_EQ(centres.size(), 2u);
        EXPECT_NEAR(centres[0].x, 0.0, kCoordTol);
        EXPECT_NEAR(centres[0].y, -0.25, kCoordTol);  // lines y = -10 .. 9.5
        EXPECT_EQ(centres[1].x, 0.0);
        EXPECT_EQ(centres[1].y, 0.0);
        for (const Polyline& p : ReadPolylines(plat::ToPath(names[0]))) {
            EXPECT_NEAR(p[0][0], -12.5, kCoordTol);
            EXPECT_NEAR(p[1][0], 12.5, kCoordTol);
        }
    }
    {
        // Overlap: the pieces of both cells reach 0.02 mm past the seam at 0.
        BandFixture fx;
        ASSERT_GT(WriteBandHatch(
                      fx.set, fx.cells, names,
                      BandHatchJob{Pass(false, 0, 0.0, 0.5, 0.0, false), {0.0, 0.04}, {}}, nullptr),
                  0);
        for (const Polyline& p : ReadPolylines(plat::ToPath(names[0])))
            EXPECT_NEAR(p[1][0], 10.02, kCoordTol);
        for (const Polyline& p : ReadPolylines(plat::ToPath(names[1])))
            EXPECT_NEAR(p[0][0], -10.02, kCoordTol);
    }
}

// Paths that cannot be written: a folder below a regular file (creation
// fails) and /dev/full (every write fails).
TEST(HatchWriters, UnwritablePathFailsAndLeavesNoFile) {
    testsupport::TempDir dir;
    std::ofstream(dir / "plain.txt") << "x";
    const std::wstring belowFile = plat::FromPath(dir / "plain.txt" / "sub" / "a.dxf");
    const std::wstring devFull = L"/dev/full";
    auto devFullIntact = [] {
        struct stat st {};
        return ::stat("/dev/full", &st) == 0 && S_ISCHR(st.st_mode);
    };
    const BoundarySet set = StockLayer();

    for (const std::wstring& bad : {belowFile, devFull}) {
        SCOPED_TRACE(plat::ToPath(bad).string());
        DxfTextBuffer buffer;
        EXPECT_EQ(WriteHatchLayer(set, Pass(true, 0, 10.0, 0.2, 0.0, false), bad, buffer, {},
                                  nullptr, nullptr),
                  kHatchWriteFailed);
        EXPECT_FALSE(fs::exists(dir / "plain.txt" / "sub"));
        EXPECT_TRUE(devFullIntact());

        // Region writers: one bad name among good ones; the good files of
        // the failed pass are removed as well.
        const std::vector<VoronoiCell> cells = PartitionCells();
        for (bool withRenumber : {false, true}) {
            auto names = Names(dir.path(), cells.size());
            // A cell that keeps its own stretches (not a redirected thin cell).
            size_t badAt = 0;
            while (badAt < cells.size() && cells[badAt].mergeTarget >= 0) ++badAt;
            ASSERT_LT(badAt, cells.size());
            names[withRenumber ? 0 : badAt] = bad;
            std::vector<int32_t> renumber;
            EXPECT_EQ(
                WriteVoronoiRegionHatch(
                    set, cells, names,
                    VoronoiHatchJob{Pass(true, 0, 10.0, 0.2, 0.0, false), {1.0, 0.04}, 2, 0, {}},
                    {nullptr, nullptr, withRenumber ? &renumber : nullptr}),
                kHatchWriteFailed);
            for (const auto& name : names)
                if (name != bad) {
                    EXPECT_FALSE(fs::exists(plat::ToPath(name)));
                }
        }
        BandFixture fx;
        auto names = Names(dir.path(), 2);
        names[1] = bad;
        EXPECT_EQ(WriteBandHatch(fx.set, fx.cells, names,
                                 BandHatchJob{Pass(false, 0, 0.0, 0.5, 0.0, false), {1.0, 0.0}, {}},
                                 nullptr),
                  kHatchWriteFailed);
        EXPECT_FALSE(fs::exists(plat::ToPath(names[0])));
        EXPECT_TRUE(devFullIntact());
    }
    // Only plain.txt is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
