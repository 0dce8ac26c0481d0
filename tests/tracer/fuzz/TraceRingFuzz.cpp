// The collector's reader over a ring whose bytes anybody of the user's
// processes may have written: indexes, slots and the path are untrusted.
#include <cstdint>
#include <cstring>
#include <memory>

#include "tracer/ChannelRing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* ring = new tracer::ChannelRing;
    std::memset(ring, 0, sizeof *ring);
    // The input fills the head (indexes and the first slots), the path and,
    // repeated, the rest of the lines.
    auto* bytes = reinterpret_cast<uint8_t*>(ring);
    if (size > 0) {
        const size_t head = size < 8192 ? size : 8192;
        std::memcpy(bytes, data, head);
        std::memcpy(ring->currentPath, data,
                    size < sizeof ring->currentPath ? size : sizeof ring->currentPath);
        for (int k = 0; k < tracer::kRingSlots; k += 97)
            std::memcpy(ring->lines[k], data,
                        size < sizeof ring->lines[k] ? size : sizeof ring->lines[k]);
    }
    (void)tracer::RingFreeSlots(*ring);
    (void)tracer::SlotText(ring->currentPath);
    std::u16string line;
    int n = 0;
    while (tracer::RingTakeOne(*ring, line) && n++ < tracer::kRingSlots) {
    }
    tracer::RingWrite(*ring, line);
    return 0;
}
