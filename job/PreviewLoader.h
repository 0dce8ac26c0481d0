#pragma once
// The run dialog's preview loader: finds, reads and parses the region files
// of one slot on a worker thread and hands the regions to the UI thread
// (WM_PREVIEW_LOAD_PROGRESS, WM_PREVIEW_LAYER_READY with the generation).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "job/MetaCatalog.h"
#include "job/PathDataSource.h"
#include "job/RunServices.h"
#include "job/RunSlots.h"
#include "platform/Messages.h"

// One region of a loaded slot. sum(counts) * 3 == vertices.size().
struct RegionGeometry {
    std::vector<float> vertices;                // X, Y, Z per polyline vertex
    std::vector<int32_t> counts;                // vertices per polyline
    std::vector<float> points;                  // X, Y, Z per point
    double labelX = 0, labelY = 0, labelZ = 0;  // filled by the display
};

// Where a load reads from. The catalog and folder must not change while a
// load runs (a part switch happens only after the loader was joined).
struct PreviewLoadSource {
    IPathDataSource* source = nullptr;  // null: only folder files are found
    std::mutex* sourceMutex = nullptr;  // taken around every resolve and release
    std::wstring folder;                // ends with a separator; empty for packages
    bool external = false;              // a package
    const MetaCatalog* catalog = nullptr;
    // The most vertices and points one load holds for display, whatever the
    // slot's size: past it the lines and points of every region are thinned
    // evenly (every 2nd, 4th, ... of each region), and when even one line a
    // region is too much the regions after that show nothing. The files
    // themselves are never touched: the run sends them as they are.
    size_t budget = kDefaultBudget;
    static constexpr size_t kDefaultBudget = 4000000;
};

// Resolves a region file's bare name to a readable path: through the path
// source when the name is a toolpath name, else (folders only) the folder
// joined with the name. Only a regular file with a size above 0 counts; a
// path resolved but unusable is handed back at once.
bool ResolvePreviewDxfPath(const PreviewLoadSource& src, const std::wstring& name,
                           std::wstring& path, bool& isTemp);

// Hands a resolved path back to the path source when it goes.
class TempPathGuard {
public:
    explicit TempPathGuard(const PreviewLoadSource& src) : src_(src) {}
    ~TempPathGuard() { Release(); }
    TempPathGuard(const TempPathGuard&) = delete;
    TempPathGuard& operator=(const TempPathGuard&) = delete;
    // Resolves `name`; a path held before is released first.
    bool Resolve(const std::wstring& name);
    void Release();
    const std::wstring& Path() const { return path_; }

private:
    const PreviewLoadSource& src_;
    std::wstring path_;
    bool isTemp_ = false, resolved_ = false;
};

// The whole file plus one zero byte; false when it is missing, not a
// regular file, empty, unreadable or cut short. `size` excludes the zero.
bool ReadWholeFileBytes(const std::wstring& path, std::vector<char>& bytes, size_t& size);

// Reused lists of the loader; reserved once.
struct PreviewScratch {
    PreviewScratch();
    std::vector<float> vertices, points;
    std::vector<int32_t> counts;
    std::vector<size_t> vertexStart, countStart, pointStart;
};

struct PreviewLoadOutcome {
    bool cancelled = false;
    bool thinned = false;  // the regions show part of the slot's lines or points
    std::vector<RegionGeometry> regions;
    int32_t missingMainFiles = 0;  // a package whose main files are all missing
};

// The loader body for one slot: every region in order, also the empty ones
// the catalog names. `progress` gets 0..100; it is not called once `cancel`
// is set. Writes the load's OP record for polish and main slots.
PreviewLoadOutcome LoadPreviewSlot(const PreviewLoadSource& src, const PreviewSlot& slot,
                                   const std::atomic<bool>& cancel, PreviewScratch& scratch,
                                   const std::function<void(int32_t)>& progress);

// The loader thread behind the run model. At most one load runs; Start
// cancels and joins the previous one. A cancelled load posts nothing more.
class ThreadedPreviewLoader : public IPreviewLoader {
public:
    ThreadedPreviewLoader() = default;
    ~ThreadedPreviewLoader() override { Cancel(); }
    ThreadedPreviewLoader(const ThreadedPreviewLoader&) = delete;
    ThreadedPreviewLoader& operator=(const ThreadedPreviewLoader&) = delete;

    void CancelAndWait(RunModel&) override { Cancel(); }
    void Load(RunModel& model, int32_t slot, int32_t generation) override;

    // Starts a load of `slot` (a copy), posting to `target`. `src` must stay
    // as it is until the load ends or is cancelled.
    void Start(const PreviewLoadSource& src, const PreviewSlot& slot, int32_t slotIndex,
               int32_t generation, plat::WindowHandle target);
    void Cancel();
    // The budget of the loads that follow (see PreviewLoadSource::budget).
    void SetBudget(size_t vertices) { budget_ = vertices; }
    // The regions of the last hand-over; empty once taken.
    // `thinned` tells whether they were thinned to the budget.
    std::vector<RegionGeometry> TakeRegions(int32_t* generation = nullptr, bool* thinned = nullptr);
    int32_t MissingMainFiles() const { return missingMain_.load(); }
    // The missing-files count of the last load, reset to 0.
    int32_t TakeMissingMainFiles() { return missingMain_.exchange(0); }

private:
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    PreviewLoadSource src_;
    PreviewScratch scratch_;
    std::mutex resultMutex_;
    std::unique_ptr<std::vector<RegionGeometry>> pending_;
    int32_t pendingGeneration_ = 0;
    bool pendingThinned_ = false;
    std::atomic<int32_t> missingMain_{0};
    size_t budget_ = PreviewLoadSource::kDefaultBudget;
};
