/*
 * Finds the user's standard folders from environment variables, with fallbacks below the home
 * folder, and splits and joins path text. The folder functions go through one shared lookup, which
 * turns to the home folder when a variable is unusable. The desktop folder also needs a settings
 * file parsed from the configuration folder. The environment is read again on each call, and no
 * folder is created here. The text helpers work on characters alone and never touch the disk.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/Text.h"

namespace plat {

namespace {

// An XDG variable counts only when set to an absolute path.
std::string EnvPath(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v || v[0] != '/') return std::string();
    return v;
}

// Unlike the XDG variables, HOME is taken even when relative. Without it the password database is
// asked, and "/" is the last resort.
fs::path HomeDir() {
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed size. pw_dir points into
    // this buffer, so the path must be built before it goes out of scope.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    // getpwuid_r also returns 0 when the user has no entry; only a null result tells that case
    // apart.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
        return fs::path(result->pw_dir);
    return fs::path("/");
}

fs::path XdgDir(const char* var, const char* fallbackBelowHome) {
    const std::string v = EnvPath(var);
    if (!v.empty()) return fs::path(v);
    return HomeDir() / fallbackBelowHome;
}

bool IsSep(wchar_t c) {
    return c == L'/' || c == L'\\';
}
bool IsSep(char c) {
    return c == '/' || c == '\\';
}

// Value of XDG_DESKTOP_DIR in user-dirs.dirs: a quoted "$HOME/..." or
// absolute path ("" when absent or malformed).
std::string DesktopFromUserDirs(const fs::path& file, const fs::path& home) {
    // A file that cannot be opened ends the loop at once and yields "".
    std::ifstream in(file);
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.compare(i, key.size(), key) != 0) continue;
        std::string v = line.substr(i + key.size());
        // Trailing blanks go first, otherwise a closing quote before a '\r' would not be the last
        // character and the quotes would stay.
        while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t'))
            v.pop_back();
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        std::string unescaped;
        for (size_t k = 0; k < v.size(); ++k) {
            if (v[k] == '\\' && k + 1 < v.size()) ++k;
            unescaped.push_back(v[k]);
        }
        // $HOME must be a whole component: with home /home/u, "$HOME/Desk" becomes /home/u/Desk,
        // while "$HOMEX/Desk" is ignored.
        if (unescaped.rfind("$HOME", 0) == 0 && (unescaped.size() == 5 || unescaped[5] == '/'))
            found = home.string() + unescaped.substr(5);
        else if (!unescaped.empty() && unescaped[0] == '/')
            found = unescaped;
    }
    // The last usable line wins; a malformed one after it changes nothing.
    return found;
}

}  // namespace

fs::path RoamingDataDir() {
    return XdgDir("XDG_DATA_HOME", ".local/share");
}
fs::path LocalDataDir() {
    return XdgDir("XDG_STATE_HOME", ".local/state");
}
fs::path ConfigDir() {
    return XdgDir("XDG_CONFIG_HOME", ".config");
}

fs::path TempDir() {
    const std::string v = EnvPath("TMPDIR");
    return fs::path(v.empty() ? "/tmp" : v);
}

fs::path RuntimeDir() {
    const std::string v = EnvPath("XDG_RUNTIME_DIR");
    return v.empty() ? TempDir() : fs::path(v);
}

fs::path ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return fs::current_path(ec);
    return exe.parent_path();
}

fs::path DesktopDir() {
    const fs::path home = HomeDir();
    std::error_code ec;
    const std::string configured = DesktopFromUserDirs(ConfigDir() / "user-dirs.dirs", home);
    // With an error code, a missing folder gives false instead of throwing, so the next candidate
    // is tried.
    if (!configured.empty() && fs::is_directory(configured, ec)) return fs::path(configured);
    if (fs::is_directory(home / "Desktop", ec)) return home / "Desktop";
    return home;
}

fs::path ToPath(std::wstring_view wide) {
    return fs::path(WideToUtf8(wide));
}
std::wstring FromPath(const fs::path& p) {
    return Utf8ToWide(p.native());
}

std::wstring FileNameOf(std::wstring_view path) {
    // i stays one past the character tested, so the unsigned count stops at 0 without wrapping.
    // "a\b/c.png" gives "c.png", and "a/" gives "".
    for (size_t i = path.size(); i > 0; --i)
        if (IsSep(path[i - 1])) return std::wstring(path.substr(i));
    return std::wstring(path);
}

std::string FileNameOf(std::string_view path) {
    for (size_t i = path.size(); i > 0; --i)
        if (IsSep(path[i - 1])) return std::string(path.substr(i));
    return std::string(path);
}

std::wstring LocalFileNameOf(std::wstring_view path) {
    const size_t sep = path.rfind(L'/');
    return std::wstring(sep == std::wstring_view::npos ? path : path.substr(sep + 1));
}

std::wstring FolderOf(std::wstring_view path) {
    // "a/b/c" gives "a/b"; "/a" gives "", the same as a bare name.
    for (size_t i = path.size(); i > 0; --i)
        if (IsSep(path[i - 1])) return std::wstring(path.substr(0, i - 1));
    return std::wstring();
}

std::wstring ExtensionOf(std::wstring_view path) {
    const std::wstring name = FileNameOf(path);
    // The last dot counts, even a leading one: "a.tar.gz" gives "gz", ".rc" gives "rc".
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return std::wstring();
    return AsciiLower(std::wstring_view(name).substr(dot + 1));
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring out(folder);
    if (!out.empty() && !IsSep(out.back())) out.push_back(L'/');
    out.append(name);
    return out;
}

fs::path TracerConfigPath() {
    // A relative path is accepted here, since EnvPath is not used.
    if (const char* v = std::getenv("KVLOGHARBOR_CONFIG"); v && *v) return fs::path(v);
    return ConfigDir() / "OrvoVuveza" / "KVLogHarbor.config";
}

}  // namespace plat
