#pragma once
// Special folders and path helpers. Paths are UTF-8 on disk; stored paths from
// Windows may carry backslashes, so splitting accepts both separators.
#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

namespace fs = std::filesystem;

fs::path RoamingDataDir();  // $XDG_DATA_HOME, else ~/.local/share
fs::path LocalDataDir();    // $XDG_STATE_HOME, else ~/.local/state
fs::path ConfigDir();       // $XDG_CONFIG_HOME, else ~/.config
fs::path TempDir();         // $TMPDIR, else /tmp
fs::path RuntimeDir();      // $XDG_RUNTIME_DIR, else the temporary folder
fs::path ProgramDir();      // folder of the running executable
fs::path DesktopDir();      // XDG_DESKTOP_DIR, else ~/Desktop, else ~

// Wide <-> filesystem path (UTF-8 on disk).
fs::path ToPath(std::wstring_view wide);
std::wstring FromPath(const fs::path& p);

// Text after the last '/' or '\\' (the whole text when there is none): for
// paths stored in files, which may come from Windows.
std::wstring FileNameOf(std::wstring_view path);
std::string FileNameOf(std::string_view path);
// Text after the last '/' of a path on this machine, where a backslash is an
// ordinary character of a file name.
std::wstring LocalFileNameOf(std::wstring_view path);
// Text before the last separator (empty when there is none).
std::wstring FolderOf(std::wstring_view path);
// Extension of the file name alone, lower-case, without the dot ("" if none).
// A dot in a folder name never counts.
std::wstring ExtensionOf(std::wstring_view path);
// Joins with '/' unless `folder` is empty or already ends with a separator.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

}  // namespace plat

namespace plat {
// The tracing configuration file: $KVLOGHARBOR_CONFIG, else
// ConfigDir()/OrvoVuveza/KVLogHarbor.config.
std::filesystem::path TracerConfigPath();
}  // namespace plat
