/*
 * Carries trace lines between processes through a ring of fixed UTF-16 slots in shared memory. A
 * writer shapes its text with ToRingText, and RingWrite copies it into the slot at writeIndex
 * before publishing the new index. RingTakeOne copies out the slot after readIndex and then moves
 * readIndex onto it. Both indexes are range-checked before they address a slot, as another process
 * can change them. No function here takes the ring's named mutex, so that is left to the callers.
 */
#include "tracer/ChannelRing.h"

#include <signal.h>

#include <atomic>
#include <cerrno>

#include "platform/System.h"
#include "platform/Text.h"

namespace tracer {

namespace {

// atomic_ref needs a non-const object, hence the cast; the value is only read. The acquire pairs
// with the release in Store, so text written before an index moved is visible to whoever sees the
// new index.
uint16_t Load(const uint16_t& v) {
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(v)).load(std::memory_order_acquire);
}
void Store(uint16_t& v, uint16_t x) {
    std::atomic_ref<uint16_t>(v).store(x, std::memory_order_release);
}

bool IsHigh(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

}  // namespace

std::string RingMutexName(const std::string& channel) {
    return channel + "_Mutex";
}

std::u16string CutUnits(std::u16string_view text, size_t maxUnits) {
    if (text.size() <= maxUnits) return std::u16string(text);
    size_t n = maxUnits;
    // A high surrogate in the last kept place would lose its other half: with maxUnits 258 and one
    // at index 257, 257 units remain.
    if (n > 0 && IsHigh(text[n - 1])) --n;
    return std::u16string(text.substr(0, n));
}

std::u16string ToRingText(std::u16string_view text) {
    const size_t nul = text.find(u'\0');
    if (nul != std::u16string_view::npos) text = text.substr(0, nul);
    if (text.size() <= static_cast<size_t>(kMaxTextUnits)) return std::u16string(text);
    std::u16string out = CutUnits(text, kMaxTextUnits - 1);
    out.push_back(u'\n');
    return out;
}

std::u16string ToRingText(std::wstring_view text) {
    return ToRingText(std::u16string_view(plat::WideToUtf16(text)));
}

std::u16string_view SlotText(const char16_t (&slot)[kSlotUnits]) {
    size_t n = 0;
    while (n < static_cast<size_t>(kMaxTextUnits) && slot[n] != u'\0') ++n;
    return std::u16string_view(slot, n);
}

void StoreSlot(char16_t (&slot)[kSlotUnits], std::u16string_view text) {
    const std::u16string cut = CutUnits(text, kMaxTextUnits);
    for (size_t i = 0; i < cut.size(); ++i) slot[i] = cut[i];
    slot[cut.size()] = u'\0';
}

bool RingWrite(ChannelRing& ring, std::u16string_view ringText) {
    const uint16_t w = Load(ring.writeIndex);
    const uint16_t r = Load(ring.readIndex);
    if (w >= kRingSlots || r >= kRingSlots) return false;
    if (w == r) return false;  // full
    StoreSlot(ring.lines[w], ringText);
    Store(ring.writeIndex, static_cast<uint16_t>((w + 1) % kRingSlots));
    return true;
}

void RingReset(ChannelRing& ring) {
    Store(ring.readIndex, 0);
    Store(ring.writeIndex, 1);
}

uint64_t LiveCollector(const ChannelRing& ring) {
    const uint64_t id = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(ring.collectorWindow))
                            .load(std::memory_order_acquire);
    // Larger values would not fit the int that ProcessAlive is given.
    if (id == 0 || id > 0x7FFFFFFF) return 0;
    return plat::ProcessAlive(static_cast<int>(id)) ? id : 0;
}

void RingInitIfFresh(ChannelRing& ring) {
    const uint16_t w = Load(ring.writeIndex);
    const uint16_t r = Load(ring.readIndex);
    // An all-zero ring has w == r, which RingWrite takes for full, so it would refuse every line.
    if ((w == 0 && r == 0) || w >= kRingSlots || r >= kRingSlots) RingReset(ring);
}

bool RingHasUnread(const ChannelRing& ring) {
    const uint16_t w = Load(ring.writeIndex);
    const uint16_t r = Load(ring.readIndex);
    if (w >= kRingSlots || r >= kRingSlots) return false;
    return (r + 1) % kRingSlots != w;
}

bool RingTakeOne(ChannelRing& ring, std::u16string& out) {
    const uint16_t w = Load(ring.writeIndex);
    const uint16_t r = Load(ring.readIndex);
    if (w >= kRingSlots || r >= kRingSlots) {
        RingReset(ring);
        return false;
    }
    const uint16_t next = static_cast<uint16_t>((r + 1) % kRingSlots);
    if (next == w) return false;
    out.assign(SlotText(ring.lines[next]));
    // This frees the slot before `next`; `next` itself stays closed to RingWrite until readIndex
    // moves again.
    Store(ring.readIndex, next);
    return true;
}

int RingFreeSlots(const ChannelRing& ring) {
    const int w = Load(ring.writeIndex);
    const int r = Load(ring.readIndex);
    if (w >= kRingSlots || r >= kRingSlots) return 0;
    // The remainder keeps its sign: after a reset 0 - 1 gives -1, and adding 8000 makes it 7999.
    return ((r - w) % kRingSlots + kRingSlots) % kRingSlots;
}

}  // namespace tracer
