#include "settings/AnalysisProgress.h"

#include "engraving/toolkit/EngraveProgress.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace settings {

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

void AnalysisProgress::Store(const ProgressValues& v) {
    layer.store(v.layer, kRelaxed);
    layerCount.store(v.layerCount, kRelaxed);
    pass.store(v.pass, kRelaxed);
    passCount.store(v.passCount, kRelaxed);
    percent.store(v.percent, kRelaxed);
    region.store(v.region, kRelaxed);
    regionCount.store(v.regionCount, kRelaxed);
    phaseMarker.store(v.phaseMarker, kRelaxed);
    sectionsAhead.store(v.sectionsAhead, kRelaxed);
}

ProgressValues AnalysisProgress::Load() const {
    ProgressValues v;
    v.layer = layer.load(kRelaxed);
    v.layerCount = layerCount.load(kRelaxed);
    v.pass = pass.load(kRelaxed);
    v.passCount = passCount.load(kRelaxed);
    v.percent = percent.load(kRelaxed);
    v.region = region.load(kRelaxed);
    v.regionCount = regionCount.load(kRelaxed);
    v.phaseMarker = phaseMarker.load(kRelaxed);
    v.sectionsAhead = sectionsAhead.load(kRelaxed);
    return v;
}

void AnalysisProgress::ClearEstimate() {
    estimateReady_.store(false, std::memory_order_release);
    estimate.clear();
    estimateSeconds = 0.0;
    estimateShares = RunTimeShares();
}

void AnalysisProgress::PublishEstimate(std::wstring summary, double seconds,
                                       const RunTimeShares& shares) {
    estimate = std::move(summary);
    estimateSeconds = seconds;
    estimateShares = shares;
    estimateReady_.store(true, std::memory_order_release);
}

ProgressValues EstimatingValues() {
    ProgressValues v;
    v.pass = kAnalysisEstimatePass;
    return v;
}

ProgressValues AwaitingLeftWorkValues() {
    ProgressValues v;
    v.pass = kAnalysisAwaitLeftPass;
    return v;
}

void OnAnalysisStepProgress(AnalysisProgress& p, int layer, int layerCount, int pass, int passCount,
                            int percent, int region, int regionCount) {
    if (pass == kEngraveSectionsAheadPass) {
        // Work ahead of the step shown: only the remaining time counts it.
        const int drafted = layer - 1 + std::clamp(region, 0, std::max(0, regionCount));
        if (drafted > p.sectionsAhead.load(kRelaxed)) p.sectionsAhead.store(drafted, kRelaxed);
        return;
    }
    p.layer.store(layer, kRelaxed);
    p.layerCount.store(layerCount, kRelaxed);
    p.passCount.store(passCount, kRelaxed);
    p.percent.store(percent, kRelaxed);
    if (pass == -1 || pass == -2) {
        p.phaseMarker.store(pass == -1 ? layer : -layer, kRelaxed);
        p.pass.store(0, kRelaxed);
        p.region.store(0, kRelaxed);
        p.regionCount.store(1, kRelaxed);
        return;
    }
    p.phaseMarker.store(0, kRelaxed);
    p.pass.store(pass, kRelaxed);
    p.region.store(region, kRelaxed);
    p.regionCount.store(regionCount, kRelaxed);
}

namespace {

// A folder clean's reading: done of total files deleted.
ProgressValues ClearingValues(int64_t done, int64_t total) {
    int percent = 100;
    if (total > 0) percent = static_cast<int>(std::clamp<int64_t>(done * 100 / total, 1, 100));
    ProgressValues v;
    v.percent = percent;
    // The counts ride in the region fields: the box shows how many files
    // of how many are gone.
    constexpr int64_t kMaxCount = 1'000'000'000;
    v.region = static_cast<int>(std::clamp<int64_t>(done, 0, kMaxCount));
    v.regionCount = static_cast<int>(std::clamp<int64_t>(total, 1, kMaxCount));
    return v;
}

}  // namespace

void OnPercentProgress(AnalysisProgress& p, int64_t done, int64_t total) {
    p.Store(ClearingValues(done, total));
}

ProgressValues ClearingCancelledValues() {
    ProgressValues v;
    v.pass = kAnalysisClearCancelledPass;
    return v;
}

void OnCancelledClearProgress(AnalysisProgress& p, int64_t done, int64_t total) {
    ProgressValues v = ClearingValues(done, total);
    v.pass = kAnalysisClearCancelledPass;
    // The first report, before any file went, counts none of them done.
    if (done <= 0 && total > 0) v.percent = 0;
    p.Store(v);
}

std::wstring FormatDuration(int64_t ms) {
    const int64_t hours = ms / 3600000;
    const int64_t seconds = ms / 1000;
    const int64_t minutes = seconds % 3600 / 60;
    if (hours > 0)
        return plat::FormatWin(L"%d:%02d:%02d", static_cast<int>(hours), static_cast<int>(minutes),
                               static_cast<int>(seconds % 60));
    return plat::FormatWin(L"%d:%02d", static_cast<int>(minutes), static_cast<int>(seconds % 60));
}

namespace {

// The share of pass `pass` of layer `layer` (both from 1) its percent says
// is done. The driver's percent of the pass runs from lo to hi, the
// sections drafted ahead of the layer counted in both.
double PassShareOfItsPercent(const ProgressValues& v, int64_t layer, int64_t pass) {
    const int64_t L = std::max(1, v.layerCount), P = std::max(1, v.passCount);
    const int64_t total = (P + 1) * L;
    const int64_t ahead = std::max<int64_t>(0, std::min<int64_t>(v.sectionsAhead, L) - layer);
    const int64_t lo = ((layer - 1) * (P + 1) + 1 + (pass - 1) + ahead) * 100 / total;
    const int64_t hi = ((layer - 1) * (P + 1) + 1 + pass + ahead) * 100 / total;
    if (hi <= lo) return 0.0;
    return static_cast<double>(v.percent - lo) / static_cast<double>(hi - lo);
}

}  // namespace

double LayersWorkDone(const ProgressValues& v) {
    if (v.phaseMarker != 0 || v.layer <= 0 || v.layerCount <= 0 || v.pass < 0) return -1.0;
    const int64_t L = v.layerCount, P = std::max(1, v.passCount);
    const int64_t layer = std::min<int64_t>(v.layer, L);
    double passDone = 0.0;  // passes of the layer at hand done, with the one under way
    if (v.pass > 0) {
        const int64_t pass = std::min<int64_t>(v.pass, P);
        double f = 0.0;
        if (v.regionCount > 1) {
            f = static_cast<double>(v.region) / v.regionCount;
        } else {
            f = PassShareOfItsPercent(v, layer, pass);
        }
        passDone = static_cast<double>(pass - 1) + std::clamp(f, 0.0, 1.0);
    }
    const double done = (static_cast<double>((layer - 1) * P) + passDone) / (L * P);
    return std::clamp(done, 0.0, 1.0);
}

// Outside the unnamed namespace: the model's reading (a member type) holds it.
enum class RemainingTimeStage { Before, SetUp, Layers, End };

namespace {

// The passes of the layer at hand done, the one under way by its regions or
// its percent (0..passCount), and where the step at hand ends in passes.
void PassesOfTheLayerDone(const ProgressValues& v, double& done, double& stepEnd) {
    done = stepEnd = 0.0;
    if (v.pass <= 0) return;
    const int64_t L = std::max(1, v.layerCount), P = std::max(1, v.passCount);
    const int64_t layer = std::clamp<int64_t>(v.layer, 1, L);
    const int64_t pass = std::min<int64_t>(v.pass, P);
    double f = 0.0, step = 1.0;
    if (v.regionCount > 1) {
        f = static_cast<double>(v.region) / v.regionCount;
        step = 1.0 / v.regionCount;
    } else {
        f = PassShareOfItsPercent(v, layer, pass);
    }
    f = std::clamp(f, 0.0, 1.0);
    done = static_cast<double>(pass - 1) + f;
    stepEnd = static_cast<double>(pass - 1) + (v.regionCount > 1 ? std::min(1.0, f + step) : 1.0);
}

// The weight of the estimate's pace against the measured one, in estimated
// seconds of the stage: the whole set-up (its percent moves unevenly), a
// twentieth of the layers (their regions report steadily).
constexpr double kLayersPriorShare = 0.05;
// How far the set-up's own pace moves the layers' pace before the first
// layer: a slow set-up is partly a busy machine (the layers will be slow
// too) and partly the part's mesh (they will not), so halfway.
constexpr double kSetUpPaceForLayers = 0.5;
// ms the figure may rise per ms of the clock at least, however near the
// model's figure it already stands.
constexpr double kSetUpRise = 1.0;
// Seconds over which a figure held low closes its gap to the model's: the
// ease smooths a pace that moves by fits and starts, it does not keep a run
// that is plainly slower than estimated on the estimate for minutes.
constexpr double kCatchUpSeconds = 4.0;
// A layer's step that runs past what it was to take is likely to run on
// (a plane through a free-form face's saddles takes the kernel several
// times what its spans say): what is left of it is taken to be at least
// this share of the time it has already taken.
constexpr double kOverrunShare = 0.2;
// Whole windows (layers' worths) the layers' trend is measured over.
constexpr size_t kTrendWindows = 8;
// Whole windows whose median pace is the layers' pace.
constexpr size_t kLevelWindows = 3;
// The share of a window done from which its pace so far counts too.
constexpr double kPartWindow = 0.25;
// A whole window past this many times the windows' median pace is one slow
// layer: the whole run's pace counts it only up to that.
constexpr double kOutlierPace = 2.0;
// Layers' worths of sections by a shape over which the estimate's pace
// gives way to the measured one.
constexpr double kShapedPriorLayers = 2.0;
// The trusts of the sections' shape tried, from none to whole, in steps.
constexpr int kShapeTrustSteps = 10;
// A set-up far shorter than the layers' prior weight says little of them:
// its time is mostly fixed work the estimate counts short (a part of one
// free-form face set up in 0.4 s estimated took 3 to 6 s, its layers as
// estimated), so its pace counts by its share beside that weight.
double LayersPaceFromSetUp(double setUpPace, double setUpSeconds, double layersSeconds) {
    const double S = std::max(0.0, setUpSeconds);
    const double W = kLayersPriorShare * std::max(0.0, layersSeconds);
    const double tells = S + W > 0.0 ? S / (S + W) : 1.0;
    return 1.0 + kSetUpPaceForLayers * tells * (setUpPace - 1.0);
}

// Each of `layers` layers' section against the mean by the estimate's
// shape, read between its samples, their mean 1; empty: every layer alike.
std::vector<double> ShapeWeights(const std::vector<double>& shape, int layers) {
    if (shape.size() < 2 || layers < 2) return {};
    std::vector<double> weight(static_cast<size_t>(layers));
    double sum = 0.0;
    for (int i = 0; i < layers; ++i) {
        const double x =
            static_cast<double>(i) * static_cast<double>(shape.size() - 1) / (layers - 1);
        const size_t a = std::min(shape.size() - 2, static_cast<size_t>(x));
        const double f = x - static_cast<double>(a);
        weight[static_cast<size_t>(i)] = std::max(0.0, (1.0 - f) * shape[a] + f * shape[a + 1]);
        sum += weight[static_cast<size_t>(i)];
    }
    if (!(sum > 0.0)) return {};
    for (double& w : weight) w *= layers / sum;
    return weight;
}

}  // namespace

struct RemainingTimeModel::Reading {
    RemainingTimeStage stage = RemainingTimeStage::Before;
    double done = 0.0;     // estimated seconds done in the stage
    double stepEnd = 0.0;  // estimated seconds done once the step at hand ends
    // In the layers, the same split into sections and passes.
    double sections = 0.0, sectionsEnd = 0.0, passes = 0.0, passesEnd = 0.0;
    bool inSection = false;  // the step at hand is a layer's section
    int sectionLayers = 0;   // layers whose sections are done, drafted ones included
};

RemainingTimeModel::Reading RemainingTimeModel::Read(const ProgressValues& v) const {
    Reading r;
    const double S = std::max(0.0, shares_.setUpSeconds);
    const double passS = std::max(0.0, shares_.passSeconds);
    // A batch drafts the sections of many layers while the first of them
    // shows its section: that work is done, and counting it keeps the done
    // work growing through the batch and level where its layers are taken.
    const int drafted = std::clamp(v.sectionsAhead, 0, layers_);
    const auto sectionsOf = [&](int counted) { return SectionsBefore(std::max(counted, drafted)); };
    if (v.phaseMarker < 0 || v.pass == kEngraveClosingPass) {
        r.stage = RemainingTimeStage::End;  // polish or the closing step: past the layers
    } else if (v.phaseMarker > 0) {
        // The clean layer after layer phaseMarker's passes.
        r.stage = RemainingTimeStage::Layers;
        const int layer = std::min(v.phaseMarker, layers_);
        r.sectionLayers = std::max(layer, drafted);
        r.sections = r.sectionsEnd = sectionsOf(layer);
        r.passes = r.passesEnd = passS * layer;
    } else if (v.layer <= 0) {
        if (v.pass == kEngraveSetUpPass) {
            r.stage = RemainingTimeStage::SetUp;
            const double f = std::clamp(v.percent, 0, 100) / 100.0;
            r.done = S * f;
            r.stepEnd = S * std::min(1.0, f + 0.01);
        } else if (v.percent < 1 && setUpStartMs_ >= 0) {
            // The set-up is over; the first layer is about to report.
            r.stage = RemainingTimeStage::SetUp;
            r.done = r.stepEnd = S;
        }
        // else: the old output is being cleared, outside the estimate.
        return r;
    } else if (v.layer > layers_) {
        r.stage = RemainingTimeStage::End;
        return r;
    } else {
        r.stage = RemainingTimeStage::Layers;
        const int layer = v.layer;
        r.passes = r.passesEnd = passS * (layer - 1);
        if (v.pass <= 0) {
            r.inSection = true;
            r.sectionLayers = std::max(layer - 1, drafted);
            r.sections = sectionsOf(layer - 1);
            r.sectionsEnd = sectionsOf(layer);
        } else {
            r.sectionLayers = std::max(layer, drafted);
            r.sections = r.sectionsEnd = sectionsOf(layer);
            double passes = 0.0, stepEnd = 0.0;
            PassesOfTheLayerDone(v, passes, stepEnd);
            const double passShare = passS / std::max(1, v.passCount);
            r.passes += passShare * passes;
            r.passesEnd += passShare * stepEnd;
        }
    }
    r.done = r.sections + r.passes;
    r.stepEnd = r.sectionsEnd + r.passesEnd;
    return r;
}

double RemainingTimeModel::SectionsBefore(int layer) const {
    const int k = std::clamp(layer, 0, layers_);
    if (static_cast<size_t>(k) < sectionStarts_.size())
        return sectionStarts_[static_cast<size_t>(k)];
    return std::max(0.0, shares_.sectionSeconds) * k;
}

void RemainingTimeModel::ShapeSections() {
    // Each layer's weight by the estimate's shape, read between its
    // samples, their mean 1.
    shapeWeights_ = ShapeWeights(shares_.sectionShape, layers_);
    shapedFor_ = layers_;
    PlaceSections();
}

void RemainingTimeModel::PlaceSections() {
    // The whole is kept at the estimate's (the mean section a layer).
    sectionStarts_.clear();
    sections_.edges.clear();
    sections_.shaped = false;
    const double mean = std::max(0.0, shares_.sectionSeconds);
    if (shapeWeights_.empty() || !(mean > 0.0)) return;
    sectionStarts_.assign(1, 0.0);
    for (const double w : shapeWeights_)
        sectionStarts_.push_back(sectionStarts_.back() + mean * (1.0 + shapeTrust_ * (w - 1.0)));
    // The sections' windows are the layers' own: a slow layer is one window.
    sections_.edges = sectionStarts_;
    sections_.shaped = true;
}

void RemainingTimeModel::JudgeShape() {
    const double mean = std::max(0.0, shares_.sectionSeconds);
    if (shapeWeights_.empty() || !(mean > 0.0) || sectionMarks_.empty()) return;
    // The sections done by each mark at full trust; a trust between weighs
    // every layer between the shape's and the mean.
    std::vector<double> shaped(1, 0.0);
    for (const double w : shapeWeights_) shaped.push_back(shaped.back() + mean * w);
    // The trust whose sections the measured ones follow best: the time to
    // each mark over the sections done by it is one pace where the weights
    // are right. The pace is not known beforehand (a busy machine), so only
    // the spread of its logarithm counts, with the estimate's own pace as
    // one more reading (a first layer alone then tells a little). The time
    // to each mark, not each layer's own: a batch drafts several layers in
    // one, and one layer that meets a knot badly moves the sums less.
    double best = 1.0, bestSpread = -1.0, fullSpread = 0.0;
    int marks = 0;
    for (int step = kShapeTrustSteps; step >= 0; --step) {
        const double trust = static_cast<double>(step) / kShapeTrustSteps;
        double sum = 0.0, sumSq = 0.0;  // the estimate's pace, log 1
        int n = 1;
        for (const auto& [k, ms] : sectionMarks_) {
            const size_t at = static_cast<size_t>(std::clamp(k, 0, layers_));
            const double done = trust * shaped[at] + (1.0 - trust) * mean * static_cast<double>(at);
            if (!(done > 0.0) || !(ms > 0.0)) continue;
            const double pace = std::log(ms / 1000.0 / done);
            sum += pace;
            sumSq += pace * pace;
            ++n;
        }
        marks = n - 1;
        const double spread = sumSq - sum * sum / n;
        if (step == kShapeTrustSteps) fullSpread = spread;
        // A tie keeps the shape.
        if (bestSpread < 0.0 || spread < bestSpread - 1e-12) {
            bestSpread = spread;
            best = trust;
        }
    }
    // A few marks also fit a shape that is wrong where the pace is not as
    // estimated (the first layer's alone fits any shape at some pace), and
    // a run whose sections are neither as shaped nor even fits both about
    // as badly: the trust moves to the best fit by how much better that
    // fits than the whole shape, and as the marks grow, halfway on the
    // first.
    const double better =
        fullSpread > 0.0 ? std::clamp(1.0 - bestSpread / fullSpread, 0.0, 1.0) : 0.0;
    const double trust = 1.0 + (best - 1.0) * better * marks / (marks + 1.0);
    if (std::fabs(trust - shapeTrust_) < 1e-9) return;
    shapeTrust_ = trust;
    PlaceSections();
    // The sections' windows are measured again over the sections as now
    // placed: the clock at each mark is known, only the work it stands for
    // has moved.
    if (sections_.chunkEndsMs.empty()) return;
    const double clock = sections_.clockMs;
    sections_.chunkEndsMs.assign(1, 0.0);
    sections_.lastDone = sections_.lastMs = 0.0;
    for (const auto& [k, ms] : sectionMarks_) {
        sections_.clockMs = ms;
        sections_.NoteChunks(SectionsBefore(k), mean);
    }
    sections_.clockMs = clock;
}

double RemainingTimeModel::SetUpPace(double doneSeconds, int64_t nowMs) const {
    const double S = shares_.setUpSeconds;
    if (!(S > 0.0) || setUpStartMs_ < 0) return 1.0;
    const double t = static_cast<double>(nowMs - setUpStartMs_) / 1000.0;
    return (t + S) / (doneSeconds + S);
}

double RemainingTimeModel::SetUpOverrun(double stepEnd, double layersSeconds, int64_t nowMs) {
    const double S = std::max(0.0, shares_.setUpSeconds);
    // The set-up's percent can stand still for long (one large face's
    // mesh). Past the end the last advance promised, the step at hand is
    // still not done: the set-up goes at least at the pace that reaching
    // its end now would give, and a busy machine slows the layers too. That
    // pace is eased in over as long again as the set-up was to take, so the
    // figure grows with the clock instead of holding still, and never leaps.
    const double over = static_cast<double>(nowMs - setUpEndsMs_) / 1000.0;
    if (over <= 0.0) return layersSeconds * layersPrior_ * 1000.0;
    const double ks = SetUpPace(stepEnd, nowMs);
    layersPrior_ = std::max(layersPrior_, LayersPaceFromSetUp(ks, S, layersSeconds));
    const double weight = setUpSpanS_ > 0.0 ? std::min(1.0, over / setUpSpanS_) : 1.0;
    return (weight * std::max(0.0, S - stepEnd) * ks + layersSeconds * layersPrior_) * 1000.0;
}

double RemainingTimeModel::PaceTrack::Edge(size_t j, double window) const {
    if (j < edges.size()) return edges[j];
    if (edges.empty()) return static_cast<double>(j) * window;
    return edges.back() + static_cast<double>(j - (edges.size() - 1)) * window;
}

void RemainingTimeModel::PaceTrack::NoteChunks(double doneSeconds, double window) {
    // When the layers' work passed each whole window (one layer's worth)
    // of the estimate, the clock read between the advances either side.
    while (!chunkEndsMs.empty() && Edge(chunkEndsMs.size(), window) <= doneSeconds) {
        const double edge = Edge(chunkEndsMs.size(), window);
        const double span = doneSeconds - lastDone;
        const double f = span > 0.0 ? std::clamp((edge - lastDone) / span, 0.0, 1.0) : 1.0;
        chunkEndsMs.push_back(lastMs + f * (clockMs - lastMs));
    }
    if (doneSeconds > lastDone) {
        lastDone = doneSeconds;
        lastMs = clockMs;
    }
}

double RemainingTimeModel::PaceTrack::OutlierExcessMs(double window) const {
    // One layer that takes the kernel several times its share (a plane
    // through a free-form face's saddles) is not the pace of the others:
    // beside the whole run's time it would lift the pace of every layer
    // still to come, where the windows' median is not moved by it.
    const size_t k = chunkEndsMs.size() < 2 ? 0 : chunkEndsMs.size() - 1;
    if (k <= kLevelWindows) return 0.0;
    std::vector<double> pace(k), size(k);
    for (size_t j = 0; j < k; ++j) {
        size[j] = std::max(1e-9, Edge(j + 1, window) - Edge(j, window));
        pace[j] = (chunkEndsMs[j + 1] - chunkEndsMs[j]) / 1000.0 / size[j];
    }
    std::vector<double> sorted = pace;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(k / 2),
                     sorted.end());
    const double median = sorted[k / 2];
    if (!(median > 0.0)) return 0.0;
    double excess = 0.0;
    for (size_t j = 0; j < k; ++j)
        excess += std::max(0.0, pace[j] - kOutlierPace * median) * size[j] * 1000.0;
    return excess;
}

double RemainingTimeModel::PaceTrack::TrendPace(double doneSeconds, double total, double window,
                                                double whole) const {
    // One window's pace is what about one layer took, which swings with the
    // layer's own work (a plane that meets many knot spans): the pace is
    // the median of the last three windows', the one under way and the
    // whole run's, which one slow or quick layer does not move. A run that slows as it goes (a disk
    // whose cache is full, a machine that gets busier) is followed by the trend of the last few
    // windows, the median of their pairwise slopes, carried on no further ahead than the windows it
    // is measured over. A pace that falls is not carried on: a stage that ends (a batch of sections
    // drafted ahead) looks the same.
    const size_t k = chunkEndsMs.size() - 1;
    const size_t m = std::min<size_t>(k, kTrendWindows);
    std::vector<double> pace(m), at(m);
    for (size_t i = 0; i < m; ++i) {
        const size_t j = k - m + i;
        pace[i] = (chunkEndsMs[j + 1] - chunkEndsMs[j]) / 1000.0 /
                  std::max(1e-9, Edge(j + 1, window) - Edge(j, window));
        at[i] = static_cast<double>(j) + 0.5;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t h = v.size() / 2;
        return v.size() % 2 == 1 ? v[h] : 0.5 * (v[h - 1] + v[h]);
    };
    const size_t recent = std::min<size_t>(m, kLevelWindows);
    std::vector<double> lately;
    // A recent window past the outlier's pace (one plane through the face's
    // saddles) is left out of the level as it is out of the whole run's:
    // beside two ordinary windows it would still lift the median of the
    // few.
    double usual = 0.0;
    if (k > kLevelWindows) {
        std::vector<double> all(k);
        for (size_t j = 0; j < k; ++j)
            all[j] = (chunkEndsMs[j + 1] - chunkEndsMs[j]) / 1000.0 /
                     std::max(1e-9, Edge(j + 1, window) - Edge(j, window));
        usual = median(std::move(all));
    }
    bool pastOutlier = false;
    // Two or more recent windows past it on even work are not one slow
    // plane but a machine that got busier (threads started beside the run):
    // that is the pace now, and leaving them out held the figure at half
    // the truth for three layers after the machine slowed.
    size_t slowRecent = 0;
    for (size_t i = m - recent; i < m; ++i)
        if (usual > 0.0 && pace[i] > kOutlierPace * usual) ++slowRecent;
    const bool machineSlowed = !shaped && slowRecent >= 2;
    for (size_t i = m - recent; i < m; ++i) {
        if (!(usual > 0.0) || pace[i] <= kOutlierPace * usual || machineSlowed)
            lately.push_back(pace[i]);
        else
            pastOutlier = true;
    }
    // The window under way counts once a good part of it is done: a stage
    // that ends (a batch of sections drafted ahead) is left behind sooner.
    const double partDone = doneSeconds - Edge(k, window);
    const double partSize = std::max(1e-9, Edge(k + 1, window) - Edge(k, window));
    if (partDone >= kPartWindow * partSize && lastMs > chunkEndsMs.back())
        lately.push_back((lastMs - chunkEndsMs.back()) / 1000.0 / partDone);
    // The whole run's pace so far has its say too: a stage of a few
    // windows at another pace (the batch) does not yet speak for the rest.
    lately.push_back(whole);
    const double level = median(lately);
    const double levelAt = 0.5 * (at[m - recent] + at[m - 1]);
    double slope = 0.0;
    // Sections by a shape rise toward a plane through the face's saddles,
    // which runs past the outlier's pace, and fall past it: once such a
    // plane is among the recent windows, the rise is not carried on.
    if (m >= kLevelWindows && !(shaped && pastOutlier)) {
        // The median over the windows of each one's median slope to the
        // others: a slow layer (a plane through the face's saddles took
        // the kernel four times its share) moves two windows, which the
        // pairs' own median follows but this does not.
        std::vector<double> slopes;
        for (size_t a = 0; a < m; ++a) {
            std::vector<double> own;
            for (size_t b = 0; b < m; ++b)
                if (b != a) own.push_back((pace[b] - pace[a]) / (at[b] - at[a]));
            slopes.push_back(median(own));
        }
        slope = std::max(0.0, median(slopes));
        // A pace that rose once and then held (the machine got busier and
        // stays so) is no trend: the recent windows level, the rise is not
        // carried on, else the figure overshot to twice the truth and fell
        // back once the step left the trend's windows.
        if (!shaped) {
            std::vector<double> recentSlopes;
            for (size_t a = m - recent; a < m; ++a)
                for (size_t b = a + 1; b < m; ++b)
                    recentSlopes.push_back((pace[b] - pace[a]) / (at[b] - at[a]));
            if (!recentSlopes.empty()) slope = std::min(slope, std::max(0.0, median(recentSlopes)));
        }
    }
    if (!(slope > 0.0)) return level;
    // The mean of the pace over the work still to do, in windows.
    const double x0 = static_cast<double>(k) + std::clamp(partDone / partSize, 0.0, 1.0);
    const double x1 =
        std::max(x0, edges.empty() ? total / window : static_cast<double>(edges.size() - 1));
    // Sections by a shape rise toward a plane through the face's saddles and
    // fall past it: their trend is carried no further than the next layer.
    const double horizon = shaped ? std::min(x1, x0 + 1.0) : at.back() + static_cast<double>(m);
    constexpr int kSteps = 16;
    double sum = 0.0;
    for (int i = 0; i < kSteps; ++i) {
        const double x = std::min(horizon, x0 + (x1 - x0) * (i + 0.5) / kSteps);
        sum += level + slope * std::max(0.0, x - levelAt);
    }
    return sum / kSteps;
}

double RemainingTimeModel::LayersPace(PaceTrack& track, double doneSeconds, double total,
                                      double window) const {
    // The layers start at the estimate's pace: a long set-up is the part's
    // own mesh and says little of them.
    const double W = kLayersPriorShare * total;
    if (!(doneSeconds + W > 0.0)) return layersPrior_;
    if (window > 0.0) track.NoteChunks(doneSeconds, window);
    const double t = track.clockMs / 1000.0;
    const double whole =
        (t - track.OutlierExcessMs(window) / 1000.0 + W * layersPrior_) / (doneSeconds + W);
    // Past one layer's worth, the measured windows' pace takes over over the
    // next layer (no leap where it starts to count).
    if (!(window > 0.0) || layers_ <= 1 || track.chunkEndsMs.size() < 2) return whole;
    const double share = std::clamp((doneSeconds - window) / window, 0.0, 1.0);
    const double measured =
        (1.0 - share) * whole + share * track.TrendPace(doneSeconds, total, window, whole);
    if (!track.shaped) return measured;
    // Sections by a shape differ from it layer by layer as the planes meet
    // the face (the ones near its saddles run long, the ones between them
    // short), not only as the machine goes: the first few layers say little
    // of the rest, so the estimate's pace gives way to theirs by the work
    // done, over a few layers' worth, instead of swinging with each.
    const double seen =
        std::max(0.0, doneSeconds) / (std::max(0.0, doneSeconds) + kShapedPriorLayers * window);
    return layersPrior_ + seen * (measured - layersPrior_);
}

double RemainingTimeModel::ClearingLeft(const ProgressValues& v, int64_t nowMs) {
    const bool clearing = v.layer <= 0 && v.phaseMarker == 0 && v.pass == 0 && v.percent >= 1 &&
                          v.regionCount >= 1 && setUpStartMs_ < 0;
    if (!clearing) return 0.0;
    if (clearStartMs_ < 0) clearStartMs_ = nowMs;
    // The old output's files go at a steady rate: what is left of them takes
    // as long again as their share so far, once a few of them tell the rate.
    const double f = static_cast<double>(std::clamp(v.region, 0, v.regionCount)) / v.regionCount;
    if (f < 0.03) return 0.0;
    return static_cast<double>(nowMs - clearStartMs_) / 1000.0 * (1.0 - f) / f;
}

double RemainingTimeModel::Observe(const ProgressValues& v, int64_t nowMs) {
    const double perLayer =
        std::max(0.0, shares_.sectionSeconds) + std::max(0.0, shares_.passSeconds);
    const double S = std::max(0.0, shares_.setUpSeconds);
    if (!(S + perLayer * shares_.layers > 0.0)) return -1.0;
    if (layers_ == 0) layers_ = std::max(0, shares_.layers);
    // The run's own layer count, once a layer reports it.
    if (v.layer >= 1 && v.phaseMarker == 0) layers_ = std::max(1, v.layerCount);
    if (shapedFor_ != layers_) ShapeSections();
    Reading r = Read(v);
    // A stage first seen with work already done (the box polls now and
    // then) counts that work as taken at the estimate's pace.
    if (r.stage == RemainingTimeStage::SetUp && setUpStartMs_ < 0)
        setUpStartMs_ = nowMs - static_cast<int64_t>(r.done * 1000.0);
    if (r.stage == RemainingTimeStage::Layers) {
        if (layersStartMs_ < 0) {
            layersStartMs_ = nowMs - static_cast<int64_t>(r.done * 1000.0);
            sections_.clockMs = r.sections * 1000.0;
            passes_.clockMs = r.passes * 1000.0;
            sections_.chunkEndsMs.assign(1, 0.0);
            passes_.chunkEndsMs.assign(1, 0.0);
        } else if (lastReadingMs_ >= 0) {
            // The time since the last reading went to the step it showed.
            (lastReadingInSection_ ? sections_ : passes_).clockMs +=
                static_cast<double>(nowMs - lastReadingMs_);
        }
        lastReadingMs_ = nowMs;
        lastReadingInSection_ = r.inSection;
        // More layers' sections done: the shape is judged again by them.
        if (sectionMarks_.empty() || r.sectionLayers > sectionMarks_.back().first) {
            sectionMarks_.emplace_back(r.sectionLayers, sections_.clockMs);
            const double trust = shapeTrust_;
            JudgeShape();
            if (shapeTrust_ != trust) r = Read(v);
        }
    }
    const double layersSeconds = perLayer * layers_;
    const double done = r.stage == RemainingTimeStage::SetUp    ? r.done
                        : r.stage == RemainingTimeStage::Layers ? S + r.done
                        : r.stage == RemainingTimeStage::End    ? S + layersSeconds
                                                                : -1.0;
    if (done != lastDone_ || lastDone_ < 0.0) {
        // An advance: the paces and the remaining time are worked out anew.
        double left = 0.0, floor = 0.0;
        switch (r.stage) {
            case RemainingTimeStage::Before:
                left = floor = S + layersSeconds + ClearingLeft(v, nowMs);
                break;
            case RemainingTimeStage::SetUp: {
                const double ks = SetUpPace(r.done, nowMs);
                layersPrior_ = LayersPaceFromSetUp(ks, S, layersSeconds);
                left = (S - r.done) * ks + layersSeconds * layersPrior_;
                // The set-up's share counts down whole (SetUpOverrun takes
                // over once it is spent).
                floor = layersSeconds * layersPrior_;
                setUpEndsMs_ = nowMs + static_cast<int64_t>((S - r.done) * ks * 1000.0);
                setUpSpanS_ = S * ks;
                break;
            }
            case RemainingTimeStage::Layers: {
                const double sectionsTotal = std::max(0.0, shares_.sectionSeconds) * layers_;
                const double passesTotal = std::max(0.0, shares_.passSeconds) * layers_;
                const double ks = LayersPace(sections_, r.sections, sectionsTotal,
                                             std::max(0.0, shares_.sectionSeconds));
                const double kp =
                    LayersPace(passes_, r.passes, passesTotal, std::max(0.0, shares_.passSeconds));
                left = (sectionsTotal - r.sections) * ks + (passesTotal - r.passes) * kp;
                floor = std::max(0.0, sectionsTotal - r.sectionsEnd) * ks +
                        std::max(0.0, passesTotal - r.passesEnd) * kp;
                break;
            }
            case RemainingTimeStage::End:
                break;
        }
        lastDone_ = done;
        lastAdvanceMs_ = nowMs;
        leftAtAdvance_ = std::max(0.0, left) * 1000.0;
        floorAtAdvance_ = std::clamp(floor * 1000.0, 0.0, leftAtAdvance_);
    }
    // Polish and dot layers are outside the estimate.
    if (r.stage == RemainingTimeStage::End) return -1.0;
    if (r.stage == RemainingTimeStage::Before) return leftAtAdvance_;
    const double counted = leftAtAdvance_ - static_cast<double>(nowMs - lastAdvanceMs_);
    double left = std::max(counted, floorAtAdvance_);
    if (r.stage == RemainingTimeStage::Layers)
        left = std::max(
            left, floorAtAdvance_ + kOverrunShare * static_cast<double>(nowMs - lastAdvanceMs_));
    if (r.stage == RemainingTimeStage::SetUp)
        left = std::max(counted, SetUpOverrun(r.stepEnd, layersSeconds, nowMs));
    // A set-up's percent moves by fits and starts: the paces it gives (and
    // the layers' pace it leans on until the first layer) are eased in, the
    // figure rising as fast as the clock or closing a quarter of its gap a
    // second, whichever is more.
    if (shownMs_ >= 0 && (r.stage == RemainingTimeStage::SetUp || layersPrior_ != 1.0)) {
        const double dt = static_cast<double>(nowMs - shownMs_);
        const double rise =
            std::max(kSetUpRise * dt, (left - shown_) * dt / (kCatchUpSeconds * 1000.0));
        double eased = std::min(left, shown_ + rise);
        // Once a whole layer's worth is measured, the figure never stays
        // under half of what the layers' measured pace says.
        if (r.stage == RemainingTimeStage::Layers && perLayer > 0.0 && r.done >= perLayer)
            eased = std::max(eased, 0.5 * left);
        left = eased;
    }
    shown_ = left;
    shownMs_ = nowMs;
    return left;
}

double ShownPercent::SectionsBefore(int layer) const {
    const int k = std::clamp(layer, 0, layers_);
    if (static_cast<size_t>(k) < sectionStarts_.size())
        return sectionStarts_[static_cast<size_t>(k)];
    return std::max(0.0, shares_.sectionSeconds) * k;
}

double ShownPercent::ShowExact(const ProgressValues& v) {
    const int own = std::clamp(v.percent, 0, 100);
    if (v.pass == kAnalysisEstimatePass || v.pass == kAnalysisAwaitLeftPass ||
        v.pass == kAnalysisClearCancelledPass)
        return own;
    if (layers_ == 0 && ((v.layer > 0 && v.phaseMarker == 0) || v.phaseMarker > 0)) {
        layers_ = std::max(1, v.layerCount);
        const double mean = std::max(0.0, shares_.sectionSeconds);
        const std::vector<double> weights = ShapeWeights(shares_.sectionShape, layers_);
        if (!weights.empty() && mean > 0.0) {
            sectionStarts_.assign(1, 0.0);
            for (const double w : weights)
                sectionStarts_.push_back(sectionStarts_.back() + mean * w);
        }
    }
    const int layers = layers_ > 0 ? layers_ : shares_.layers;
    const double S = std::max(0.0, shares_.setUpSeconds);
    const double passS = std::max(0.0, shares_.passSeconds);
    const double sectionsTotal =
        layers_ > 0 ? SectionsBefore(layers_) : std::max(0.0, shares_.sectionSeconds) * layers;
    const double total = S + sectionsTotal + passS * layers;
    if (layers <= 0 || !(total > 0.0) || !std::isfinite(total)) return own;

    double done = 0.0;
    bool inLayers = false;    // the reading is in the layers or past them
    bool layersOver = false;  // the reading is past the layers' work
    if (v.phaseMarker < 0 || v.pass == kEngraveClosingPass) {
        inLayers = layersOver = true;  // polish, the closing step
    } else if (v.phaseMarker > 0) {
        inLayers = true;
        // The clean layer after layer phaseMarker's passes.
        const int layer = std::min(v.phaseMarker, layers);
        done = S + SectionsBefore(std::max(layer, v.sectionsAhead)) + passS * layer;
    } else if (v.layer <= 0) {
        if (v.pass == kEngraveSetUpPass) {
            setUpSeen_ = true;
            done = S * own / 100.0;
        } else if (own == 0 && (setUpSeen_ || v.regionCount >= 1)) {
            // The set-up is over: the layers are about to start.
            done = S;
        } else {
            // Not the run's work yet: the first poll, the old output's removal.
            return own;
        }
    } else if (v.layer > layers) {
        inLayers = layersOver = true;  // the dot layers after the main ones
    } else {
        inLayers = true;
        const int layer = v.layer;
        const int drafted = std::clamp(v.sectionsAhead, 0, layers);
        done = S + passS * (layer - 1);
        if (v.pass <= 0) {
            done += SectionsBefore(std::max(layer - 1, drafted));
        } else {
            done += SectionsBefore(std::max(layer, drafted));
            const int passes = std::max(1, v.passCount);
            const int pass = std::min(v.pass, passes);
            // The pass at hand by the regions written before the one under
            // way, or by where the driver's percent stands in the pass's span
            // (the writer's own share of its lines), whichever tells more.
            double f = PassShareOfItsPercent(v, layer, pass);
            if (v.regionCount > 1)
                f = std::max(f, static_cast<double>(v.region - 1) / v.regionCount);
            done += passS / passes * ((pass - 1) + std::clamp(f, 0.0, 1.0));
        }
    }
    // Below 100 however it is cut: only the driver's end reads 100.
    const double below100 = std::nextafter(100.0, 0.0);
    double percent = 99.0;
    if (inLayers && (layersOver || own >= 100)) {
        // Only the driver knows the layers are all done; the dot layers and
        // polish passes after them are outside the estimate.
        percent = own >= 100 ? 100.0 : 99.0;
    } else {
        percent = std::clamp(100.0 * done / total, 0.0, below100);
    }
    shown_ = std::max(shown_, percent);
    return shown_;
}

int ShownPercentDecimals(double runSeconds) {
    // s of the run a step of the last place may take at most.
    constexpr double kStepSeconds = 5.0;
    int decimals = 0;
    for (double step = runSeconds / 100.0; decimals < 2 && step > kStepSeconds; step /= 10.0)
        ++decimals;
    return decimals;
}

std::wstring ShownPercentText(double percent, int decimals) {
    const double p = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
    if (decimals <= 0) return plat::FormatWin(L"%d%%", static_cast<int>(p));
    // Whole units of the last place, so 99.99... never reads 100.
    const int scale = decimals == 1 ? 10 : 100;
    const auto units = static_cast<int64_t>(std::floor(p * scale));
    const int whole = static_cast<int>(units / scale), part = static_cast<int>(units % scale);
    return decimals == 1 ? plat::FormatWin(L"%d.%d%%", whole, part)
                         : plat::FormatWin(L"%d.%02d%%", whole, part);
}

std::wstring ElapsedWithRemaining(int64_t elapsedMs, double remainingMs) {
    std::wstring text = plat::FormatWin(LoadResString(45068), FormatDuration(elapsedMs).c_str());
    if (remainingMs >= 0.0)
        text += plat::FormatWin(LoadResString(45069),
                                FormatDuration(static_cast<int64_t>(remainingMs)).c_str());
    return text;
}

std::wstring ElapsedText(int64_t elapsedMs, int percent, bool showRemaining, double estimateSeconds,
                         double workDone, int64_t workMs) {
    std::wstring text = plat::FormatWin(LoadResString(45068), FormatDuration(elapsedMs).c_str());
    if (showRemaining && workDone >= 0.0 && workMs >= 0) {
        if (workDone >= 0.03 && percent <= 98) {
            const double left = static_cast<double>(workMs) * (1.0 - workDone) / workDone;
            text += plat::FormatWin(LoadResString(45069),
                                    FormatDuration(static_cast<int64_t>(left)).c_str());
        } else if (workDone < 0.03 && estimateSeconds > 0.0) {
            const double left =
                std::clamp(estimateSeconds * 1000.0 - static_cast<double>(elapsedMs), 0.0, 1e12);
            text += plat::FormatWin(LoadResString(45069),
                                    FormatDuration(static_cast<int64_t>(left)).c_str());
        }
        return text;
    }
    if (showRemaining && percent >= 3 && percent <= 98) {
        const int64_t remaining = (100 - percent) * elapsedMs / percent;
        text += plat::FormatWin(LoadResString(45069), FormatDuration(remaining).c_str());
    } else if (percent < 3 && estimateSeconds > 0.0) {
        const double left =
            std::clamp(estimateSeconds * 1000.0 - static_cast<double>(elapsedMs), 0.0, 1e12);
        text += plat::FormatWin(LoadResString(45069),
                                FormatDuration(static_cast<int64_t>(left)).c_str());
    }
    return text;
}

std::wstring ProgressPhaseText(int layer, int layerCount, int pass, int passCount, int region,
                               int regionCount) {
    auto fmt = [](uint32_t id, auto... args) {
        return plat::FormatWin(LoadResString(id), args...);
    };
    if (layer == 0 && layerCount >= 1) return LoadResString(45070);
    if (pass == kEngraveClosingPass) return LoadResString(46950);
    if (pass == -1) return fmt(45077, layer, layerCount);
    if (pass < 0 && regionCount >= 2) return fmt(45071, layer, layerCount, region, regionCount);
    if (pass < 0) return fmt(45072, layer, layerCount);
    if (pass > 0 && regionCount >= 2)
        return fmt(45075, layer, layerCount, pass, passCount, region, regionCount);
    if (pass > 0) return fmt(45076, layer, layerCount, pass, passCount);
    if (regionCount > 1) return fmt(45073, layer, layerCount, region, regionCount);
    return fmt(45074, layer, layerCount);
}

ProgressDisplay PolledDisplay(const ProgressValues& v) {
    ProgressDisplay d;
    d.percent = v.percent;
    d.showRemaining = v.layer > 0;
    if (v.layer == 0 && v.phaseMarker == 0 && v.pass == kAnalysisClearCancelledPass) {
        // The run is over; its files go before the box closes.
        d.phase = v.regionCount >= 1
                      ? plat::FormatWin(LoadResString(46901), v.region, v.regionCount)
                      : LoadResString(46900);
        d.runOver = true;
    } else if (v.layer == 0 && v.phaseMarker == 0 && v.pass == kAnalysisEstimatePass) {
        d.phase = LoadResString(46400);
        d.busy = true;
    } else if (v.layer == 0 && v.phaseMarker == 0 && v.pass == kAnalysisAwaitLeftPass) {
        d.phase = LoadResString(46551);
        d.busy = true;
    } else if (v.phaseMarker == 0 && v.pass == kEngraveClosingPass) {
        // The layers are done; the file catalogue has no count to show.
        d.phase = LoadResString(46950);
        d.busy = true;
        d.showRemaining = false;
    } else if (v.phaseMarker > 0) {
        d.phase = plat::FormatWin(LoadResString(45077), v.phaseMarker, v.layerCount);
    } else if (v.phaseMarker < 0) {
        d.phase = plat::FormatWin(LoadResString(45072), -v.phaseMarker, std::max(1, v.layerCount));
    } else if (v.layer != 0 || v.percent < 1 || v.pass == kEngraveSetUpPass) {
        // The set-up shows as initialising with its own percent; any other
        // layer 0 with a percent is the old output's removal.
        const bool regions = v.regionCount > 1;
        d.phase = ProgressPhaseText(v.layer, v.layerCount, v.pass, v.passCount,
                                    regions ? v.region : 0, regions ? v.regionCount : 0);
    } else {
        // Layer 0 with a percent: the old output is being deleted. Its own
        // percent would run the bar to the end and then back to the set-up's
        // start, so the count tells how far it is and the bar pulses.
        d.phase = v.regionCount > 1 ? plat::FormatWin(LoadResString(46230), v.region, v.regionCount)
                                    : LoadResString(45078);
        d.busy = true;
    }
    return d;
}

bool PollAnalysisFuture(std::future<int>& future,
                        const std::shared_ptr<EngPaneAsyncOutcome>& outcome,
                        EngPaneAsyncOutcome& copy) {
    if (!future.valid()) return false;
    if (future.wait_for(std::chrono::seconds(0)) == std::future_status::timeout) return false;
    int value = -2;
    try {
        value = future.get();
    } catch (...) {
        value = -2;
        OrvoLogService::Instance().Debug("Analysis", "Exception", LoadResString(45079),
                                         "{\"loc\":\"PollProgressAndMaybeClose.fut.get\"}");
    }
    if (outcome) {
        copy = *outcome;
    } else {
        copy = EngPaneAsyncOutcome();
        copy.result = value;
    }
    return true;
}

}  // namespace settings
