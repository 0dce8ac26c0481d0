/*
 * Edits the channel settings in the collector's slot tables and keeps a copy of the selected
 * slot's values for display. Open fills the tables from the configuration, Choose switches the
 * slot through Load, and the setters write to the tables at once. Until a channel is loaded
 * selected_ is -1 and the setters do nothing.
 */
#include "tracer/SetupModel.h"

#include <algorithm>

#include "platform/Number.h"

namespace tracer {

void SetupModel::Open(const std::array<std::wstring, kMaxChannels>& registered) {
    names_.clear();
    for (int i = 0; i < kMaxChannels; ++i) {
        if (registered[i].empty()) continue;
        names_.push_back(registered[i]);
        harbor_.channelName[i] = registered[i];
        const ChannelConfig c = LoadChannelConfig(registered[i]);
        harbor_.channelEnable[i] = static_cast<int32_t>(c.enable);
        harbor_.channelLogPath[i] = c.logPath;
        harbor_.channelKeepDays[i] = c.keepDays;
    }
    // Only the list of names is sorted; the slots keep their order, which is why Choose looks a
    // channel up by name.
    std::sort(names_.begin(), names_.end());
    // The empty keep days text does not parse, so no slot's value is overwritten.
    if (!names_.empty()) Choose(names_.front(), L"");
}

void SetupModel::Load(int slot) {
    selected_ = slot;
    selectedName_ = harbor_.channelName[slot];
    enable_ = harbor_.channelEnable[slot] != 0;
    logPath_ = harbor_.channelLogPath[slot];
    keepDays_ = harbor_.channelKeepDays[slot];
}

void SetupModel::Choose(const std::wstring& name, const std::wstring& keepDaysShown) {
    for (int i = 0; i < kMaxChannels; ++i) {
        if (harbor_.channelName[i] != name) continue;
        if (selected_ >= 0) {
            // Must happen before Load changes selected_. Text that does not parse leaves the old
            // value; the range is not checked here.
            if (const auto d = ParseKeepDays(keepDaysShown))
                harbor_.channelKeepDays[selected_] = *d;
        }
        Load(i);
        return;
    }
}

void SetupModel::SetEnable(bool on) {
    if (selected_ < 0) return;
    int32_t& mask = harbor_.channelEnable[selected_];
    // Switching on adds the low group to the levels already set, 0x1008 becoming 0x13CB; switching
    // off clears them all.
    if (ShowsLevels())
        mask = on ? (mask | kLevelLow) : 0;
    else
        mask = on ? 1 : 0;
    enable_ = mask != 0;
}

void SetupModel::SetLevel(int32_t bits, bool on) {
    if (selected_ < 0 || !ShowsLevels()) return;
    int32_t& mask = harbor_.channelEnable[selected_];
    mask = on ? (mask | bits) : (mask & ~bits);
    // Removing the last bit also switches the channel off: 0x14 without 0x14 is 0.
    enable_ = mask != 0;
}

bool SetupModel::Level(int32_t bits) const {
    // One bit of the group is enough.
    return selected_ >= 0 && (harbor_.channelEnable[selected_] & bits) != 0;
}

void SetupModel::SetLogPath(const std::wstring& path) {
    if (selected_ < 0) return;
    logPath_ = path;
    harbor_.channelLogPath[selected_] = path;
}

bool SetupModel::Accept(const std::wstring& keepDaysShown) {
    const auto d = ParseKeepDays(keepDaysShown);
    if (!d || *d < 1 || *d > 365) return false;
    keepDays_ = *d;
    if (selected_ >= 0) harbor_.channelKeepDays[selected_] = *d;
    return true;
}

std::optional<int> SetupModel::ParseKeepDays(const std::wstring& text) {
    size_t b = 0, e = text.size();
    while (b < e && text[b] == L' ') ++b;
    while (e > b && text[e - 1] == L' ') --e;
    if (b == e) return std::nullopt;
    size_t i = b;
    bool negative = false;
    if (text[i] == L'+' || text[i] == L'-') negative = text[i++] == L'-';
    if (i == e) return std::nullopt;
    long long v = 0;
    for (; i < e; ++i) {
        if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
        // Further digits are checked but no longer added, so v stays below 1000000000 and cannot
        // overflow: "12345678901" gives 123456789.
        if (v < 100000000) v = v * 10 + (text[i] - L'0');
    }
    return plat::ClampToInt32(negative ? -v : v);
}

}  // namespace tracer
