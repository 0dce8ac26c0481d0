#pragma once
// The program's string table and its lookup.
//
// Every user-visible text (message boxes, pane texts, log messages) is a
// numbered entry of the program's string table, in Traditional Chinese. The
// table is compiled in from log/strings/StringTable.tsv. Translated tables
// ("CHS", "ENU") live in optional language libraries beside the program,
// libOrvoVuveza_<LANG>.so, each exporting
//
//     extern "C" const char* OrvoLangString(uint32_t id);
//
// which returns the id's text as NUL-terminated UTF-8 that stays valid while
// the library is loaded, or null when the library has no such id. An empty
// text counts as missing.
//
// Texts used as format strings follow the Windows printf rules; format them
// only through plat::FormatWin (platform/WinFormat.h).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "log is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Name of the function every language library exports.
inline constexpr const char* kLangStringSymbol = "OrvoLangString";
using LangStringFn = const char* (*)(uint32_t id);

// Cache of looked-up texts, once per process. Entries are only ever added,
// never changed or removed, and node-based maps keep them in place, so a
// returned pointer stays valid for the life of the cache.
class ResStringCache {
public:
    ResStringCache() = default;
    ResStringCache(const ResStringCache&) = delete;
    ResStringCache& operator=(const ResStringCache&) = delete;

    // The process's cache (created at first use, thread-safe).
    static ResStringCache& Instance();

    // Called once by the start-up after it has settled the UI language.
    // `module` is the language library's dlopen handle, or null for "CHT" or
    // when the library could not be loaded; the caller keeps it loaded for
    // the rest of the process. From here on lookups prefer the library.
    void SetResourceModule(void* module);

    // The cached text of `id`: never null, valid as long as the cache. Before
    // the language is settled: the program's table; after: the language
    // library's text, else the program's, else "[#id]".
    const wchar_t* Get(uint32_t id);

    // The text of `id` from the current resource module (the language library
    // once one is set, else the program's table); empty when it has none.
    // Nothing is cached and there is no fallback text.
    std::wstring LoadFromCurrentModule(uint32_t id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<uint32_t, std::wstring> settled_;  // after SetResourceModule
    std::unordered_map<uint32_t, std::wstring> early_;    // before it; kept, no longer read
    void* module_ = nullptr;                              // language library or null
    bool settledFlag_ = false;
};

// Cached lookup through ResStringCache::Instance(); see ResStringCache::Get.
const wchar_t* LoadResString(uint32_t id);
// Uncached lookup through ResStringCache::Instance(); empty when missing.
std::wstring LoadCString(uint32_t id);

// UTF-8 bytes (with their length; embedded NULs are converted) to a wide
// string; invalid sequences become U+FFFD. Empty or null input gives "".
std::wstring Utf8ToCString(const char* bytes, size_t length);
// Wide string to UTF-8 bytes; empty input gives "".
std::string CStringToUtf8(const std::wstring& text);

// "[#" + id in decimal + "]": the text of an id that no table holds.
std::wstring ResStringFallback(uint32_t id);

// --- The tables themselves -------------------------------------------------

// The program's own table, parsed from the compiled-in file at first use.
const std::map<uint32_t, std::wstring>& ProgramStringTable();
// The program table's text of `id`, or null when it has none (or it is empty).
const std::wstring* FindProgramString(uint32_t id);

// The text of `id` in a language library (a dlopen handle), or "" when the
// library is null, lacks the entry function or has no text for the id.
std::wstring LoadModuleString(void* module, uint32_t id);

// File name of the language library for a language code: "CHS" gives
// "libOrvoVuveza_CHS.so".
std::string LanguageLibraryName(std::string_view lang);
// True when `lang` may name a language library: 2 to 8 ASCII letters.
bool IsLanguageCode(std::string_view lang);
// Loads the language library for `lang` from the program folder and pins it
// for the rest of the process. Null for "CHT" (the program's own language,
// any case), for a code that is not 2 to 8 letters, or when the library is
// missing or has no entry function.
void* LoadLanguageLibrary(std::string_view lang);

// Parses the table file format: one "id<TAB>text" line per id; lines that are
// empty or start with '#' are skipped; in texts "\n", "\r", "\t" and "\\"
// stand for line feed, carriage return, tab and backslash. A line that is not
// of this form, a repeated id or an unknown escape is described in `errors`
// (when given) and skipped (an unknown escape is kept as written).
std::map<uint32_t, std::wstring> ParseStringTable(std::string_view tsv,
                                                  std::vector<std::string>* errors = nullptr);
