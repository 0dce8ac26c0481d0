#pragma once
// What the tracing library keeps per process: the mapped name table, the ten
// channel slots (one ring mapping shared by every tracer and recorder of a
// channel), the thread-number table, the last lines and exclusions, the
// checkpoints and the retention state. It lives from the library's load to
// its unload; the tables shared between threads sit under one process-local
// mutex (`tables`).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/SharedMemory.h"
#include "tracer/ChannelRing.h"
#include "tracer/TracerConfig.h"

namespace tracer {

constexpr int kMaxCheckpoints = 64;

struct ChannelSlot {
    int32_t refCount = 0;  // started tracers and recorders of this process
    bool open = false;     // the ring is mapped
    plat::SharedMemory share;
    plat::NamedMutex ringMutex;  // "<channel>_Mutex": resets exclude the drain
    ChannelRing* Ring() const { return open ? static_cast<ChannelRing*>(share.View()) : nullptr; }
};

class TracingProcess {
public:
    // The process's one instance: created (and the name table mapped) at the
    // library's load, or at first use in a program that links the core.
    static TracingProcess& Get();

    // Wall clock (milliseconds since the epoch) for headers and dates, and a
    // steady clock (milliseconds) for checkpoints; tests inject both.
    std::function<int64_t()> wallMs;
    std::function<uint64_t()> tickMs;
    // A mapping failure: a line on standard error here (the collector shows
    // a message box instead).
    std::function<void(const std::string&)> reportError;

    // Closes everything and maps the name table again (tests switch
    // ORVO_SHM_TAG in between). No tracer may be alive.
    void Reopen();

    // Index 0..9 of the channel, registering it when new; -1 when the table
    // is full or missing, or the name has more than 259 UTF-16 units.
    int RegisterChannelName(std::u16string_view name);
    // 1..100 for the thread id, -1 when 100 other threads hold numbers.
    int GetThreadNumber(int threadId);

    // A tracer or recorder is born or dies (instance count; the first birth
    // clears the thread table).
    void AddInstance();
    void RemoveInstance();

    // Maps the channel's ring when needed, counts one user, resets the ring.
    void StartSlot(int index, const std::u16string& channelName);
    // One more user of an open slot (a copied tracer); no reset.
    void StartSlotRef(int index);
    void ReleaseSlot(int index);
    // A tracer's or recorder's use of its slot, kept in `started`: a copy of
    // a started one uses the slot too, so the slot lives until the last copy
    // lets go.
    void ShareSlot(int index, bool sourceStarted, bool& started);
    void LetGoSlot(int index, bool& started);
    // Lets go of the slot in use, then registers the channel and opens its
    // slot; answers the channel's index (-1: no slot, `started` false).
    int TakeSlot(int usedIndex, bool& started, const std::u16string& channelName);
    ChannelRing* RingOf(int index);
    // Stores the path into the slot's ring; false when the ring is not open.
    bool SetPath(int index, std::u16string_view path);
    // Adds one line; false when the slot is not open or the ring was full.
    bool WriteLine(int index, std::u16string_view text);

    // Retention (all about once a day, guarded by remembered dates).
    void TracerDeleteOldFile(const std::wstring& folder, const std::wstring& prefix, int keepDays);
    void RecorderDeleteOldFile(const std::wstring& folder, const std::wstring& prefix,
                               int keepDays);
    void SetArchiveKeepDays(int keepDays);
    void DeleteOldZipFiles(const std::wstring& folder, const std::wstring& prefix);
    void SetArchiveTarget(const std::wstring& folder, const std::wstring& prefix);
    void StartZipOldLogs();
    // Archive threads running now; destructors and the unload wait for 0.
    int RunningZipThreads() const { return zipThreads_.load(); }
    void WaitForZipThreads() const;

    int64_t NowMs() const { return wallMs ? wallMs() : DefaultWallMs(); }
    static int64_t DefaultWallMs();

    // Guards everything below (and the remembered dates).
    std::mutex tables;
    std::array<std::u16string, kMaxChannels> lastLines;
    std::array<std::array<std::wstring, kExclusions>, kMaxChannels> exclusions;
    struct Checkpoint {
        std::wstring name;
        uint64_t ms = 0;
    };
    std::array<Checkpoint, kMaxCheckpoints> checkpoints;
    int checkpointCount = 0;
    // Recorders: one exclusion list and one remembered line per process.
    std::array<std::wstring, kExclusions> recorderExclusions;
    std::u16string recorderLastText;
    int recorderLastThread = -1;

    ~TracingProcess();

private:
    TracingProcess();
    void Open();
    void Close();
    void Report(const std::string& name, const char* what, int error);

    plat::SharedMemory nameTable_;
    plat::SharedMemory nameCount_;
    plat::NamedMutex nameTableMutex_;
    plat::NamedMutex threadMutex_;
    std::mutex slotsMutex_;
    std::array<ChannelSlot, kMaxChannels> slots_;
    std::array<int32_t, kMaxThreads> threads_{};
    int32_t instances_ = 0;

    // Retention state (under `tables`).
    std::string tracerLogDate_, recorderLogDate_, archiveDate_, zipStartDate_, zipThreadDate_;
    std::wstring archiveFolder_, archivePrefix_;
    int archiveKeepDays_ = 0;
    std::atomic<int> zipThreads_{0};
};

// Splits a log path at its last separator and its last dot: folder (with
// the trailing separator), file name, extension (with its dot).
struct SplitPath {
    std::wstring folder, name, ext;
};
SplitPath SplitLogPath(const std::wstring& path);
// "<folder><name>-<YYYYMMDD><ext>", cut to 259 UTF-16 units.
std::wstring DatedPath(const std::wstring& path, int64_t epochSeconds);

}  // namespace tracer
