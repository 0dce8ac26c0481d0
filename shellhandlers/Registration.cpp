/*
 * Holds the server's registry entries as trees of keys and writes them into, or takes them out of,
 * a text file of keys and values. Register and Unregister both go through Apply, which finds the
 * file for the current scope, reads it whole into a map, runs the scripts over the map and writes
 * it back. Install and Uninstall walk the same trees, and each key's mode decides what is wiped
 * and what survives. The scope flag is shared state that must be set before either call, since the
 * path is worked out each time.
 */
#include "shellhandlers/Registration.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace shellreg {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> g_userScope{false};

// Normal and Replaced differ only while installing: a Normal key is written over what is there, a
// Replaced one is emptied first. Uninstall deletes both alike.
enum class Mode { Normal, Kept, Replaced };

struct ScriptKey {
    std::string name;  // may hold several levels ("Software\Microsoft\...")
    Mode mode;
    std::vector<std::pair<std::string, std::string>> values;  // "@" = default
    std::vector<ScriptKey> children;
};

constexpr const char* kTypeLib = "{d8013f0f-798e-49c9-9fcd-3fa989e3d742}";
constexpr const char* kPreview = "{b6b8a2d7-aa05-49b3-8091-93d072a2d25a}";
constexpr const char* kThumbnail = "{e3d60830-4b65-475e-af99-ff1cfcac97a2}";
constexpr const char* kFilter = "{218298e0-7902-4666-9a51-5fe7d4eeb81e}";
constexpr const char* kPersistent = "{c4b8803b-d6ab-489f-8764-87aee8c5f628}";

// A handler's class key: its name, server, type library and version.
ScriptKey ClassKey(const char* clsid, const char* name, const char* threading,
                   std::vector<std::pair<std::string, std::string>> extra = {}) {
    std::vector<std::pair<std::string, std::string>> values = {{"@", name}};
    values.insert(values.end(), extra.begin(), extra.end());
    return {
        clsid,
        Mode::Replaced,
        values,
        {{"InprocServer32", Mode::Normal, {{"@", "%MODULE%"}, {"ThreadingModel", threading}}, {}},
         {"TypeLib", Mode::Normal, {{"@", kTypeLib}}, {}},
         {"Version", Mode::Normal, {{"@", "1.0"}}, {}}}};
}

// Scripts 103, 104 and 105 in order (101 writes nothing; the type library
// has no place here).
std::vector<ScriptKey> Scripts() {
    // The outer keys are kept because the thumbnail and filter scripts write below the same ones:
    // if .ovs were Replaced here and there, each later script would wipe the entries of the one
    // before.
    const ScriptKey preview{"HKCR",
                            Mode::Kept,
                            {},
                            {{"CLSID",
                              Mode::Kept,
                              {},
                              {ClassKey(kPreview, "Preview Handler Class", "Apartment",
                                        {{"AppID", "{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}"},
                                         {"DisplayName", "@%MODULE%,-101"},
                                         {"Icon", "%MODULE%,201"}})}},
                             {".ovs",
                              Mode::Kept,
                              {},
                              {{"ShellEx",
                                Mode::Kept,
                                {},
                                {{"{8895b1c6-b41f-4c1c-a562-0d564250836f}",
                                  Mode::Replaced,
                                  {{"@", kPreview}},
                                  {}}}}}}}};
    // The handler is a value in a shared list here, not a key of its own, so Uninstall erases that
    // one value and leaves the list.
    const ScriptKey previewList{"HKLM",
                                Mode::Kept,
                                {},
                                {{"Software\\Microsoft\\Windows\\CurrentVersion\\PreviewHandlers",
                                  Mode::Kept,
                                  {{kPreview, "Preview Handler Class"}},
                                  {}}}};
    const ScriptKey thumbnail{
        "HKCR",
        Mode::Kept,
        {},
        {{"CLSID", Mode::Kept, {}, {ClassKey(kThumbnail, "Thumbnail Handler Class", "Apartment")}},
         {".ovs",
          Mode::Kept,
          {},
          {{"ShellEx",
            Mode::Kept,
            {},
            {{"{E357FCCD-A995-4576-B01F-234630154E96}",
              Mode::Replaced,
              {{"@", kThumbnail}},
              {}}}}}}}};
    // The filter is reached in two hops: .ovs names the persistent class as its PersistentHandler,
    // and that class names kFilter below the interface id of IFilter.
    const ScriptKey filter{
        "HKCR",
        Mode::Kept,
        {},
        {{"CLSID",
          Mode::Kept,
          {},
          {ClassKey(kFilter, "Filter Handler Class", "Both"),
           {kPersistent,
            Mode::Replaced,
            {{"@", "Filter Handler Class"}},
            {{"PersistentAddinsRegistered",
              Mode::Replaced,
              {},
              {{"{89BCB740-6119-101A-BCB7-00DD010655AF}", Mode::Normal, {{"@", kFilter}}, {}}}}}}}},
         {".ovs", Mode::Kept, {}, {{"PersistentHandler", Mode::Kept, {{"@", kPersistent}}, {}}}}}};
    return {preview, previewList, thumbnail, filter};
}

std::string Replace(std::string text, const std::string& module) {
    for (size_t at = text.find("%MODULE%"); at != std::string::npos;
         at = text.find("%MODULE%", at)) {
        text.replace(at, 8, module);
        // The search goes on after the inserted path, so a path that itself holds %MODULE% cannot
        // loop for ever. With module /a/b.so, "%MODULE%,201" becomes "/a/b.so,201".
        at += module.size();
    }
    return text;
}

// The trailing backslash spares siblings that share a prefix: deleting HKCR\.ovs takes
// HKCR\.ovs\ShellEx but not HKCR\.ovsx. Paths are matched exactly, letter case included.
void DeleteTree(RegistryFile& file, const std::string& path) {
    const std::string below = path + "\\";
    for (auto it = file.begin(); it != file.end();)
        if (it->first == path || it->first.rfind(below, 0) == 0)
            it = file.erase(it);
        else
            ++it;
}

// Creates the key and every missing level above it.
void EnsureKey(RegistryFile& file, const std::string& path) {
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 1))
        file[path.substr(0, at)];
    file[path];
}

// Handles a key before its children, because wiping a Replaced key later would lose what was just
// put below it. In a kept key, values of the same name are overwritten and the others stay.
void Install(RegistryFile& file, const ScriptKey& key, const std::string& parent,
             const std::string& module) {
    const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
    if (key.mode == Mode::Replaced) DeleteTree(file, path);
    EnsureKey(file, path);
    for (const auto& [name, data] : key.values) file[path][name] = Replace(data, module);
    for (const ScriptKey& child : key.children) Install(file, child, path, module);
}

void Uninstall(RegistryFile& file, const ScriptKey& key, const std::string& parent) {
    const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
    if (key.mode != Mode::Kept) {
        DeleteTree(file, path);
        return;
    }
    // Uses find, not indexing, so that taking entries out never creates a key. A kept key stays
    // even when empty, and so does its default value.
    auto it = file.find(path);
    if (it != file.end())
        for (const auto& [name, data] : key.values)
            if (name != "@") it->second.erase(name);
    for (const ScriptKey& child : key.children) Uninstall(file, child, path);
}

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

}  // namespace

// The argument must not be null. A shorter string differs at its terminator, which ends the loop
// before it reads past the end; a longer one fails at the fourth character.
bool IsUserScopeWord(const wchar_t* commandLine) {
    static const wchar_t kWord[] = L"使用者";
    // Four characters with the terminator: the word must stand alone.
    for (size_t i = 0; i < 4; ++i) {
        if (std::towlower(static_cast<wint_t>(commandLine[i])) !=
            std::towlower(static_cast<wint_t>(kWord[i])))
            return false;
        if (commandLine[i] == 0) return true;
    }
    return true;
}

void SetUserScope() {
    g_userScope = true;
}

// Asks the loader which module holds this function's own address. The reported name may be
// relative, hence fs::absolute; if that fails the raw name is returned, and if the lookup fails an
// empty string.
std::string ModulePath() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) && info.dli_fname) {
        std::error_code ec;
        const fs::path p = fs::absolute(info.dli_fname, ec);
        return ec ? std::string(info.dli_fname) : p.string();
    }
    return {};
}

std::string RegistrationFilePath() {
    if (g_userScope) return DataHome() + "/OrvoVuveza/shellhandlers.reg";
    const char* dir = std::getenv("ORVO_SHELLHANDLERS_MACHINE_DIR");
    if (dir && *dir) return std::string(dir) + "/shellhandlers.reg";
    return fs::path(ModulePath()).parent_path().string() + "/shellhandlers.reg";
}

void ApplyScripts(RegistryFile& file, const std::string& modulePath, bool install) {
    std::vector<ScriptKey> scripts = Scripts();
    if (install) {
        for (const ScriptKey& s : scripts) Install(file, s, "", modulePath);
    } else {
        // Reverse order, as the object map is taken out.
        for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) Uninstall(file, *it, "");
    }
}

bool ReadRegistryFile(const std::string& path, RegistryFile& file) {
    file.clear();
    std::ifstream in(path, std::ios::binary);
    // A file that does not exist yet counts as an empty registration; one that exists but cannot
    // be opened is a failure, so Apply stops before overwriting entries it never saw.
    if (!in) return !fs::exists(path);
    std::string line, key;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[' && line.back() == ']') {
            key = line.substr(1, line.size() - 2);
            file[key];
            continue;
        }
        // The first equals sign splits name from data: a=b=c gives the name a and the data b=c.
        // Lines without one, or before the first key, are dropped and so vanish at the next write.
        const size_t eq = line.find('=');
        if (key.empty() || eq == std::string::npos) continue;
        file[key][line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

bool WriteRegistryFile(const std::string& path, const RegistryFile& file) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ostringstream out;
    out << "; Orvo DodevoRovururu registration\n";
    for (const auto& [key, values] : file) {
        out << "[" << key << "]\n";
        for (const auto& [name, data] : values) out << name << "=" << data << "\n";
    }
    // The text goes to a second file in the same folder and is then renamed over the target, so
    // the old file stays whole until the new one is complete.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out.str();
        f.flush();
        // Tested after the flush, since a full disk may show only when buffered text is written
        // out. Leaving the block closes the stream before the rename.
        if (!f) {
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (!ec) return true;
    fs::remove(tmp, ec);
    return false;
}

namespace {
HRESULT Apply(bool install) {
    const std::string path = RegistrationFilePath();
    RegistryFile file;
    if (!ReadRegistryFile(path, file)) return E_FAIL;
    ApplyScripts(file, ModulePath(), install);
    return WriteRegistryFile(path, file) ? S_OK : E_FAIL;
}
}  // namespace

HRESULT Register() {
    return Apply(true);
}

HRESULT Unregister() {
    return Apply(false);
}

}  // namespace shellreg
