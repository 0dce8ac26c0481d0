#pragma once
// A set of recipes keyed by name plus a table of recipe assignments, and its
// on-disk form, the .mfg file. Every document's scene holds one (saved as the
// project's recipes.mfg); a second one lives per user in system_recipes.mfg.
// Names are compared exactly, byte for byte in UTF-8. No OCCT here.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "document/RecipeRecord.h"

// Recipe name (UTF-8) to record; iteration in ascending byte order of names.
using RecipeMap = std::map<std::string, RecipeRecord>;

// A piece of a .mfg text that was not read: the line it starts on (1-based)
// and the recipe or assignment name when one was read there (empty when the
// piece has none, e.g. a missing "recipes" object or text after the end).
// Reading stops at the first broken member of an object, so the piece also
// stands for whatever follows it in that object.
struct MfgUnreadPiece {
    int line = 0;
    std::string name;  // UTF-8
    bool assignment = false;
    bool cut = false;  // the text ends with an object or a string still open
    // For a piece that was read but cannot be written back as it stands:
    // the member's key (inside the recipe `name` when that is set).
    std::string key;  // UTF-8
};
// At most this many pieces are noted; a text with more is still not whole.
inline constexpr size_t kMfgUnreadNoted = 20;

class RecipeCollection {
public:
    RecipeMap recipes;
    std::map<std::string, std::string> assignments;  // key text -> recipe name, UTF-8
    std::wstring source;  // written as "source"; never set or restored by the program

    // The stored record of that name, or null.
    RecipeRecord* Find(const std::wstring& name);
    const RecipeRecord* Find(const std::wstring& name) const;
    // The stored record; a missing name is inserted first with a default
    // record whose name stays empty until the caller fills it.
    RecipeRecord& At(const std::string& name);
    // Stores a copy under the recipe's name. False (nothing changed) when the
    // name exists and overwrite is false.
    bool Store(const RecipeRecord& recipe, bool overwrite);
    // True at once for equal names; false when newName exists or oldName does
    // not. Assignments that named oldName follow the rename.
    bool Rename(const std::wstring& oldName, const std::wstring& newName);
    // Erases the recipe (if any) and every assignment that names it.
    void Remove(const std::wstring& name);

    // The collection as .mfg text (UTF-8, lines ended by a single LF).
    std::string ToMfgText() const;
    // Writes ToMfgText() to path + ".tmp", flushes it to disk and renames it
    // over `path`, so a failed write (full disk, missing folder) leaves the
    // previous file intact. The folder must exist.
    bool SaveToFile(const std::wstring& path) const;
    // Replaces recipes and assignments with the file's content. False only
    // when the file cannot be read (both maps are empty then). `complete`
    // (when given) tells whether every recipe and assignment of the file was
    // read: a damaged or cut-off file, or one naming a recipe twice, gives
    // what could be read and false; `unread` then lists what was not read.
    // `notKept` (when given) lists what was read but would not come back
    // as it stands from ToMfgText(): a member the collection does not hold
    // (an unknown key at the top, in a recipe or in its slicing or plan
    // part, a "source" other than the empty one, a "version" other than 1,
    // a key given twice) or a value that is read as another (a number past
    // its field's range or not whole for a count, a text the recipe file
    // cannot hold, a number written with more digits than the file keeps).
    // Writing such a collection over its file changes or drops what nobody
    // asked to change, so the system file is rewritten only when this list
    // and `unread` are both empty. Filled only for a text read whole; not
    // capped, each entry being one member.
    bool LoadFromFile(const std::wstring& path, bool* complete = nullptr,
                      std::vector<MfgUnreadPiece>* unread = nullptr,
                      std::vector<MfgUnreadPiece>* notKept = nullptr);
    // The same from .mfg bytes already in memory (a project's recipes.mfg);
    // returns whether the text was read whole (an empty text is).
    bool LoadFromText(const std::string& bytes, std::vector<MfgUnreadPiece>* unread = nullptr,
                      std::vector<MfgUnreadPiece>* notKept = nullptr);
};

// The value of member `key` of part `part` ("slicing" or "plan") of the
// recipe `recipe` as the .mfg bytes hold it, found the way LoadFromText
// reads it: a number or word as written, a text with its quotes; empty when
// there is none. Messages quote it so that the operator reads what the file
// says rather than what it was read as (a count past the 32-bit range).
std::string MfgRecipeValueText(const std::string& bytes, const std::string& recipe,
                               std::string_view part, std::string_view key);

// <roaming application data>/OrvoVuveza/system_recipes.mfg, or empty when
// that folder is unknown. The exporting caller creates the folder.
std::wstring SystemRecipesPath();
