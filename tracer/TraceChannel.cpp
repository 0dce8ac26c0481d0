/*
 * The collector's end of a channel: moves lines from the shared ring into a file and starts a new
 * file when the size limit is reached. Attach comes first, Drain does the work while the channel
 * is active, and Detach signs the collector off. basePath is the path the writers gave, outputPath
 * the file really written, which gets a number after a roll-over.
 */
#include "tracer/TraceChannel.h"

#include <atomic>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Utf16File.h"

namespace tracer {

bool TraceChannel::Attach(const std::wstring& logPath, uint64_t collectorId,
                          const std::wstring& name) {
    basePath = outputPath = logPath;
    rollCount = 0;
    const std::string n = plat::WideToUtf8(name);
    if (n.empty()) return false;
    mutex_.Open(RingMutexName(n));
    if (!share_.Open(n, sizeof(ChannelRing))) return false;
    plat::NamedLock lock(mutex_, kCollectorLockMs);
    if (!lock.Held()) return true;
    ChannelRing& ring = *Ring();
    RingInitIfFresh(ring);
    // A path already in the ring is kept; logPath only fills an empty one.
    if (SlotText(ring.currentPath).empty()) StoreSlot(ring.currentPath, plat::WideToUtf16(logPath));
    // Stored last, with release order, so that whoever reads the id with acquire order also sees
    // the prepared ring.
    std::atomic_ref<uint64_t>(ring.collectorWindow).store(collectorId, std::memory_order_release);
    return true;
}

void TraceChannel::Drain() {
    if (!active || !Attached()) return;
    ChannelRing& ring = *Ring();
    {
        plat::NamedLock lock(mutex_, kCollectorLockMs);
        // Returning here when nothing is unread avoids opening the file for no lines.
        if (!lock.Held() || !RingHasUnread(ring)) return;
        const std::wstring current = plat::Utf16ToWide(SlotText(ring.currentPath));
        if (!current.empty() && current != basePath) {
            basePath = current;
            if (rollCount == 0) outputPath = current;
        }
    }
    plat::Utf16Appender out;
    if (outputPath.empty() || !out.Open(plat::ToPath(outputPath))) return;
    std::u16string line;
    for (;;) {
        {
            plat::NamedLock lock(mutex_, kCollectorLockMs);
            // The lock is taken anew for each line. If it is not obtained in time, the remaining
            // lines stay in the ring for the next call.
            if (!lock.Held() || !RingTakeOne(ring, line)) break;
        }
        out.Write(line);  // outside the lock: writers never wait for the disk
    }
    // Closed first, so that the size check counts the lines just written.
    out.Close();
    RollOverIfFull();
}

void TraceChannel::RollOverIfFull() {
    const long long size = plat::FileSize(plat::ToPath(outputPath));
    if (size < 0 || size < rollLimit) return;
    // Names are built from basePath, not from the last output: "/log/app.txt" rolls to
    // "app-1.txt", then "app-2.txt".
    ++rollCount;
    // The number goes before the file's own extension, never at a dot of a
    // folder name ("/tmp/run.x/plain" rolls to "/tmp/run.x/plain-1").
    const size_t sep = basePath.find_last_of(L'/');
    const size_t dot = basePath.rfind(L'.');
    const std::wstring n = std::to_wstring(rollCount);
    if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep))
        outputPath = basePath + L"-" + n;
    else
        outputPath = basePath.substr(0, dot) + L"-" + n + basePath.substr(dot);
}

void TraceChannel::Detach() {
    if (Attached()) {
        plat::NamedLock lock(mutex_, kCollectorLockMs);
        // The id is cleared while the memory is still mapped; Close comes after.
        std::atomic_ref<uint64_t>(Ring()->collectorWindow).store(0, std::memory_order_release);
    }
    share_.Close();
    mutex_.Close();
}

int TraceChannel::FreePercent() {
    if (!Attached()) return 0;
    plat::NamedLock lock(mutex_, kCollectorLockMs);
    if (!lock.Held()) return 0;
    const int free = RingFreeSlots(*Ring());
    // Rounds down: 2 free of 3 would give 66. A result of 0 can also mean not attached or no lock.
    const int pct = free * 100 / kRingSlots;
    return pct < 0 ? 0 : (pct > 100 ? 100 : pct);
}

}  // namespace tracer
