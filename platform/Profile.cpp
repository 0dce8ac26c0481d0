#include "platform/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <unordered_map>
#include <unordered_set>

#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace plat {

namespace {

// Name comparisons of this thread (IniFile::NameComparisons).
thread_local uint64_t t_iniNameComparisons = 0;

// The name with every character lower-cased as SameName compares them.
std::wstring FoldName(const std::wstring& name) {
    const locale_t loc = CLocale();
    std::wstring out(name);
    for (wchar_t& c : out) c = static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), loc));
    return out;
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    ++t_iniNameComparisons;
    if (a.size() != b.size()) return false;
    const locale_t loc = CLocale();
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && towlower_l(static_cast<wint_t>(a[i]), loc) !=
                                towlower_l(static_cast<wint_t>(b[i]), loc))
            return false;
    return true;
}

std::wstring Trim(std::wstring_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == L' ' || s[b] == L'\t')) ++b;
    while (e > b && (s[e - 1] == L' ' || s[e - 1] == L'\t' || s[e - 1] == L'\r')) --e;
    return std::wstring(s.substr(b, e - b));
}

// A line break inside a name or value would split it into lines of its own
// (and could forge keys): it is stored as a space.
std::wstring OneLine(const std::wstring& s) {
    std::wstring out(s);
    for (wchar_t& c : out)
        if (c == L'\r' || c == L'\n') c = L' ';
    return out;
}

// Text of an INI file: UTF-8 (optional BOM), or UTF-16LE with its BOM as
// Windows writes "Unicode" INI files.
std::wstring DecodeIniText(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::wstring out;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            uint32_t u = static_cast<unsigned char>(bytes[i]) |
                         (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
            if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
                const uint32_t lo =
                    static_cast<unsigned char>(bytes[i + 2]) |
                    (static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 3])) << 8);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    i += 2;
                } else {
                    u = 0xFFFD;
                }
            } else if (u >= 0xD800 && u <= 0xDFFF) {
                u = 0xFFFD;
            }
            out.push_back(static_cast<wchar_t>(u));
        }
        return out;
    }
    std::string_view v(bytes);
    if (v.size() >= 3 && v.substr(0, 3) == "\xEF\xBB\xBF") v.remove_prefix(3);
    return Utf8ToWide(v);
}

// The leading integer of a value as Windows reads it: white space, a sign,
// decimal digits or a "0x" hex number. Nothing when there are no digits.
std::optional<int> LeadingInt(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    int base = 10;
    if (i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X') &&
        std::iswxdigit(static_cast<wint_t>(text[i + 2]))) {
        base = 16;
        i += 2;
    }
    long long v = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const wchar_t c = text[i];
        int d;
        if (c >= L'0' && c <= L'9')
            d = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            d = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            d = c - L'A' + 10;
        else
            break;
        any = true;
        if (v < (1LL << 40)) v = v * base + d;  // saturates well past 32 bits
    }
    if (!any) return std::nullopt;
    return ClampToInt32(negative ? -v : v);
}

// Windows drops one pair of matching quotes around a private-profile value.
std::wstring Unquote(const std::wstring& v) {
    if (v.size() >= 2 && (v.front() == L'"' || v.front() == L'\'') && v.back() == v.front())
        return v.substr(1, v.size() - 2);
    return v;
}

// The program's profile keeps any string exactly: values that the INI form
// would alter (line breaks, outer blanks, a leading quote) are stored quoted
// with backslash escapes.
bool NeedsQuoting(const std::wstring& v) {
    if (v.empty()) return false;
    if (v.front() == L'"' || v.front() == L' ' || v.front() == L'\t' || v.back() == L' ' ||
        v.back() == L'\t')
        return true;
    return v.find_first_of(L"\r\n") != std::wstring::npos;
}

std::wstring EncodeProfileValue(const std::wstring& v) {
    if (!NeedsQuoting(v)) return v;
    std::wstring out = L"\"";
    for (wchar_t c : v) {
        switch (c) {
            case L'\\':
                out += L"\\\\";
                break;
            case L'"':
                out += L"\\\"";
                break;
            case L'\n':
                out += L"\\n";
                break;
            case L'\r':
                out += L"\\r";
                break;
            default:
                out.push_back(c);
        }
    }
    out.push_back(L'"');
    return out;
}

std::wstring DecodeProfileValue(const std::wstring& v) {
    if (v.size() < 2 || v.front() != L'"' || v.back() != L'"') return v;
    std::wstring out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
        wchar_t c = v[i];
        if (c == L'\\' && i + 2 < v.size()) {
            c = v[++i];
            if (c == L'n')
                c = L'\n';
            else if (c == L'r')
                c = L'\r';
        }
        out.push_back(c);
    }
    return out;
}

// Exclusive flock on a folder for the life of the object; without a lock
// (the folder is missing or cannot be opened) the caller goes on unlocked.
class ProfileFolderLock {
public:
    explicit ProfileFolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~ProfileFolderLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    ProfileFolderLock(const ProfileFolderLock&) = delete;
    ProfileFolderLock& operator=(const ProfileFolderLock&) = delete;

private:
    int fd_;
};

}  // namespace

// ---------------------------------------------------------------- IniFile

bool IniFile::FoldedNameEqual::operator()(const std::wstring& a, const std::wstring& b) const {
    ++t_iniNameComparisons;
    return a == b;
}

uint64_t IniFile::NameComparisons() {
    return t_iniNameComparisons;
}

void IniFile::Parse(const std::string& text) {
    sections_.clear();
    byName_.clear();
    const std::wstring all = DecodeIniText(text);
    // Keys seen so far, case folded: a file of many sections or keys is read
    // in time proportional to its size, not to the square of its key count.
    std::vector<std::unordered_set<std::wstring, std::hash<std::wstring>, FoldedNameEqual>>
        keysOf;  // per section
    size_t current = 0;
    bool inSection = false;
    size_t pos = 0;
    while (pos <= all.size()) {
        size_t nl = all.find(L'\n', pos);
        if (nl == std::wstring::npos) nl = all.size();
        // A byte-order mark is dropped wherever a line starts with one (after
        // blanks too), not only at the start of the file: written back at the
        // start, it would be read as the file's mark and the line would change
        // its meaning.
        // Blanks and marks are skipped by index: a line of millions of marks
        // costs time in proportion to its length.
        const std::wstring_view raw = std::wstring_view(all).substr(pos, nl - pos);
        size_t lead = 0;
        while (lead < raw.size() &&
               (raw[lead] == L' ' || raw[lead] == L'\t' || raw[lead] == L'\uFEFF'))
            ++lead;
        std::wstring line = Trim(raw.substr(lead));
        pos = nl + 1;
        if (line.empty()) continue;
        if (line.front() == L'[') {
            const size_t close = line.find(L']');
            std::wstring name = Trim(std::wstring_view(line).substr(
                1, (close == std::wstring::npos ? line.size() : close) - 1));
            // A repeated header continues the section already seen.
            const auto [it, added] = byName_.emplace(FoldName(name), sections_.size());
            if (added) {
                sections_.push_back(Section{std::move(name), {}, false});
                keysOf.emplace_back();
            }
            current = it->second;
            inSection = true;
            continue;
        }
        if (!inSection) {
            sections_.push_back(Section{L"", {}, true});
            keysOf.emplace_back();
            current = sections_.size() - 1;
            inSection = true;
        }
        Section& section = sections_[current];
        const size_t eq = line.find(L'=');
        if (line.front() == L';' || line.front() == L'#' || eq == std::wstring::npos ||
            section.headerless) {
            section.entries.push_back(Entry{L"", line, true});
            continue;
        }
        std::wstring key = Trim(std::wstring_view(line).substr(0, eq));
        std::wstring value = Trim(std::wstring_view(line).substr(eq + 1));
        // The first occurrence of a key wins, as Windows reads it.
        if (!keysOf[current].insert(FoldName(key)).second)
            section.entries.push_back(Entry{L"", line, true});
        else
            section.entries.push_back(Entry{std::move(key), std::move(value), false});
    }
}

std::string IniFile::Serialize() const {
    std::wstring out;
    bool first = true;
    for (const Section& s : sections_) {
        if (!s.headerless) {
            if (!first) out += L"\n";
            out += L"[" + s.name + L"]\n";
        }
        for (const Entry& e : s.entries) {
            if (e.raw)
                out += e.value + L"\n";
            else
                out += e.key + L"=" + e.value + L"\n";
        }
        if (!s.headerless) first = false;
    }
    return WideToUtf8(out);
}

bool IniFile::Load(const std::filesystem::path& p) {
    std::string bytes;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(p, ec);
    tooLarge_ = !ec && size > kMaxFileBytes;
    if (tooLarge_ || !ReadFileBytes(p, bytes)) {
        sections_.clear();
        byName_.clear();
        return false;
    }
    Parse(bytes);
    return true;
}

bool IniFile::Save(const std::filesystem::path& p) const {
    return WriteFileAtomic(p, Serialize());
}

IniFile::Section* IniFile::Find(const std::wstring& section) {
    const auto it = byName_.find(FoldName(section));
    return it == byName_.end() ? nullptr : &sections_[it->second];
}

const IniFile::Section* IniFile::Find(const std::wstring& section) const {
    const auto it = byName_.find(FoldName(section));
    return it == byName_.end() ? nullptr : &sections_[it->second];
}

std::optional<std::wstring> IniFile::Get(const std::wstring& section,
                                         const std::wstring& key) const {
    const Section* s = Find(section);
    if (!s) return std::nullopt;
    for (const Entry& e : s->entries)
        if (!e.raw && SameName(e.key, key)) return e.value;
    return std::nullopt;
}

void IniFile::Set(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    const std::wstring sec = OneLine(section);
    const std::wstring k = Trim(OneLine(key));
    const std::wstring v = Trim(OneLine(value));
    Section* s = Find(sec);
    if (!s) {
        byName_.emplace(FoldName(sec), sections_.size());
        sections_.push_back(Section{sec, {}, false});
        s = &sections_.back();
    }
    for (Entry& e : s->entries) {
        if (!e.raw && SameName(e.key, k)) {
            e.value = v;
            return;
        }
    }
    // New keys go after the last key, before trailing comments of the section.
    size_t at = s->entries.size();
    while (at > 0 && s->entries[at - 1].raw) --at;
    if (at == 0) at = s->entries.size();
    s->entries.insert(s->entries.begin() + static_cast<std::ptrdiff_t>(at), Entry{k, v, false});
}

void IniFile::RemoveKey(const std::wstring& section, const std::wstring& key) {
    Section* s = Find(section);
    if (!s) return;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (!it->raw && SameName(it->key, key)) {
            s->entries.erase(it);
            return;
        }
    }
}

void IniFile::RemoveSection(const std::wstring& section) {
    const auto found = byName_.find(FoldName(section));
    if (found == byName_.end()) return;
    const size_t at = found->second;
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(at));
    byName_.erase(found);
    for (auto& [name, index] : byName_)
        if (index > at) --index;
}

bool IniFile::HasSection(const std::wstring& section) const {
    return Find(section) != nullptr;
}

std::vector<std::wstring> IniFile::Sections() const {
    std::vector<std::wstring> names;
    for (const Section& s : sections_)
        if (!s.headerless) names.push_back(s.name);
    return names;
}

// ------------------------------------------------- private-profile calls

std::wstring GetPrivateProfileString(const std::wstring& section, const std::wstring& key,
                                     const std::wstring& def, const std::filesystem::path& file) {
    IniFile ini;
    if (!ini.Load(file)) return def;
    const std::optional<std::wstring> v = ini.Get(section, key);
    return v ? Unquote(*v) : def;
}

int GetPrivateProfileInt(const std::wstring& section, const std::wstring& key, int def,
                         const std::filesystem::path& file) {
    IniFile ini;
    if (!ini.Load(file)) return def;
    const std::optional<std::wstring> v = ini.Get(section, key);
    if (!v) return def;
    return LeadingInt(Unquote(*v)).value_or(def);
}

bool WritePrivateProfileString(const std::wstring& section, const std::wstring& key,
                               const std::optional<std::wstring>& value,
                               const std::filesystem::path& file) {
    // Another process (or thread) may change the same file at the same time.
    // The file itself is replaced by a rename, so the lock is taken on its
    // folder, which stays the same inode.
    const ProfileFolderLock lock(file.has_parent_path() ? file.parent_path() : ".");
    IniFile ini;
    ini.Load(file);  // a missing file starts empty
    if (value)
        ini.Set(section, key, *value);
    else
        ini.RemoveKey(section, key);
    return ini.Save(file);
}

// ---------------------------------------------------------------- Profile

Profile::Profile() = default;

Profile& Profile::Instance() {
    static Profile p;
    return p;
}

std::filesystem::path Profile::DefaultPath() {
    return ConfigDir() / "OrvoVuveza" / "profile.ini";
}

void Profile::SetPath(const std::filesystem::path& p) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = p;
    ini_.Load(path_);
    loaded_ = true;
    unsaved_ = false;  // the values written for the old file went with it
}

std::filesystem::path Profile::Path() {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    return path_;
}

void Profile::EnsureLoaded() {
    if (loaded_) return;
    if (path_.empty()) path_ = DefaultPath();
    ini_.Load(path_);
    loaded_ = true;
}

bool Profile::TooLarge() {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    return ini_.TooLarge();
}

bool Profile::SaveOrDefer() {
    if (batches_ > 0) {
        unsaved_ = true;
        return true;
    }
    return SaveLocked();
}

Profile::WriteBatch::WriteBatch(Profile& profile) : profile_(profile) {
    std::lock_guard<std::mutex> lock(profile_.mutex_);
    ++profile_.batches_;
}

Profile::WriteBatch::~WriteBatch() {
    std::lock_guard<std::mutex> lock(profile_.mutex_);
    if (--profile_.batches_ > 0 || !profile_.unsaved_) return;
    profile_.unsaved_ = false;
    profile_.SaveLocked();
}

bool Profile::SaveLocked() {
    std::error_code ec;
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ec);
    return ini_.Save(path_);
}

std::wstring Profile::GetString(const std::wstring& section, const std::wstring& key,
                                const std::wstring& def) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    const std::optional<std::wstring> v = ini_.Get(section, key);
    return v ? DecodeProfileValue(*v) : def;
}

int Profile::GetInt(const std::wstring& section, const std::wstring& key, int def) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    const std::optional<std::wstring> v = ini_.Get(section, key);
    if (!v) return def;
    return LeadingInt(DecodeProfileValue(*v)).value_or(def);
}

std::optional<std::vector<unsigned char>> Profile::GetBinary(const std::wstring& section,
                                                             const std::wstring& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    const std::optional<std::wstring> v = ini_.Get(section, key);
    if (!v || v->size() % 2 != 0) return std::nullopt;
    auto nibble = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    std::vector<unsigned char> bytes;
    bytes.reserve(v->size() / 2);
    for (size_t i = 0; i < v->size(); i += 2) {
        const int hi = nibble((*v)[i]), lo = nibble((*v)[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return bytes;
}

bool Profile::WriteString(const std::wstring& section, const std::wstring& key,
                          const std::wstring& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    ini_.Set(section, key, EncodeProfileValue(value));
    return SaveOrDefer();
}

bool Profile::WriteInt(const std::wstring& section, const std::wstring& key, int value) {
    return WriteString(section, key, std::to_wstring(value));
}

bool Profile::WriteBinary(const std::wstring& section, const std::wstring& key,
                          const std::vector<unsigned char>& bytes) {
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return WriteString(section, key, text);
}

bool Profile::DeleteKey(const std::wstring& section, const std::wstring& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    EnsureLoaded();
    ini_.RemoveKey(section, key);
    return SaveOrDefer();
}

}  // namespace plat
