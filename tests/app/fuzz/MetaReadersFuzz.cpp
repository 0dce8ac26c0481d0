// The summary of a slice package's meta text, which comes from the package.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "app/CleanTemp.h"
#include "app/PackagePlayback.h"

// Treats the input bytes as the meta text of a package and traps when the parsed summary breaks
// its ranges: a name longer than the text, a layer number or pass count too low, or a Z value that
// is not finite.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PackageSummary s = ReadPackageSummary(text);
    if (s.displayName.size() > size) __builtin_trap();
    for (int layer : s.cleanLayers)
        if (layer <= 0) __builtin_trap();
    if (s.polishPasses < 0) __builtin_trap();
    if (!std::isfinite(s.cleanZOffsetMm) || !std::isfinite(s.polishZFinalMm)) __builtin_trap();
    (void)PackageSummaryUsable(s);
    std::vector<int> layers;
    GetMetaCleanLayers(text, layers);
    (void)GetMetaInt(text, "n_layers", 0);
    (void)CountMetaPolishPasses(text);
    return 0;
}
