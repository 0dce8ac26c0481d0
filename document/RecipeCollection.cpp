#include "document/RecipeCollection.h"

#include <algorithm>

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

bool RecipeCollection::LoadFromFile(const std::wstring& path, bool* complete,
                                    std::vector<MfgUnreadPiece>* unread) {
    recipes.clear();
    assignments.clear();
    if (complete) *complete = false;
    if (unread) unread->clear();
    std::string bytes;
    if (path.empty() || !plat::ReadFileBytes(plat::ToPath(path), bytes)) return false;
    const bool whole = LoadFromText(bytes, unread);
    if (complete) *complete = whole;
    return true;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t SkipBlanks(std::string_view t, size_t at) {
    while (at < t.size() && IsBlank(t[at])) ++at;
    return at;
}

// Walks the members of one object ("name": value, ...) strictly: blanks,
// commas and the members themselves, nothing else. `readValue` reads the
// value at a position and gives the position after it, or npos when it
// cannot. Each piece that cannot be read is noted with its line; the walk
// ends there, since what follows cannot be told apart from the broken piece.
class MemberWalk {
public:
    MemberWalk(std::string_view text, std::string_view object, bool assignment,
               std::vector<MfgUnreadPiece>* unread)
        : text_(text), obj_(object), assignment_(assignment), unread_(unread) {}

    template <class ReadValue>
    bool Run(ReadValue readValue) {
        if (obj_.size() < 2) return Fail(0, {});
        const size_t last = obj_.size() - 1;  // the closing brace
        size_t pos = SkipBlanks(obj_, 1);
        if (pos == last) return true;
        for (;;) {
            std::string name;
            size_t after = 0;
            if (obj_[pos] != '"' || !NextQuoted(obj_, pos, name, after)) return Fail(pos, {});
            size_t colon = SkipBlanks(obj_, after);
            if (colon >= last || obj_[colon] != ':') return Fail(pos, name);
            const size_t value = SkipBlanks(obj_, colon + 1);
            const size_t end = value < last ? readValue(name, obj_, value) : std::string_view::npos;
            if (end == std::string_view::npos) return Fail(pos, name);
            pos = SkipBlanks(obj_, end);
            if (pos == last) return true;
            if (obj_[pos] != ',') return Fail(pos, {});
            pos = SkipBlanks(obj_, pos + 1);
            if (pos >= last) return Fail(pos, {});
        }
    }
    bool Fail(size_t at, std::string name) {
        if (unread_ && unread_->size() < kMfgUnreadNoted)
            unread_->push_back({LineOf(at), std::move(name), assignment_});
        return false;
    }

private:
    int LineOf(size_t at) const {
        const size_t abs = static_cast<size_t>(obj_.data() - text_.data()) + at;
        int line = 1;
        for (size_t i = 0; i < abs && i < text_.size(); ++i)
            if (text_[i] == '\n') ++line;
        return line;
    }
    std::string_view text_, obj_;
    bool assignment_;
    std::vector<MfgUnreadPiece>* unread_;
};

// True when every object directly inside a recipe is its "slicing" or
// "plan" part. Any other (a recipe missing its closing brace has swallowed
// the next one) means the recipe's extent cannot be trusted.
bool OnlyRecipeParts(std::string_view object) {
    int depth = 0;
    std::string_view key;
    for (size_t i = 0; i < object.size(); ++i) {
        const char c = object[i];
        if (c == '"') {
            const size_t end = JsonStringEnd(object, i + 1);
            if (end == std::string_view::npos) return false;
            if (depth == 1) key = object.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '{' || c == '[') {
            if (depth == 1 && c == '{' && key != "slicing" && key != "plan") return false;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool RecipeCollection::LoadFromText(const std::string& bytes, std::vector<MfgUnreadPiece>* unread) {
    recipes.clear();
    assignments.clear();
    if (unread) unread->clear();
    const std::string text = DropCrBeforeLf(bytes);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return true;
    bool complete = true;
    auto note = [&](int line, std::string name, bool assignment) {
        complete = false;
        if (unread && unread->size() < kMfgUnreadNoted)
            unread->push_back({line, std::move(name), assignment});
    };

    auto lineAt = [&](size_t at) {
        return static_cast<int>(
                   std::count(text.begin(), text.begin() + std::min(at, text.size()), '\n')) +
               1;
    };
    const std::string_view rec = jsonscan::ExtractObject(text, "recipes");
    if (rec.empty()) {
        const size_t key = jsonscan::FindValue(text, "recipes");
        note(lineAt(key == std::string_view::npos ? first : key), {}, false);
    } else {
        MemberWalk walk(text, rec, false, unread);
        const bool read = walk.Run([&](const std::string& name, std::string_view obj, size_t at) {
            const std::string_view object = jsonscan::MatchBraces(obj, at);
            if (object.empty() || !OnlyRecipeParts(object)) return std::string_view::npos;
            if (recipes.count(name) != 0) {
                // Two recipes of one name: writing the file back would keep one.
                walk.Fail(at, name);
                complete = false;
            }
            RecipeRecord record = RecipeFromJson(object);
            record.name = plat::Utf8ToWide(name);
            recipes[name] = std::move(record);
            return at + object.size();
        });
        if (!read) complete = false;
    }

    // Looked for outside the recipes object: a recipe may be named
    // "assignments". Written files hold it after the recipes.
    const size_t recStart = rec.empty() ? 0 : static_cast<size_t>(rec.data() - text.data());
    const size_t recEnd = rec.empty() ? 0 : recStart + rec.size();
    size_t restAt = recEnd;
    std::string_view rest = std::string_view(text).substr(recEnd);
    if (jsonscan::FindValue(rest, "assignments") == std::string_view::npos) {
        restAt = 0;
        rest = std::string_view(text).substr(0, recStart);
    }
    const std::string_view asg = jsonscan::ExtractObject(rest, "assignments");
    if (asg.empty()) {
        const size_t key = jsonscan::FindValue(rest, "assignments");
        if (key != std::string_view::npos) note(lineAt(restAt + key), {}, true);
    } else {
        MemberWalk walk(text, asg, true, unread);
        const bool read = walk.Run([&](const std::string& key, std::string_view obj, size_t at) {
            std::string value;
            size_t after = 0;
            if (obj[at] != '"' || !NextQuoted(obj, at, value, after)) return std::string_view::npos;
            assignments[key] = value;
            return after;
        });
        if (!read) complete = false;
    }
    // The whole text is one object: a cut or run-on file is not read whole,
    // even when the cut falls after the last member.
    const std::string_view whole = jsonscan::MatchBraces(text, first);
    if (whole.empty()) {
        if (complete && unread && unread->size() < kMfgUnreadNoted)
            unread->push_back({lineAt(text.size()), {}, false, true});
        complete = false;
    } else if (const size_t tail = SkipBlanks(text, first + whole.size()); tail != text.size()) {
        note(lineAt(tail), {}, false);
    }
    return complete;
}

std::wstring SystemRecipesPath() {
    const plat::fs::path roaming = plat::RoamingDataDir();
    if (roaming.empty()) return std::wstring();
    return plat::FromPath(roaming / "OrvoVuveza" / "system_recipes.mfg");
}
