#pragma once
// The collector's side of one channel: it attaches to the ring, and drains
// the waiting lines into the file the writers name in the ring's currentPath
// (UTF-16LE, BOM only into a new or empty file, LF as CR LF, the slots'
// texts back to back). A file that reached the size limit is continued under
// "<name>-N<ext>". Everything read from the ring is untrusted: indexes out
// of range reset it, texts are cut at 259 units.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <cstdint>
#include <string>

#include "platform/SharedMemory.h"
#include "tracer/ChannelRing.h"

namespace tracer {

constexpr int kCollectorLockMs = 5000;
constexpr int64_t kRollLimitBytes = 0x20000000;

class TraceChannel {
public:
    // Maps the ring of `name`, initialises a fresh one, stores `logPath` as
    // its current path when it has none, and publishes `collectorId`.
    // False when the ring cannot be mapped.
    bool Attach(const std::wstring& logPath, uint64_t collectorId, const std::wstring& name);
    // Appends the waiting lines to the file; lines stay in the ring when the
    // file cannot be opened.
    void Drain();
    void RollOverIfFull();
    // Clears collectorWindow (writers stop) and unmaps the ring.
    void Detach();
    // Free slots × 100 / 8000 (0 when full or when the lock fails).
    int FreePercent();

    bool active = false;
    std::wstring basePath;
    uint32_t rollCount = 0;
    int64_t rollLimit = kRollLimitBytes;
    std::wstring outputPath;

    bool Attached() const { return share_.View() != nullptr; }
    ChannelRing* Ring() const { return static_cast<ChannelRing*>(share_.View()); }

private:
    plat::SharedMemory share_;
    plat::NamedMutex mutex_;
};

}  // namespace tracer
