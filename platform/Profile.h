#pragma once
// INI-style settings with the Windows semantics the callers rely on: section
// and key names are case-insensitive, a missing file or key gives the default.
// The program's own profile (the registry on Windows) is one such file,
// $XDG_CONFIG_HOME/OrvoVuveza/profile.ini, saved atomically on every write.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace plat {

class IniFile {
public:
    // Parses text (UTF-8, optional BOM). Lines "[section]" and "key=value";
    // ';' or '#' start a comment line.
    void Parse(const std::string& text);
    std::string Serialize() const;
    // False when missing, unreadable or larger than kMaxFileBytes (then
    // TooLarge(); nothing of it is read).
    bool Load(const std::filesystem::path& p);
    bool Save(const std::filesystem::path& p) const;  // atomic

    std::optional<std::wstring> Get(const std::wstring& section, const std::wstring& key) const;
    void Set(const std::wstring& section, const std::wstring& key, const std::wstring& value);
    void RemoveKey(const std::wstring& section, const std::wstring& key);
    void RemoveSection(const std::wstring& section);
    bool HasSection(const std::wstring& section) const;
    std::vector<std::wstring> Sections() const;

    // How many times this thread has compared two section or key names
    // (case-folded or not) in any IniFile: the work of finding names, which
    // tests bound by the size of a file, whatever the machine's load.
    static uint64_t NameComparisons();

    // Settings and indexes of a few kilobytes: a file far beyond that is not
    // one of them (a damaged or sparse file), and reading it whole would
    // hold the program for minutes and gigabytes.
    static constexpr std::uintmax_t kMaxFileBytes = 16u << 20;
    // The last Load met a file larger than kMaxFileBytes.
    bool TooLarge() const { return tooLarge_; }

private:
    bool tooLarge_ = false;
    // Equality of case-folded names, counted in NameComparisons().
    struct FoldedNameEqual {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    struct Entry {
        std::wstring key;
        std::wstring value;
        bool raw = false;  // a comment or unparsed line, kept as written in `value`
    };
    struct Section {
        std::wstring name;
        std::vector<Entry> entries;
        bool headerless = false;  // the lines before the first "[section]"
    };
    Section* Find(const std::wstring& section);
    const Section* Find(const std::wstring& section) const;
    std::vector<Section> sections_;
    // Case-folded name -> index in sections_ of every named section, so a
    // file of many sections is looked up in constant time per name.
    std::unordered_map<std::wstring, size_t, std::hash<std::wstring>, FoldedNameEqual> byName_;
};

// GetPrivateProfileString & co. on a named file.
std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& def, const std::filesystem::path& file);
int GetPrivateProfileInt(const std::wstring& section, const std::wstring& key, int def,
                         const std::filesystem::path& file);
// value == nullopt deletes the key. False when the file cannot be written.
// The read-modify-write holds an flock on the file's folder, so concurrent
// writers (threads or processes) lose no change.
bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key,
                               const std::optional<std::wstring>& value,
                               const std::filesystem::path& file);

// The program's profile (GetProfileString / WriteProfileInt ...).
class Profile {
public:
    static Profile& Instance();
    static std::filesystem::path DefaultPath();
    // Tests point the store elsewhere; reloads from `p`.
    void SetPath(const std::filesystem::path& p);
    // The file the store reads and writes.
    std::filesystem::path Path();

    std::wstring GetString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& def = L"");
    int GetInt(const std::wstring& section, const std::wstring& key, int def = 0);
    // Binary values are stored as hex text.
    std::optional<std::vector<unsigned char>> GetBinary(const std::wstring& section,
                                                        const std::wstring& key);
    bool WriteString(const std::wstring& section, const std::wstring& key,
                     const std::wstring& value);
    bool WriteInt(const std::wstring& section, const std::wstring& key, int value);
    bool WriteBinary(const std::wstring& section, const std::wstring& key,
                     const std::vector<unsigned char>& bytes);
    bool DeleteKey(const std::wstring& section, const std::wstring& key);
    // The file was not read for its size (IniFile::TooLarge): every value
    // is its default until a write replaces the file.
    bool TooLarge();

    // While one is alive, writes change the values at once and the file is
    // replaced once, when the last one ends: a load that writes back tens of
    // values (defaults over damaged ones) costs one replace and its syncs,
    // not one per value. A write meanwhile reports success; the replace at
    // the end is the one that can fail.
    class WriteBatch {
    public:
        explicit WriteBatch(Profile& profile = Instance());
        ~WriteBatch();
        WriteBatch(const WriteBatch&) = delete;
        WriteBatch& operator=(const WriteBatch&) = delete;

    private:
        Profile& profile_;
    };

private:
    Profile();
    void EnsureLoaded();
    bool SaveLocked();
    // A write's save: deferred while a batch is open.
    bool SaveOrDefer();
    std::mutex mutex_;
    std::filesystem::path path_;
    IniFile ini_;
    bool loaded_ = false;
    int batches_ = 0;
    bool unsaved_ = false;
};

}  // namespace plat
