/*
 * Turns numeric text ids into wide strings, from a table compiled into the program or from an
 * optional language library loaded at run time. The compiled-in bytes are parsed once into a map
 * that nothing changes afterwards, so it is read without a lock. A handle from LoadLanguageLibrary
 * takes effect only when it is given to SetResourceModule, which also moves the cache from its
 * early map to its settled one. LoadResString goes through that cache and always yields some text,
 * while LoadCString asks the current source afresh and may yield an empty string.
 */
#include "log/ResString.h"

#include <charconv>

#include "platform/Paths.h"
#include "platform/System.h"
#include "platform/Text.h"

// Bytes of log/strings/StringTable.tsv, written at build time by
// cmake/EmbedFile.cmake.
extern const unsigned char kOrvoStringTableTsv[];
extern const std::size_t kOrvoStringTableTsvSize;

namespace {

// Unescapes one text; returns false when it holds an unknown escape (which is
// then kept as written).
bool UnescapeTableText(std::string_view in, std::string& out) {
    bool ok = true;
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        // The bound check keeps the read of the next character inside the text. An unknown escape
        // such as "a\qb" comes out unchanged, with false returned.
        if (c != '\\' || i + 1 == in.size()) {
            if (c == '\\') ok = false;  // a lone backslash at the end
            out.push_back(c);
            continue;
        }
        const char e = in[++i];
        switch (e) {
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                ok = false;
                out.push_back('\\');
                out.push_back(e);
                break;
        }
    }
    return ok;
}

}  // namespace

std::map<uint32_t, std::wstring> ParseStringTable(std::string_view tsv,
                                                  std::vector<std::string>* errors) {
    std::map<uint32_t, std::wstring> table;
    auto report = [&](size_t lineNo, const std::string& what) {
        if (errors) errors->push_back("line " + std::to_string(lineNo) + ": " + what);
    };
    std::string text;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos < tsv.size()) {
        size_t end = tsv.find('\n', pos);
        // A last line without a line feed still counts: pos then becomes size + 1, which ends the
        // loop.
        if (end == std::string_view::npos) end = tsv.size();
        std::string_view line = tsv.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // edited on Windows
        if (line.empty() || line.front() == '#') continue;

        const size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            report(lineNo, "no tab between id and text");
            continue;
        }
        const std::string_view idText = line.substr(0, tab);
        uint32_t id = 0;
        const auto [ptr, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
        // from_chars stops quietly at the first non-digit, so "12x" gives 12 with ptr at the "x";
        // only the ptr test rejects it. 4294967296 does not fit 32 bits and fails through ec.
        if (ec != std::errc() || ptr != idText.data() + idText.size() || idText.empty()) {
            report(lineNo, "id \"" + std::string(idText) + "\" is not a decimal number");
            continue;
        }
        // Only the first tab separates, so further raw tabs belong to the text. A bad escape is
        // reported, yet the entry is still stored.
        if (!UnescapeTableText(line.substr(tab + 1), text))
            report(lineNo, "unknown escape in the text");
        // emplace leaves an existing entry alone: of two lines with id 5, the first one's text
        // stays.
        if (!table.emplace(id, plat::Utf8ToWide(text)).second) {
            report(lineNo, "id " + std::to_string(id) + " is given twice");
        }
    }
    return table;
}

const std::map<uint32_t, std::wstring>& ProgramStringTable() {
    // Parsed once (bad lines are caught by the table test) and never
    // destroyed, so lookups from static destructors still work.
    static const auto* table =
        new std::map<uint32_t, std::wstring>(ParseStringTable(std::string_view(
            reinterpret_cast<const char*>(kOrvoStringTableTsv), kOrvoStringTableTsvSize)));
    return *table;
}

const std::wstring* FindProgramString(uint32_t id) {
    const auto& table = ProgramStringTable();
    const auto it = table.find(id);
    // An empty entry is reported as missing, which lets Get() go on to its "[#id]" text.
    if (it == table.end() || it->second.empty()) return nullptr;
    return &it->second;
}

std::wstring LoadModuleString(void* module, uint32_t id) {
    if (!module) return {};
    const auto fn = reinterpret_cast<LangStringFn>(plat::DynSymbol(module, kLangStringSymbol));
    if (!fn) return {};
    const char* utf8 = fn(id);
    if (!utf8 || !*utf8) return {};
    return plat::Utf8ToWide(utf8);
}

std::string LanguageLibraryName(std::string_view lang) {
    // The code's case is kept, so on a case-sensitive file system "chs" does not find the library
    // named for "CHS".
    return "libOrvoVuveza_" + std::string(lang) + ".so";
}

bool IsLanguageCode(std::string_view lang) {
    if (lang.size() < 2 || lang.size() > 8) return false;
    for (char c : lang)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

void* LoadLanguageLibrary(std::string_view lang) {
    // Only letters name a library: a code from the profile never becomes a
    // path of its own ("../x").
    if (!IsLanguageCode(lang)) return nullptr;
    // IsLanguageCode has ensured at least two characters; the length test must come before lang[2]
    // is read.
    if ((lang[0] == 'C' || lang[0] == 'c') && (lang[1] == 'H' || lang[1] == 'h') &&
        lang.size() == 3 && (lang[2] == 'T' || lang[2] == 't'))
        return nullptr;
    plat::DynLib lib;
    if (!lib.OpenPinned((plat::ProgramDir() / LanguageLibraryName(lang)).string())) return nullptr;
    if (!lib.Symbol(kLangStringSymbol)) return nullptr;  // not a language library
    return lib.Release();
}

std::wstring ResStringFallback(uint32_t id) {
    return L"[#" + std::to_wstring(id) + L"]";
}

ResStringCache& ResStringCache::Instance() {
    // Never destroyed: worker threads and static destructors may still look
    // texts up while the process exits.
    static ResStringCache* cache = new ResStringCache;
    return *cache;
}

void ResStringCache::SetResourceModule(void* module) {
    std::lock_guard<std::mutex> lock(mutex_);
    module_ = module;
    // Set for a null module too: the language is then settled on the program's own table.
    settledFlag_ = true;
}

const wchar_t* ResStringCache::Get(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Two maps keep a text cached before the language was settled from hiding its translation. The
    // early map is not cleared, because callers may still hold pointers into it.
    auto& cache = settledFlag_ ? settled_ : early_;
    if (const auto it = cache.find(id); it != cache.end()) return it->second.c_str();

    std::wstring text;
    // The lock is held while the library's function runs, so that function must not call back into
    // this cache: std::mutex is not recursive.
    if (settledFlag_ && module_) text = LoadModuleString(module_, id);
    if (text.empty()) {
        if (const std::wstring* own = FindProgramString(id)) text = *own;
    }
    if (text.empty()) text = ResStringFallback(id);
    // The fallback is cached as well, so a missing id is searched for only once per map.
    return cache.emplace(id, std::move(text)).first->second.c_str();
}

std::wstring ResStringCache::LoadFromCurrentModule(uint32_t id) const {
    void* module = nullptr;
    {
        // Only the handle is copied under the lock; the library is called after its release, which
        // relies on the library staying loaded.
        std::lock_guard<std::mutex> lock(mutex_);
        if (settledFlag_) module = module_;
    }
    // The language library, once set, replaces the program's table here:
    // there is no per-text fallback as in Get().
    if (module) return LoadModuleString(module, id);
    const std::wstring* own = FindProgramString(id);
    return own ? *own : std::wstring();
}

const wchar_t* LoadResString(uint32_t id) {
    return ResStringCache::Instance().Get(id);
}

// For an id 9 that no table holds this gives "", where LoadResString gives "[#9]".
std::wstring LoadCString(uint32_t id) {
    return ResStringCache::Instance().LoadFromCurrentModule(id);
}

std::wstring Utf8ToCString(const char* bytes, size_t length) {
    if (!bytes || length == 0) return {};
    return plat::Utf8ToWide(std::string_view(bytes, length));
}

std::string CStringToUtf8(const std::wstring& text) {
    if (text.empty()) return {};
    return plat::WideToUtf8(text);
}
