#include "document/RecipeCollection.h"

#include "document/JsonScan.h"
#include "log/JsonText.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

RecipeRecord* RecipeCollection::Find(const std::wstring& name) {
    auto it = recipes.find(plat::WideToUtf8(name));
    return it == recipes.end() ? nullptr : &it->second;
}

const RecipeRecord* RecipeCollection::Find(const std::wstring& name) const {
    auto it = recipes.find(plat::WideToUtf8(name));
    return it == recipes.end() ? nullptr : &it->second;
}

RecipeRecord& RecipeCollection::At(const std::string& name) {
    return recipes[name];
}

bool RecipeCollection::Store(const RecipeRecord& recipe, bool overwrite) {
    const std::string key = plat::WideToUtf8(recipe.name);
    auto it = recipes.find(key);
    if (it != recipes.end()) {
        if (!overwrite) return false;
        it->second = recipe;
        return true;
    }
    recipes.emplace(key, recipe);
    return true;
}

bool RecipeCollection::Rename(const std::wstring& oldName, const std::wstring& newName) {
    if (oldName == newName) return true;
    const std::string oldKey = plat::WideToUtf8(oldName);
    const std::string newKey = plat::WideToUtf8(newName);
    if (recipes.count(newKey) != 0) return false;
    auto it = recipes.find(oldKey);
    if (it == recipes.end()) return false;
    RecipeRecord copy = it->second;
    copy.name = newName;
    recipes.erase(it);
    recipes.emplace(newKey, std::move(copy));
    for (auto& [key, value] : assignments)
        if (value == oldKey) value = newKey;
    return true;
}

void RecipeCollection::Remove(const std::wstring& name) {
    const std::string key = plat::WideToUtf8(name);
    recipes.erase(key);
    for (auto it = assignments.begin(); it != assignments.end();) {
        if (it->second == key)
            it = assignments.erase(it);
        else
            ++it;
    }
}

std::string RecipeCollection::ToMfgText() const {
    const std::string srcEscaped = JsonEscapeText(plat::WideToUtf8(source));

    std::string out;
    out += "{\n";
    out += "  \"version\": 1,\n";
    out += "  \"source\": \"" + srcEscaped + "\",\n";
    out += "  \"recipes\": {\n";
    bool first = true;
    for (const auto& [name, record] : recipes) {
        if (!first) out += ",\n";
        first = false;
        out += "    \"" + JsonEscapeText(name) + "\": " + RecipeToJson(record);
    }
    out += "\n";
    out += "  },\n";
    out += "  \"assignments\": {\n";
    first = true;
    for (const auto& [key, value] : assignments) {
        if (!first) out += ",\n";
        first = false;
        out += "    \"" + JsonEscapeText(key) + "\": \"" + JsonEscapeText(value) + "\"";
    }
    out += "\n";
    out += "  }\n";
    out += "}\n";
    return out;
}

bool RecipeCollection::SaveToFile(const std::wstring& path) const {
    if (path.empty()) return false;
    // Written beside the target and renamed over it: a full disk must not
    // leave a truncated file (system_recipes.mfg holds every exported recipe).
    return plat::WriteFileAtomic(plat::ToPath(path), ToMfgText());
}

namespace {

// Text-mode reading: a carriage return before a line feed is dropped.
std::string DropCrBeforeLf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

// The decoded string that opens at the quote at or after `from`; `next` is
// the position after its closing quote. False when either quote is missing.
// A backslash that starts no escape is kept (files written before names were
// escaped hold them raw).
bool NextQuoted(std::string_view text, size_t from, std::string& value, size_t& next) {
    const size_t open = text.find('"', from);
    if (open == std::string_view::npos) return false;
    const size_t close = JsonStringEnd(text, open + 1);
    if (close == std::string_view::npos) return false;
    value = JsonDecodeString(text.substr(open + 1, close - open - 1), nullptr,
                             JsonUnknownEscape::KeepBackslash);
    next = close + 1;
    return true;
}

}  // namespace

bool RecipeCollection::LoadFromFile(const std::wstring& path, bool* complete) {
    recipes.clear();
    assignments.clear();
    if (complete) *complete = false;
    std::string bytes;
    if (path.empty() || !plat::ReadFileBytes(plat::ToPath(path), bytes)) return false;
    const bool whole = LoadFromText(bytes);
    if (complete) *complete = whole;
    return true;
}

bool RecipeCollection::LoadFromText(const std::string& bytes) {
    recipes.clear();
    assignments.clear();
    const std::string text = DropCrBeforeLf(bytes);
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
    bool complete = true;

    const std::string_view rec = jsonscan::ExtractObject(text, "recipes");
    if (rec.empty()) complete = false;
    size_t pos = 1;
    while (pos < rec.size()) {
        std::string name;
        size_t after = 0;
        if (!NextQuoted(rec, pos, name, after)) break;
        const size_t colon = rec.find(':', after);
        if (colon == std::string_view::npos) break;
        const size_t brace = rec.find('{', colon + 1);
        if (brace == std::string_view::npos) break;
        const std::string_view object = jsonscan::MatchBraces(rec, brace);
        if (object.empty()) break;
        RecipeRecord record = RecipeFromJson(object);
        record.name = plat::Utf8ToWide(name);
        recipes[name] = std::move(record);
        pos = brace + object.size();
    }
    // An entry the scan stopped at leaves its quoted name behind.
    if (pos < rec.size() && rec.find('"', pos) != std::string_view::npos) complete = false;

    const std::string_view asg = jsonscan::ExtractObject(text, "assignments");
    if (asg.empty() && jsonscan::FindValue(text, "assignments") != std::string_view::npos)
        complete = false;
    pos = 1;
    while (pos < asg.size()) {
        std::string key, value;
        size_t after = 0;
        if (!NextQuoted(asg, pos, key, after)) break;
        const size_t colon = asg.find(':', after);
        if (colon == std::string_view::npos) break;
        if (!NextQuoted(asg, colon + 1, value, after)) break;
        assignments[key] = value;
        pos = after;
    }
    if (pos < asg.size() && asg.find('"', pos) != std::string_view::npos) complete = false;
    return complete;
}

std::wstring SystemRecipesPath() {
    const plat::fs::path roaming = plat::RoamingDataDir();
    if (roaming.empty()) return std::wstring();
    return plat::FromPath(roaming / "OrvoVuveza" / "system_recipes.mfg");
}
