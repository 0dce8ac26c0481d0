#pragma once
// The numeric machine settings of the profile (RemoteOrvo, GalvoSpec and
// SystemPane/PartSafeZmm): one table of each value's kind, unit, range and
// default, and the one check that both the system settings pane and every
// reader of the profile apply. A text counts only when the whole of it is a
// number of the setting's kind within its range; a stored text that fails is
// not used (its default is) and is named once at start-up.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace syscfg {

enum class SettingId {
    Port,
    TimeoutSec,
    MoveTimeoutSec,
    GalvoRangeX,
    GalvoRangeY,
    GalvoRangeZMin,
    GalvoRangeZMax,
    PartSafeZmm,
    // A rule of another table checked the same way (the engraving pane's
    // stored defaults); never in SettingRules().
    Other
};

struct SettingRule {
    SettingId id;
    const wchar_t* section;
    const wchar_t* key;
    bool whole;  // an integer setting
    double def;
    double lo, hi;
    bool loExcluded;  // lo itself is refused (a field of 0 mm)
    uint32_t label;   // string id of the setting's name; 0: the key itself
    const wchar_t* unit;
    // Refusal texts in the pane ("%s" is the row's name): below lo and
    // beyond hi.
    uint32_t belowMessage, aboveMessage;
};

// Every numeric setting, in the order the pane shows them.
std::span<const SettingRule> SettingRules();
const SettingRule& Rule(SettingId id);

enum class TextCheck { Ok, Empty, NotANumber, NotWhole, Below, Above };
// Checks `text` (white space around it is ignored) against the rule; on Ok,
// Below and Above `value` receives the number, on Empty the default. A
// number too small for a double ("1e-400", which would read as 0) is no
// number.
TextCheck CheckText(const SettingRule& rule, std::wstring_view text, double& value);

// Whether a number stands within the rule's range (and is whole for an
// integer setting), as a text that CheckText accepts would give it.
bool Accepts(const SettingRule& rule, double value);

// The setting's name as the operator reads it.
std::wstring Label(const SettingRule& rule);
// The range as the operator reads it: "0 ～ 100000 mm", "大於 0、至多 100000 mm".
std::wstring RangeText(const SettingRule& rule);
// The value as it is stored in the profile ("%d" for integers, the shortest
// text that reads back the same number otherwise).
std::wstring StoredText(const SettingRule& rule, double value);

// The value the program uses: the stored text when it passes its check, the
// default otherwise (also for an empty or missing text).
double Read(SettingId id);
int32_t ReadInt(SettingId id);

// The galvo's field as the program uses it: besides each value's own range,
// the lower Z limit must lie below the upper one, else both Z limits take
// their defaults.
struct GalvoField {
    double x = 150, y = 150, zMin = -5, zMax = 5;
};
GalvoField ReadGalvoField();

// One stored value that was not used.
struct StoredProblem {
    const SettingRule* rule = nullptr;  // nullptr: the Z limits' order
    std::wstring text;                  // as stored (the Z limits: the lower)
    std::wstring upperText;             // the Z limits: the upper
    TextCheck check = TextCheck::Ok;
    bool wholeFile = false;  // the file itself was not read (too large)
};
// Every stored value that the readers above replace by its default.
std::vector<StoredProblem> StoredProblems();
// The start-up notice that names them, empty when there are none.
std::wstring StoredProblemsNotice(const std::vector<StoredProblem>& problems);

}  // namespace syscfg
