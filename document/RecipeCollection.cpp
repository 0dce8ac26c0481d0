#include "document/RecipeCollection.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "document/JsonScan.h"
#include "log/JsonText.h"
#include "platform/Files.h"
#include "platform/Number.h"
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
                                    std::vector<MfgUnreadPiece>* unread,
                                    std::vector<MfgUnreadPiece>* notKept) {
    recipes.clear();
    assignments.clear();
    if (complete) *complete = false;
    if (unread) unread->clear();
    if (notKept) notKept->clear();
    std::string bytes;
    if (path.empty() || !plat::ReadFileBytes(plat::ToPath(path), bytes)) return false;
    const bool whole = LoadFromText(bytes, unread, notKept);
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
            unread_->push_back({LineOf(at), std::move(name), assignment_, false, {}});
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

// Position after the JSON value at `at`: a string with its quotes, an object
// or array with everything inside it, or a bare word or number; npos when it
// does not end inside the text.
size_t SkipValue(std::string_view t, size_t at) {
    if (at >= t.size()) return std::string_view::npos;
    const char c = t[at];
    if (c == '"') {
        const size_t end = JsonStringEnd(t, at + 1);
        return end == std::string_view::npos ? end : end + 1;
    }
    if (c == '{' || c == '[') {
        int depth = 0;
        for (size_t i = at; i < t.size(); ++i) {
            if (t[i] == '"') {
                i = JsonStringEnd(t, i + 1);
                if (i == std::string_view::npos) return i;
            } else if (t[i] == '{' || t[i] == '[') {
                ++depth;
            } else if ((t[i] == '}' || t[i] == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return std::string_view::npos;
    }
    size_t i = at;
    while (i < t.size() && !IsBlank(t[i]) && t[i] != ',' && t[i] != ':' && t[i] != '"' &&
           t[i] != '{' && t[i] != '}' && t[i] != '[' && t[i] != ']')
        ++i;
    return i == at ? std::string_view::npos : i;
}

// Calls visit(key, keyAt, value) for every member of `object` (braces
// included), `value` being the member's whole value text. False, with
// `failAt` set, where the object is no plain list of members.
template <class Visit>
bool EachMember(std::string_view object, size_t& failAt, Visit visit) {
    failAt = 0;
    if (object.size() < 2) return false;
    const size_t last = object.size() - 1;
    size_t pos = SkipBlanks(object, 1);
    if (pos == last) return true;
    for (;;) {
        failAt = pos;
        std::string key;
        size_t after = 0;
        if (object[pos] != '"' || !NextQuoted(object, pos, key, after)) return false;
        const size_t colon = SkipBlanks(object, after);
        if (colon >= last || object[colon] != ':') return false;
        const size_t value = SkipBlanks(object, colon + 1);
        const size_t end = value < last ? SkipValue(object, value) : std::string_view::npos;
        if (end == std::string_view::npos || end > last) return false;
        visit(key, pos, object.substr(value, end - value));
        pos = SkipBlanks(object, end);
        failAt = pos;
        if (pos == last) return true;
        if (object[pos] != ',') return false;
        pos = SkipBlanks(object, pos + 1);
        if (pos >= last) return false;
    }
}

// Whether a value as the file holds it comes back the same from the writer,
// which wrote `written` for it: texts and words byte for byte, numbers by
// value (3.0 is 3, but 1e2 read as a count is 1, and a count past the 32-bit
// range was read as the nearest end of it).
bool SameValue(std::string_view file, std::string_view written) {
    if (written.empty() || written.front() == '"' || written == "true" || written == "false")
        return file == written;
    size_t used = 0;
    const double inFile = plat::ParseDouble(file, &used);
    if (used == 0 || used != file.size()) return false;
    const double out = plat::ParseDouble(written);
    return inFile == out || (std::isnan(inFile) && std::isnan(out));
}

// Checks a .mfg text that was read whole against what ToMfgText() would write
// for the collection read from it, and notes each member that would not come
// back as it stands (RecipeCollection::LoadFromFile).
class KeptCheck {
public:
    KeptCheck(std::string_view text, const RecipeMap& recipes, std::vector<MfgUnreadPiece>& notKept)
        : text_(text), recipes_(recipes), out_(notKept) {}

    // `top` is the whole object; `rec` and `asg` the objects the reader took.
    void Run(std::string_view top, std::string_view rec, std::string_view asg) {
        std::map<std::string, int> seen;
        size_t failAt = 0;
        const bool walked =
            EachMember(top, failAt, [&](const std::string& key, size_t at, std::string_view value) {
                bool kept = ++seen[key] == 1;
                if (key == "version") {
                    kept = kept && SameValue(value, "1");
                } else if (key == "source") {
                    kept = kept && value == "\"\"";  // the reader does not keep a source
                } else if (key == "recipes" || key == "assignments") {
                    // The members the reader took note their own pieces.
                    const std::string_view taken = key == "recipes" ? rec : asg;
                    kept = kept && value.data() == taken.data();
                    if (kept && key == "recipes") Recipes(rec);
                    if (kept && key == "assignments") Assignments(asg);
                } else {
                    kept = false;
                }
                if (!kept) Note(top, at, {}, key);
            });
        if (!walked) Note(top, failAt, {}, {});
    }

private:
    void Recipes(std::string_view rec) {
        size_t failAt = 0;
        if (!EachMember(rec, failAt, [&](const std::string& name, size_t, std::string_view value) {
                const auto it = recipes_.find(name);
                if (it != recipes_.end()) Recipe(name, it->second, value);
            }))
            Note(rec, failAt, {}, {});
    }

    void Recipe(const std::string& name, const RecipeRecord& record, std::string_view object) {
        const std::string slicing = SlicingParamsToJson(record.slicing);
        const std::string plan = PlanParamsToJson(record.plan);
        std::map<std::string, int> seen;
        size_t failAt = 0;
        auto member = [&](const std::string& key, size_t at, std::string_view value) {
            const bool isPart = key == "slicing" || key == "plan";
            // The reader takes the object after the first needle of the key.
            if (!isPart || ++seen[key] != 1 ||
                jsonscan::ExtractObject(object, key).data() != value.data()) {
                Note(object, at, name, key);
                return;
            }
            Part(name, value, key == "slicing" ? slicing : plan);
        };
        if (!EachMember(object, failAt, member)) Note(object, failAt, name, {});
    }

    // The members of one slicing or plan object against the writer's.
    void Part(const std::string& name, std::string_view object, std::string_view written) {
        std::map<std::string, std::string_view> out;
        size_t failAt = 0;
        EachMember(written, failAt, [&](const std::string& key, size_t, std::string_view value) {
            out[key] = value;
        });
        std::map<std::string, int> seen;
        const bool walked = EachMember(
            object, failAt, [&](const std::string& key, size_t at, std::string_view value) {
                bool kept = ++seen[key] == 1;
                if (const auto it = out.find(key); it != out.end()) {
                    kept = kept && SameValue(value, it->second);
                } else if (const char* text = LegacyPenText(key)) {
                    // Read into the text key when that is missing: kept when the
                    // text written is this number as it stands.
                    const auto t = out.find(text);
                    kept = kept && t != out.end() && t->second.size() == value.size() + 2 &&
                           t->second.substr(1, value.size()) == value;
                } else {
                    kept = false;
                }
                if (!kept) Note(object, at, name, key);
            });
        if (!walked) Note(object, failAt, name, {});
    }

    static const char* LegacyPenText(std::string_view key) {
        if (key == "mainPenNo") return "strMainPenNo";
        if (key == "cleanPenNo") return "strCleanPenNo";
        if (key == "finishPenNo") return "strFinishPenNo";
        return nullptr;
    }

    // A key given twice keeps only the last value.
    void Assignments(std::string_view asg) {
        std::map<std::string, int> seen;
        size_t failAt = 0;
        EachMember(asg, failAt, [&](const std::string& key, size_t at, std::string_view) {
            if (++seen[key] != 1) {
                Note(asg, at, key, {});
                out_.back().assignment = true;
            }
        });
    }

    void Note(std::string_view within, size_t at, std::string name, std::string key) {
        out_.push_back({LineOf(static_cast<size_t>(within.data() - text_.data()) + at),
                        std::move(name), false, false, std::move(key)});
    }

    // Pieces are noted in text order, so lines are counted once.
    int LineOf(size_t abs) {
        if (abs < lineFrom_) lineFrom_ = 0, line_ = 1;
        for (; lineFrom_ < abs && lineFrom_ < text_.size(); ++lineFrom_)
            if (text_[lineFrom_] == '\n') ++line_;
        return line_;
    }

    std::string_view text_;
    const RecipeMap& recipes_;
    std::vector<MfgUnreadPiece>& out_;
    size_t lineFrom_ = 0;
    int line_ = 1;
};
}  // namespace

bool RecipeCollection::LoadFromText(const std::string& bytes, std::vector<MfgUnreadPiece>* unread,
                                    std::vector<MfgUnreadPiece>* notKept) {
    recipes.clear();
    assignments.clear();
    if (unread) unread->clear();
    if (notKept) notKept->clear();
    const std::string text = DropCrBeforeLf(bytes);
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return true;
    bool complete = true;
    auto note = [&](int line, std::string name, bool assignment) {
        complete = false;
        if (unread && unread->size() < kMfgUnreadNoted)
            unread->push_back({line, std::move(name), assignment, false, {}});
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
            unread->push_back({lineAt(text.size()), {}, false, true, {}});
        complete = false;
    } else if (const size_t tail = SkipBlanks(text, first + whole.size()); tail != text.size()) {
        note(lineAt(tail), {}, false);
    }
    // What was not read already keeps the file from being rewritten.
    if (complete && notKept) KeptCheck(text, recipes, *notKept).Run(whole, rec, asg);
    return complete;
}

std::string MfgRecipeValueText(const std::string& bytes, const std::string& recipe,
                               std::string_view part, std::string_view key) {
    const std::string text = DropCrBeforeLf(bytes);
    const std::string_view rec = jsonscan::ExtractObject(text, "recipes");
    if (rec.empty()) return {};
    // Found as LoadFromText finds it: the last recipe of that name wins.
    std::string_view found;
    MemberWalk walk(text, rec, false, nullptr);
    walk.Run([&](const std::string& name, std::string_view obj, size_t at) {
        const std::string_view object = jsonscan::MatchBraces(obj, at);
        if (object.empty() || !OnlyRecipeParts(object)) return std::string_view::npos;
        if (name == recipe) found = object;
        return at + object.size();
    });
    const std::string_view partObject = jsonscan::ExtractObject(found, part);
    const size_t at = jsonscan::FindValue(partObject, key);
    if (at == std::string_view::npos) return {};
    const size_t from = SkipBlanks(partObject, at);
    const size_t end = SkipValue(partObject, from);
    if (end == std::string_view::npos) return {};
    return std::string(partObject.substr(from, end - from));
}

std::wstring SystemRecipesPath() {
    const plat::fs::path roaming = plat::RoamingDataDir();
    if (roaming.empty()) return std::wstring();
    return plat::FromPath(roaming / "OrvoVuveza" / "system_recipes.mfg");
}
