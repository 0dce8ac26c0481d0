#pragma once
// The progress callback of the analysis drivers, and its cancel flag.
//
// Seven integers per call, in this order: layer, layer count, pass, pass
// count, percent (0..100), region, region count. Pass -1 marks a clean layer,
// -2 a polish pass. The callback runs on the driver's thread; it may be empty.
// The cancel flag is the caller's std::atomic<bool>; the driver only reads it.
#include <functional>

using EngraveProgressFn = std::function<void(int layer, int layerCount, int pass, int passCount,
                                             int percent, int region, int regionCount)>;
