// Construction of the boundary provider: the shape's bounds, the Z clamp and
// layer count, the world extent, the mesh-only test and the stock outline;
// the layer arithmetic; and the analysis' own copy of a part's world shape.
#include "engraving/geomcore/GeomVuvezaProvider.h"
#include "engraving/geomcore/LeftSetUpJobs.h"

#include <BRepBuilderAPI_Copy.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopExp_Explorer.hxx>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "document/Placement.h"
#include "document/SceneNode.h"
#include "document/ShapeBoxCache.h"
#include "engraving/geomcore/SectionAtZ.h"
#include "engraving/geomcore/SectionFaceMesh.h"
#include "engraving/toolkit/LayerCount.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/System.h"

void BoundarySet::UpdateBounds() {
    minX = minY = 1e30;
    maxX = maxY = -1e30;
    for (const Polygon2D& poly : polygons)
        for (const Point2D& p : poly) {
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
}

namespace {

bool ProviderHasFace(const TopoDS_Shape& shape) {
    return TopExp_Explorer(shape, TopAbs_FACE).More();
}

// Threads of jobs a caller stopped waiting for (JobBeside::Wait): each ends
// by itself; those done are joined when another is left or awaited, and the
// rest when the program ends, so none runs on while the program's statics go.
class LeftJobs {
public:
    static void Leave(std::thread thread, std::shared_ptr<const std::atomic<bool>> done) {
        All().Add(std::move(thread), std::move(done));
    }
    // Waits until every left job has ended, calling `tick` every tenth of a
    // second meanwhile; false when `stop` (may be null) rose first. A new
    // set-up waits here, so its memory never stacks on a left job's.
    static bool AwaitAll(const std::function<void()>& tick, const std::atomic<bool>* stop) {
        return All().Await(tick, stop);
    }
    static bool AnyRunning() {
        LeftJobs& all = All();
        const std::lock_guard<std::mutex> lock(all.mutex_);
        return !all.JoinEnded();
    }
    ~LeftJobs() {
        for (Left& left : left_)
            if (left.thread.joinable()) left.thread.join();
    }

private:
    struct Left {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> done;
    };
    static LeftJobs& All() {
        static LeftJobs all;
        return all;
    }
    // Joins the jobs that have ended; true when none is left running.
    bool JoinEnded() {
        for (Left& left : left_)
            if (left.thread.joinable() && left.done->load()) left.thread.join();
        std::erase_if(left_, [](const Left& left) { return !left.thread.joinable(); });
        return left_.empty();
    }
    void Add(std::thread thread, std::shared_ptr<const std::atomic<bool>> done) {
        const std::lock_guard<std::mutex> lock(mutex_);
        JoinEnded();
        left_.push_back({std::move(thread), std::move(done)});
    }
    bool Await(const std::function<void()>& tick, const std::atomic<bool>* stop) {
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (JoinEnded()) return true;
            }
            if (stop != nullptr && stop->load()) return false;
            if (tick) tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    std::mutex mutex_;
    std::vector<Left> left_;
};

// A job on a thread of its own while the caller goes on, whatever the run's
// OpenMP thread count (with one, the caller only waits: progress and a
// cancel still reach it); Wait joins it (or, when no thread could be
// started, runs the job itself) and passes on what it threw, calling `tick`
// on the waiting thread every tenth of a second meanwhile. The job's own
// OpenMP loops take the caller's thread count (a new thread starts from the
// process default).
// The job and what it holds live with its thread, so a caller may stop
// waiting and leave the job to end by itself.
class JobBeside {
public:
    explicit JobBeside(std::function<void()> job) : state_(std::make_shared<State>()) {
        state_->job = std::move(job);
        const int threads = std::max(1, omp_get_max_threads());
        try {
            thread_ = std::thread([state = state_, threads] {
                omp_set_num_threads(threads);
                try {
                    state->job();
                } catch (...) {
                    state->failure = std::current_exception();
                }
                state->job = nullptr;  // what it held goes now, not with the caller
                // A job nobody waits for any more (a cancelled set-up's
                // mesh) gives what it just freed back to the system at once:
                // its result and copies go here, after the mesher's own
                // return, and would otherwise stay in the allocator's pools.
                if (state->left.load()) plat::ReturnFreedMemory();
                const std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
                state->ended->store(true);
                state->doneSignal.notify_all();
            });
        } catch (const std::system_error&) {
            // No thread to spare: Wait runs the job.
        }
    }
    ~JobBeside() {
        if (thread_.joinable()) thread_.join();
    }
    JobBeside(const JobBeside&) = delete;
    JobBeside& operator=(const JobBeside&) = delete;
    // True when Wait runs the job on the caller's thread.
    bool RunsInWait() const { return !thread_.joinable(); }
    // True when the job ended; false when `stop` (may be null) rose first:
    // the job is then left running (it must hold nothing of the caller's
    // and end by itself soon).
    bool Wait(const std::function<void()>& tick, const std::atomic<bool>* stop) {
        if (!thread_.joinable()) {
            state_->job();
            return true;
        }
        std::unique_lock<std::mutex> lock(state_->mutex);
        while (!state_->doneSignal.wait_for(lock, std::chrono::milliseconds(100),
                                            [this] { return state_->done; })) {
            lock.unlock();
            if (stop != nullptr && stop->load()) {
                state_->left.store(true);
                LeftJobs::Leave(std::move(thread_), state_->ended);
                return false;
            }
            if (tick) tick();
            lock.lock();
        }
        lock.unlock();
        thread_.join();
        if (state_->failure) std::rethrow_exception(state_->failure);
        return true;
    }

private:
    struct State {
        std::function<void()> job;
        std::exception_ptr failure;
        std::mutex mutex;
        std::condition_variable doneSignal;
        bool done = false;
        std::atomic<bool> left{false};  // the caller stopped waiting for it
        std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    };
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// What the face mesh's job and the set-up share. The job holds its own
// copy, so a set-up stopped by a cancel need not wait for it: the kernel's
// first triangulation of a large face (its Delaunay over every node of the
// face at once) offers no break for seconds, and the job ends by itself at
// the mesher's next break.
struct FaceMeshShare {
    std::atomic<double> fraction{0.0};
    std::atomic<bool> cancel{false};
    // The flag the job stops at: `cancel`, raised from the waiting thread,
    // or the caller's own when the job runs on the caller's thread. Set
    // before the job starts.
    const std::atomic<bool>* stop = &cancel;
    std::atomic<bool> overMemory{false};
    std::unique_ptr<const SectionFaceMesh> mesh;
};

}  // namespace

bool SetUpJobsLeftRunning() {
    return LeftJobs::AnyRunning();
}

bool AwaitSetUpJobsLeft(const std::function<void()>& tick, const std::atomic<bool>* stop) {
    return LeftJobs::AwaitAll(tick, stop);
}

void LeaveSetUpJob(std::thread thread, std::shared_ptr<const std::atomic<bool>> done) {
    LeftJobs::Leave(std::move(thread), std::move(done));
}

TopoDS_Shape CopyShapeForAnalysis(const TopoDS_Shape& shape) {
    if (shape.IsNull()) return shape;
    try {
        OCC_CATCH_SIGNALS
        if (ProviderHasFace(shape) && IsMeshShape(shape))
            return PlaceTriangulations(shape, gp_Trsf());
        BRepBuilderAPI_Copy copy(shape, Standard_True, Standard_True);
        if (!copy.IsDone()) return TopoDS_Shape();
        return copy.Shape();
    } catch (const Standard_Failure&) {
        return TopoDS_Shape();
    } catch (const std::bad_alloc&) {
        return TopoDS_Shape();
    }
}

TopoDS_Shape BuildAnalysisWorldShape(const SceneNode& node) {
    if (node.shape.IsNull()) return TopoDS_Shape();
    TopoDS_Shape world = BuildWorldShape(node);
    if (world.IsNull()) return world;
    // An identity placement (or a failed transform) hands back the node's own
    // shape: copy it. A placed shape is already made of new geometry.
    if (world.TShape() == node.shape.TShape()) return CopyShapeForAnalysis(world);
    return world;
}

GeomVuvezaProvider::GeomVuvezaProvider(const TopoDS_Shape& shape, const TopoDS_Shape& stockBody,
                                       int32_t machineMode, double zTop, double zBottom,
                                       float layerHeight, int32_t requestedLayerCount,
                                       double stockPad, double contourOffset,
                                       double sectionTolerance, double joinTolerance,
                                       BoundaryWarningSink warningSink,
                                       const ProviderSetUpWatch& setUp)
    : shape_(shape),
      machineMode_(machineMode),
      zTop_(zTop),
      zBottom_(zBottom),
      layerHeight_(layerHeight),
      requestedLayerCount_(std::max(0, requestedLayerCount)),
      sectionTolerance_(sectionTolerance > 1e-6 ? sectionTolerance : 0.1),
      joinTolerance_(joinTolerance > 0.0 ? joinTolerance : 5.0),
      stockPad_(stockPad < 0.0 ? 5.0 : stockPad),
      contourOffset_(contourOffset),
      cancel_(setUp.cancel),
      warningSink_(std::move(warningSink)) {
    FitPartTolerances();
    kernelShape_ = shape_;
    if (!shape_.IsNull()) {
        meshOnly_ = IsMeshShape(shape_);
        TopoDS_Shape surfaceFaces;
        if (!meshOnly_ && SplitMeshFaces(shape_, surfaceFaces, meshFaces_))
            kernelShape_ = surfaceFaces;
    }
    // The face mesh, most of a B-Rep part's set-up, is made beside the rest
    // when the run has threads to spare; it only reads the shape.
    // Its progress and the cancel flag are followed from here, on the
    // constructing thread.
    const auto share = std::make_shared<FaceMeshShare>();
    std::function<void()> faceMeshJob;
    if (!meshOnly_ && !kernelShape_.IsNull() && !faceMeshRefused_)
        faceMeshJob = [share, shape = kernelShape_, tolerance = sectionTolerance_,
                       layers = static_cast<double>(layerHeight_), join = joinTolerance_,
                       parallel = SectionKernelInParallel()] {
            SectionFaceMeshWatch watch;
            watch.fraction = &share->fraction;
            watch.cancel = share->stop;
            watch.overMemory = &share->overMemory;
            share->mesh = MakeFaceMesh(shape, tolerance, layers, join, parallel, watch);
        };
    // A set-up of less than a second reports nothing.
    const auto waitStart = std::chrono::steady_clock::now();
    std::function<void()> tick;
    if (setUp.progress)
        tick = [&] {
            if (std::chrono::steady_clock::now() - waitStart >= std::chrono::seconds(1))
                setUp.progress(share->fraction.load());
        };
    // The mesh job of a set-up cancelled before ends first: the two meshers'
    // memory would stack. A cancel meanwhile leaves this part unmeshed.
    if (faceMeshJob && !LeftJobs::AwaitAll(tick, setUp.cancel)) faceMeshJob = nullptr;
    JobBeside faceMesh(faceMeshJob ? faceMeshJob : [] {});

    const ShapeBounds3D b = ShapeBoundsOrMesh(shape_);
    const double h = static_cast<double>(layerHeight_);

    // Without a stock body the range follows the part, so no layer is lost
    // above or below it (the settings work a run's layers out the same way).
    PartZExtent part;
    part.known = stockBody.IsNull() && b.zMax > b.zMin;
    part.top = b.zMax;
    part.bottom = b.zMin;
    const FormingRunZ run = FormingRunRange(requestedLayerCount_, zTop_, zBottom_, h, part);
    zTop_ = run.zTop;
    zBottom_ = run.zBottom;
    if (run.moved && zTop_ > zBottom_ + 1e-9) Warn(LoadResString(45096));
    layerCount_ = plat::ClampToInt32(run.layers);

    worldWidth_ = b.xMax - b.xMin;
    worldHeight_ = b.yMax - b.yMin;
    originX_ = b.xMin;
    originY_ = b.yMin;

    // Each step below takes seconds on a part of thousands of faces: a
    // cancelled set-up skips those still to come (the driver then asks the
    // provider for nothing but its layer count).
    const auto setUpCancelled = [&setUp] {
        return setUp.cancel != nullptr && setUp.cancel->load();
    };
    if (!shape_.IsNull()) {
        if (meshOnly_) Warn(LoadResString(45097));
        if (!meshOnly_ && !setUpCancelled()) {
            kernel_ = SectionKernel(kernelShape_, kSectionChildLimit);
            if (!setUpCancelled()) planeRule_ = SectionPlaneRule(kernelShape_);
        }
    }

    if (!setUpCancelled()) BuildStockOutline(stockBody, b.xMin, b.xMax, b.yMin, b.yMax);
    if (!setUpCancelled()) BuildMeshIndex();
    if (setUpCancelled()) share->cancel = true;
    if (faceMesh.RunsInWait() && setUp.cancel != nullptr) share->stop = setUp.cancel;
    if (faceMesh.Wait(tick, setUp.cancel)) {
        faceMesh_ = std::move(share->mesh);
        // Past its memory the mesh is given up; the layers are the kernel's.
        if (share->overMemory.load())
            OrvoLogService::Instance().Debug("Engraving", "GeomCore.FaceMeshOverMemory", nullptr,
                                             "{}");
    } else {
        // Cancelled while the kernel meshes: the job is left to stop at the
        // mesher's next break, and the set-up ends now.
        share->cancel = true;
    }

    if (machineMode_ == 1 && !stockOutline_.empty()) {
        double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
        for (const Point2D& p : stockOutline_) {
            x0 = std::min(x0, p.x);
            y0 = std::min(y0, p.y);
            x1 = std::max(x1, p.x);
            y1 = std::max(y1, p.y);
        }
        if (x1 - x0 > 0.0 && y1 - y0 > 0.0) {
            worldWidth_ = x1 - x0;
            worldHeight_ = y1 - y0;
            originX_ = x0;
            originY_ = y0;
        }
    }
}

int32_t GeomVuvezaProvider::LayerCount() {
    return layerCount_;
}

double GeomVuvezaProvider::LayerZ(int32_t layer) {
    const double h = static_cast<double>(layerHeight_);
    return machineMode_ != 0 ? zTop_ - h * (layer + 1) : zBottom_ + h * (layer + 1);
}

double GeomVuvezaProvider::SectionZ(int32_t layer) const {
    const double h = static_cast<double>(layerHeight_);
    return machineMode_ != 0 ? zTop_ - h * layer - h / 2.0 : zBottom_ + h * layer + h / 2.0;
}

double GeomVuvezaProvider::WorldWidth() {
    return worldWidth_;
}
double GeomVuvezaProvider::WorldHeight() {
    return worldHeight_;
}
double GeomVuvezaProvider::OriginX() {
    return originX_;
}
double GeomVuvezaProvider::OriginY() {
    return originY_;
}
