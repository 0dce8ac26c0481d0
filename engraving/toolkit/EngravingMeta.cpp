/*
 * Writes the catalogue of an engraving run, engraving_meta.json, as hand-formatted JSON.
 * WriteEngravingMeta picks the output form from the pointers it is given, then passes one MetaSink
 * and one Reals through the block writers in file order. The region entries come either from the
 * run's own records or are computed again from the partition or band tiling, and FileListJoin
 * leaves out those whose DXF file is not on disk. The text goes to a ".tmp" file, and MetaSave
 * moves it into place only if every write succeeded and every number was finite. On failure the
 * old catalogue is removed too, so a reader finds either this run's complete file or none.
 */
#include "engraving/toolkit/EngravingMeta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace fs = std::filesystem;

namespace {

// A text between the meta file's quotes: the file must stay valid UTF-8 JSON.
std::string MetaJson(const std::string& utf8) {
    return JsonEscapeText(utf8, JsonEscapeRule::Strict);
}

// Passes every real number through; remembers whether one was not finite
// (printf would print "nan" or "inf", which is not JSON).
struct Reals {
    // Sticky for the whole file: nothing sets it back to false, and MetaSave reads it after the
    // last block. One NaN or infinity anywhere therefore rejects the whole catalogue, not just its
    // entry.
    bool bad = false;
    // Wrap every double that goes into a format call. The arguments of one call may be evaluated
    // in any order, which does no harm here because the flag only ever goes from false to true.
    double operator()(double v) {
        if (!std::isfinite(v)) bad = true;
        return v;
    }
};

const char* Bool(bool b) {
    return b ? "true" : "false";
}

// Picks a pen by cycling through the list, so a list shorter than the layer count repeats. A null
// or empty list gives pen 1. With three pens, index 4 takes element 1.
int32_t Pen(const std::vector<int32_t>* list, int64_t i) {
    if (list == nullptr || list->empty()) return 1;
    const int64_t n = static_cast<int64_t>(list->size());
    // The second modulo brings a negative index back into range: for i = -1 and n = 3, -1 % 3 is
    // -1, and (-1 + 3) % 3 is 2, the last pen. Callers pass layer - 1, so a record with layer 0
    // would get here with -1.
    return (*list)[static_cast<size_t>(((i % n) + n) % n)];
}

// A context that exists but has no area or no regions counts as no partition. The entries then
// fall back to the band tiling or the single region, and the "voronoi" block is left out.
bool ValidPartition(const PartitionContext* p) {
    return p != nullptr && p->areaW > 0 && p->areaH > 0 && p->nRegions >= 1;
}

// Joins without adding a separator, as WriteEngravingMeta and MetaSave also do, so the folder must
// already end with one. FileListJoin is the exception and adds its own.
std::string MetaPath(const std::wstring& folder) {
    return plat::ToPath(folder + L"engraving_meta.json").string();
}

// Local wall-clock time in ISO layout without a zone offset, so times written on machines in
// different zones cannot be compared directly.
std::string GeneratedAt() {
    const plat::LocalTime t = plat::NowLocal();
    return plat::CFormat("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                         t.second);
}

// Only the path is escaped. `reason` goes into the JSON as it is, so pass plain literals without
// quotes or backslashes. An `err` of 0 means that no system call was at fault.
void LogWriteFailed(const std::wstring& folder, const char* reason, int err) {
    std::string params = plat::CFormat("{\"file\":\"%s\",\"reason\":\"%s\",\"errno\":%d}",
                                       MetaJson(MetaPath(folder)).c_str(), reason, err);
    OrvoLogService::Instance().Debug("Engraving", "MetaWriteFailed", nullptr, params.c_str());
}

// The meta file's text on its way to "<name>.tmp": appended in file order and
// written out whenever the buffer passes kMetaFlushBytes, so a run of millions
// of region files never holds its catalogue as one text. The first failed
// write is remembered (with its errno) and later text is dropped.
class MetaSink {
public:
    // Before an append the buffer holds less than kMetaFlushBytes, so a piece of up to 4096 bytes
    // still fits the reserved space and needs no reallocation. The sink does not own the
    // descriptor; MetaSave closes it.
    explicit MetaSink(int fd) : fd_(fd) { buf_.reserve(kMetaFlushBytes + 4096); }
    MetaSink& operator+=(std::string_view s) {
        buf_ += s;
        if (buf_.size() >= kMetaFlushBytes) Flush();
        return *this;
    }
    // Empties the buffer whether or not the write worked, which keeps memory bounded after a
    // failure as well. Text still in the buffer reaches the file only through this call, so
    // MetaSave must flush before it asks Ok().
    void Flush() {
        peak_ = std::max(peak_, buf_.capacity());
        // Once ok_ is false the descriptor is no longer touched, which is what allows a sink to be
        // built on -1 as long as Fail is called before any text. errno is taken straight after the
        // failing write, before another call can change it.
        if (ok_ && !buf_.empty() && !plat::WriteAllToFd(fd_, buf_)) Fail(errno);
        buf_.clear();
    }
    // Keeps the first error only; later ones are usually consequences of it and would hide the
    // cause in the log.
    void Fail(int err) {
        if (ok_) err_ = err;
        ok_ = false;
    }
    bool Ok() const { return ok_; }
    int Errno() const { return err_; }
    // Measures the capacity held, not the bytes used, so an empty sink already reports its
    // reserved size.
    size_t PeakBytes() const { return std::max(peak_, buf_.capacity()); }

private:
    int fd_;
    std::string buf_;
    bool ok_ = true;
    int err_ = 0;
    size_t peak_ = 0;
};

// Kept per thread: a thread that has not written a catalogue itself reads 0, and runs on different
// threads do not overwrite each other's figure.
thread_local size_t g_lastPeakBytes = 0;

// Joins "files" entries one at a time: an entry is kept when its DXF file
// exists in the folder; entries are separated by ",\n" and the last kept one
// is followed by "\n". Finish logs the dropped count.
class FileListJoin {
public:
    explicit FileListJoin(const std::wstring& folder) : dir_(folder) {
        // Accepts the folder with or without a trailing separator. An empty folder stays empty, so
        // that the names are looked up relative to the current directory and not under the root.
        if (!dir_.empty() && dir_.back() != L'/' && dir_.back() != L'\\') dir_ += L'/';
    }
    // Works with any output that has +=, here MetaSink and std::string. The separator is written
    // before an entry and not after it, because only then is it known that another one follows:
    // with A kept, B missing and C kept, the output is A, ",\n", C and no stray comma. An entry
    // with an empty filename skips the disk check and is kept.
    template <class Out>
    void Add(Out& out, std::string_view text, const std::string& filename) {
        if (!filename.empty()) {
            std::error_code ec;
            // The error_code form does not throw on a file system error; it returns false, so a
            // file that cannot be checked is dropped like a missing one.
            if (!fs::exists(plat::ToPath(dir_ + plat::Utf8ToWide(filename)), ec)) {
                ++dropped_;
                return;
            }
        }
        if (kept_ > 0) out += ",\n";
        out += text;
        ++kept_;
    }
    // Call it once, after the last Add: it ends the list with a newline, and a second call would
    // add another and log the dropped count again. With nothing kept it writes nothing, which
    // leaves a valid empty array.
    template <class Out>
    int32_t Finish(Out& out) {
        if (kept_ > 0) out += "\n";
        if (dropped_ > 0) {
            const std::wstring msg = plat::FormatWin(LoadResString(45037), dropped_);
            const std::string params =
                plat::CFormat("{\"kept\":%d,\"dropped\":%d}", kept_, dropped_);
            OrvoLogService::Instance().Op("Engraving", "MetaSkipEmpty", true, msg.c_str(),
                                          params.c_str());
        }
        return kept_;
    }

private:
    std::wstring dir_;
    int32_t kept_ = 0, dropped_ = 0;
};

// ---- entry templates (closing brace without the separator) ----------------

constexpr const char* kT1 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      %d,\n"
    "      \"region\":    %d,\n      \"depth_mm\":  %.6f,\n      \"hatch_angle_deg\": %.4f,\n"
    "      \"gpi\":       %d,\n      \"phase\":     %d,\n      \"cx_world_mm\": %.6f,\n"
    "      \"cy_world_mm\": %.6f,\n      \"eff_cx_world_mm\": %.6f,\n"
    "      \"eff_cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": %s,\n      \"pen_no\": %d,\n      \"RX_deg\": 0.0,\n"
    "      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// The arguments of these templates are matched by position only, so a field added or moved here
// must be changed in each CFormat call that uses the template. This one serves both recorded and
// computed cells of the main layers; the phase is fixed at -1, so no phase argument is passed.
constexpr const char* kT2 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      %d,\n"
    "      \"region\":    %d,\n      \"depth_mm\":  %.6f,\n      \"hatch_angle_deg\": %.4f,\n"
    "      \"gpi\":       %d,\n      \"phase\":     -1,\n      \"cx_world_mm\": %.6f,\n"
    "      \"cy_world_mm\": %.6f,\n      \"eff_cx_world_mm\": %.6f,\n"
    "      \"eff_cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": false,\n      \"partition\": \"voronoi\",\n      \"pen_no\": %d,\n"
    "      \"RX_deg\": 0.0,\n      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// For a layer that is one single region: the region number and the nominal centre are fixed text,
// and only the effective centre is passed in.
constexpr const char* kT3 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      %d,\n"
    "      \"region\":    1,\n      \"depth_mm\":  %.6f,\n      \"hatch_angle_deg\": %.4f,\n"
    "      \"gpi\":       %d,\n      \"phase\":     %d,\n      \"cx_world_mm\": 0.0,\n"
    "      \"cy_world_mm\": 0.0,\n      \"eff_cx_world_mm\": %.6f,\n"
    "      \"eff_cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": false,\n      \"pen_no\": %d,\n      \"RX_deg\": 0.0,\n"
    "      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// Used for every recorded dot region, whatever the tiling. Depth and hatch angle are fixed at
// zero, while the pass number still comes from the record.
constexpr const char* kT4 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      %d,\n"
    "      \"region\":    %d,\n      \"depth_mm\":  0.0,\n      \"hatch_angle_deg\": 0.0,\n"
    "      \"gpi\":       %d,\n      \"phase\":     %d,\n      \"cx_world_mm\": %.6f,\n"
    "      \"cy_world_mm\": %.6f,\n      \"eff_cx_world_mm\": %.6f,\n"
    "      \"eff_cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": %s,\n      \"dot_layer\": true,\n      \"pen_no\": %d,\n"
    "      \"RX_deg\": 0.0,\n      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// Computed dot cell of a partition. Unlike kT2 it has no effective centre fields, so a reader must
// not expect them in every entry.
constexpr const char* kT5 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      1,\n"
    "      \"region\":    %d,\n      \"depth_mm\":  0.0,\n      \"hatch_angle_deg\": 0.0,\n"
    "      \"gpi\":       %d,\n      \"phase\":     -1,\n      \"cx_world_mm\": %.6f,\n"
    "      \"cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": false,\n      \"partition\": \"voronoi\",\n"
    "      \"dot_layer\": true,\n      \"pen_no\": %d,\n      \"RX_deg\": 0.0,\n"
    "      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// Computed dot layer without tiling. This one does carry the effective centre, next to a nominal
// centre that is passed in and not fixed at zero as in kT3.
constexpr const char* kT6 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      1,\n"
    "      \"region\":    1,\n      \"depth_mm\":  0.0,\n      \"hatch_angle_deg\": 0.0,\n"
    "      \"gpi\":       %d,\n      \"phase\":     -1,\n      \"cx_world_mm\": %.6f,\n"
    "      \"cy_world_mm\": %.6f,\n      \"eff_cx_world_mm\": %.6f,\n"
    "      \"eff_cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": false,\n      \"dot_layer\": true,\n      \"pen_no\": %d,\n"
    "      \"RX_deg\": 0.0,\n      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// Computed dot cell of the band tiling: phase and edge flag are passed in, and there are no
// effective centre fields, as in kT5.
constexpr const char* kT7 =
    "    {\n      \"filename\":  \"%s\",\n      \"layer\":     %d,\n      \"pass\":      1,\n"
    "      \"region\":    %d,\n      \"depth_mm\":  0.0,\n      \"hatch_angle_deg\": 0.0,\n"
    "      \"gpi\":       %d,\n      \"phase\":     %d,\n      \"cx_world_mm\": %.6f,\n"
    "      \"cy_world_mm\": %.6f,\n      \"scan_w_mm\": %.4f,\n      \"scan_h_mm\": %.4f,\n"
    "      \"is_edge_region\": %s,\n      \"dot_layer\": true,\n      \"pen_no\": %d,\n"
    "      \"RX_deg\": 0.0,\n      \"RY_deg\": 0.0,\n      \"RZ_deg\": 0.0\n    }";

// Must give exactly the name the DXF file has on disk, since FileListJoin drops the entry
// otherwise. Layer 2, pass 1, region 7 gives layer_002_pass_1_region_007.dxf; the padding is a
// minimum, so region 1234 keeps all four digits. The name holds only fixed letters and numbers and
// therefore needs no JSON escaping.
std::string RegionName(int32_t layer, int32_t pass, int32_t region) {
    return plat::CFormat("layer_%03d_pass_%d_region_%03d.dxf", layer, pass, region);
}

// Region number of a computed entry, or 0 when the key has no entry: with a
// renumber map the final number; else, with a centre map, the slot number
// when the map knows the key; else the slot number.
int32_t ComputedRegion(const EngravingMetaArgs& a, const RegionKey& key, bool useCentreMap) {
    // The renumber map takes precedence, and the centre map is then not asked. Callers read 0 as
    // "skip this slot", so valid region numbers have to start at 1.
    if (a.renumberMap != nullptr) {
        const int32_t* r = a.renumberMap->Find(key);
        return r != nullptr ? *r : 0;
    }
    if (useCentreMap && a.centreMap != nullptr && a.centreMap->Find(key) == nullptr) return 0;
    return key.region;
}

// Looks up the centre under the slot key, not under the renumbered region. Without a map, or for a
// key the map lacks, the caller's nominal centre is used.
Point2D EffectiveCentre(const EngravingMetaArgs& a, const RegionKey& key, Point2D fallback) {
    if (a.centreMap != nullptr)
        if (const Point2D* p = a.centreMap->Find(key)) return *p;
    return fallback;
}

// Writes one entry per record, in record order. The dot test comes first, so a dot record that is
// also marked as a Voronoi cell gets kT4 and a finish pen, not kT2 and a main pen. Needs
// a.fileRecords to be non-null, which recordPath guarantees.
void RecordEntries(const EngravingMetaArgs& a, bool bandEnabled, Reals& R, MetaSink& out,
                   FileListJoin& join) {
    const bool partitioned = ValidPartition(a.partition);
    for (const MetaFileRecord& r : *a.fileRecords) {
        std::string text;
        if (r.isDot) {
            const std::string name = RegionName(r.layer, r.pass, r.region);
            text = plat::CFormat(kT4, name.c_str(), r.layer, r.pass, r.region, r.gpi, r.phase,
                                 R(r.cx), R(r.cy), R(r.effCx), R(r.effCy), R(r.scanW), R(r.scanH),
                                 Bool(r.isEdge), Pen(a.finishPens, r.layer - 1));
            join.Add(out, text, name);
        } else if (r.isVoronoi) {
            const std::string name = RegionName(r.layer, r.pass, r.region);
            text = plat::CFormat(kT2, name.c_str(), r.layer, r.pass, r.region, R(r.depth),
                                 R(r.angle), r.gpi, R(r.cx), R(r.cy), R(r.effCx), R(r.effCy),
                                 R(r.scanW), R(r.scanH), Pen(a.mainPens, r.layer - 1));
            join.Add(out, text, name);
        } else if (r.region == 1 && !bandEnabled && !partitioned) {
            // Reached only when the run has neither a valid partition nor more than one band tile.
            // The record's cx and cy are not written here, since kT3 fixes the nominal centre at
            // zero.
            const std::string name = RegionName(r.layer, r.pass, 1);
            text = plat::CFormat(kT3, name.c_str(), r.layer, r.pass, R(r.depth), R(r.angle), r.gpi,
                                 r.phase, R(r.effCx), R(r.effCy), R(r.scanW), R(r.scanH),
                                 Pen(a.mainPens, r.layer - 1));
            join.Add(out, text, name);
        } else {
            const std::string name = RegionName(r.layer, r.pass, r.region);
            text =
                plat::CFormat(kT1, name.c_str(), r.layer, r.pass, r.region, R(r.depth), R(r.angle),
                              r.gpi, r.phase, R(r.cx), R(r.cy), R(r.effCx), R(r.effCy), R(r.scanW),
                              R(r.scanH), Bool(r.isEdge), Pen(a.mainPens, r.layer - 1));
            join.Add(out, text, name);
        }
    }
}

// The entries of the main layers' passes, computed from the partition or tiling.
void ComputedLayerEntries(const EngravingMetaArgs& a, bool bandEnabled, Reals& R, MetaSink& out,
                          FileListJoin& join) {
    const bool partitioned = ValidPartition(a.partition);
    const double layerH = a.layerH;
    std::vector<VoronoiCell> cells;
    std::vector<BandCell> bandCells;
    PartitionStats unused;  // the meta file must not count into the run's statistics
    for (int32_t L = 1; L <= a.nLayers; ++L) {
        // The Z of the layer's bottom, counted down from the model top: with a top of 10 mm and
        // 0.05 mm layers, layer 3 gives 10 - 3 * 0.05 = 9.85. When Z does not step by layer, every
        // depth is 0.
        const double depth = a.zByLayer ? a.modelTopZ - L * layerH : 0.0;
        const int32_t pen = Pen(a.mainPens, L - 1);
        for (int32_t j = 0; j < a.hatchCount; ++j) {
            // A pass index that runs on across the layers, from 0: with 4 passes per layer, layer
            // 3 and j = 1 give 2 * 4 + 1 = 9. It selects the tiling, the hatch angle and, as gpi %
            // 4, the phase, here 1. The angle is not reduced to one turn: an increment of 67 and a
            // base of 0 give 603 degrees.
            const int32_t gpi = (L - 1) * a.hatchCount + j;
            const double angle = gpi * a.hatchIncAngle + a.hatchBaseAngle;
            if (partitioned) {
                a.partition->VoronoiPhase(gpi, a.baseSeed, cells, unused);
                for (size_t i = 0; i < cells.size(); ++i) {
                    const VoronoiCell& c = cells[i];
                    // The key holds slot, pass and layer in that order, all counted from 1. The
                    // slot is the cell's position in the vector, so the cells must come out in the
                    // same order as when the maps were filled, or names and centres would go to
                    // the wrong cells.
                    const RegionKey key{static_cast<int32_t>(i) + 1, j + 1, L};
                    const int32_t region = ComputedRegion(a, key, true);
                    // Skipped before the disk check, so such a slot does not add to the dropped
                    // count that Finish logs.
                    if (region == 0) continue;
                    const Point2D eff = EffectiveCentre(a, key, {c.cx, c.cy});
                    const std::string name = RegionName(L, j + 1, region);
                    join.Add(out,
                             plat::CFormat(kT2, name.c_str(), L, j + 1, region, R(depth), R(angle),
                                           gpi, R(c.cx), R(c.cy), R(eff.x), R(eff.y),
                                           R(2 * c.halfW), R(2 * c.halfH), pen),
                             name);
                }
            } else if (bandEnabled) {
                a.bandLayout->BuildCells(static_cast<uint32_t>(gpi), bandCells);
                // Must run before the loop: slot numbers are positions after ordering, so leaving
                // it out or using another mode would pair the keys with different cells.
                a.bandLayout->OrderCells(bandCells, a.orderMode);
                for (size_t i = 0; i < bandCells.size(); ++i) {
                    const BandCell& c = bandCells[i];
                    const RegionKey key{static_cast<int32_t>(i) + 1, j + 1, L};
                    const int32_t region = ComputedRegion(a, key, true);
                    if (region == 0) continue;
                    const Point2D eff = EffectiveCentre(a, key, {c.cx, c.cy});
                    const std::string name = RegionName(L, j + 1, region);
                    join.Add(out,
                             plat::CFormat(kT1, name.c_str(), L, j + 1, region, R(depth), R(angle),
                                           gpi, gpi % 4, R(c.cx), R(c.cy), R(eff.x), R(eff.y),
                                           R(2 * c.halfW), R(2 * c.halfH), Bool(c.filler), pen),
                             name);
                }
            } else {
                // The single region does not go through ComputedRegion: it is always number 1 and
                // is not skipped for lack of a map entry. Only the effective centre can come from
                // the map, with the origin as fallback.
                const Point2D eff = EffectiveCentre(a, RegionKey{1, j + 1, L}, {0.0, 0.0});
                const std::string name = RegionName(L, j + 1, 1);
                join.Add(
                    out,
                    plat::CFormat(kT3, name.c_str(), L, j + 1, R(depth), R(angle), gpi, gpi % 4,
                                  R(eff.x), R(eff.y), R(a.worldWidth), R(a.worldHeight), pen),
                    name);
            }
        }
    }
}

// The entries of the dot layers, computed the same way.
void ComputedDotEntries(const EngravingMetaArgs& a, bool bandEnabled, Reals& R, MetaSink& out,
                        FileListJoin& join) {
    const bool partitioned = ValidPartition(a.partition);
    std::vector<VoronoiCell> cells;
    std::vector<BandCell> bandCells;
    PartitionStats unused;  // the meta file must not count into the run's statistics
    for (int32_t i = 0; i < a.dotLayers; ++i) {
        // Dot layers continue both counts after the main layers. With 20 layers of 4 passes, the
        // second dot layer (i = 1) is layer 22 with pass index 20 * 4 + 1 = 81. Each has one pass,
        // so the keys below use pass 1.
        const int32_t D = a.nLayers + 1 + i;
        const int32_t gpi = a.nLayers * a.hatchCount + i;
        const int32_t pen = Pen(a.finishPens, i);
        if (partitioned) {
            a.partition->VoronoiPhase(gpi, a.baseSeed, cells, unused);
            for (size_t k = 0; k < cells.size(); ++k) {
                const VoronoiCell& c = cells[k];
                // The false keeps the centre map out of the decision: without a renumber map every
                // slot keeps its own number, and only the check for the file on disk can remove
                // the entry.
                const int32_t region =
                    ComputedRegion(a, RegionKey{static_cast<int32_t>(k) + 1, 1, D}, false);
                if (region == 0) continue;
                const std::string name = RegionName(D, 1, region);
                join.Add(out,
                         plat::CFormat(kT5, name.c_str(), D, region, gpi, R(c.cx), R(c.cy),
                                       R(2 * c.halfW), R(2 * c.halfH), pen),
                         name);
            }
        } else if (bandEnabled) {
            a.bandLayout->BuildCells(static_cast<uint32_t>(gpi), bandCells);
            a.bandLayout->OrderCells(bandCells, a.orderMode);
            for (size_t k = 0; k < bandCells.size(); ++k) {
                const BandCell& c = bandCells[k];
                const int32_t region =
                    ComputedRegion(a, RegionKey{static_cast<int32_t>(k) + 1, 1, D}, false);
                if (region == 0) continue;
                const std::string name = RegionName(D, 1, region);
                join.Add(out,
                         plat::CFormat(kT7, name.c_str(), D, region, gpi, gpi % 4, R(c.cx), R(c.cy),
                                       R(2 * c.halfW), R(2 * c.halfH), Bool(c.filler), pen),
                         name);
            }
        } else {
            // The fallback is the centre of the world area, where the main layers' single region
            // falls back to the origin.
            const Point2D eff =
                EffectiveCentre(a, RegionKey{1, 1, D}, {a.worldCentreX, a.worldCentreY});
            const std::string name = RegionName(D, 1, 1);
            join.Add(out,
                     plat::CFormat(kT6, name.c_str(), D, gpi, R(a.worldCentreX), R(a.worldCentreY),
                                   R(eff.x), R(eff.y), R(a.worldWidth), R(a.worldHeight), pen),
                     name);
        }
    }
}

// Starts with the comma that separates it from the list or settings before it and ends without
// one, so it can follow any finished value and several can be chained. `first` names the field
// that holds r.key, "layer" or "pass". The records are written as given, with no check for files
// on disk.
void SideList(MetaSink& out, const char* key, const char* first,
              const std::vector<MetaSideRecord>& records, Reals& R) {
    out += plat::CFormat(",\n  \"%s\": [\n", key);
    for (size_t i = 0; i < records.size(); ++i) {
        const MetaSideRecord& r = records[i];
        out += plat::CFormat(
            "    {\"%s\": %d, \"region\": %d, \"cx_world_mm\": %.6f, \"cy_world_mm\": %.6f, "
            "\"eff_cx_world_mm\": %.6f, \"eff_cy_world_mm\": %.6f, \"pen_no\": %d}%s\n",
            first, r.key, r.region, R(r.cx), R(r.cy), R(r.effCx), R(r.effCy), r.pen,
            i + 1 < records.size() ? "," : "");
    }
    out += "  ]";
}

}  // namespace

// The same joining for entries that are already formatted, appended to a string. Each text must
// come without a trailing comma, because the separators are added here. Returns how many entries
// were kept.
int32_t WriteMetaFileList(const std::vector<MetaFileEntry>& entries, std::string& out,
                          const std::wstring& folder) {
    FileListJoin join(folder);
    for (const MetaFileEntry& e : entries) join.Add(out, e.text, e.filename);
    return join.Finish(out);
}

namespace {

// The source identity block (when the run has a geometry hash).
void MetaSource(MetaSink& out, const EngravingMetaArgs& a, Reals& R) {
    // An empty geometry hash leaves out the whole block, even if other identity fields are set.
    if (a.source == nullptr || a.source->geom_hash.empty()) return;
    const SourceIdentity& s = *a.source;
    const double* b = s.bbox_world_mm;
    out += plat::CFormat(
        "\n  \"source\": {\n    \"kind\":               \"%s\",\n"
        "    \"doc_path\":           \"%s\",\n    \"doc_path_norm\":      \"%s\",\n"
        "    \"display_name\":       \"%s\",\n    \"geom_hash\":          \"%s\",\n"
        "    \"params_hash\":        \"%s\",\n    \"node_count\":         %d,\n"
        "    \"vertex_count_total\": %lld,\n"
        "    \"bbox_world_mm\":      [%.4f, %.4f, %.4f, %.4f, %.4f, %.4f]\n  },\n",
        MetaJson(s.kind).c_str(), MetaJson(s.doc_path).c_str(), MetaJson(s.doc_path_norm).c_str(),
        MetaJson(s.display_name).c_str(), MetaJson(s.geom_hash).c_str(),
        MetaJson(s.params_hash).c_str(), s.node_count, static_cast<long long>(s.vertex_count_total),
        R(b[0]), R(b[1]), R(b[2]), R(b[3]), R(b[4]), R(b[5]));
}

// The geometry, engraving and machine pose blocks.
void MetaGeometry(MetaSink& out, const EngravingMetaArgs& a, Reals& R) {
    const double layerH = a.layerH;
    // This block is always written, and it and the optional blocks around it end with a comma.
    // That is valid because the "files" list always follows. The total depth is derived here: 20
    // layers of 0.05 mm give 1.0.
    out += plat::CFormat(
        "\n  \"geometry\": {\n    \"shape_name\": \"%s\",\n    \"world_width_mm\":  %.4f,\n"
        "    \"world_height_mm\": %.4f,\n    \"model_top_z_mm\":  %.6f,\n"
        "    \"is_cylindrical\": %s,\n    \"cyl_radius_mm\": %.4f\n  },\n\n"
        "  \"engraving\": {\n    \"dark_mode\": \"%s\",\n    \"z_mode\":    \"%s\",\n"
        "    \"layer_order\": \"%s\",\n    \"z_ref\":      \"world_table\",\n"
        "    \"focus_plane\": \"layer_bottom\",\n    \"dxf_z_min_mm\": %.4f,\n"
        "    \"dxf_z_max_mm\": %.4f,\n    \"polish_z_final_mm\": %.6f,\n"
        "    \"clean_z_offset_mm\": %.6f,\n    \"n_layers\":  %d,\n    \"layer_h_mm\": %.6f,\n"
        "    \"total_depth_mm\": %.6f,\n    \"hatch_count\":    %d,\n"
        "    \"hatch_base_angle_deg\": %.4f,\n    \"hatch_inc_angle_deg\":  %.4f,\n"
        "    \"hatch_spacing_mm\":     %.6f,\n    \"hatch_min_len_mm\":     %.6f,\n"
        "    \"hatch_step_mm\":        %.6f\n  },\n\n"
        "  \"machine_pose\": {\n    \"RX_deg\": 0.0,\n    \"RY_deg\": 0.0,\n"
        "    \"RZ_deg\": 0.0,\n"
        "    \"comment\": \"機頭/工件旋轉角度（預設全零，5 軸加工時填入實際值）\"\n  },\n",
        MetaJson(plat::WideToUtf8(a.shapeName)).c_str(), R(a.worldWidth), R(a.worldHeight),
        R(a.modelTopZ), Bool(a.isCylindrical), R(a.cylRadius),
        a.darkZero ? "DARK_ZERO" : "DARK_255", a.zByLayer ? "Z_STAGE" : "Z_GALVO",
        a.reverseOrder ? "bottom_up" : "top_down", R(a.dxfZMin), R(a.dxfZMax), R(a.polishZFinal),
        R(a.cleanZOffset), a.nLayers, R(layerH), R(a.nLayers * layerH), a.hatchCount,
        R(a.hatchBaseAngle), R(a.hatchIncAngle), R(a.hatchSpacing), R(a.hatchMinLen),
        R(a.hatchStep));
}

// The band tiling block.
void MetaBand(MetaSink& out, const EngravingMetaArgs& a, bool form01, bool bandEnabled, Reals& R) {
    // Written for every layout, even one of 1 x 1 tiles. Form 1.0 then says "enabled": false; form
    // 0.1 has no such field and calls the counts max_n_cols and max_n_rows, as its "layers" block
    // lists columns and rows per layer.
    if (a.bandLayout != nullptr) {
        const BandLayout& b = *a.bandLayout;
        const char* policy = b.edgeExpand ? "EXPAND" : "EXTRA";
        if (form01)
            out += plat::CFormat(
                "\n  \"band\": {\n    \"scan_w_mm\":      %.4f,\n    \"scan_h_mm\":      %.4f,\n"
                "    \"max_n_cols\":     %d,\n    \"max_n_rows\":     %d,\n"
                "    \"shift_x_ratio\":  %.4f,\n    \"shift_y_ratio\":  %.4f,\n"
                "    \"overlap_mm\":     %.4f,\n    \"jitter_mm\":      %.4f,\n"
                "    \"edge_policy\":    \"%s\"\n  },\n",
                R(b.scanW), R(b.scanH), b.cols, b.rows, R(b.shiftXRatio), R(b.shiftYRatio),
                R(b.overlap), R(b.jitter), policy);
        else
            out += plat::CFormat(
                "\n  \"band\": {\n    \"enabled\":        %s,\n    \"scan_w_mm\":      %.4f,\n"
                "    \"scan_h_mm\":      %.4f,\n    \"n_cols\":         %d,\n"
                "    \"n_rows\":         %d,\n    \"shift_x_ratio\":  %.4f,\n"
                "    \"shift_y_ratio\":  %.4f,\n    \"overlap_mm\":     %.4f,\n"
                "    \"jitter_mm\":      %.4f,\n    \"edge_policy\":    \"%s\"\n  },\n",
                Bool(bandEnabled), R(b.scanW), R(b.scanH), b.cols, b.rows, R(b.shiftXRatio),
                R(b.shiftYRatio), R(b.overlap), R(b.jitter), policy);
    }
}

// The per-layer summary (form 0.1) and the partition block.
void MetaLayersAndPartition(MetaSink& out, const EngravingMetaArgs& a, bool form01, Reals& R) {
    // Testing form01 first matters, since it is what shows that layerInfos is not null. The
    // position in the list gives the layer number, so element 0 is written as layer_idx 1.
    if (form01 && !a.layerInfos->empty()) {
        out += "\n  \"layers\": [\n";
        const auto& infos = *a.layerInfos;
        for (size_t i = 0; i < infos.size(); ++i) {
            const MetaLayerInfo& l = infos[i];
            out += plat::CFormat(
                "    {\n      \"layer_idx\":       %d,\n      \"z_cut_mm\":        %.4f,\n"
                "      \"section_xlen_mm\": %.4f,\n      \"section_ylen_mm\": %.4f,\n"
                "      \"n_cols\":          %d,\n      \"n_rows\":          %d,\n"
                "      \"n_regions\":       %d\n    }%s\n",
                static_cast<int>(i) + 1, R(l.zCut), R(l.sectionXLen), R(l.sectionYLen), l.nCols,
                l.nRows, l.nRegions, i + 1 < infos.size() ? "," : "");
        }
        out += "  ],\n";
    }

    // Partition.
    if (ValidPartition(a.partition))
        out += plat::CFormat(
            "\n  \"voronoi\": {\n    \"enabled\":         true,\n    \"n_regions\":       %d,\n"
            "    \"base_seed\":       %u,\n"
            "    \"partition_method\": \"Voronoi RPP (Lloyd CVT)\"\n  },\n",
            a.partition->nRegions, a.baseSeed);
}

// The analysis settings and the clean and polish file lists.
void MetaTrailer(MetaSink& out, const EngravingMetaArgs& a, bool recordPath, Reals& R) {
    // Everything from here on follows the closed "files" list, so each part brings its own leading
    // comma and ends without one. The record path writes the settings whenever there are any; the
    // computed path does so only in geometry mode and adds the number of layers done. A hatch
    // count below 1 is written as 1.
    if (a.params != nullptr && (recordPath || a.geometryMode)) {
        const EngravingParams& p = *a.params;
        out += ",\n  \"sliceMode\": \"geometry\",\n";
        if (!recordPath) out += plat::CFormat("  \"layers\": %d,\n", a.layersDone);
        out += plat::CFormat(
            "  \"layerH_mm\": %.4f,\n  \"zTop_mm\": %.4f,\n  \"zBottom_mm\": %.4f,\n"
            "  \"machineMode\": \"%s\",\n  \"hatchDir\": \"%s\",\n  \"hatchCount\": %d,\n"
            "  \"hatchAngle_deg\": %.2f,\n  \"hatchSpacing_mm\": %.4f\n",
            R(static_cast<double>(p.layerH)), R(p.zTop), R(p.zBottom),
            p.machineMode != 0 ? "subtractive" : "additive",
            p.hatchDir == 1 ? "bidirectional" : "unidirectional", std::max(1, p.hatchCount),
            R(p.hatchAngle), R(p.hatchSpacing));
    }
    if (a.cleanRecords != nullptr && !a.cleanRecords->empty())
        SideList(out, "clean_files", "layer", *a.cleanRecords, R);
    if (a.polishRecords != nullptr && !a.polishRecords->empty())
        SideList(out, "polish_files", "pass", *a.polishRecords, R);
}

// Opens "<name>.tmp" for the text, with the permissions of the meta file it
// replaces; -1 when it cannot be created.
int OpenMetaTemp(const fs::path& target, const fs::path& tmp) {
    // For a first catalogue, open() reduces this default by the process umask. An existing regular
    // file passes on its own permission bits, so replacing it does not change who may read it.
    mode_t mode = 0666;
    struct stat st {};
    const bool existed = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (existed) mode = st.st_mode & 07777;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    // open() applies the umask and ignores the mode if a ".tmp" is left from an earlier run, so
    // the mode is set again: under umask 022, a file of mode 0664 would otherwise come back as
    // 0644. The result is not checked, so a failure here does not stop the write.
    if (fd >= 0 && existed) ::fchmod(fd, mode);
    return fd;
}

// Moves the written "<name>.tmp" into place (nothing, and no older meta file
// left, when a number was not finite or a write failed); the computed path
// also drops the old resume checkpoint.
bool MetaSave(const EngravingMetaArgs& a, int fd, const fs::path& tmp, MetaSink& out,
              bool recordPath, const Reals& R) {
    const fs::path target = plat::ToPath(a.folder + L"engraving_meta.json");
    // The last part of the text is still in the buffer, so Ok() and Errno() are final only after
    // this.
    out.Flush();
    bool written = out.Ok();
    int err = out.Errno();
    if (fd >= 0) {
        // The data is synced before the rename, so that after a crash the final name does not
        // stand for a file whose contents never reached the disk.
        if (written && ::fsync(fd) != 0) {
            written = false;
            err = errno;
        }
        // Closes the descriptor even after an earlier failure, but keeps the earlier error,
        // because it is nearer to the cause.
        if (::close(fd) != 0 && written) {
            written = false;
            err = errno;
        }
    }
    bool ok = true;
    // Tested before the write result, so a run with both problems is logged as "nonFinite". It
    // also keeps the rename from being tried, although the text may have been written without
    // error.
    if (R.bad) {
        LogWriteFailed(a.folder, "nonFinite", 0);
        ok = false;
    } else if (!written || ::rename(tmp.c_str(), target.c_str()) != 0) {
        // If the text was written, it was the rename that failed and errno still holds its error;
        // otherwise the error saved above is the right one.
        LogWriteFailed(a.folder, "write", written ? errno : err);
        ok = false;
    }
    if (!ok && fd >= 0) ::unlink(tmp.c_str());
    if (!ok) {
        // A meta file of an earlier run must not describe this run's files.
        std::error_code ec;
        fs::remove(target, ec);
    } else {
        // Syncs the folder, because the rename is a change to the directory and the file's own
        // fsync does not cover it.
        plat::FsyncPath(target.parent_path());
    }

    // A new analysis invalidates the old resume checkpoint (computed path).
    if (!recordPath) {
        // Done whether or not the catalogue was saved. The log entry appears only when a
        // checkpoint was really there and could be removed.
        const fs::path resume = plat::ToPath(a.folder + L"mfg_resume.json");
        std::error_code ec;
        if (fs::exists(resume, ec) && fs::remove(resume, ec))
            OrvoLogService::Instance().Debug("Engraving", "ResumeInvalidate", LoadResString(45038),
                                             "{}");
    }
    return ok;
}

}  // namespace

size_t LastMetaWriterPeakBytes() {
    return g_lastPeakBytes;
}

bool WriteEngravingMeta(const EngravingMetaArgs& a) {
    // The presence of layerInfos selects form 0.1. File records count only together with it; given
    // alone they are ignored and the entries are computed.
    const bool form01 = a.layerInfos != nullptr;
    const bool recordPath = form01 && a.fileRecords != nullptr;
    // A layout of one column and one row is no tiling: its layers are listed as single regions.
    const bool bandEnabled =
        a.bandLayout != nullptr && (a.bandLayout->cols > 1 || a.bandLayout->rows > 1);
    Reals R;
    const fs::path target = plat::ToPath(a.folder + L"engraving_meta.json");
    fs::path tmp = target;
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the old catalogue in a single step.
    tmp += ".tmp";
    const int fd = OpenMetaTemp(target, tmp);
    // Without a file the text is still produced (and dropped), so the
    // failure is logged the same way whatever the inputs.
    MetaSink out(fd);
    // Has to come before the first append, so that nothing is written to descriptor -1. MetaSave
    // then finds the sink failed, logs this errno and removes the old catalogue.
    if (fd < 0) out.Fail(errno);

    out += plat::CFormat("{\n  \"%s\": \"%s\",\n  \"generated_by\": \"Orvo Zezidi\",\n",
                         form01 ? "schema_version" : "version", form01 ? "0.1" : "1.0");
    out += plat::CFormat("  \"generated_at\": \"%s\",\n", GeneratedAt().c_str());
    // The order of the blocks carries the JSON commas: those before "files" end with one, those
    // after it begin with one. A block moved across that point would break the syntax.
    MetaSource(out, a, R);
    MetaGeometry(out, a, R);
    MetaBand(out, a, form01, bandEnabled, R);
    MetaLayersAndPartition(out, a, form01, R);

    // Files: each entry written as it is made, only those on disk.
    out += "\n  \"files\": [\n";
    FileListJoin join(a.folder);
    if (recordPath) {
        RecordEntries(a, bandEnabled, R, out, join);
    } else {
        // Both calls share one FileListJoin, so the comma between the last main entry and the
        // first dot entry comes out right and the dropped files are logged as one total.
        ComputedLayerEntries(a, bandEnabled, R, out, join);
        ComputedDotEntries(a, bandEnabled, R, out, join);
    }
    join.Finish(out);
    out += "  ]";
    MetaTrailer(out, a, recordPath, R);
    out += "\n}\n";
    const bool ok = MetaSave(a, fd, tmp, out, recordPath, R);
    g_lastPeakBytes = out.PeakBytes();
    return ok;
}
