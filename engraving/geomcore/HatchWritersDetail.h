#pragma once
// Pieces shared by the three hatch writers (HatchWriters.h): the line set of
// a layer, the per-thread scan-line work lists, the text of one region file,
// the overlap rule between neighbouring pieces, progress pacing, exceptions
// carried out of OpenMP loops, and the writing of region files.
// Internal to engraving/geomcore.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engraving/geomcore/HatchWriters.h"
#include "engraving/geomcore/ScanlineHatch.h"
#include "engraving/toolkit/HatchFrame.h"

namespace hatchwriters_detail {

// The scan-line work lists of one worker, reused from line to line.
struct ScanWork {
    std::vector<ScanInterval> intervals;
    std::vector<ScanInterval> islands;
    std::vector<double> crossings;
    std::vector<ParityEvent> events;
};

// The hatch frame of one pass over a layer, with what ClipScanLine needs for
// quick rejection (offset ranges) and edge tables. Read-only once built.
struct LineSet {
    HatchFrame frame;
    std::vector<double> minOffset, maxOffset;
    std::vector<EdgeTable> tables;

    void Build(const BoundarySet& set, double angle, double spacing);
    // End points (mm) of the line whose normal offset is u.
    void Ends(double u, Point2D& p0, Point2D& p1) const;
    // The inside intervals of the line into work.intervals.
    void Clip(const Point2D& p0, const Point2D& p1, double u, const BoundarySet& set,
              bool subtractive, ScanWork& work) const;
};

// Lines of a region writer are made and written a chunk at a time, so the
// line records held stay bounded.
inline constexpr int64_t kRegionLineChunk = 2048;

// The text of one region file with its polyline count and the bounds of the
// coordinates written (relative to the region centre).
struct RegionText {
    std::string text;
    int32_t polylines = 0;
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;

    void Start();  // reserve, header
    // The stretch [t0, t1] of P0->P1 (length L, mm) as one polyline, vertices
    // snapped to 0.0001 mm and taken relative to (cx, cy); nothing when
    // minLen > L·(t1 - t0). reversed: the vertex at t1 comes first.
    void AppendSegment(const Point2D& p0, const Point2D& p1, double L, double t0, double t1,
                       bool reversed, double cx, double cy, double z, double minLen);
    // AppendSegment in two steps, so the text can be made on any thread and
    // added in order later: the polyline's text appended to `out` and its
    // vertices into v (false, nothing appended, where AppendSegment writes
    // nothing), then that text added with its vertices.
    static bool FormatSegment(std::string& out, DxfVertex v[2], const Point2D& p0,
                              const Point2D& p1, double L, double t0, double t1, bool reversed,
                              double cx, double cy, double z, double minLen);
    void AddFormatted(std::string_view polyline, const DxfVertex v[2]);
    Point2D Centre() const;  // bounds midpoint, (0, 0) when nothing was written
};

// Widens (overlap > 0) or narrows (overlap < 0) the neighbouring ends of
// consecutive pieces by overlap/2 mm each, each side by at most half of its
// neighbour's length (widening) or of its own (narrowing). Piece needs t0, t1.
template <class Piece>
void ApplyPieceOverlap(std::vector<Piece>& pieces, double overlap, double L) {
    if (std::fabs(overlap) <= 1e-12 || pieces.size() < 2 || L <= 1e-12) return;
    const double R = overlap * 0.5 / L;
    double lenPrev = pieces[0].t1 - pieces[0].t0;  // lengths before any change
    for (size_t k = 0; k + 1 < pieces.size(); ++k) {
        const double lenNext = pieces[k + 1].t1 - pieces[k + 1].t0;
        pieces[k].t1 += std::max(std::min(R, lenNext * 0.5), -lenPrev * 0.5);
        pieces[k + 1].t0 -= std::max(std::min(R, lenPrev * 0.5), -lenNext * 0.5);
        lenPrev = lenNext;
    }
}

// Lines of a region writer: u = first + i·spacing, global number g = E + i.
struct LineRange {
    double first = 0.0;
    double last = 0.0;
    int64_t count = 0;
    int64_t globalBase = 0;   // E
    int64_t denominator = 1;  // progress denominator
};

// Reports i/D every max(1, D/100) lines.
inline void ReportLineProgress(const HatchProgressFn& progress, int64_t i, int64_t denominator) {
    if (!progress) return;
    const int64_t every = std::max<int64_t>(1, denominator / 100);
    if (i % every == 0) progress(static_cast<double>(i) / static_cast<double>(denominator));
}

// The first exception thrown by any worker of an OpenMP loop, held per
// thread so no lock is needed, rethrown on the calling thread afterwards.
class LoopFailures {
public:
    explicit LoopFailures(int threads) : slots_(static_cast<size_t>(std::max(1, threads))) {}
    void Record(int thread) {
        std::exception_ptr& slot = slots_[static_cast<size_t>(thread) % slots_.size()];
        if (!slot) slot = std::current_exception();
    }
    bool Any() const {
        for (const auto& s : slots_)
            if (s) return true;
        return false;
    }
    void RethrowFirst() const {
        for (const auto& s : slots_)
            if (s) std::rethrow_exception(s);
    }

private:
    std::vector<std::exception_ptr> slots_;
};

int MaxWorkers();    // omp_get_max_threads(), at least 1
int WorkerNumber();  // omp_get_thread_num()

// The calling thread's own scratch of type T, kept for the thread's life and
// reused from loop to loop. A list of scratches indexed by thread number
// would trust the team to be no larger than omp_get_max_threads() said
// before the loop; an OpenMP runtime under the thread sanitizer ran a
// one-thread run's loop on a worker (thread number 1) and wrote past such a
// list's end.
template <typename T>
T& ThreadScratch() {
    thread_local T scratch;
    return scratch;
}

// One region file to write: the text (header and polylines, without the
// trailer) and the name it goes to.
struct RegionFileJob {
    RegionText* region = nullptr;
    const std::wstring* name = nullptr;
    size_t index = 0;  // the region's index (its spool)
};

// Region texts written out while a layer's hatch is made, so a pass over
// many regions never holds more than `holdBytes` of text: once the texts
// hold more, the largest are appended to spool files of their own (the
// region's name + ".spool.dxf") and emptied. A region's file is its spool
// with the rest of its text, renamed to its name at the end. The written
// bytes are those of a text held whole.
//
// An emptied text keeps its buffer, so a region still taking lines refills
// it in place instead of growing a new one by copies. The buffers of the
// texts with lines (or emptied) together stay within twice `holdBytes`, what
// texts of `holdBytes` grown by doubling may take: past that, buffers go,
// those of regions that took no lines since the last call first, then those
// with the most unused room; a text still holding lines is written out
// before its buffer goes.
class RegionSpool {
public:
    RegionSpool(std::vector<RegionText>& regions, const std::vector<std::wstring>& names,
                uint64_t holdBytes);
    // Removes every spool file left (a failed or abandoned pass).
    ~RegionSpool();
    RegionSpool(const RegionSpool&) = delete;
    RegionSpool& operator=(const RegionSpool&) = delete;

    // The texts grew by `bytes`; writes the largest out when they hold too
    // much, and lets buffers go when they take too much. False when a spool
    // file could not be written.
    bool Grew(int64_t bytes);
    bool Spooled(size_t r) const { return spooled_[r] != 0; }
    // Region r's spool with the rest of its text (trailer appended by the
    // caller) renamed to `target`. False on a failure (the spool is removed).
    bool FinishInto(size_t r, const std::wstring& target);
    // Region r has no polylines: its spool (if any) is dropped.
    void Drop(size_t r);
    size_t SpoolCount() const { return spoolCount_; }

    // Bytes the texts' buffers may take together.
    uint64_t KeepBytes() const { return keep_; }

private:
    // Appends region r's text to its spool and empties it, keeping its
    // buffer or not.
    bool Spill(size_t r, bool keepBuffer);
    bool SpillLargest();
    // Region r's buffer may go: its text is empty or has lines.
    bool Releasable(size_t r) const;
    // Lets buffers go until they take at most keep_ bytes; `reserved` is
    // what they take now.
    bool Trim(uint64_t reserved);
    std::wstring SpoolName(size_t r) const;

    std::vector<RegionText>& regions_;
    const std::vector<std::wstring>& names_;
    uint64_t hold_ = 0;
    uint64_t keep_ = 0;
    int64_t held_ = 0;
    std::vector<char> spooled_;
    std::vector<char> took_;    // the text took lines since the last call
    std::vector<size_t> seen_;  // its size at the end of the last call
    size_t spoolCount_ = 0;
};

// Appends the trailer to each region text and writes it to its name, in
// parallel (dynamic, chunks of 8); a spooled region is finished from its
// spool. When any file fails, every file of `jobs` is removed again and false
// is returned; an exception (allocation) is rethrown after the same clean-up.
bool WriteRegionFiles(std::vector<RegionFileJob>& jobs, RegionSpool* spool = nullptr);

// Removes a file quietly (a missing file is no error).
void RemoveQuietly(const std::wstring& name);

inline uint64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
}

// 32-bit integer as the writers hand it to the hashes (wraps like the
// original 32-bit arithmetic).
inline int32_t WrapInt32(int64_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace hatchwriters_detail
