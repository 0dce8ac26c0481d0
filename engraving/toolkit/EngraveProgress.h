#pragma once
// The progress callback of the analysis drivers, and its cancel flag.
//
// Seven integers per call, in this order: layer, layer count, pass, pass
// count, percent (0..100), region, region count. Pass -1 marks a clean layer,
// -2 a polish pass, -3 a long set-up (layer 0, the percent of the set-up
// itself; sent only once the set-up has taken a second), -6 the sections of
// several layers drafted at once ahead of their passes (layer: the first of
// them, region of region count: how many are drafted and kept for the
// driver, not those left to it to cut). The percent counts each kept
// draft's section as done, once: the later layers' percents count it too
// and not again at their own sections. A report of the first layer's section
// with the same percent follows each -6 that tells of new drafts, so a
// caller that only shows the step at hand may pass the -6 reports over. Pass
// -8 marks the closing step after the layers and the finishing passes (the
// run's file catalogue written; layer: the layer count, percent 100): the
// work left has no count of its own. The callback runs on the driver's
// thread; it may be empty. The cancel flag is the caller's
// std::atomic<bool>; the driver only reads it.
#include <cstdint>
#include <functional>

using EngraveProgressFn = std::function<void(int layer, int layerCount, int pass, int passCount,
                                             int percent, int region, int regionCount)>;

inline constexpr int kEngraveSetUpPass = -3;
inline constexpr int kEngraveSectionsAheadPass = -6;
inline constexpr int kEngraveClosingPass = -8;

// Results both drivers share besides the layer count (>= 0).
inline constexpr int32_t kEngraveFailed = -1;     // refused settings, a write failure
inline constexpr int32_t kEngraveCancelled = -4;  // the cancel flag was raised

// Calls `fn` when it is set, the percent clamped to the int range.
inline void CallEngraveProgress(const EngraveProgressFn* fn, int layer, int layerCount, int pass,
                                int passCount, int64_t percent, int region, int regionCount) {
    if (fn == nullptr || !*fn) return;
    const int64_t p = percent < INT32_MIN ? INT32_MIN : (percent > INT32_MAX ? INT32_MAX : percent);
    (*fn)(layer, layerCount, pass, passCount, static_cast<int>(p), region, regionCount);
}
