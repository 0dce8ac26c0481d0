/*
 * Keeps the collector's ten channel slots in step with the shared name table and the configuration
 * file. OpenNameTable comes first, as RegisteredNames gives only empty names without the mapping;
 * Start then loads settings and attaches enabled slots. Each Tick refreshes the rows, adopts newly
 * registered names and drains, while Animate only moves the bars toward the targets Tick has set.
 * The slot arrays share one index, so entry i of each describes the same channel.
 */
#include "tracer/HarborModel.h"

#include "platform/Text.h"

namespace tracer {

bool IsQuietCommandLine(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        size_t from = 0;
        // `from` may equal the size after a trailing separator; the last token is then empty and
        // the loop ends. The match is anywhere in a token, so "x;/auto" is quiet too.
        while (from <= arg.size()) {
            const size_t end = arg.find_first_of(" ;", from);
            const std::string token =
                arg.substr(from, end == std::string::npos ? std::string::npos : end - from);
            if (token.find("/a") != std::string::npos) return true;
            if (end == std::string::npos) break;
            from = end + 1;
        }
    }
    return false;
}

HarborModel::~HarborModel() {
    DetachAll();
}

bool HarborModel::OpenNameTable(const std::function<void(const std::string&)>& reportError) {
    tableMutex_.Open(kNameTableMutex);
    if (table_.Open(kNameTableBlock, sizeof(ChannelNameTable))) return true;
    if (reportError)
        reportError("CShareMem(" + std::string(kNameTableBlock) +
                    ")::Open Error Code=" + std::to_string(table_.Error()) + ", NULL m_hFileMap!");
    return false;
}

std::array<std::wstring, kMaxChannels> HarborModel::RegisteredNames() {
    std::array<std::wstring, kMaxChannels> names;
    if (!Table()) return names;
    // The wait is bounded by kCollectorLockMs. On a timeout the names come back empty, which Tick
    // treats as nothing to adopt, and a later tick asks again.
    plat::NamedLock lock(tableMutex_, kCollectorLockMs);
    if (!lock.Held()) return names;
    for (int i = 0; i < kMaxChannels; ++i)
        names[i] = plat::Utf16ToWide(SlotText(Table()->names[i]));
    return names;
}

void HarborModel::Start(uint64_t collectorId) {
    collectorId_ = collectorId;
    const auto names = RegisteredNames();
    for (int i = 0; i < kMaxChannels; ++i) {
        channelName[i] = names[i];
        if (names[i].empty()) {
            channelEnable[i] = 0;
            channelLogPath[i].clear();
            channelKeepDays[i] = 14;
            continue;
        }
        const ChannelConfig c = LoadChannelConfig(names[i]);
        channelEnable[i] = static_cast<int32_t>(c.enable);
        channelLogPath[i] = c.logPath;
        channelKeepDays[i] = c.keepDays;
    }
    for (int i = 0; i < kMaxChannels; ++i) {
        // Any nonzero value attaches the slot and gives it a row, but only a positive one makes it
        // active.
        if (channelEnable[i] == 0) continue;
        channels[i].Attach(channelLogPath[i], collectorId_, channelName[i]);
        channels[i].active = channelEnable[i] > 0;
    }
}

void HarborModel::Adopt(int slot, const std::wstring& name) {
    channelName[slot] = name;
    const ChannelConfig c = LoadChannelConfig(name);
    channelEnable[slot] = static_cast<int32_t>(c.enable);
    channelLogPath[slot] = c.logPath;
    channelKeepDays[slot] = c.keepDays;
    // Attached whatever ENABLE says: its writers then fill the ring, which
    // is drained only when the channel is enabled.
    channels[slot].Attach(c.logPath, collectorId_, name);
    channels[slot].active = static_cast<int32_t>(c.enable) > 0;
}

HarborModel::TickResult HarborModel::Tick() {
    TickResult result;
    size_t enabled = 0;
    for (int i = 0; i < kMaxChannels; ++i)
        if (channelEnable[i] != 0) ++enabled;
    // Only the number of rows is compared, so a slot that replaces another keeps the row and its
    // shown bar. After a rebuild the bars start from 0.
    if (rows.size() != enabled) {
        rows.clear();
        result.rebuilt = true;
        result.nextIntervalMs = 16;
    }
    size_t k = 0;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (channelEnable[i] == 0) continue;
        if (result.rebuilt) rows.push_back(ChannelRow{});
        if (k >= rows.size()) break;
        rows[k].text = channels[i].outputPath;
        // Measured before DrainAll below, so a row shows the level that built up since the last
        // drain.
        rows[k].targetPercent = channels[i].FreePercent();
        ++k;
    }
    std::array<std::wstring, kMaxChannels> names;
    bool namesRead = false;
    for (int i = 0; i < kMaxChannels; ++i) {
        if (channels[i].active) continue;
        // The table is locked at most once per tick, and not at all when every slot is active.
        if (!namesRead) {
            names = RegisteredNames();
            namesRead = true;
        }
        // Adopt fills channelName, so a slot is adopted once even if its channel is disabled and
        // stays inactive. Its row appears on the next tick, when the enabled count no longer
        // matches.
        if (!names[i].empty() && channelName[i].empty()) Adopt(i, names[i]);
    }
    // Comes after adoption, so a channel adopted as active has its first lines drained in the same
    // tick.
    DrainAll();
    return result;
}

bool HarborModel::Animate() {
    bool changed = false;
    for (ChannelRow& r : rows) {
        if (r.shownPercent == r.targetPercent) continue;
        int step = (r.targetPercent - r.shownPercent) / 6;
        // A gap under 6 divides to 0 and would stop the bar short. From 0 toward 100 the bar goes
        // to 16, 30, 41, and the last 5 points go one at a time.
        if (step == 0) step = r.targetPercent > r.shownPercent ? 1 : -1;
        r.shownPercent += step;
        if ((step > 0 && r.shownPercent > r.targetPercent) ||
            (step < 0 && r.shownPercent < r.targetPercent))
            r.shownPercent = r.targetPercent;
        changed = true;
    }
    return changed;
}

void HarborModel::DrainAll() {
    for (TraceChannel& c : channels) c.Drain();
}

void HarborModel::Save(const WindowPlacement* placement) {
    for (int i = 0; i < kMaxChannels; ++i) {
        // Without a name there is no section to save to; disabled channels that have a name are
        // written too.
        if (channelName[i].empty()) continue;
        SaveChannelConfig(channelName[i], channelEnable[i], channelLogPath[i], channelKeepDays[i]);
    }
    if (placement) SaveWindowPlacement(*placement);
}

void HarborModel::DetachAll() {
    for (TraceChannel& c : channels) c.Detach();
}

}  // namespace tracer
