#include "engraving/toolkit/DxfTextBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <sys/stat.h>

#include "DxfCheck.h"
#include "support/TestSupport.h"
#include "engraving/toolkit/DxfPointFile.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

constexpr double kCoordTol = 1e-9;

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Fmt(double v, int decimals) {
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    char buf[kDxfNumberMaxChars];
    int n = FormatDxfNumber(buf, v, decimals, scale);
    return std::string(buf, static_cast<size_t>(n));
}

// Resets the short-write fault after each test that sets it.
struct WriteLimitGuard {
    explicit WriteLimitGuard(long long bytes) { DxfTextBuffer::SetWriteLimitForTest(bytes); }
    ~WriteLimitGuard() { DxfTextBuffer::SetWriteLimitForTest(-1); }
};

}  // namespace

TEST(FormatDxfNumber, FixedPointTable) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {12.5, 6, "12.500000"},
        {0.9999996, 6, "1.000000"},  // rounding carries into the integer part
        {-0.0004, 3, "-0.000"},      // rounds to zero, keeps its sign
        {-0.0, 3, "0.000"},          // negative zero is not negative
        {0.0005, 3, "0.001"},        // half rounds up on the magnitude
        {-0.0005, 3, "-0.001"},
        {-2.0, 3, "-2.000"},
        {0.0004, 3, "0.000"},
        {0.000001, 6, "0.000001"},  // leading zeros of the fraction
        {123.0, 0, "123."},
        {5000000000.25, 3, "5000000000.250"},  // beyond 2^32 mm: 64-bit integer part
        {-9.0e12, 6, "-9000000000000.000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fmt(c.value, c.decimals), c.text) << c.value << " / " << c.decimals;
}

TEST(FormatDxfNumber, RefusesValuesItCannotHold) {
    const double kNan = std::numeric_limits<double>::quiet_NaN();
    const double kInf = std::numeric_limits<double>::infinity();
    for (double v : {kNan, kInf, -kInf, 1e300, -1e13 /* ×1e6 > 2^63 */}) {
        char buf[kDxfNumberMaxChars];
        EXPECT_EQ(FormatDxfNumber(buf, v, 6, 1000000), 0) << v;
        EXPECT_FALSE(DxfNumberInRange(v, 1000000)) << v;
    }
    EXPECT_TRUE(DxfNumberInRange(9.2e12, 1000000));
}

TEST(DxfText, HeaderRecordsAndEnd) {
    // The exact bytes every file starts and ends with.
    const std::string header =
        "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
        "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLTYPE\n70\n1\n0\nLTYPE\n2\nCONTINUOUS\n70\n0\n"
        "3\nSolid line\n72\n65\n73\n0\n40\n0.0\n0\nENDTAB\n0\nTABLE\n2\nLAYER\n70\n1\n"
        "0\nLAYER\n2\n0\n70\n0\n62\n7\n6\nCONTINUOUS\n0\nENDTAB\n0\nENDSEC\n"
        "0\nSECTION\n2\nENTITIES\n";
    EXPECT_EQ(DxfHeaderText(), header);
    EXPECT_EQ(DxfHeaderText().size(), 266u);
    EXPECT_EQ(DxfEndText(), "0\nENDSEC\n0\nEOF\n");

    std::string t;
    DxfVertex v[2] = {{1.25, -2.5, 0.1234}, {3, 4, -0.0004}};
    ASSERT_TRUE(AppendDxfPolyline(t, v, 2));
    EXPECT_EQ(t,
              "0\nPOLYLINE\n8\n0\n66\n1\n70\n8\n"
              "0\nVERTEX\n8\n0\n10\n1.250000\n20\n-2.500000\n30\n0.123\n70\n32\n"
              "0\nVERTEX\n8\n0\n10\n3.000000\n20\n4.000000\n30\n-0.000\n70\n32\n"
              "0\nSEQEND\n8\n0\n");
    t.clear();
    ASSERT_TRUE(AppendDxfPoint(t, 1.5, -2, 0.25));
    EXPECT_EQ(t, "0\nPOINT\n8\n0\n10\n1.500\n20\n-2.000\n30\n0.250\n");
}

TEST(DxfText, InvalidCoordinatesSkipTheWholeRecord) {
    const double kNan = std::numeric_limits<double>::quiet_NaN();
    std::string t;
    DxfVertex bad[3] = {{0, 0, 0}, {1, kNan, 0}, {2, 2, 0}};
    EXPECT_FALSE(AppendDxfPolyline(t, bad, 3));
    DxfVertex one[1] = {{0, 0, 0}};
    EXPECT_FALSE(AppendDxfPolyline(t, one, 1));  // never a POLYLINE with one vertex
    EXPECT_FALSE(AppendDxfPoint(t, 0, std::numeric_limits<double>::infinity(), 0));
    EXPECT_FALSE(AppendDxfVertex(t, 1e20, 0, 0));
    EXPECT_TRUE(t.empty());
}

// A polyline file through the buffer, read back by ezdxf: what the writer was
// given is what an independent reader finds, and skipped records leave a
// well-formed file.
TEST(DxfTextBuffer, PolylineFileReadByEzdxf) {
    testsupport::TempDir dir;
    const fs::path file = dir / "layer_001_pass_1.dxf";
    const std::vector<std::vector<DxfVertex>> lines = {
        {{0.5, 1.25, -0.05}, {10.125, 1.25, -0.05}},
        {{10.125, 1.27, -0.05}, {0.5, 1.27, -0.05}, {-3.000001, 2.5, -0.1}},
    };
    DxfTextBuffer buf;
    ASSERT_EQ(buf.Open(file), DxfWriteResult::Ok);
    AppendDxfHeader(buf.text());
    buf.FlushIfFull();
    buf.AppendPolyline(lines[0].data(), lines[0].size());
    DxfVertex bad[2] = {{0, 0, 0}, {std::numeric_limits<double>::infinity(), 0, 0}};
    EXPECT_FALSE(buf.AppendPolyline(bad, 2));
    buf.AppendPolyline(lines[1].data(), lines[1].size());
    AppendDxfEnd(buf.text());
    ASSERT_EQ(buf.Finish(), DxfWriteResult::Ok);
    EXPECT_EQ(buf.skipped(), 1u);
    EXPECT_EQ(buf.flushes(), 1u);  // below 8 MiB: one write at the end

    dxfcheck::Result r = dxfcheck::Read(file);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.acadver, "AC1009");
    EXPECT_EQ(r.insunits, 4);
    EXPECT_EQ(r.counts["POLYLINE"], 2);
    ASSERT_EQ(r.polylines.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(r.polylines[i].size(), lines[i].size());
        for (size_t k = 0; k < lines[i].size(); ++k) {
            EXPECT_NEAR(r.polylines[i][k][0], lines[i][k].x, kCoordTol);
            EXPECT_NEAR(r.polylines[i][k][1], lines[i][k].y, kCoordTol);
            EXPECT_NEAR(r.polylines[i][k][2], lines[i][k].z, 5e-4);
        }
    }
}

// More than 8 MiB of points: the file is written in several blocks and is
// byte for byte the text built in one piece.
TEST(DxfTextBuffer, SeveralWritesGiveTheSameBytesAsOne) {
    testsupport::TempDir dir;
    std::vector<DotPoint> dots;
    for (int i = 0; i < 205000; ++i)
        dots.push_back({i * 0.0137 - 900.0, std::sin(i * 0.01) * 400.0, -0.001 * (i % 97)});
    DxfTextBuffer buf;
    const fs::path file = dir / "layer_017_pass_1.dxf";
    ASSERT_EQ(WriteDotsDxf(dots, plat::FromPath(file), buf, 10.0, -20.0), DxfWriteResult::Ok);
    EXPECT_GE(buf.flushes(), 2u);

    std::string whole;
    AppendDxfHeader(whole);
    for (const DotPoint& d : dots) AppendDxfPoint(whole, d.x - 10.0, d.y + 20.0, d.z);
    AppendDxfEnd(whole);
    ASSERT_GT(whole.size(), kDxfFlushBytes);
    EXPECT_TRUE(Slurp(file) == whole);

    // The same text through a single write.
    const fs::path once = dir / "once.dxf";
    ASSERT_EQ(WriteDxfTextFile(once, whole), DxfWriteResult::Ok);
    EXPECT_TRUE(Slurp(once) == Slurp(file));

    // Both files hold the same bytes; the independent reader finds every point.
    dxfcheck::Result r = dxfcheck::Read(file);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), dots.size());
    EXPECT_EQ(r.counts["POINT"], static_cast<int>(dots.size()));
    for (size_t i = 0; i < dots.size(); i += 997) {
        EXPECT_NEAR(r.points[i][0], dots[i].x - 10.0, 6e-4) << i;
        EXPECT_NEAR(r.points[i][1], dots[i].y + 20.0, 6e-4) << i;
        EXPECT_NEAR(r.points[i][2], dots[i].z, 6e-4) << i;
    }
}

TEST(WriteDotsDxf, PointsReadByEzdxfAndEmptyListCreatesNothing) {
    testsupport::TempDir dir;
    const fs::path file = dir / "dots.dxf";
    std::vector<DotPoint> dots = {{1.0, 2.0, 0.5}, {-3.25, 4.5, -0.125}, {100.0005, 0, 0}};
    DxfTextBuffer buf;
    ASSERT_EQ(WriteDotsDxf(dots, plat::FromPath(file), buf, 1.0, -1.0), DxfWriteResult::Ok);
    dxfcheck::Result r = dxfcheck::Read(file);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.points.size(), dots.size());
    for (size_t i = 0; i < dots.size(); ++i) {
        EXPECT_NEAR(r.points[i][0], dots[i].x - 1.0, 6e-4);
        EXPECT_NEAR(r.points[i][1], dots[i].y + 1.0, 6e-4);
        EXPECT_NEAR(r.points[i][2], dots[i].z, 6e-4);  // z is never offset
    }

    // An empty list creates no file and leaves an existing one untouched.
    const std::string before = Slurp(file);
    EXPECT_EQ(WriteDotsDxf({}, plat::FromPath(file), buf, 0, 0), DxfWriteResult::NothingToWrite);
    EXPECT_EQ(Slurp(file), before);
    EXPECT_EQ(WriteDotsDxf({}, plat::FromPath(dir / "none.dxf"), buf, 0, 0),
              DxfWriteResult::NothingToWrite);
    EXPECT_FALSE(fs::exists(dir / "none.dxf"));
}

// A file that cannot be created or fully written is an error, and no partial
// file is left behind.
TEST(DxfWriteFailures, ReportedAndNoPartialFileLeft) {
    testsupport::TempDir dir;
    const std::vector<DotPoint> dots(1000, DotPoint{1, 2, 3});
    DxfTextBuffer buf;

    // A folder path below a regular file: the file cannot be created.
    std::ofstream(dir / "plain") << "x";
    const fs::path below = dir / "plain" / "layer_001_pass_1.dxf";
    EXPECT_EQ(WriteDotsDxf(dots, plat::FromPath(below), buf, 0, 0), DxfWriteResult::OpenFailed);
    EXPECT_EQ(WriteDxfTextFile(below, "0\nEOF\n"), DxfWriteResult::OpenFailed);

    // A device that is always full.
    if (fs::exists("/dev/full")) {
        DxfWriteResult r = WriteDotsDxf(dots, L"/dev/full", buf, 0, 0);
        EXPECT_TRUE(r == DxfWriteResult::WriteFailed || r == DxfWriteResult::CloseFailed);
        EXPECT_TRUE(fs::is_character_file("/dev/full"));  // never removed
    }

    // A short write in the middle of the file.
    {
        WriteLimitGuard limit(300);
        const fs::path file = dir / "short.dxf";
        EXPECT_EQ(WriteDotsDxf(dots, plat::FromPath(file), buf, 0, 0), DxfWriteResult::WriteFailed);
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(WriteDxfTextFile(file, std::string(1000, 'x')), DxfWriteResult::WriteFailed);
        EXPECT_FALSE(fs::exists(file));
    }
    // The same buffer writes the next file normally.
    const fs::path ok = dir / "ok.dxf";
    EXPECT_EQ(WriteDotsDxf(dots, plat::FromPath(ok), buf, 0, 0), DxfWriteResult::Ok);
    dxfcheck::Result r = dxfcheck::Read(ok);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.points.size(), dots.size());
}

// A failure in the middle of a file written in several blocks: the first
// block reached the disk, the file is removed all the same.
TEST(DxfWriteFailures, ShortWriteAfterAFullBlock) {
    testsupport::TempDir dir;
    std::vector<DotPoint> dots(210000, DotPoint{123.456, -78.9, 0.5});
    DxfTextBuffer buf;
    const fs::path file = dir / "layer_002_pass_1.dxf";
    {
        WriteLimitGuard limit(static_cast<long long>(kDxfFlushBytes) + 1000);
        EXPECT_EQ(WriteDotsDxf(dots, plat::FromPath(file), buf, 0, 0), DxfWriteResult::WriteFailed);
        EXPECT_GE(buf.flushes(), 2u);
    }
    EXPECT_FALSE(fs::exists(file));
}
