// Shared pieces of the hatch writers and the whole-layer writer.
#include "engraving/geomcore/HatchWriters.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "engraving/geomcore/HatchWritersDetail.h"
#include "platform/Files.h"
#include "platform/Paths.h"

namespace hatchwriters_detail {

namespace {

// Nearest multiple of 0.0001 mm, halves away from zero.
inline double SnapTenMicron(double v) {
    return std::round(v * 10000.0) / 10000.0;
}

}  // namespace

void LineSet::Build(const BoundarySet& set, double angle, double spacing) {
    frame.Init(angle, spacing, set.minX, set.maxX, set.minY, set.maxY);
    ComputeOffsetRanges(set, frame.nrmX, frame.nrmY, minOffset, maxOffset);
    BuildEdgeTables(set, frame.nrmX, frame.nrmY, tables);
}

void LineSet::Ends(double u, Point2D& p0, Point2D& p1) const {
    const double bx = u * frame.nrmX, by = u * frame.nrmY;
    p0 = {bx + frame.alongMin * frame.dirX, by + frame.alongMin * frame.dirY};
    p1 = {bx + frame.alongMax * frame.dirX, by + frame.alongMax * frame.dirY};
}

void LineSet::Clip(const Point2D& p0, const Point2D& p1, double u, const BoundarySet& set,
                   bool subtractive, ScanWork& work) const {
    ClipScanLine(p0, p1, set, subtractive, minOffset, maxOffset, u, work.intervals, work.islands,
                 work.crossings, work.events, &tables);
}

void RegionText::Start() {
    text.clear();
    AppendDxfHeader(text);
    polylines = 0;
    minX = minY = 1e30;
    maxX = maxY = -1e30;
}

bool RegionText::FormatSegment(std::string& out, DxfVertex v[2], const Point2D& p0,
                               const Point2D& p1, double L, double t0, double t1, bool reversed,
                               double cx, double cy, double z, double minLen) {
    if (minLen > L * (t1 - t0)) return false;
    const double ta = reversed ? t1 : t0, tb = reversed ? t0 : t1;
    const double dx = p1.x - p0.x, dy = p1.y - p0.y;
    v[0] = {SnapTenMicron(p0.x + ta * dx) - cx, SnapTenMicron(p0.y + ta * dy) - cy, z};
    v[1] = {SnapTenMicron(p0.x + tb * dx) - cx, SnapTenMicron(p0.y + tb * dy) - cy, z};
    return AppendDxfPolyline(out, v, 2);  // false: a coordinate the format cannot hold
}

void RegionText::AddFormatted(std::string_view polyline, const DxfVertex v[2]) {
    text.append(polyline);
    ++polylines;
    for (int k = 0; k < 2; ++k) {
        minX = std::min(minX, v[k].x);
        maxX = std::max(maxX, v[k].x);
        minY = std::min(minY, v[k].y);
        maxY = std::max(maxY, v[k].y);
    }
}

void RegionText::AppendSegment(const Point2D& p0, const Point2D& p1, double L, double t0, double t1,
                               bool reversed, double cx, double cy, double z, double minLen) {
    DxfVertex v[2];
    if (!FormatSegment(text, v, p0, p1, L, t0, t1, reversed, cx, cy, z, minLen)) return;
    AddFormatted({}, v);  // the text is in place already
}

Point2D RegionText::Centre() const {
    if (minX <= maxX) return {(minX + maxX) * 0.5, (minY + maxY) * 0.5};
    return {0.0, 0.0};
}

int MaxWorkers() {
    return std::max(1, omp_get_max_threads());
}

int WorkerNumber() {
    return omp_get_thread_num();
}

void RemoveQuietly(const std::wstring& name) {
    std::error_code ec;
    const std::filesystem::path p = plat::ToPath(name);
    // Only a regular file (or a dangling name) is ever removed: never a device
    // or a folder that happens to carry the name.
    const auto st = std::filesystem::symlink_status(p, ec);
    if (ec || !std::filesystem::is_regular_file(st)) return;
    std::filesystem::remove(p, ec);
}

namespace {

// A text holding at least this fraction of the held bytes is written out
// whenever the texts are.
constexpr int64_t kSpillShares = 64;

// Appends `text` to the file at `path` (created, or truncated when `fresh`).
bool AppendToFile(const std::filesystem::path& path, std::string_view text, bool fresh) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : O_APPEND);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        NoteDxfWriteError(errno);
        return false;
    }
    bool ok = plat::WriteAllToFd(fd, text);
    int err = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) NoteDxfWriteError(err);
    return ok;
}

}  // namespace

RegionSpool::RegionSpool(std::vector<RegionText>& regions, const std::vector<std::wstring>& names,
                         uint64_t holdBytes)
    : regions_(regions),
      names_(names),
      hold_(holdBytes),
      keep_(holdBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * holdBytes),
      spooled_(regions.size(), 0),
      took_(regions.size(), 0),
      seen_(regions.size(), 0) {
    for (size_t r = 0; r < regions_.size(); ++r) {
        held_ += static_cast<int64_t>(regions_[r].text.size());
        seen_[r] = regions_[r].text.size();
    }
}

RegionSpool::~RegionSpool() {
    if (spoolCount_ == 0) return;
    for (size_t r = 0; r < spooled_.size(); ++r)
        if (spooled_[r]) RemoveQuietly(SpoolName(r));
}

std::wstring RegionSpool::SpoolName(size_t r) const {
    return names_[r] + L".spool.dxf";
}

bool RegionSpool::Spill(size_t r, bool keepBuffer) {
    RegionText& region = regions_[r];
    if (!AppendToFile(plat::ToPath(SpoolName(r)), region.text, !spooled_[r])) {
        // A spool the failed write created is not counted yet: on a full
        // disk it would outlive the run.
        if (!spooled_[r]) RemoveQuietly(SpoolName(r));
        return false;
    }
    if (!spooled_[r]) ++spoolCount_;
    spooled_[r] = 1;
    held_ -= static_cast<int64_t>(region.text.size());
    if (keepBuffer)
        region.text.clear();
    else
        std::string().swap(region.text);
    return true;
}

bool RegionSpool::SpillLargest() {
    // The largest texts first: every text holding a fair share of what is
    // held (so each region's text reaches about the same size before the
    // next time, within the buffer it keeps), and more until half the bound
    // is held.
    std::vector<size_t> order;
    for (size_t r = 0; r < regions_.size(); ++r)
        if (regions_[r].polylines > 0 && !regions_[r].text.empty()) order.push_back(r);
    std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
        return regions_[a].text.size() > regions_[b].text.size();
    });
    const size_t share = static_cast<size_t>(held_ / kSpillShares);
    for (size_t r : order) {
        if (regions_[r].text.size() < share && held_ <= static_cast<int64_t>(hold_ / 2)) break;
        if (!Spill(r, true)) return false;
    }
    return true;
}

bool RegionSpool::Releasable(size_t r) const {
    // A text with the header alone (no lines yet) stays: its region may end
    // without a file.
    return regions_[r].text.empty() || regions_[r].polylines > 0;
}

bool RegionSpool::Trim(uint64_t reserved) {
    std::vector<size_t> order;
    for (size_t r = 0; r < regions_.size(); ++r)
        if (Releasable(r)) order.push_back(r);
    auto unused = [this](size_t r) {
        return regions_[r].text.capacity() - regions_[r].text.size();
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (took_[a] != took_[b]) return took_[a] < took_[b];
        if (unused(a) != unused(b)) return unused(a) > unused(b);
        return a < b;
    });
    for (size_t r : order) {
        if (reserved <= keep_) break;
        std::string& text = regions_[r].text;
        const size_t before = text.capacity();
        if (!text.empty()) {
            if (!Spill(r, false)) return false;
        } else {
            std::string().swap(text);
        }
        reserved -= std::min<uint64_t>(reserved, before - text.capacity());
    }
    return true;
}

bool RegionSpool::Grew(int64_t bytes) {
    held_ += bytes;
    uint64_t reserved = 0;  // the buffers that could go
    for (size_t r = 0; r < regions_.size(); ++r) {
        const std::string& text = regions_[r].text;
        took_[r] = text.size() != seen_[r] ? 1 : 0;
        if (Releasable(r)) reserved += text.capacity();
    }
    bool ok = true;
    // Emptied texts keep their buffers: what the buffers take is unchanged.
    if (held_ > static_cast<int64_t>(hold_)) ok = SpillLargest();
    if (ok && reserved > keep_) ok = Trim(reserved);
    for (size_t r = 0; r < regions_.size(); ++r) seen_[r] = regions_[r].text.size();
    return ok;
}

bool RegionSpool::FinishInto(size_t r, const std::wstring& target) {
    if (!Spill(r, false)) return false;
    std::error_code ec;
    std::filesystem::rename(plat::ToPath(SpoolName(r)), plat::ToPath(target), ec);
    if (ec) return false;
    spooled_[r] = 0;
    --spoolCount_;
    return true;
}

void RegionSpool::Drop(size_t r) {
    if (!spooled_[r]) return;
    RemoveQuietly(SpoolName(r));
    spooled_[r] = 0;
    --spoolCount_;
}

bool WriteRegionFiles(std::vector<RegionFileJob>& jobs, RegionSpool* spool) {
    const int64_t n = static_cast<int64_t>(jobs.size());
    std::vector<char> ok(jobs.size(), 0);
    LoopFailures failures(MaxWorkers());
    // Spooled regions are finished on this thread (a spool's counters are
    // not shared); the others are written in parallel.
    if (spool != nullptr && spool->SpoolCount() > 0) {
        for (size_t k = 0; k < jobs.size(); ++k) {
            RegionFileJob& job = jobs[k];
            if (!spool->Spooled(job.index)) continue;
            AppendDxfEnd(job.region->text);
            ok[k] = spool->FinishInto(job.index, *job.name) ? 1 : 2;
        }
    }
#pragma omp parallel for schedule(dynamic, 8)
    for (int64_t k = 0; k < n; ++k) {
        try {
            if (ok[static_cast<size_t>(k)] != 0) continue;
            RegionFileJob& job = jobs[static_cast<size_t>(k)];
            AppendDxfEnd(job.region->text);
            ok[static_cast<size_t>(k)] =
                WriteDxfTextFile(plat::ToPath(*job.name), job.region->text) == DxfWriteResult::Ok
                    ? 1
                    : 2;
        } catch (...) {
            failures.Record(WorkerNumber());
        }
    }
    const bool allOk =
        !failures.Any() && std::all_of(ok.begin(), ok.end(), [](char c) { return c == 1; });
    if (allOk) return true;
    // A failed pass leaves none of its files behind.
    for (size_t k = 0; k < jobs.size(); ++k)
        if (ok[k] == 1) RemoveQuietly(*jobs[k].name);
    failures.RethrowFirst();
    return false;
}

namespace {

// Lines of the whole-layer writer: g = 0, 1, ... while offMin + g·spacing
// <= offMax + 1e-9.
int64_t WholeLayerLineCount(const HatchFrame& f, double spacing) {
    const double span = (f.offMax + 1e-9 - f.offMin) / spacing;
    if (!std::isfinite(span) || span < 0.0) return 0;
    int64_t count = static_cast<int64_t>(std::floor(span)) + 1;
    while (count > 0 && f.offMin + static_cast<double>(count - 1) * spacing > f.offMax + 1e-9)
        --count;
    while (f.offMin + static_cast<double>(count) * spacing <= f.offMax + 1e-9) ++count;
    return count;
}

// The whole-layer file being built: its buffer, the polylines written and
// the bounds of the written coordinates.
struct WholeLayerText {
    DxfTextBuffer* buffer = nullptr;  // streamed to its file, or else
    std::string* text = nullptr;      // kept in memory, refused records counted
    size_t skipped = 0;
    int64_t polylines = 0;
    double minX = 1e30, maxX = -1e30, minY = 1e30, maxY = -1e30;

    // The inside intervals of line g (P0->P1), in world coordinates.
    void AppendLine(const HatchPass& pass, int64_t g, const Point2D& p0, const Point2D& p1,
                    const std::vector<ScanInterval>& iv) {
        const double dx = p1.x - p0.x, dy = p1.y - p0.y;
        const double L = std::hypot(dx, dy);
        const bool backwards = pass.serpentine && (g % 2) != 0;
        const size_t cnt = iv.size();
        for (size_t j = 0; j < cnt; ++j) {
            const ScanInterval& s = iv[backwards ? cnt - 1 - j : j];
            const double t0 = std::clamp(s.t0, 0.0, 1.0), t1 = std::clamp(s.t1, 0.0, 1.0);
            if (!(t1 - 1e-12 > t0)) continue;
            if (pass.minLen > L * (t1 - t0)) continue;
            const double ta = backwards ? t1 : t0, tb = backwards ? t0 : t1;
            const DxfVertex v[2] = {{p0.x + ta * dx, p0.y + ta * dy, pass.z},
                                    {p0.x + tb * dx, p0.y + tb * dy, pass.z}};
            if (!Append(v)) continue;
            ++polylines;
            for (const DxfVertex& p : v) {
                minX = std::min(minX, p.x);
                maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y);
                maxY = std::max(maxY, p.y);
            }
        }
    }

    // Room for `count` more polylines of at most `polylineBytes` each and the
    // end, so a text kept in memory is allocated once at about its size
    // instead of growing by doubling (which copies it and leaves up to half
    // of it unused); a buffer reused from an earlier layer that is too small
    // is replaced by one of the size needed.
    void Reserve(int64_t count, size_t polylineBytes) {
        if (text == nullptr || polylineBytes == 0 || count <= 0) return;
        const size_t need =
            text->size() + static_cast<size_t>(count) * polylineBytes + DxfEndText().size();
        if (need <= text->capacity()) return;
        std::string room;
        room.reserve(need);
        room.append(*text);
        text->swap(room);
    }

    bool Append(const DxfVertex* v) {
        if (buffer != nullptr) return buffer->AppendPolyline(v, 2);
        if (AppendDxfPolyline(*text, v, 2)) return true;
        ++skipped;
        return false;
    }
};

// Clips lines base .. base + n - 1 in parallel, line k into slots[k].
void ClipWholeLayerChunk(const LineSet& lines, const BoundarySet& set, bool subtractive,
                         double spacing, int64_t base, int64_t n,
                         std::vector<std::vector<ScanInterval>>& slots, LoopFailures& failures) {
#pragma omp parallel for schedule(dynamic, 16)
    for (int64_t k = 0; k < n; ++k) {
        const int tid = WorkerNumber();
        try {
            ScanWork& w = ThreadScratch<ScanWork>();
            const double u = lines.frame.offMin + static_cast<double>(base + k) * spacing;
            Point2D p0, p1;
            lines.Ends(u, p0, p1);
            lines.Clip(p0, p1, u, set, subtractive, w);
            slots[static_cast<size_t>(k)] = w.intervals;
        } catch (...) {
            failures.Record(tid);
        }
    }
    failures.RethrowFirst();
}

// The most bytes one polyline of the frame's lines takes: every vertex lies
// in the frame's rectangle, and a number's text is longest at the largest
// magnitude, negative. 0 when the frame's numbers cannot be written.
size_t WholeLayerPolylineBytes(const HatchFrame& f, double z) {
    double m = 0.0;
    for (const double u : {f.offMin, f.offMax})
        for (const double a : {f.alongMin, f.alongMax})
            m = std::max(
                {m, std::fabs(u * f.nrmX + a * f.dirX), std::fabs(u * f.nrmY + a * f.dirY)});
    const double far = -(std::floor(m) + 1.0);  // no rounding makes a longer number
    const DxfVertex probe[2] = {{far, far, z}, {far, far, z}};
    std::string text;
    return AppendDxfPolyline(text, probe, 2) ? text.size() : 0;
}

// Every line of the layer into `out`: clipped in parallel a chunk at a time
// into per-line slots, written in line order on this thread.
void WholeLayerLines(const BoundarySet& set, const HatchPass& pass, const HatchProgressFn& progress,
                     WholeLayerText& out) {
    const double spacing = pass.spacing;
    LineSet lines;
    lines.Build(set, pass.angle, spacing);
    const HatchFrame& f = lines.frame;
    const int64_t count = WholeLayerLineCount(f, spacing);
    const int64_t m =
        spacing <= 1e-12
            ? 1
            : static_cast<int64_t>(std::floor((f.offMax - f.offMin + spacing / 2) / spacing)) + 2;
    const int64_t every = std::max<int64_t>(1, m / 100);

    constexpr int64_t kChunk = 4096;
    const int workers = MaxWorkers();
    std::vector<std::vector<ScanInterval>> slots(
        static_cast<size_t>(std::min<int64_t>(kChunk, std::max<int64_t>(count, 1))));
    LoopFailures failures(workers);
    const size_t polylineBytes = out.text != nullptr ? WholeLayerPolylineBytes(f, pass.z) : 0;
    for (int64_t base = 0; base < count && !pass.Cancelled(); base += kChunk) {
        const int64_t n = std::min(kChunk, count - base);
        ClipWholeLayerChunk(lines, set, pass.subtractive, spacing, base, n, slots, failures);
        int64_t pieces = 0;
        for (int64_t k = 0; k < n; ++k)
            pieces += static_cast<int64_t>(slots[static_cast<size_t>(k)].size());
        out.Reserve(pieces, polylineBytes);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t g = base + k;
            Point2D p0, p1;
            lines.Ends(f.offMin + static_cast<double>(g) * spacing, p0, p1);
            out.AppendLine(pass, g, p0, p1, slots[static_cast<size_t>(k)]);
            if (progress && g % every == 0)
                progress(static_cast<double>(g) / static_cast<double>(m));
        }
    }
}

}  // namespace
}  // namespace hatchwriters_detail

int32_t WriteHatchLayer(const BoundarySet& set, const HatchPass& pass, const std::wstring& path,
                        DxfTextBuffer& textBuffer, const HatchProgressFn& progress, double* outCx,
                        double* outCy) {
    using namespace hatchwriters_detail;
    if (set.polygons.empty() || !(pass.spacing > 1e-9)) return 0;
    if (textBuffer.Open(plat::ToPath(path)) != DxfWriteResult::Ok) return kHatchWriteFailed;

    WholeLayerText out;
    out.buffer = &textBuffer;
    try {
        textBuffer.Clear();
        AppendDxfHeader(textBuffer.text());
        textBuffer.FlushIfFull();
        WholeLayerLines(set, pass, progress, out);
        if (pass.Cancelled()) {  // a layer cut short is never left as if whole
            textBuffer.Abandon();
            return 0;
        }
        if (progress) progress(1.0);
        AppendDxfEnd(textBuffer.text());
    } catch (...) {
        textBuffer.Abandon();
        throw;
    }

    if (out.polylines == 0) {
        textBuffer.Abandon();  // an empty layer leaves no file
        return 0;
    }
    if (textBuffer.Finish() != DxfWriteResult::Ok) return kHatchWriteFailed;
    if (out.maxX >= out.minX) {
        if (outCx != nullptr) *outCx = (out.minX + out.maxX) * 0.5;
        if (outCy != nullptr) *outCy = (out.minY + out.maxY) * 0.5;
    }
    return static_cast<int32_t>(std::min<int64_t>(out.polylines, INT32_MAX));
}

void BuildHatchLayerText(const BoundarySet& set, const HatchPass& pass, HatchLayerText& layer) {
    using namespace hatchwriters_detail;
    // A text rebuilt in place keeps its buffer, so a caller that keeps one
    // per pending layer allocates it once instead of once per layer.
    layer.text.clear();
    layer.polylines = 0;
    layer.skipped = 0;
    layer.minX = layer.minY = 1e30;
    layer.maxX = layer.maxY = -1e30;
    if (set.polygons.empty() || !(pass.spacing > 1e-9)) return;
    WholeLayerText out;
    out.text = &layer.text;
    AppendDxfHeader(layer.text);
    WholeLayerLines(set, pass, {}, out);
    AppendDxfEnd(layer.text);
    layer.polylines = out.polylines;
    layer.skipped = out.skipped;
    layer.minX = out.minX;
    layer.maxX = out.maxX;
    layer.minY = out.minY;
    layer.maxY = out.maxY;
    if (layer.polylines == 0) layer.text.clear();
}

int32_t WriteHatchLayerText(const HatchLayerText& layer, const std::wstring& path, double* outCx,
                            double* outCy) {
    if (layer.polylines == 0) return 0;
    if (WriteDxfTextFile(plat::ToPath(path), layer.text, layer.skipped) != DxfWriteResult::Ok)
        return kHatchWriteFailed;
    if (layer.maxX >= layer.minX) {
        if (outCx != nullptr) *outCx = (layer.minX + layer.maxX) * 0.5;
        if (outCy != nullptr) *outCy = (layer.minY + layer.maxY) * 0.5;
    }
    return static_cast<int32_t>(std::min<int64_t>(layer.polylines, INT32_MAX));
}
