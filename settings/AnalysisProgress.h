#pragma once
// Progress of an analysis run on a worker thread, as the progress dialog
// shows it: eight integers written by the worker and read by the UI thread
// every 200 ms without a lock, the phase texts, the elapsed and remaining
// time, and the poll step that takes the task's result once it is ready.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace settings {

// The task's result, shared by the task and the UI thread; the UI thread
// reads it only after the future reports ready.
struct EngPaneAsyncOutcome {
    int32_t result = 0;  // layers (> 0), 0 nothing produced, -4 cancelled, -2 exception,
                         // -5 refused (past the machine; `message` says why)
    int32_t passesPerLayer = 1;
    int32_t dotLayers = 0;
    double polishZFinal = 0.0;  // mm
    int32_t polishPasses = 0;
    std::wstring message;  // the texture driver's warning (shown after success), or the refusal
    // The processors' worth the machine gave the run's estimate and the run
    // itself (its processor seconds over its wall seconds); 0: not read.
    double estimateProcessors = 0.0;
    double runProcessors = 0.0;
};

// The pass of the reading while the run's estimate is worked out, before
// the old output is cleared and the set-up starts.
inline constexpr int kAnalysisEstimatePass = -4;
// The pass of the reading while a run waits, before its estimate, for the
// mesh work a cancelled run left to end (its memory is not yet given back).
inline constexpr int kAnalysisAwaitLeftPass = -5;
// The pass of the reading while a cancelled run's files are removed, after
// its driver stopped and before the box closes.
inline constexpr int kAnalysisClearCancelledPass = -7;

struct ProgressValues {
    int layer = 0, layerCount = 1, pass = 0, passCount = 1, percent = 0, region = 0,
        regionCount = 0, phaseMarker = 0;
    // Layers from the first whose sections are drafted (the driver drafts a
    // batch of them before the first one's passes); 0: none told.
    int sectionsAhead = 0;
};

// The run's estimated time by stage (seconds): the set-up before the first
// layer, and one layer's section and passes.
struct RunTimeShares {
    double setUpSeconds = 0.0;
    double sectionSeconds = 0.0;
    double passSeconds = 0.0;
    int layers = 0;
    // A layer's section against the mean, at layers spread evenly from the
    // first to the last; empty: every layer alike.
    std::vector<double> sectionShape{};
};

// The remaining time of a forming run, from the estimate's stages corrected
// by what this run has measured so far. Each reading of the progress says
// how much of the estimated work is done; the time each stage took against
// its share gives the stage's pace (the set-up's own, the layers' own: a long
// set-up says little of the layers; in the layers, the sections' and the
// passes' apart), which starts at the estimate's and moves to the measured
// one as the stage's work goes. A layer's section counts by the estimate's
// shape of the sections, where it has one (the planes of a free-form part
// meet more or fewer knot spans), as far as the sections measured so far
// bear it out: where they follow even weights better, the shape gives way
// to them. Once a layer's worth of work is done, the pace is measured over
// windows of a layer's worth each (which even out a layer's regions, of
// uneven time; the sections' windows are the layers' own): the median of
// the last few windows' paces, the one under way and the whole run's (in
// which a window past twice the median pace counts only up to that, and
// out of the last few it counts not at all), so one slow or quick layer
// does not swing it; a run that slows as it goes (a disk that fills its
// cache, a machine that gets busier) is followed by the windows' trend.
// Sections by a shape differ from it plane by plane besides: their trend
// is carried over the next layer alone and not past a slow plane, and the
// estimate's pace gives way to theirs over a few layers' worth of work.
// Until the first layer, the layers' pace leans toward the set-up's (a
// busy machine slows both), halfway where the set-up is a good share of
// the work and less where it is short.
// Between two advances of the progress the figure counts down with the
// clock, but never below what the work after the step at hand still needs,
// and a layer's step that runs past its share is taken to need a fifth of
// the time it has taken more (a layer that has run long is likely to run
// on), so the figure grows with it instead of standing still;
// in the set-up, whose percent may stand still for long, the set-up's share
// counts down whole and, once the set-up overruns it, the figure grows with
// the clock. Pure: the clock is given.
class RemainingTimeModel {
public:
    explicit RemainingTimeModel(const RunTimeShares& shares) : shares_(shares) {}
    // One reading at nowMs (any steady clock in ms). The remaining time in
    // ms, or -1 when the model has nothing to go on (no estimate).
    double Observe(const ProgressValues& v, int64_t nowMs);

private:
    struct Reading;
    Reading Read(const ProgressValues& v) const;
    // Seconds the old output's removal still needs, when the reading is of
    // it; 0 otherwise or before its rate is known.
    double ClearingLeft(const ProgressValues& v, int64_t nowMs);
    double SetUpPace(double doneSeconds, int64_t nowMs) const;
    // The remaining time (ms) a set-up whose step at hand is not done by
    // nowMs still needs at least, with the layers after it.
    double SetUpOverrun(double stepEnd, double layersSeconds, int64_t nowMs);
    // Estimated seconds of the sections of the layers before `layer` (from 1).
    double SectionsBefore(int layer) const;
    // Each layer's weight by the estimate's shape, for the run's layer count.
    void ShapeSections();
    // Where each layer's section starts, by the weights as far as the shape
    // is trusted.
    void PlaceSections();
    // How far the shape is trusted, from the sections measured so far; a
    // changed trust places the sections anew and the sections' pace is
    // measured again over them.
    void JudgeShape();
    // The measured pace of one kind of layer work (sections or passes),
    // each on its own clock: the time spent in its steps.
    struct PaceTrack {
        double clockMs = 0.0;
        // The clock when the track's work passed each whole window (a
        // layer's worth) of the estimate; the last advance seen.
        std::vector<double> chunkEndsMs;
        double lastDone = 0.0;
        double lastMs = 0.0;
        // Where each window starts in the estimated seconds (the sections'
        // are the layers' own, by their shape); empty, or past its end:
        // windows of `window` each.
        std::vector<double> edges;
        // Windows by the estimate's shape (the sections of a part whose
        // planes differ): their paces rise and fall with the planes, so
        // their trend is carried no further than the next layer.
        bool shaped = false;
        double Edge(size_t j, double window) const;
        void NoteChunks(double doneSeconds, double window);
        // The clock (ms) the whole windows took past an outlier's pace.
        double OutlierExcessMs(double window) const;
        // The pace of the work still to do (of `total` estimated seconds)
        // from the last whole windows' trend.
        double TrendPace(double doneSeconds, double total, double window, double whole) const;
    };
    // The pace of a track whose work is `total` estimated seconds, `window`
    // of them a layer's.
    double LayersPace(PaceTrack& track, double doneSeconds, double total, double window) const;

    RunTimeShares shares_;
    int layers_ = 0;  // the run's layer count once it reports it
    // Each layer's section against the mean by the estimate's shape (layers_
    // of them); empty: every layer alike.
    std::vector<double> shapeWeights_;
    // How far the shape is trusted: 1 as the estimate has it, 0 every layer
    // alike. The shape is the estimate's guess at the knot spans each plane
    // meets; the run's own sections judge it.
    double shapeTrust_ = 1.0;
    // Where each layer's section starts in the layers' estimated seconds of
    // sections (layers_ + 1 of them), by the weights as trusted; empty:
    // every layer alike.
    std::vector<double> sectionStarts_;
    int shapedFor_ = -1;  // the layer count they were worked out for
    // The sections' clock (ms) each time more layers' sections were done:
    // how many, and when.
    std::vector<std::pair<int, double>> sectionMarks_;
    int64_t clearStartMs_ = -1;   // first reading of the old output's removal
    int64_t setUpStartMs_ = -1;   // first reading of the set-up
    int64_t layersStartMs_ = -1;  // first reading of a layer
    // The layers' sections and passes go at paces of their own: a batch that
    // drafts every layer's section says nothing of how the passes will go,
    // and the estimate's split between the two can be far off while the sum
    // holds.
    PaceTrack sections_, passes_;
    int64_t lastReadingMs_ = -1;  // the last reading in the layers
    bool lastReadingInSection_ = false;
    // The layers' pace before their first reading, from the set-up's.
    double layersPrior_ = 1.0;
    double shown_ = 0.0;           // ms, the figure last shown
    int64_t shownMs_ = -1;         // when; < 0: none yet
    int64_t setUpEndsMs_ = 0;      // when the set-up was to end, as of its last advance
    double setUpSpanS_ = 0.0;      // s, how long it was to take then
    double lastDone_ = -1.0;       // estimated seconds done at the last advance
    int64_t lastAdvanceMs_ = 0;    // when it was seen
    double leftAtAdvance_ = 0.0;   // ms, the remaining time then
    double floorAtAdvance_ = 0.0;  // ms, what the work after the step at hand needs
};

// The percent the box shows for a forming run: its work done weighed by the
// estimate's time of each stage (the set-up, each layer's section by the
// estimate's shape, its passes), not by the driver's count of steps, in
// which a batch of sections drafted in seconds counts as much as the
// layers' passes that take the run's hours, and a layer of large regions
// moves the percent by a few points only. Each stage moves it by its share
// of the run's time, a layer's passes region by region, so the percent
// moves as the region counter does. It never goes back (the set-up's own
// percent is its share of the run's) and reads 100 only once the driver
// says the layers are done: a run slower or quicker than estimated stands
// below 100 rather than passing it. Before the set-up (the estimate, the
// old output's removal), while a cancelled run's files are removed and
// without an estimate, the driver's own percent.
class ShownPercent {
public:
    explicit ShownPercent(const RunTimeShares& shares) : shares_(shares) {}
    // The percent to show for one reading, whole.
    int Show(const ProgressValues& v) { return static_cast<int>(ShowExact(v)); }
    // The same, not rounded (0..100): below 100 until the driver's end.
    double ShowExact(const ProgressValues& v);

private:
    // Estimated seconds of the sections of the layers before `layer` (from 1).
    double SectionsBefore(int layer) const;

    RunTimeShares shares_;
    int layers_ = 0;  // the run's layer count once a layer reports it
    // Where each layer's section starts in estimated seconds (layers_ + 1 of
    // them), by the estimate's shape; empty: every layer alike.
    std::vector<double> sectionStarts_;
    bool setUpSeen_ = false;
    double shown_ = -1.0;  // the run's percent last shown; < 0: none yet
};

// The decimal places of the box's percent for a run of `runSeconds`: as
// many (up to two) as make a step of the last one take a few seconds of
// the run at most, so a long run's figure moves while its work does; none
// for a run that moves a whole percent in that time.
int ShownPercentDecimals(double runSeconds);
// "12%", "12.3%" or "12.34%": `percent` cut (not rounded) to `decimals`
// places, so it reads 100 only when it is 100.
std::wstring ShownPercentText(double percent, int decimals);

// Single writer (the worker), values only displayed: each integer is stored
// and loaded whole, relaxed; a mix of two consecutive reports is acceptable.
struct AnalysisProgress {
    std::atomic<int> layer{0}, layerCount{1}, pass{0}, passCount{1}, percent{0}, region{0},
        regionCount{0}, phaseMarker{0}, sectionsAhead{0};
    void Store(const ProgressValues& v);
    ProgressValues Load() const;

    // The run's estimate: cleared on the UI thread before the task starts,
    // written once by the task (PublishEstimate) and read only once
    // EstimateReady() says so: its summary line (empty: none) and its time.
    std::wstring estimate;
    double estimateSeconds = 0.0;
    RunTimeShares estimateShares;  // the same time by stage (none: layers 0)
    void ClearEstimate();
    void PublishEstimate(std::wstring summary, double seconds, const RunTimeShares& shares);
    bool EstimateReady() const { return estimateReady_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> estimateReady_{false};
};
// The reading while the run's estimate is worked out.
ProgressValues EstimatingValues();
// The reading while the run waits for the mesh work a cancelled run left.
ProgressValues AwaitingLeftWorkValues();

// The driver's callback target (worker thread): pass -1 (clean layer) and -2
// (polish) become the phase marker.
void OnAnalysisStepProgress(AnalysisProgress& p, int layer, int layerCount, int pass, int passCount,
                            int percent, int region, int regionCount);
// The folder clean's target: done of total files deleted (the counts are
// shown beside the percent).
void OnPercentProgress(AnalysisProgress& p, int64_t done, int64_t total);
// The reading while a cancelled run's files are about to be removed, before
// they are counted.
ProgressValues ClearingCancelledValues();
// The target of that removal: done of total files deleted.
void OnCancelledClearProgress(AnalysisProgress& p, int64_t done, int64_t total);

// "h:mm:ss" from an hour on, else "m:ss".
std::wstring FormatDuration(int64_t ms);
// The share of the layers' hatch work that a reading says is done, 0..1:
// whole passes done plus the pass at hand by its regions (or its percent).
// A layer's section counts for nothing: it takes a moment beside its
// passes, though the percent gives it a pass's share. -1 when the reading
// does not tell (before the first layer, clean layers, polish).
double LayersWorkDone(const ProgressValues& v);
// The elapsed text with the remaining time (ms) of a RemainingTimeModel;
// remainingMs < 0: the elapsed time alone.
std::wstring ElapsedWithRemaining(int64_t elapsedMs, double remainingMs);
// "已耗時 …", with the remaining time when asked for and 3 <= percent <= 98.
// Below 3 % the run's estimate (estimateSeconds > 0) gives the remaining
// time until the measured rate can. With the work done (0..1, see
// LayersWorkDone) and the time spent on the layers so far (workMs), the
// rate is that of the work instead of the percent: the set-up before the
// first layer and the sections' share of the percent do not skew it; the
// estimate speaks until 3 % of the work is done.
std::wstring ElapsedText(int64_t elapsedMs, int percent, bool showRemaining,
                         double estimateSeconds = 0.0, double workDone = -1.0, int64_t workMs = -1);
// The phase text of one progress report.
std::wstring ProgressPhaseText(int layer, int layerCount, int pass, int passCount, int region,
                               int regionCount);

// What the polled dialog shows for one reading of the integers.
struct ProgressDisplay {
    std::wstring phase;
    int percent = 0;
    bool showRemaining = false;
    bool busy = false;  // a stage with no percent of its own (the bar pulses)
    // The run is over (a cancelled run's files are being removed): no time
    // is left to estimate.
    bool runOver = false;
};
ProgressDisplay PolledDisplay(const ProgressValues& v);

// The poll's completion step: false while the task runs (or when the future
// holds nothing). When ready, takes the value (a throwing future gives -2
// and a DBG record) and fills `copy` from the outcome, whose result wins.
bool PollAnalysisFuture(std::future<int>& future,
                        const std::shared_ptr<EngPaneAsyncOutcome>& outcome,
                        EngPaneAsyncOutcome& copy);

}  // namespace settings
