#pragma once
// The collector's set-up dialog without its window: it edits the collector's
// slot tables directly (enable, log path, keep days; for KVTDATA_TRACER the
// three level groups of its mask). Keep days are checked only on OK.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "tracer is a core library: no wx headers"
#endif

#include <optional>
#include <string>
#include <vector>

#include "tracer/HarborModel.h"

namespace tracer {

constexpr int32_t kLevelLow = 0x3C3;
constexpr int32_t kLevelMedium = 0x14;
constexpr int32_t kLevelHigh = 0x1008;

class SetupModel {
public:
    explicit SetupModel(HarborModel& harbor) : harbor_(harbor) {}

    // Marks every registered channel as known, reads its settings from the
    // configuration file, and loads the alphabetically first one.
    void Open(const std::array<std::wstring, kMaxChannels>& registered);

    // The names of the list, sorted.
    const std::vector<std::wstring>& Names() const { return names_; }
    // Another channel chosen; the keep days shown go into the previous one.
    void Choose(const std::wstring& name, const std::wstring& keepDaysShown);

    void SetEnable(bool on);
    void SetLevel(int32_t bits, bool on);
    void SetLogPath(const std::wstring& path);
    // OK: false (dialog stays open, nothing stored) unless the keep days
    // are an integer from 1 to 365.
    bool Accept(const std::wstring& keepDaysShown);

    int Selected() const { return selected_; }
    const std::wstring& SelectedName() const { return selectedName_; }
    bool ShowsLevels() const { return selectedName_ == L"KVTDATA_TRACER"; }
    bool Enable() const { return enable_; }
    bool Level(int32_t bits) const;
    const std::wstring& LogPath() const { return logPath_; }
    int KeepDays() const { return keepDays_; }

    // Strictly an integer (optional sign, digits, blanks around).
    static std::optional<int> ParseKeepDays(const std::wstring& text);

private:
    void Load(int slot);
    HarborModel& harbor_;
    std::vector<std::wstring> names_;
    int selected_ = -1;
    std::wstring selectedName_;
    bool enable_ = false;
    std::wstring logPath_;
    int keepDays_ = 7;
};

}  // namespace tracer
