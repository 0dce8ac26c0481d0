/*
 * Both OK functions work the same way: trim what was typed, test it with RecipeTextIsStorable, and
 * return either a result with an empty message or nothing with the text to show.
 */
#include "settings/RecipeDialogs.h"

#include "document/RecipeRecord.h"

namespace settings {

namespace {

// Strips spaces and tabs only, so line breaks stay. In a text of blanks alone `a` runs up to `b`,
// and the result is empty.
std::wstring Trim(const std::wstring& t) {
    size_t a = 0, b = t.size();
    while (a < b && (t[a] == L' ' || t[a] == L'\t')) ++a;
    while (b > a && (t[b - 1] == L' ' || t[b - 1] == L'\t')) --b;
    return t.substr(a, b - a);
}

}  // namespace

LocalNameField LocalNameFor(const std::vector<std::wstring>& selected) {
    if (selected.size() != 1) return {};
    return {true, selected[0]};
}

std::optional<std::vector<RecipePick>> PicksForOk(const std::vector<std::wstring>& selected,
                                                  const std::wstring& localName, bool single,
                                                  std::wstring& message) {
    message.clear();
    if (selected.empty()) {
        message = Str(single ? 45578 : 45579);
        return std::nullopt;
    }
    std::vector<RecipePick> picks;
    // With `single` set, one pick comes out even if several names are selected: the first is used
    // and the others are dropped.
    if (selected.size() == 1 || single) {
        const std::wstring local = Trim(localName);
        if (!RecipeTextIsStorable(local)) {
            message = Str(45651);
            return std::nullopt;
        }
        picks.push_back({selected[0], local.empty() ? selected[0] : local});
    } else {
        for (const std::wstring& n : selected) picks.push_back({n, n});
    }
    return picks;
}

std::optional<std::wstring> ExportNameForOk(const std::wstring& edit, std::wstring& message) {
    const std::wstring name = Trim(edit);
    // Tested before RecipeTextIsStorable so that an empty name gets its own message.
    if (name.empty()) {
        message = Str(45093);
        return std::nullopt;
    }
    if (!RecipeTextIsStorable(name)) {
        message = Str(45651);
        return std::nullopt;
    }
    message.clear();
    return name;
}

}  // namespace settings
