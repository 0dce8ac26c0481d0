#pragma once
// The collector without its window: the ten channel slots it knows, their
// settings from the configuration file, the rows it shows (one per enabled
// slot: the file being written and how much of the ring is free), and what
// each timer tick does (rebuild rows, adopt channels registered since the
// last tick, drain every active channel). The window and the headless loop
// only drive it.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/SharedMemory.h"
#include "tracer/ChannelRing.h"
#include "tracer/TraceChannel.h"
#include "tracer/TracerConfig.h"

namespace tracer {

struct ChannelRow {
    std::wstring text;      // the slot's output path
    int targetPercent = 0;  // free part of the ring
    int shownPercent = 0;   // the bar, moving toward the target
};

// Any token (split at blanks and semicolons) containing "/a" makes the run
// quiet (no questions, starts in the tray).
bool IsQuietCommandLine(const std::vector<std::string>& args);

class HarborModel {
public:
    HarborModel() = default;
    ~HarborModel();
    HarborModel(const HarborModel&) = delete;
    HarborModel& operator=(const HarborModel&) = delete;

    // Maps the name table (with its mutex). False when it cannot be mapped;
    // `reportError` gets the message.
    bool OpenNameTable(const std::function<void(const std::string&)>& reportError = {});
    // Reads the known slots and their settings, attaches every enabled one.
    // `collectorId` is what rings get as collectorWindow (the process id).
    void Start(uint64_t collectorId);

    struct TickResult {
        bool rebuilt = false;    // rows were emptied and made anew
        int nextIntervalMs = 0;  // 0: keep the timer as it is
    };
    // Timer 1: rows, fill levels, adoption, draining.
    TickResult Tick();
    // Timer 2: moves every bar a sixth of the way (at least 1). True when a
    // bar moved.
    bool Animate();
    void DrainAll();
    // Writes every known channel's ENABLE, LOG_PATH, LOG_KEEP_DAYS and,
    // when given, the window placement.
    void Save(const WindowPlacement* placement);
    // Tells every ring that nobody drains it any more and unmaps it.
    void DetachAll();

    // The slot tables (the set-up dialog edits them).
    std::array<std::wstring, kMaxChannels> channelName;
    std::array<int32_t, kMaxChannels> channelEnable{};
    std::array<std::wstring, kMaxChannels> channelLogPath;
    std::array<int32_t, kMaxChannels> channelKeepDays{};
    std::array<TraceChannel, kMaxChannels> channels;
    std::vector<ChannelRow> rows;

    // The names in the shared table now (empty for a free slot); all empty
    // when the table cannot be locked.
    std::array<std::wstring, kMaxChannels> RegisteredNames();

private:
    void Adopt(int slot, const std::wstring& name);
    ChannelNameTable* Table() const { return static_cast<ChannelNameTable*>(table_.View()); }

    plat::SharedMemory table_;
    plat::NamedMutex tableMutex_;
    uint64_t collectorId_ = 0;
};

}  // namespace tracer
