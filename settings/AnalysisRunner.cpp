#include "settings/AnalysisRunner.h"

#include <omp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cerrno>
#include <climits>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "engraving/geomcore/GeomCoreDriver.h"
#include "engraving/geomcore/LeftSetUpJobs.h"
#include "engraving/geomcore/RunEstimate.h"
#include "engraving/texcore/TexCore.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"
#include "settings/EngravingPaneModel.h"

namespace settings {

namespace {

namespace fs = std::filesystem;

template <typename... A>
std::wstring Fmt(uint32_t id, A... args) {
    return plat::FormatWin(LoadResString(id), args...);
}

void Op(const char* act, bool ok, const std::wstring& msg, const std::string& params = "{}") {
    OrvoLogService::Instance().Op("Engraving", act, ok, msg.c_str(), params.c_str());
}

bool EndsWithSeparator(const std::wstring& s) {
    return !s.empty() && (s.back() == L'/' || s.back() == L'\\');
}

std::wstring WithSeparator(std::wstring s) {
    if (!s.empty() && !EndsWithSeparator(s)) s += L'/';
    return s;
}

void RemoveFile(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

class RealDriver : public IAnalysisDriver {
public:
    int32_t RunGeom(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                    const EngraveProgressFn& progress, std::atomic<bool>* cancel) override {
        return RunGeomCore(node, params, dxf, progress, cancel, nullptr);
    }
    int32_t RunTex(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                   std::vector<uint8_t>& levelMask, std::vector<float>& cellDepth,
                   const EngraveProgressFn& progress, std::wstring& warning,
                   std::atomic<bool>* cancel) override {
        return RunTexCore(node, params, dxf, levelMask, cellDepth, progress, &warning, cancel);
    }
    bool MemPrecheck(SceneNode* node, const EngravingParams& params) override {
        return ::MemPrecheck(node, params);
    }
    int32_t RunGeomReport(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                          const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                          std::wstring& refusal, const PartRunEstimate* made) override {
        GeomCoreOptions options;
        options.refusal = &refusal;
        options.madeEstimate = made;
        return RunGeomCoreWith(node, params, dxf, progress, cancel, nullptr, options);
    }
    int32_t RunGeomBasePlate(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxf,
                             const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                             int32_t* basePlateLayer) override {
        if (basePlateLayer) *basePlateLayer = -1;
        return RunGeomCore(node, params, dxf, progress, cancel, basePlateLayer);
    }
};

}  // namespace

GeomRunCheck IAnalysisDriver::CheckGeom(const SceneNode& node, const EngravingParams& params,
                                        const std::wstring& folder, uint64_t clearedBytes,
                                        const std::atomic<bool>* cancel,
                                        const std::vector<ShareReading>* recent) {
    return CheckGeomRun(node, params, OutputSpace{FreeBytes(folder), clearedBytes}, cancel, recent);
}

uint64_t IAnalysisDriver::FreeBytes(const std::wstring& folder) {
    return FreeDiskBytes(folder);
}

bool IAnalysisDriver::ClearOutput(const std::wstring& folder, const ClearProgressFn& progress,
                                  const std::atomic<bool>* cancel) {
    return ClearOutputFolder(folder, progress, cancel);
}

IAnalysisDriver& DefaultAnalysisDriver() {
    static RealDriver driver;
    return driver;
}

int64_t TickMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

EngPaneAsyncOutcome IAnalysisRunnerHost::RunProgressDialog(
    std::future<int>& future, AnalysisProgress& /*progress*/, std::atomic<bool>& /*cancel*/,
    const std::shared_ptr<EngPaneAsyncOutcome>& outcome, const std::wstring& /*firstPhase*/) {
    EngPaneAsyncOutcome copy;
    if (!future.valid()) return copy;
    future.wait();
    PollAnalysisFuture(future, outcome, copy);
    return copy;
}

// ---------------------------------------------------------------------------
// Folder clean

namespace {

// The records of an analysis or a batch: they name the output files.
constexpr const char* kClearRecordNames[] = {"engraving_meta.json", "mfg_resume.json",
                                             "parts_manifest.json", "parts_progress.json"};

// One entry of the output folder: a file to delete, or a part folder whose
// files are deleted and which goes when left empty.
bool ClearIsOutputFile(const fs::directory_entry& e, const std::string& name) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) return false;
    return plat::WildcardMatch("layer_*.dxf", name) || plat::WildcardMatch("polish_*.dxf", name);
}

// A part folder is one the program made: a link named like one is left
// alone, so the clearing never reaches files outside the output folder.
bool ClearIsPartFolder(const fs::directory_entry& e, const std::string& name) {
    std::error_code ec;
    if (e.is_symlink(ec) || ec) return false;
    return e.is_directory(ec) && plat::WildcardMatch("part_*", name);
}

}  // namespace

namespace {

bool ClearIsRecordName(const std::string& name) {
    return std::find(std::begin(kClearRecordNames), std::end(kClearRecordNames), name) !=
           std::end(kClearRecordNames);
}

// The files of a listing, in the order they go: the part folders' records
// first, so a clearing cut short leaves no part analysis that claims files
// already deleted, then every other file. A run leaves millions of region
// files: each is held as its name beside the index of its folder (about
// 50 bytes), not as a path, which keeps its parsed parts (about 520 bytes:
// 757,726 files held 390 MB while they were cleared, two million would
// have passed the program's limit on their own).
class ClearFileList {
public:
    // The folder the names that follow are in.
    void EnterFolder(const fs::path& folder) { folders_.push_back(folder); }
    void Add(const std::string& name) {
        if (ClearIsRecordName(name)) {
            records_.push_back(folders_.back() / name);
            return;
        }
        starts_.push_back(names_.size());
        folderOf_.push_back(static_cast<uint32_t>(folders_.size() - 1));
        names_ += name;
    }
    int64_t size() const { return static_cast<int64_t>(records_.size() + starts_.size()); }
    fs::path operator[](int64_t i) const {
        const size_t at = static_cast<size_t>(i);
        if (at < records_.size()) return records_[at];
        const size_t k = at - records_.size();
        const size_t end = k + 1 < starts_.size() ? starts_[k + 1] : names_.size();
        return folders_[folderOf_[k]] /
               std::string_view(names_).substr(starts_[k], end - starts_[k]);
    }

private:
    std::vector<fs::path> folders_;
    std::vector<fs::path> records_;
    std::string names_;           // the names one after another
    std::vector<size_t> starts_;  // where each name starts in names_
    std::vector<uint32_t> folderOf_;
};

// What the clearing of a folder removes: its files (the records of the part
// folders among them) and the part folders that go when left empty.
struct ClearOutputListing {
    ClearFileList files;
    std::vector<fs::path> partDirs;
};

// One listing of the folder (and one of each part folder) finds every file
// to delete, so the count is known before the first is deleted.
ClearOutputListing ListClearOutput(const fs::path& dir, ClearOutputStats& st) {
    ClearOutputListing list;
    std::error_code ec;
    ++st.folderListings;
    list.files.EnterFolder(dir);
    for (fs::directory_iterator it(dir, ec), last; !ec && it != last; it.increment(ec)) {
        ++st.entriesExamined;
        const std::string name = it->path().filename().string();
        if (ClearIsOutputFile(*it, name))
            list.files.Add(name);
        else if (ClearIsPartFolder(*it, name))
            list.partDirs.push_back(it->path());
    }
    for (const fs::path& part : list.partDirs) {
        std::error_code listEc;
        ++st.folderListings;
        list.files.EnterFolder(part);
        for (fs::directory_iterator it(part, listEc), last; !listEc && it != last;
             it.increment(listEc)) {
            ++st.entriesExamined;
            std::error_code typeEc;
            if (!it->is_directory(typeEc)) list.files.Add(it->path().filename().string());
        }
    }
    return list;
}

// The device of `folder`'s nearest existing parent; false when none is found.
bool ClearOutputDevice(const std::wstring& folder, dev_t& device) {
    fs::path p = plat::ToPath(folder);
    for (int up = 0; up < 64 && !p.empty(); ++up) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            device = st.st_dev;
            return true;
        }
        const fs::path parent = p.parent_path();
        if (parent == p) break;
        p = parent;
    }
    return false;
}

// The disk blocks that removing `file` gives back on `device`: none for a
// link (only the link goes), for a file with other names (its data stays),
// or for one on another disk.
uint64_t ClearOutputFreedBy(const fs::path& file, dev_t device) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return 0;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != device) return 0;
    return static_cast<uint64_t>(st.st_blocks) * 512u;
}

// Bytes of files a deletion block holds at most (a single larger file
// makes a block of its own): a few of a run's large layer files, which go
// side by side.
constexpr uint64_t kClearBlockBytes = uint64_t{256} << 20;

// The end of the block from `start`: at most `maxFiles` files, and no more
// once they reach `maxBytes` of file size.
int64_t ClearBlockEnd(const ClearFileList& files, int64_t start, int64_t maxFiles,
                      uint64_t maxBytes) {
    const int64_t total = files.size();
    const int64_t last = std::min(start + maxFiles, total);
    int64_t end = start;
    uint64_t bytes = 0;
    while (end < last && (end == start || bytes < maxBytes)) {
        struct stat st {};
        if (::lstat(files[end].c_str(), &st) == 0 && S_ISREG(st.st_mode))
            bytes += static_cast<uint64_t>(st.st_size);
        ++end;
    }
    return end;
}

}  // namespace

uint64_t ClearOutputFreedBytes(const std::wstring& folder, const std::wstring& outputFolder,
                               const std::atomic<bool>* cancel) {
    dev_t device{};
    if (folder.empty() || !ClearOutputDevice(outputFolder, device)) return 0;
    const fs::path dir = plat::ToPath(folder);
    ClearOutputStats st;
    const ClearOutputListing list = ListClearOutput(dir, st);
    uint64_t freed = 0;
    for (const char* name : kClearRecordNames) freed += ClearOutputFreedBy(dir / name, device);
    size_t looked = 0;
    for (int64_t i = 0; i < list.files.size(); ++i) {
        if (++looked % 4096 == 0 && cancel != nullptr && cancel->load()) return 0;
        freed += ClearOutputFreedBy(list.files[i], device);
    }
    return freed;
}

bool ClearOutputFolder(const std::wstring& folder, const ClearProgressFn& progress,
                       const std::atomic<bool>* cancel, ClearOutputStats* stats) {
    ClearOutputStats own;
    ClearOutputStats& st = stats != nullptr ? *stats : own;
    st = ClearOutputStats();
    const fs::path dir = plat::ToPath(folder);
    // The records first: a clearing cut short leaves no record that claims
    // the files still there.
    for (const char* name : kClearRecordNames) RemoveFile(dir / name);

    // The progress reaches its end only when the last file is gone.
    // A part folder's records go in the first blocks too, before any of
    // the files they name (the listing puts them first).
    const ClearOutputListing list = ListClearOutput(dir, st);
    const ClearFileList& files = list.files;
    const std::vector<fs::path>& partDirs = list.partDirs;

    auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    // Deleting a large file can take milliseconds in the kernel: the files
    // go in parallel blocks, with the progress and a cancel check between.
    // A block also ends at a size: a run's few layer files of hundreds of
    // megabytes each take seconds to go, and the count moves meanwhile.
    // The blocks start small and double: the files a run has just written
    // can take far longer each to go than later ones (a first block of 512
    // held the count at none for seconds), so the count moves from the
    // first few files on, and the few more blocks cost nothing to speak of.
    constexpr int64_t kBlock = 512;
    constexpr int64_t kFirstBlock = 8;
    const int64_t total = files.size();
    if (progress && total > 0) progress(0, total);
    for (int64_t start = 0, end = 0, block = kFirstBlock; start < total;
         start = end, block = std::min(block * 2, kBlock)) {
        if (cancelled()) return false;
        end = ClearBlockEnd(files, start, block, kClearBlockBytes);
        // A short block (large files, a first one, or the last) spreads
        // file by file.
        const int chunk = end - start >= kBlock ? 32 : 1;
#pragma omp parallel for schedule(dynamic, chunk)
        for (int64_t i = start; i < end; ++i) RemoveFile(files[i]);
        st.filesRemoved = end;
        if (progress) progress(end, total);
    }
    for (const fs::path& part : partDirs) {
        std::error_code rmEc;
        fs::remove(part, rmEc);  // stays when a sub-folder is left in it
    }
    return !cancelled();
}

namespace {

// The old outputs set aside and being deleted behind the runs. Never
// destroyed: a deletion may still run while the program ends.
struct SetAsideDeletions {
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    uint64_t made = 0;  // asides made by this program, for their names
};

SetAsideDeletions& Deletions() {
    static SetAsideDeletions* const deletions = new SetAsideDeletions;
    return *deletions;
}

// The folder beside `dir` an old output is moved into: on the same disk,
// so the move is a rename; outside the output folder, so nothing that
// lists it meets the old files.
fs::path SetAsideFolder(const fs::path& dir, uint64_t n) {
    const fs::path name = dir.filename();
    return dir.parent_path() /
           ("." + name.string() + ".superseded-" +
            std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(n));
}

// Folders an earlier program set aside beside `dir` and never finished
// deleting (it ended first): the process that made them is gone, so no
// deletion of theirs is running and their disk space is lost until swept.
std::vector<fs::path> AsidesLeftBehind(const fs::path& dir) {
    std::vector<fs::path> left;
    const std::string prefix = "." + dir.filename().string() + ".superseded-";
    std::error_code ec;
    for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos) continue;
        long long pid = 0;
        bool digits = dash <= 9;
        for (size_t i = 0; digits && i < dash; ++i) {
            digits = rest[i] >= '0' && rest[i] <= '9';
            pid = pid * 10 + (rest[i] - '0');
        }
        if (!digits || pid <= 0 || pid == static_cast<long long>(::getpid())) continue;
        std::error_code kind;
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        left.push_back(it->path());
    }
    return left;
}

}  // namespace

bool SetOutputAside(const std::wstring& folder) {
    fs::path dir = plat::ToPath(folder);
    if (!dir.has_filename()) dir = dir.parent_path();
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec)) return false;
    // The records first, as the clearing takes them.
    for (const char* name : kClearRecordNames) RemoveFile(dir / name);
    ClearOutputStats st;
    const ClearOutputListing list = ListClearOutput(dir, st);
    SetAsideDeletions& d = Deletions();
    uint64_t n = 0;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        n = ++d.made;
    }
    const fs::path aside = SetAsideFolder(dir, n);
    if (!fs::create_directory(aside, ec) || ec) return false;
    // The files move, each into its own folder's place beside; a file that
    // will not move is deleted here. A part folder goes once it is left
    // empty, as the clearing leaves it (what else the operator put in it
    // stays).
    for (int64_t i = 0; i < list.files.size(); ++i) {
        const fs::path file = list.files[i];
        const fs::path from = file.parent_path();
        fs::path to = aside;
        if (from != dir) {
            to /= from.filename();
            std::error_code made;
            fs::create_directory(to, made);
        }
        std::error_code moved;
        fs::rename(file, to / file.filename(), moved);
        if (moved) RemoveFile(file);
    }
    for (const fs::path& part : list.partDirs) {
        std::error_code kept;
        fs::remove(part, kept);
    }
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        ++d.running;
    }
    std::vector<fs::path> going = AsidesLeftBehind(dir);
    going.push_back(aside);
    std::thread([going = std::move(going)] {
        for (const fs::path& p : going) {
            std::error_code gone;
            fs::remove_all(p, gone);
        }
        SetAsideDeletions& own = Deletions();
        std::lock_guard<std::mutex> lock(own.mutex);
        --own.running;
        own.done.notify_all();
    }).detach();
    return true;
}

void AwaitOutputsSetAside() {
    SetAsideDeletions& d = Deletions();
    std::unique_lock<std::mutex> lock(d.mutex);
    d.done.wait(lock, [&d] { return d.running == 0; });
}

bool IAnalysisDriver::SetOutputAside(const std::wstring& folder) {
    return settings::SetOutputAside(folder);
}

// ---------------------------------------------------------------------------
// Worker task

namespace {

// A run shorter than this was given a share of moments, which the
// estimate's own reading already is.
constexpr double kTellingRunSeconds = 5.0;

bool AnalysisTaskCancelled(const AnalysisTask& task) {
    return task.cancel != nullptr && task.cancel->load();
}

int32_t AnalysisTaskEndsCancelled(EngPaneAsyncOutcome& out) {
    Op("RunAnalysis.Cancelled", true, Str(41053));
    out.result = -4;
    return -4;
}

// The run's estimate, before anything is cleared or written: a run past the
// machine ends here with the operator's words, a cancel meanwhile ends the
// task, else the box gets the estimate. 0 when the run goes on.
int32_t AnalysisTaskEstimate(AnalysisTask& task) {
    if (!task.estimateFirst) return 0;
    EngPaneAsyncOutcome& out = *task.outcome;
    // The mesh work of a run cancelled a moment ago ends by itself; until
    // then its memory is still the program's and would be judged as this
    // run's. The box says what the run waits for.
    if (SetUpJobsLeftRunning()) {
        task.progress->Store(AwaitingLeftWorkValues());
        Op("RunAnalysis.AwaitLeftWork", true, Str(46551));
        if (!AwaitSetUpJobsLeft({}, task.cancel)) return AnalysisTaskEndsCancelled(out);
    }
    task.progress->Store(EstimatingValues());
    // The old output is cleared before the run writes: the space it frees
    // is the run's too.
    const uint64_t cleared =
        task.clearFolder
            ? ClearOutputFreedBytes(task.folderToClear, task.estimateFolder, task.cancel)
            : 0;
    if (AnalysisTaskCancelled(task)) return AnalysisTaskEndsCancelled(out);
    GeomRunCheck check = task.driver->CheckGeom(*task.node, task.params, task.estimateFolder,
                                                cleared, task.cancel, &task.recentShares);
    out.estimateProcessors = check.processorsRead;
    if (AnalysisTaskCancelled(task)) return AnalysisTaskEndsCancelled(out);
    if (!check.refusal.empty()) {
        Op("RunAnalysis.BudgetRefused", false, check.refusal);
        out.result = kAnalysisRefused;
        out.message = check.refusal;
        return kAnalysisRefused;
    }
    task.progress->PublishEstimate(check.summary, check.seconds, check.shares);
    task.progress->Store(ProgressValues());
    task.estimate = std::move(check.made);
    return 0;
}

// The old output's removal (a cancel ends the task), then the set-up's
// start state. 0 when the run goes on.
int32_t AnalysisTaskClear(AnalysisTask& task) {
    if (!task.clearFolder || task.folderToClear.empty()) return 0;
    // A single run's old output is moved aside at once and deleted behind
    // the run: deleting the 15 GB of 17,000 files a run had just written
    // took 23 s, all of it before the set-up of the next. A batch's clearing
    // counts its files and stops at a cancel.
    if (AnalysisTaskCancelled(task)) return AnalysisTaskEndsCancelled(*task.outcome);
    const bool setAside =
        task.clearWhenCancelled && task.driver->SetOutputAside(task.folderToClear);
    const bool cleared = setAside || task.driver->ClearOutput(
                                         task.folderToClear,
                                         [&task](int64_t done, int64_t total) {
                                             OnPercentProgress(*task.progress, done, total);
                                         },
                                         task.cancel);
    if (!cleared) return AnalysisTaskEndsCancelled(*task.outcome);
    // A batch's part folder left empty went with the clearing.
    if (!task.params.folder.empty()) {
        std::error_code made;
        fs::create_directories(plat::ToPath(task.params.folder), made);
    }
    // The clearing is over: what follows is the run's set-up.
    OnAnalysisStepProgress(*task.progress, 0, 1, kEngraveSetUpPass, 1, 0, 0, 1);
    return 0;
}

// What a run that did not finish wrote into `folder` goes. Gigabytes of
// layers take seconds to go: the box says so and counts the files
// meanwhile, and closes once they are gone (the next run's own clearing of
// the folder cannot meet this one). A single run's box closes only once
// nothing of the output is left, the old output set aside before this run
// included: that goes first, while the box says the files are being
// removed, so the count of this run's files ends the box rather than
// standing at its end while older files go unseen.
void AnalysisTaskClearRun(AnalysisTask& task, const std::wstring& folder) {
    task.progress->Store(ClearingCancelledValues());
    if (task.clearWhenCancelled) AwaitOutputsSetAside();
    task.driver->ClearOutput(
        folder,
        [&task](int64_t done, int64_t total) {
            OnCancelledClearProgress(*task.progress, done, total);
        },
        nullptr);
}

// The driver's run and the outcome it leaves.
int32_t AnalysisTaskRun(AnalysisTask& task) {
    EngPaneAsyncOutcome& out = *task.outcome;
    DeleteResumeCheckpoint(task.params.folder);
    RemoveFile(plat::ToPath(WithSeparator(task.params.folder)) / "engraving_meta.json");

    EngraveProgressFn progressFn = [p = task.progress](int layer, int layerCount, int pass,
                                                       int passCount, int percent, int region,
                                                       int regionCount) {
        OnAnalysisStepProgress(*p, layer, layerCount, pass, passCount, percent, region,
                               regionCount);
    };
    DxfTextBuffer dxf;
    std::vector<uint8_t> levelMask;
    std::vector<float> cellDepth;
    std::wstring warning;
    int32_t result = 0;
    // What the machine gives the run over its length is the next
    // estimate's best guide while the machine stays as busy.
    const ProcessorWatch given;
    if (task.mode == 1)
        result = task.driver->RunGeomReport(task.node, task.params, &dxf, progressFn, task.cancel,
                                            warning, task.estimate ? &*task.estimate : nullptr);
    else
        result = task.driver->RunTex(task.node, task.params, &dxf, levelMask, cellDepth, progressFn,
                                     warning, task.cancel);

    const ProcessorSample run = given.Sample();
    if (run.wallSeconds >= kTellingRunSeconds)
        out.runProcessors = run.busySeconds / run.wallSeconds;
    const int64_t elapsed = TickMs() - task.startTickMs;
    if (result == -4) {
        Op("RunAnalysis.Cancelled", true, Str(41053));
        if (task.clearWhenCancelled && task.clearFolder && !task.folderToClear.empty())
            AnalysisTaskClearRun(task, task.folderToClear);
    } else {
        Op("RunAnalysis.Done", result > 0,
           Fmt(45091, result, static_cast<unsigned>(elapsed), task.mode));
        // A failed run's files are of no use without the records a finished
        // one writes last, and often fill a disk that is full already. The
        // old output went before the run, so only this run's files go.
        if (result < 0 && !task.params.folder.empty()) {
            AnalysisTaskClearRun(task, WithSeparator(task.params.folder));
            if (result == kGeomCoreFailed && !warning.empty()) warning += Str(46967);
        }
    }
    const EngravingParams& p = task.params;
    out.result = result;
    out.passesPerLayer = p.hatchCount;
    out.dotLayers = p.dotEnabled ? p.dotLayers : 0;
    out.message = warning;
    if (p.polishEnabled && p.polishPasses > 0 && result > 0) {
        out.polishPasses = p.polishPasses;
        if (p.polishZModeInt == 1)
            out.polishZFinal = p.polishZ;
        else if (p.zByLayer)
            out.polishZFinal = p.zTop - static_cast<double>(p.layerH) * result;
        else
            out.polishZFinal = 0.0;
    }
    return result;
}

}  // namespace

int AnalysisTaskBody(AnalysisTask task) {
    // What the run and the clearing freed lies in this thread's pool,
    // pinned there by whatever was taken last: a run cancelled in its
    // seventh layer of 126,000 region files left the program at 556 MB
    // where it had stood at 200 MB. Handed back when the task ends, however
    // it ends.
    struct ReturnFreedAtEnd {
        ~ReturnFreedAtEnd() { plat::ReturnFreedMemory(); }
    } returnFreed;
    EngPaneAsyncOutcome& out = *task.outcome;
    auto fail = [&out](const wchar_t* message) {
        Op("RunAnalysis.Exception", false, message);
        out.result = -2;
        out.passesPerLayer = 1;
        out.dotLayers = 0;
    };
    try {
        if (const int32_t r = AnalysisTaskEstimate(task); r != 0) return r;
        if (const int32_t r = AnalysisTaskClear(task); r != 0) return r;
        return AnalysisTaskRun(task);
    } catch (const std::bad_alloc&) {
        fail(Str(44191).c_str());
    } catch (const std::runtime_error& e) {
        fail(Str(41054).c_str());
        OrvoLogService::Instance().Debug("Engraving", "Exception",
                                         plat::FormatWin(L"runtime_error: %S", e.what()).c_str(),
                                         "{\"loc\":\"RunAnalysis.lambda\"}");
    } catch (...) {
        fail(Str(41055).c_str());
        OrvoLogService::Instance().Debug("Engraving", "Exception", Str(45092).c_str(),
                                         "{\"loc\":\"RunAnalysis.lambda\"}");
    }
    return -2;
}

GeomRunCheck CheckGeomRun(const SceneNode& node, const EngravingParams& params,
                          const std::wstring& folder, const std::atomic<bool>* cancel) {
    return CheckGeomRun(node, params, OutputSpace{FreeDiskBytes(folder), 0}, cancel);
}

GeomRunCheck CheckGeomRun(const SceneNode& node, const EngravingParams& params,
                          const OutputSpace& space, const std::atomic<bool>* cancel,
                          const std::vector<ShareReading>* recent) {
    GeomRunCheck check;
    RunLimits limits;
    limits.diskFreeBytes = space.freeBytes;
    if (space.freeBytes != UINT64_MAX && space.clearedBytes > 0) {
        limits.diskFreeBytes =
            space.freeBytes + std::min(space.clearedBytes, UINT64_MAX - 1 - space.freeBytes);
        limits.diskClearedBytes = limits.diskFreeBytes - space.freeBytes;
    }
    RunEstimate e;
    PartEstimateWatch watch;
    watch.cancel = cancel;
    watch.limits = &limits;
    // What the machine gives the estimate's own work is what it will give
    // the run started right after it.
    const ProcessorWatch given;
    // No box: the driver says what is wrong; cancelled: the task ends.
    if (!EstimatePartRun(node, params, e, watch)) return check;
    // The run's time as this machine will give it, busy as it is just
    // before the run; a run that is refused has no time to show.
    if (RunEstimateLimit(e, limits) == RunLimit::None) {
        // A moment's reading swings with the machine's bursts (two clicks
        // two minutes apart were costed 18 and 47 minutes, the run took 30):
        // the program's recent readings and the load averages steady it.
        check.processorsRead = RunProcessorsNow(given.Sample());
        LoadAverage load;
        if (plat::LoadAverages(load.one, load.five, load.fifteen))
            load.processors = plat::UsableProcessors();
        e = RunEstimateAtProcessors(
            e, RunProcessorsExpected(check.processorsRead,
                                     recent ? *recent : std::vector<ShareReading>{}, load));
    }
    check.summary = RunEstimateSummary(e);
    check.seconds = e.seconds;
    check.shares.setUpSeconds = e.setUpSeconds;
    check.shares.sectionSeconds = e.sectionSeconds;
    check.shares.passSeconds = e.passSeconds;
    check.shares.layers = static_cast<int>(std::min(e.layers, 1e9));
    check.shares.sectionShape = e.sectionShape;
    check.refusal = RunEstimateRefusal(e, limits);
    check.made = PartRunEstimate{e, PartRunEstimateKey(node, params)};
    return check;
}

std::vector<ShareReading> RecentShares(const std::vector<GivenShare>& given, int64_t nowMs) {
    std::vector<ShareReading> recent;
    for (const GivenShare& g : given)
        recent.push_back({g.processors, static_cast<double>(nowMs - g.atMs) / 1000.0});
    return recent;
}

void NoteGivenShares(std::vector<GivenShare>& given, const EngPaneAsyncOutcome& outcome,
                     int64_t startMs, int64_t nowMs) {
    // Only the last quarter hour's count (RunProcessorsExpected), and of
    // those a few dozen at most: runs in a batch a minute apart each.
    constexpr int64_t kKeptMs = 15 * 60 * 1000;
    constexpr size_t kKept = 64;
    std::erase_if(given, [nowMs](const GivenShare& g) { return nowMs - g.atMs > kKeptMs; });
    // The estimate read the machine as the task started, the run over its
    // length up to now.
    const std::pair<double, int64_t> read[] = {{outcome.estimateProcessors, startMs},
                                               {outcome.runProcessors, nowMs}};
    for (const auto& [p, at] : read)
        if (p > 0.0 && std::isfinite(p) && nowMs - at <= kKeptMs) given.push_back({p, at});
    if (given.size() > kKept)
        given.erase(given.begin(), given.end() - static_cast<std::ptrdiff_t>(kKept));
}

// ---------------------------------------------------------------------------
// The runner

AnalysisRunner::AnalysisRunner(EngravingPaneModel& pane)
    : pane_(pane), driver_(&DefaultAnalysisDriver()) {}

void AnalysisRunner::RefreshControls() {
    pane_.grid.enabled = pane_.hasPart && !pane_.multiSelection;
    pane_.RefreshRunControls();
}

void AnalysisRunner::RunTextureAnalysis(COrvoVuvezaDoc* doc, int32_t nodeId) {
    if (pane_.run.analysisRunning || pane_.run.batchActive) return;
    SceneNode* node = doc && doc->Scene() ? doc->Scene()->FindNode(nodeId) : nullptr;
    if (!node) {
        plat::MessageBox(Str(43157), plat::MB_ICONWARNING);
        return;
    }
    pane_.SetSelectedPart(!node->texture.texturePath.empty(), true, doc, nodeId);
    pane_.SetSliceMode(0, true);
    RunAnalysis(0);
}

void AnalysisRunner::Run3DForming(COrvoVuvezaDoc* doc, int32_t nodeId) {
    if (pane_.run.analysisRunning || pane_.run.batchActive) return;
    SceneNode* node = doc && doc->Scene() ? doc->Scene()->FindNode(nodeId) : nullptr;
    if (!node) {
        plat::MessageBox(Str(43158), plat::MB_ICONWARNING);
        return;
    }
    pane_.SetSelectedPart(!node->texture.texturePath.empty(), true, doc, nodeId);
    pane_.SetSliceMode(1, true);
    RunAnalysis(1);
}

void AnalysisRunner::RunAnalysis(int mode) {
    if (pane_.run.analysisRunning) return;
    SceneNode* node = pane_.ShownNode();
    if (!node) {
        plat::MessageBox(Str(43160), plat::MB_ICONWARNING);
        return;
    }
    pane_.CommitGrid();
    EngravingParams params;
    bool explained = false;
    if (!pane_.CollectParams(params, mode, false, &explained)) {
        // A refusal that already told the operator why needs no second line.
        if (!explained) Op("RunAnalysis.CollectParams", false, Str(45088));
        return;
    }
    Op("Generate", true,
       Fmt(45089, mode, params.zTop, params.zBottom, static_cast<double>(params.layerH)),
       params.ToJson(node->name));

    const bool inBatch = pane_.run.batchActive;
    std::wstring clearFolder;
    if (!inBatch) clearFolder = WithSeparator(GetTempOutputDir());

    COrvoVuvezaDoc* doc = pane_.shownDoc;
    if (doc && doc->Scene())
        params.source = BuildSourceIdentity(*doc->Scene(), doc->GetPathName(), doc->GetTitle());
    params.source.params_hash = params.MakeKey();

    if (mode == 0 && !driver_->MemPrecheck(node, params)) {
        Op("RunAnalysis.MemPrecheck", false, Str(45090));
        return;
    }
    pane_.run.analysisRunning = true;
    pane_.run.analysisMode = mode;
    cancelFlag.exchange(false);
    RefreshControls();
    // A 3D-forming run is estimated first, on the worker under the box, so
    // the window stays live and Cancel works meanwhile; a run past the
    // machine then ends with the refusal's words (FinalizeAnalysis).
    progress.ClearEstimate();
    progress.Store(mode == 1 ? EstimatingValues() : ProgressValues());

    auto outcome = std::make_shared<EngPaneAsyncOutcome>();
    AnalysisTask task;
    task.node = node;
    task.params = params;
    task.mode = mode;
    task.startTickMs = TickMs();
    const int64_t startMs = task.startTickMs;
    task.recentShares = RecentShares(givenShares_, startMs);
    task.progress = &progress;
    task.cancel = &cancelFlag;
    task.outcome = outcome;
    task.clearFolder = !inBatch;
    task.folderToClear = clearFolder;
    task.clearWhenCancelled = !inBatch;
    if (inBatch && !batchFolderToClear_.empty()) {
        // The batch's old output goes in its first part's task.
        task.clearFolder = true;
        task.folderToClear = batchFolderToClear_;
        batchFolderToClear_.clear();
    }
    task.driver = driver_;
    task.estimateFirst = mode == 1;
    task.estimateFolder = inBatch ? params.folder : clearFolder;
    analysisFuture_ = std::async(std::launch::async, AnalysisTaskBody, std::move(task));

    const EngPaneAsyncOutcome copy = host_->RunProgressDialog(
        analysisFuture_, progress, cancelFlag, outcome, Str(mode == 0 ? 43176 : 43177));
    // The dialog returns only once the task is done; wait in any case so that
    // the worker never outlives its state.
    if (analysisFuture_.valid()) analysisFuture_.wait();

    pane_.run.analysisRunning = false;
    lastResultCode = copy.result;
    NoteGivenShares(givenShares_, copy, startMs, TickMs());
    FinalizeAnalysis(copy);
    RefreshControls();
}

void AnalysisRunner::FinalizeAnalysis(const EngPaneAsyncOutcome& o) {
    if (pane_.run.batchActive) {
        if (o.result >= 0) {
            pane_.run.lastLayers = o.result;
            lastPassCount = std::max(1, o.passesPerLayer);
            lastDotLayers = o.dotLayers;
            outputDir = pane_.run.batchPartFolder;
        }
        return;
    }
    if (o.result == -4) return;
    if (o.result == -2) {
        Op("Finalize.Exception", false, Str(41056));
        plat::MessageBox(Str(43168), plat::MB_ICONERROR);
        return;
    }
    if (o.result == -3) {
        plat::MessageBox(Str(43169), plat::MB_ICONWARNING);
        return;
    }
    // A 3D-forming run refused past the machine says why in its own words.
    if (o.result < 0 && pane_.run.analysisMode == 1 && !o.message.empty()) {
        plat::MessageBox(o.message, plat::MB_ICONERROR);
        return;
    }
    if (o.result < 0) {
        plat::MessageBox(Str(pane_.run.analysisMode == 1 ? 43171 : 43170), plat::MB_ICONERROR);
        return;
    }
    pane_.run.lastLayers = o.result;
    lastPassCount = std::max(1, o.passesPerLayer);
    lastDotLayers = o.dotLayers;
    lastPolishZ = o.polishZFinal;
    lastPolishPasses = o.polishPasses;
    pane_.run.lastNodeId = pane_.shownNodeId;
    pane_.run.lastDoc = pane_.shownDoc;
    outputDir = WithSeparator(GetTempOutputDir());
    pane_.GetCurrentPlan(previewPlan);
    pane_.ReadPlanGrid(previewPlan);
    if (!o.message.empty()) plat::MessageBox(o.message, plat::MB_ICONWARNING);
    OpenAnalysisPreview();
}

namespace {

int32_t FirstPen(const std::string& list) {
    const std::vector<int32_t> pens = ParsePenNumberList(list, 1);
    return pens.empty() ? 1 : pens.front();
}

}  // namespace

void AnalysisRunner::OpenAnalysisPreview() {
    const int32_t layers = pane_.run.lastLayers;
    if (layers < 0) return;
    if (outputDir.empty()) {
        plat::MessageBox(Str(43159), plat::MB_ICONWARNING);
        return;
    }
    SourceIdentity meta;
    COrvoVuvezaDoc* active = host_->ActiveDocument();
    if (ReadMetaSourceBlock(outputDir, L"engraving_meta.json", meta) && !meta.geom_hash.empty() &&
        active && active->Scene()) {
        const SourceIdentity now =
            BuildSourceIdentity(*active->Scene(), active->GetPathName(), active->GetTitle());
        if (!SourceIdentityMatches(meta, now)) {
            const std::wstring name =
                meta.display_name.empty() ? Str(45086) : plat::Utf8ToWide(meta.display_name);
            const int answer =
                plat::MessageBox(Fmt(45087, name.c_str()),
                                 plat::MB_YESNO | plat::MB_ICONWARNING | plat::MB_DEFBUTTON2);
            if (answer != plat::IDYES) return;
        }
    }

    LayerPreviewRequest r;
    r.folder = outputDir;
    r.layerCount = layers + lastDotLayers;
    r.passCount = lastPassCount;
    r.hasRunOptions = true;
    const PlanParams& plan = previewPlan;
    r.mainPen = std::clamp(FirstPen(plan.strMainPenNo), 1, 256);
    r.cleanEnabled = plan.cleanEnabled;
    r.cleanInterval = plan.cleanInterval;
    r.cleanZOffset = plan.cleanZOffset;
    r.cleanLastLayer = plan.cleanLastLayer;
    r.cleanPen = FirstPen(plan.strCleanPenNo);
    if (plan.cleanEnabled && plan.cleanInterval > 0) {
        const fs::path dir = plat::ToPath(outputDir);
        for (int32_t i = 1; i <= layers; ++i) {
            const bool clean = i % plan.cleanInterval == 0 ||
                               (plan.cleanLastLayer && i == layers && i % plan.cleanInterval != 0);
            if (!clean) continue;
            char name[64];
            std::snprintf(name, sizeof name, "layer_%03d_clean_region_001.dxf", i);
            std::error_code ec;
            if (fs::is_regular_file(dir / name, ec)) r.cleanLayers.push_back(i);
        }
    }
    r.finishPen = FirstPen(plan.strFinishPenNo);
    r.totalLayers = layers;
    if (lastPolishPasses > 0 && plan.finishMode == 1) {
        r.polish = true;
        r.polishPasses = lastPolishPasses;
        r.polishZ = lastPolishZ;
        r.polishPen = r.finishPen;
    }
    host_->OpenLayerPreview(r);
}

}  // namespace settings
