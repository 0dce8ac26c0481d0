#pragma once
// File helpers with the semantics the program relies on.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

namespace fs = std::filesystem;

// Writes `bytes` to target + ".tmp", fsyncs it and renames it over `target`.
// On failure the ".tmp" file is removed and false returned; the target is
// untouched.
bool WriteFileAtomic(const fs::path& target, std::string_view bytes);
// The same, for a file whose new content must be in place the moment it is
// written (a run's resume checkpoint: a process killed right after must
// find it): the complete ".tmp" file is renamed over `target` first, then
// the file and its folder are fsynced. Other processes never see a partial
// file; only a system crash in the few milliseconds before the fsync can
// lose the new content. False when any step failed (the target may then
// already hold the new content, not yet flushed).
bool ReplaceFileThenSync(const fs::path& target, std::string_view bytes);
// Tests make WriteFileAtomic and ReplaceFileThenSync fail part-way: while a hook is set and returns
// true for a target, only half of the bytes reach the ".tmp" file and the
// write reports failure (tests run as root, so permissions cannot do it).
// Empty function: no fault. Not for use while other threads write.
void SetShortWriteHookForTest(std::function<bool(const fs::path& target)> hook);
// Writes every byte of `bytes` to the open descriptor `fd`, going on after
// a short write or a signal. False when a write fails (errno says why) or
// writes nothing; the bytes before it may have been written.
bool WriteAllToFd(int fd, std::string_view bytes);
// fsync of an existing file (opened read-only).
bool FsyncPath(const fs::path& p);
// rename(2); atomic on one file system, replaces an existing target.
bool MoveReplace(const fs::path& from, const fs::path& to);
// Copies with overwrite.
bool CopyFileOverwrite(const fs::path& from, const fs::path& to);
// Whole file into `out`. False when it cannot be opened or read, or when it
// is no regular file.
bool ReadFileBytes(const fs::path& p, std::string& out);

// True when `p` names a regular file, symbolic links followed. Readers of a
// file someone named ask this before they open it: a device never ends, a
// FIFO blocks the open itself, and a folder or socket holds no content.
bool IsRegularFile(const fs::path& p);

// Why a file someone named cannot be read, found before a byte is: it names
// nothing (a path too long for the system names nothing either), it names a
// folder, device, pipe or socket, or this user may not read it.
enum class FileProblem { None, Missing, NotAFile, NoAccess };
FileProblem ReadableFileProblem(const fs::path& p);

// Regular files directly in `folder` whose names match `pattern` ('*' and '?'
// wildcards), case-insensitively as Windows searches are. Sorted by name.
std::vector<fs::path> ListWildcard(const fs::path& folder, std::string_view pattern);
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Size of a regular file, or -1.
long long FileSize(const fs::path& p);

}  // namespace plat
