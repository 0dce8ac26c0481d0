// Region files come from folders and packages anyone may hand us: the
// preview reader takes any bytes, and its counts must always cover the
// vertices it appended exactly (the display walks them by the counts).
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include "job/DxfPreview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int32_t stride = data[0] % 5;  // 0..4, below 1 counts as 1
    std::vector<float> v{1, 2, 3};       // appending after what a caller holds
    std::vector<int32_t> counts{1};
    std::vector<float> points;
    ParseDxfEntitiesForPreview(reinterpret_cast<const char*>(data) + 1, size - 1, v, counts, 0.5,
                               -0.5, (data[0] & 8) ? nullptr : &points, 1.0, stride);
    const int64_t sum = std::accumulate(counts.begin(), counts.end(), int64_t{0});
    if (sum * 3 != int64_t(v.size()) || points.size() % 3 != 0) __builtin_trap();
    for (int32_t c : counts)
        if (c <= 0) __builtin_trap();
    return 0;
}
