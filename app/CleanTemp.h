#pragma once
// Emptying the analysis output folder, and the readers of an
// engraving_meta.json text that package playback uses. No windows here.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Appends the full paths of every file below `folder`, depth first in
// listing order. Names beginning with "." are skipped; a symbolic link is
// never followed, it is listed as a file (so the link itself goes).
void CollectFilesRecursive(const std::wstring& folder, std::vector<std::wstring>& files);

struct CleanTempResult {
    int deleted = 0;
    int skipped = 0;
};
// Deletes one file; true when it went.
using DeleteFileFn = std::function<bool(const std::wstring& path)>;
bool DeleteFileDefault(const std::wstring& path);

// The worker: deletes every collected file while `cancel` is clear, storing
// the running counts, then removes the first-level folders (not starting
// with ".") that became empty.
CleanTempResult CleanTempWork(const std::wstring& folder, std::atomic<bool>& cancel,
                              std::atomic<int>& deleted, std::atomic<int>& total,
                              const DeleteFileFn& deleteFile = DeleteFileDefault);

// The final text of the dialog (strings 44156 / 44157).
std::wstring CleanTempFinalText(bool cancelled, int deleted, int total);

// --- engraving_meta.json readers (plain text scans, no JSON tree) ----------

// The integer after the first "\"key\"" and the next ':' (white space, a
// sign and digits; saturates to the 32-bit range; 0 without digits);
// `fallback` when the key or the ':' is missing.
int GetMetaInt(std::string_view text, std::string_view key, int fallback);
// Distinct positive "layer" numbers inside the array after "clean_files",
// ascending.
void GetMetaCleanLayers(std::string_view text, std::vector<int>& layers);
// Number of distinct "pass" numbers of 0 or more inside the array after
// "polish_files".
int CountMetaPolishPasses(std::string_view text);
