#pragma once
// The decisions of the two recipe dialogs without their windows: which local
// name the pick dialog offers for a selection, what its OK gives, and what
// the export dialog's OK gives.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <optional>
#include <string>
#include <vector>

#include "settings/EngravingPaneModel.h"

namespace settings {

// The local-name field for the selected names: enabled with the one selected
// name, else disabled (its text then stays as it was: `text` is empty).
struct LocalNameField {
    bool enabled = false;
    std::wstring text;
};
LocalNameField LocalNameFor(const std::vector<std::wstring>& selected);

// OK of the pick dialog. Nothing selected: no picks and the message to show
// (45578 single, 45579 multiple); the dialog stays open. One selected: that
// name under the trimmed local name (the name itself when empty; a name the
// recipe file cannot hold gives 45651 and no picks). Several: each under its
// own name.
std::optional<std::vector<RecipePick>> PicksForOk(const std::vector<std::wstring>& selected,
                                                  const std::wstring& localName, bool single,
                                                  std::wstring& message);

// OK of the export dialog: the trimmed name, or nothing with the message
// (45093 empty, 45651 a text that cannot be stored).
std::optional<std::wstring> ExportNameForOk(const std::wstring& edit, std::wstring& message);

}  // namespace settings
