/*
 * Loads the toolpath files of one preview slot into one geometry record per region, on a worker
 * thread. Start copies the source description and runs LoadPreviewSlot, which hands over to the
 * polish, clean or main loader. These resolve file names under the source's mutex, parse into
 * shared scratch lists and thin what is held to a budget; at the end the lists are cut into
 * regions. The result waits behind a second mutex, a window message announces it, and TakeRegions
 * collects it. Cancelling sets a flag that the loaders poll between files, then joins the thread.
 */
#include "job/PreviewLoader.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <new>
#include <sys/stat.h>

#include "job/DxfPreview.h"
#include "job/PathKey.h"
#include "job/RunMessages.h"
#include "job/RunModel.h"
#include "job/RunModelDetail.h"

using namespace runmodel;

namespace {

// A regular file with a size above 0.
bool UsableFile(const std::wstring& path, off_t* size = nullptr) {
    struct stat st {};
    if (path.empty() || ::stat(U(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1)
        return false;
    if (size) *size = st.st_size;
    return true;
}

void Post(plat::WindowHandle target, uint32_t msg, uintptr_t w,
          std::unique_ptr<plat::MessagePayload> payload = nullptr) {
    // Without a target window the message is dropped, and its payload is freed with the
    // unique_ptr.
    if (target) plat::PostMessageTo(target, msg, w, std::move(payload));
}

struct Centre {
    double x = 0, y = 0;
};

// The catalog's centre of a region; the origin for one it does not name.
Centre CentreOf(const std::map<int32_t, Centre>& centres, int32_t region) {
    auto c = centres.find(region);
    return c == centres.end() ? Centre{} : c->second;
}

// Counted in list elements: vertices and points take three numbers apiece, so these are 600000
// vertices and 1000000 points, while a line takes one entry in counts.
constexpr size_t kPreviewScratchVertices = 1800000, kPreviewScratchCounts = 64000,
                 kPreviewScratchPoints = 3000000;

// Empties the lists; what a large slot made them grow to goes back.
template <typename T>
void ReleasePreviewList(std::vector<T>& list, size_t keep) {
    if (list.capacity() > keep) {
        // clear() alone would keep the large buffer, so it is swapped away and the normal capacity
        // reserved afresh.
        std::vector<T>().swap(list);
        list.reserve(keep);
    }
    list.clear();
}

// The start lists are left alone; ClearScratch empties them when the next load begins.
void ReleaseScratch(PreviewScratch& s) {
    ReleasePreviewList(s.vertices, kPreviewScratchVertices);
    ReleasePreviewList(s.counts, kPreviewScratchCounts);
    ReleasePreviewList(s.points, kPreviewScratchPoints);
}

// The state of one slot's load. Region r occupies the scratch lists from its recorded start up to
// the start of region r + 1, or to the end of the list for the last one. MarkRegion therefore has
// to run before ParseFile. The source, flag, scratch and progress function are held by reference
// and must outlive the object.
class SlotLoad {
public:
    SlotLoad(const PreviewLoadSource& src, const std::atomic<bool>& cancel, PreviewScratch& s,
             const std::function<void(int32_t)>& progress)
        : src_(src), cancel_(cancel), s_(s), progress_(progress) {}

    bool Cancelled() const { return cancel_.load(); }
    void Progress(int32_t p) {
        if (!Cancelled() && progress_) progress_(p);
    }
    // Also called for regions without a file, which keeps the index in step with the region
    // number: entry 0 is region 1. The starts are offsets in list elements, not in vertices.
    void MarkRegion() {
        s_.vertexStart.push_back(s_.vertices.size());
        s_.countStart.push_back(s_.counts.size());
        s_.pointStart.push_back(s_.points.size());
    }
    // Reads and parses one resolved file; false when nothing was parsed.
    // What the load holds stays within the budget: past it the lines and
    // points loaded so far are halved region by region and the later files
    // are read at the halved density, so the whole slot is thinned alike.
    bool ParseFile(const std::wstring& path, double cx, double cy, double z, int32_t stride) {
        // With the budget used up no further file is read, but a usable one still counts as
        // loaded, so progress and totals carry on.
        if (exhausted_) return UsableFile(path);
        std::vector<char> bytes;
        size_t size = 0;
        if (!ReadWholeFileBytes(path, bytes, size) || Cancelled()) return false;
        // Remembers where this file's points begin, so that the thinning below leaves earlier
        // regions alone.
        const size_t p0 = s_.points.size();
        // Multiplied in 64 bits and capped at the parser's 32-bit range: stride 2 with 1 in 4 kept
        // gives 8.
        const int64_t lineStride = std::min<int64_t>(int64_t(stride) * thin_, INT32_MAX);
        ParseDxfEntitiesForPreview(bytes.data(), size, s_.vertices, s_.counts, cx, cy, &s_.points,
                                   z, static_cast<int32_t>(lineStride));
        // Gives the file's bytes back before the thinning starts.
        bytes = std::vector<char>();
        if (thin_ > 1) KeepEvery(s_.points, p0, 3, thin_);
        // One pass may not be enough. With a budget of 100 and one region of 250 points, the
        // passes leave 125 and then 63, and thin_ ends at 4. Halve returning false ends the loop,
        // since another pass would remove nothing.
        while (Held() > src_.budget && !exhausted_) {
            if (!Halve()) exhausted_ = true;
        }
        if (Held() > src_.budget) {
            // Not even one line and one point a region fits: this file's
            // region (the last one marked) stays empty, and so do the ones
            // after it.
            s_.vertices.resize(s_.vertexStart.empty() ? 0 : s_.vertexStart.back());
            s_.counts.resize(s_.countStart.empty() ? 0 : s_.countStart.back());
            s_.points.resize(s_.pointStart.empty() ? 0 : s_.pointStart.back());
            exhausted_ = true;
        }
        return true;
    }
    // Vertices and points held.
    size_t Held() const { return (s_.vertices.size() + s_.points.size()) / 3; }
    // Exhaustion counts by itself, because regions can be left empty while thin_ is still 1.
    bool Thinned() const { return thin_ > 1 || exhausted_; }
    int64_t ThinFactor() const { return thin_; }

    // Keeps items 0, every, 2 every, ... (of `width` floats each) from
    // `begin` on.
    static void KeepEvery(std::vector<float>& list, size_t begin, size_t width, int64_t every) {
        // Compacts in place. The write position never overtakes the read position, so no unread
        // item is overwritten. With begin 3, width 3, every 2 and 15 floats, the items at 3 and 9
        // stay, the second moves to 6 and the list ends at 9. An incomplete item at the end is
        // dropped.
        size_t out = begin, k = 0;
        for (size_t i = begin; i + width <= list.size(); i += width, ++k) {
            if (k % static_cast<size_t>(every) != 0) continue;
            if (out != i) std::copy_n(list.begin() + i, width, list.begin() + out);
            out += width;
        }
        list.resize(out);
    }

    // Keeps every second line and point of each region loaded so far;
    // false when no region has more than one of either.
    bool Halve() {
        const size_t regions = s_.vertexStart.size();
        size_t vOut = 0, cOut = 0, pOut = 0;
        bool removed = false;
        for (size_t r = 0; r < regions; ++r) {
            const bool last = r + 1 == regions;
            // The ends come from the next region's starts, which still hold their old values here
            // because the sweep has rewritten entries up to r - 1 at most.
            const size_t cb = s_.countStart[r], ce = last ? s_.counts.size() : s_.countStart[r + 1];
            const size_t pb = s_.pointStart[r], pe = last ? s_.points.size() : s_.pointStart[r + 1];
            size_t v = s_.vertexStart[r];
            // From here on the old starts of this region are gone; cb, pb and v hold the copies
            // that the loops below read from.
            s_.vertexStart[r] = vOut, s_.countStart[r] = cOut, s_.pointStart[r] = pOut;
            for (size_t c = cb; c < ce; ++c) {
                // counts holds vertices per line, and a vertex takes three list elements.
                const size_t n = static_cast<size_t>(s_.counts[c]) * 3;
                if ((c - cb) % 2 == 0) {
                    if (vOut != v)
                        std::copy_n(s_.vertices.begin() + v, n, s_.vertices.begin() + vOut);
                    vOut += n;
                    s_.counts[cOut++] = s_.counts[c];
                } else {
                    removed = true;
                }
                // Moves past the line's vertices whether it was kept or dropped, otherwise the
                // following lines would be read from the wrong place.
                v += n;
            }
            for (size_t p = pb, k = 0; p + 3 <= pe; p += 3, ++k) {
                if (k % 2 != 0) {
                    removed = true;
                    continue;
                }
                if (pOut != p) std::copy_n(s_.points.begin() + p, 3, s_.points.begin() + pOut);
                pOut += 3;
            }
        }
        s_.vertices.resize(vOut);
        s_.counts.resize(cOut);
        s_.points.resize(pOut);
        // Doubled once per pass that removed something, so files read later are thinned to the
        // same density as those already held.
        if (removed) thin_ *= 2;
        return removed;
    }
    // Region scan of clean and polish slots: catalog-named regions up to
    // the highest one, or without catalog entries until the first missing
    // file.
    template <typename NameFn, typename ProgressFn>
    void Scan(int32_t limit, bool named, const std::map<int32_t, Centre>& centres, int32_t stride,
              NameFn name, ProgressFn after, bool& loaded) {
        for (int32_t i = 1; i <= limit; ++i) {
            if (Cancelled()) return;
            after(i, true);
            TempPathGuard guard(src_);
            bool resolved = guard.Resolve(name(i));
            // Without catalog entries the first gap ends the scan, before a region is marked for
            // it.
            if (!named && !resolved) return;
            // Marked before the file is known to exist: if the catalog's highest region is 3 and
            // the file of region 2 is missing, three regions result and the second is empty.
            MarkRegion();
            if (!resolved) continue;
            // A region below the limit that the catalog does not name is still tried, with the
            // origin as its centre.
            Centre ctr = CentreOf(centres, i);
            if (ParseFile(guard.Path(), ctr.x, ctr.y, 0.0, stride)) {
                loaded = true;
                after(i, false);
            }
        }
    }
    // Copies each region's slice into a record of its own and then empties the scratch lists, so
    // anything that needs Held() has to ask before this call.
    std::vector<RegionGeometry> HandOver() {
        std::vector<RegionGeometry> out(s_.vertexStart.size());
        for (size_t r = 0; r < out.size(); ++r) {
            bool last = r + 1 == out.size();
            auto cut = [&](auto& list, const std::vector<size_t>& starts, auto& dst) {
                size_t b = starts[r], e = last ? list.size() : starts[r + 1];
                dst.assign(list.begin() + static_cast<std::ptrdiff_t>(b),
                           list.begin() + static_cast<std::ptrdiff_t>(e));
            };
            cut(s_.vertices, s_.vertexStart, out[r].vertices);
            cut(s_.counts, s_.countStart, out[r].counts);
            cut(s_.points, s_.pointStart, out[r].points);
        }
        ReleaseScratch(s_);
        return out;
    }

    const PreviewLoadSource& src_;
    const std::atomic<bool>& cancel_;
    PreviewScratch& s_;
    const std::function<void(int32_t)>& progress_;
    int64_t thin_ = 1;  // lines and points kept: 1 in thin_
    bool exhausted_ = false;
};

// The catalog's regions of one clean layer or polish pass: their centres,
// and the highest region number (0 when the catalog names none).
template <typename Entries, typename Belongs>
int32_t CollectCentres(const Entries& entries, Belongs belongs,
                       std::map<int32_t, Centre>& centres) {
    int32_t highest = 0;
    for (const auto& e : entries) {
        if (!belongs(e)) continue;
        highest = std::max(highest, e.region);
        // On duplicate entries for a region the first one's centre stays.
        centres.try_emplace(e.region, Centre{e.cx_world_mm, e.cy_world_mm});
    }
    return highest;
}

// Keeps the capacity, so the next load can fill the lists without growing them again.
void ClearScratch(PreviewScratch& s) {
    s.vertices.clear();
    s.counts.clear();
    s.points.clear();
    s.vertexStart.clear();
    s.countStart.clear();
    s.pointStart.clear();
}

// A polish pass: its region files, or without any the pass's whole file as
// one region. Writes the load's record unless cancelled.
void LoadPolishSlot(SlotLoad& load, const MetaCatalog& cat, int32_t pass,
                    const std::wstring& folder) {
    std::map<int32_t, Centre> centres;
    int32_t limit = CollectCentres(
        cat.polish, [&](const MetaPolishEntry& e) { return e.pass == pass; }, centres);
    const bool named = limit > 0;
    // An upper bound for the scan, which stops at the first gap anyway. It also feeds the stride
    // below, which is limit * 10000 / 4000000 rounded up: 1 for up to 400 regions, 2 for 512.
    if (!named) limit = 512;
    // Large passes are thinned so that the preview stays light.
    const int32_t stride =
        std::max<int32_t>(1, static_cast<int32_t>((int64_t(limit) * 10000 + 3999999) / 4000000));
    // Spaces out the progress messages: a limit of 512 reports region 1 and then every fifth;
    // below 200 regions each one is reported.
    const int32_t every = std::max(1, limit / 100);
    bool loaded = false;
    load.Scan(
        limit, named, centres, stride,
        [&](int32_t i) { return plat::FormatWin(L"polish_pass_%02d_region_%03d.dxf", pass, i); },
        [&](int32_t i, bool before) {
            if (before && (i == 1 || i % every == 0))
                load.Progress(static_cast<int32_t>(int64_t(i) * 100 / limit));
        },
        loaded);
    // The whole file is looked for directly in the folder, so a source without a folder has no
    // such fallback. Its geometry becomes a further region after any that the scan marked, placed
    // at the centre of region 1.
    if (!loaded && !load.Cancelled() && !folder.empty()) {
        load.MarkRegion();
        std::wstring whole = folder + plat::FormatWin(L"polish_pass_%02d.dxf", pass);
        Centre ctr = CentreOf(centres, 1);
        if (UsableFile(whole)) load.ParseFile(whole, ctr.x, ctr.y, 0.0, 1);
    }
    if (load.Cancelled()) return;
    load.Progress(100);
    const PreviewScratch& s = load.s_;
    Op("Preview", "Polish.LoadDone", !s.vertices.empty(),
       plat::FormatWin(R(41111), pass, limit, static_cast<int>(s.vertexStart.size()),
                       static_cast<int>(s.counts.size()), static_cast<int>(s.vertices.size() / 3),
                       stride));
}

// A clean layer: the catalog's regions, or without any the region files
// until the first missing one.
void LoadCleanSlot(SlotLoad& load, const MetaCatalog& cat, int32_t layer) {
    std::map<int32_t, Centre> centres;
    const int32_t limit = CollectCentres(
        cat.clean, [&](const MetaCleanEntry& e) { return e.layer == layer; }, centres);
    const bool named = limit > 0;
    // As for polish passes, 512 only bounds a scan that ends at the first gap.
    const int32_t scan = named ? limit : 512;
    bool loaded = false;
    load.Scan(
        scan, named, centres, 1,
        [&](int32_t l) { return plat::FormatWin(L"layer_%03d_clean_region_%03d.dxf", layer, l); },
        [&](int32_t l, bool before) {
            // Three named regions report 30, 60 and 90. Without a catalog the total is unknown, so
            // each file adds 20 up to the cap of 90. The step to 100 is left to LoadPreviewSlot.
            if (!before)
                load.Progress(
                    named ? std::min<int32_t>(90, static_cast<int32_t>(int64_t(l) * 90 / limit))
                          : std::min<int32_t>(90, l * 20));
        },
        loaded);
}

// A main slot: every region up to the highest the catalog names, each file
// by its catalog name or else its toolpath name, at its depth when the
// catalog has a Z stage. Writes the load's record unless cancelled; returns
// the catalog's region count when a package holds none of their files.
int32_t LoadMainSlot(SlotLoad& load, const MetaCatalog& cat, int32_t L, int32_t P) {
    // The pointers refer into the catalog's own list, which must not change while the load runs.
    std::map<int32_t, const MetaCatalogEntry*> byRegion;
    int32_t entries = 0, highest = 0;
    for (const MetaCatalogEntry& e : cat.main) {
        if (e.layer != L || e.pass != P) continue;
        ++entries;
        highest = std::max(highest, e.region);
        // The first entry of a region wins, although duplicates still count in entries.
        byRegion.try_emplace(e.region, &e);
    }
    // At least 1, because the progress below divides by it.
    const int32_t base = std::max(1, entries);
    int32_t processed = 0, loaded = 0;
    for (int32_t i = 1; i <= highest; ++i) {
        if (load.Cancelled()) break;
        // Marked before the lookup, so a region that the catalog skips stays as an empty record
        // and later ones keep their index.
        load.MarkRegion();
        auto it = byRegion.find(i);
        if (it == byRegion.end()) continue;
        const MetaCatalogEntry& e = *it->second;
        TempPathGuard guard(load.src_);
        // The second Resolve gives back whatever the guard held, so one guard serves both names.
        if (!guard.Resolve(cat.FileName(e)) &&
            !guard.Resolve(W(PathKeyToFileName(PathKey{kPathKindMain, L, P, i})))) {
            ++processed;
            continue;
        }
        // With a world table the depth is used as it stands. Otherwise it is measured down from
        // the model's top: top 12.5 and depth 0.5 give 12. With neither, and for dot layers, z
        // stays 0.
        double z = 0;
        if (cat.zStage && !e.dot_layer)
            z = cat.worldTable ? e.depth_mm : cat.hasModelTopZ ? cat.modelTopZ - e.depth_mm : 0.0;
        if (load.ParseFile(guard.Path(), e.cx_world_mm, e.cy_world_mm, z, 1)) {
            // processed still excludes this file, hence the extra 90: four entries report 22, 45,
            // 67 and 90.
            load.Progress(
                std::min<int32_t>(90, static_cast<int32_t>((int64_t(processed) * 90 + 90) / base)));
            ++loaded;
        }
        ++processed;
    }
    // A cancelled load returns 0, so files it did not get to are not reported as missing.
    if (load.Cancelled()) return 0;
    Op("Preview", "Main.LoadDone", loaded > 0 || entries == 0,
       plat::FormatWin(R(41163), L, P, loaded, entries,
                       static_cast<int>(load.s_.vertices.size() / 3)));
    return load.src_.external && loaded == 0 && entries > 0 ? entries : 0;
}

}  // namespace

// A name that parses as a toolpath key goes to the source; any other name is looked up in the
// folder, which an external source rules out. On failure the path is empty and isTemp false.
bool ResolvePreviewDxfPath(const PreviewLoadSource& src, const std::wstring& name,
                           std::wstring& path, bool& isTemp) {
    path.clear();
    isTemp = false;
    PathKey key;
    if (ParsePathKeyFromFileName(U(name), key)) {
        if (!src.source) return false;
        std::unique_lock<std::mutex> lock;
        // The mutex is optional. Once taken it is held until the return, so resolving, checking
        // and handing back a path form one step for other threads using the source.
        if (src.sourceMutex) lock = std::unique_lock<std::mutex>(*src.sourceMutex);
        std::wstring p;
        bool temp = false;
        if (src.source->ResolvePath(key, p, temp) != 0) return false;
        if (!UsableFile(p)) {
            // The caller gets false and will not release anything, so the path is handed back
            // here.
            src.source->ReleasePath(p, temp);
            return false;
        }
        path = p;
        isTemp = temp;
        return true;
    }
    if (src.external || src.folder.empty()) return false;
    std::wstring p = src.folder + name;
    if (!UsableFile(p)) return false;
    path = p;
    return true;
}

bool TempPathGuard::Resolve(const std::wstring& name) {
    // Makes the guard reusable: an earlier path goes back to the source before its fields are
    // overwritten.
    Release();
    resolved_ = ResolvePreviewDxfPath(src_, name, path_, isTemp_);
    return resolved_;
}

void TempPathGuard::Release() {
    if (resolved_ && !path_.empty() && src_.source) {
        std::unique_lock<std::mutex> lock;
        // Takes the same non-recursive mutex as the lookup, so this must not run on a thread that
        // already holds it.
        if (src_.sourceMutex) lock = std::unique_lock<std::mutex>(*src_.sourceMutex);
        src_.source->ReleasePath(path_, isTemp_);
    }
    // Resetting the fields turns a repeated Release into a no-op.
    resolved_ = false;
    path_.clear();
    isTemp_ = false;
}

bool ReadWholeFileBytes(const std::wstring& path, std::vector<char>& bytes, size_t& size) {
    size = 0;
    off_t st = 0;
    if (!UsableFile(path, &st)) return false;
    FILE* f = std::fopen(U(path).c_str(), "rb");
    if (!f) return false;
    bool ok = false;
    try {
        // One byte longer than the file, so the text ends in a zero; the size reported to the
        // caller leaves that byte out.
        bytes.assign(static_cast<size_t>(st) + 1, '\0');
        // A short read, for instance when the file shrank after its size was taken, counts as
        // failure. Running out of memory for the buffer does too, and in both cases the file is
        // closed below.
        ok = std::fread(bytes.data(), 1, static_cast<size_t>(st), f) == static_cast<size_t>(st);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    std::fclose(f);
    if (!ok) {
        bytes.clear();
        return false;
    }
    size = static_cast<size_t>(st);
    return true;
}

// Reserves the usual sizes once, so that ordinary slots load without the lists being moved as they
// grow.
PreviewScratch::PreviewScratch() {
    vertices.reserve(kPreviewScratchVertices);
    counts.reserve(kPreviewScratchCounts);
    points.reserve(kPreviewScratchPoints);
}

PreviewLoadOutcome LoadPreviewSlot(const PreviewLoadSource& src, const PreviewSlot& slot,
                                   const std::atomic<bool>& cancel, PreviewScratch& s,
                                   const std::function<void(int32_t)>& progress) {
    // Stands in for a null catalog. Clean and polish slots then scan for files by name, while a
    // main slot needs a valid catalog and otherwise loads nothing.
    static const MetaCatalog kEmpty;
    const MetaCatalog& cat = src.catalog ? *src.catalog : kEmpty;
    ClearScratch(s);
    SlotLoad load(src, cancel, s, progress);
    load.Progress(0);
    PreviewLoadOutcome out;
    if (slot.polish)
        LoadPolishSlot(load, cat, slot.polishPass, src.folder);
    else if (slot.clean)
        LoadCleanSlot(load, cat, slot.layer);
    else if (cat.valid)
        out.missingMainFiles = LoadMainSlot(load, cat, slot.layer, slot.pass);
    // What was parsed before the cancel is thrown away; the caller gets no partial slot.
    if (cancel.load()) {
        out.cancelled = true;
        ReleaseScratch(s);
        return out;
    }
    // Has to come before HandOver, which empties the lists that Held() measures.
    if (load.Thinned()) {
        out.thinned = true;
        Op("Preview", "Slot.Thinned", true,
           plat::FormatWin(R(46121), slot.layer, static_cast<int>(load.ThinFactor()),
                           static_cast<int>(load.Held()),
                           static_cast<int>(std::min<size_t>(src.budget, INT32_MAX))));
    }
    // A polish load reported its end with its record.
    if (!slot.polish) load.Progress(100);
    out.regions = load.HandOver();
    return out;
}

// Returns once the worker has ended, after which src_ and scratch_ are free for the next load. It
// must not be called from the worker, since a thread cannot join itself.
void ThreadedPreviewLoader::Cancel() {
    cancel_.store(true);
    if (thread_.joinable()) thread_.join();
}

void ThreadedPreviewLoader::Start(const PreviewLoadSource& src, const PreviewSlot& slot,
                                  int32_t slotIndex, int32_t generation,
                                  plat::WindowHandle target) {
    // The old worker has to be gone first: it reads src_ and fills scratch_, and assigning to a
    // thread object that is still joinable would terminate the program.
    Cancel();
    cancel_.store(false);
    // Kept as a member because the worker uses it after Start has returned. The objects its
    // pointers refer to are not copied and must outlive the worker.
    src_ = src;
    thread_ = std::thread([this, slot, slotIndex, generation, target] {
        PreviewLoadOutcome r = LoadPreviewSlot(src_, slot, cancel_, scratch_, [&](int32_t p) {
            Post(target, WM_PREVIEW_LOAD_PROGRESS, static_cast<uintptr_t>(p));
        });
        // Checked again so that a cancel arriving at the very end neither stores a result nor
        // announces one.
        if (r.cancelled || cancel_.load()) return;
        if (r.missingMainFiles > 0) missingMain_.store(r.missingMainFiles);
        const int32_t n = static_cast<int32_t>(r.regions.size());
        {
            std::lock_guard<std::mutex> lock(resultMutex_);
            // Stored before the message is posted, so the receiver finds it in place. An earlier
            // result that nobody collected is replaced.
            pending_ = std::make_unique<std::vector<RegionGeometry>>(std::move(r.regions));
            pendingGeneration_ = generation;
            pendingThinned_ = r.thinned;
        }
        Post(target, WM_PREVIEW_LAYER_READY, static_cast<uintptr_t>(slotIndex),
             std::make_unique<RunModel::LayerReady>(generation, n));
    });
}

// Hands out a result once: a second call returns an empty list, while generation and thinned still
// describe the last stored load.
std::vector<RegionGeometry> ThreadedPreviewLoader::TakeRegions(int32_t* generation, bool* thinned) {
    std::lock_guard<std::mutex> lock(resultMutex_);
    std::vector<RegionGeometry> out;
    if (pending_) out = std::move(*pending_);
    pending_.reset();
    if (generation) *generation = pendingGeneration_;
    if (thinned) *thinned = pendingThinned_;
    return out;
}

void ThreadedPreviewLoader::Load(RunModel& model, int32_t slot, int32_t generation) {
    // Outside the play list nothing is loaded and nothing posted.
    if (slot < 0 || slot >= static_cast<int32_t>(model.Slots().size())) return;
    PreviewLoadSource src;
    src.source = model.PathSource();
    // Source, mutex and catalog stay the model's own, so the model has to outlive the load or
    // cancel it first.
    src.sourceMutex = &model.SourceMutex();
    src.folder = model.Folder();
    // File names are appended directly to the folder, so it needs its separator.
    if (!src.folder.empty() && src.folder.back() != L'/') src.folder += L'/';
    src.external = model.ExternalSource();
    src.catalog = &model.Catalog();
    src.budget = budget_;
    // An earlier load is cancelled in here, so a slot rejected above leaves a running load
    // undisturbed.
    Start(src, model.Slots()[slot], slot, generation, model.Window());
}
