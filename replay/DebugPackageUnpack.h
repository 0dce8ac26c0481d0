#pragma once
// Unpacking a debug package for the replay dialog: the entries go into a
// fresh folder of their own, the meta.json path table becomes remap pairs,
// and the log to replay is chosen. A package comes from someone else's
// machine, so its entry names and meta text are untrusted: nothing is ever
// written or remapped outside the fresh folder.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// True for a relative name whose components (split at "/" and "\") are all
// present and none is ".." or "."; false for an absolute name, a drive
// (any ":"), an empty component ("a//b", a trailing "/") or a NUL byte.
bool IsSafeEntryName(std::string_view name);

// The (recorded path, entry name) pairs of meta.json's "path_remap" object.
// Keys and values are JSON strings (every escape decoded); a text cut inside
// a string ends the parse; pairs with an empty side are dropped.
void ParsePathRemap(std::string_view metaText,
                    std::vector<std::pair<std::wstring, std::wstring>>& pairs);

struct UnpackedDebugPackage {
    std::wstring folder;                  // the fresh folder the entries went into
    std::string metaText;                 // meta.json, empty when absent
    std::vector<std::string> refused;     // entry names that were not written
    std::vector<std::string> unreadable;  // entries the reader left out (ZipReader::Skipped)
    bool cancelled = false;               // the progress function asked to stop
};

// Called before each entry with the entries done and their count; false
// stops the unpacking.
using DebugUnpackProgressFn = std::function<bool(size_t done, size_t total)>;

// Unpacks `package` into a new folder "<stem>-<yyyymmdd_hhmmss>" (with
// "-2", "-3" … when taken) inside `root`. False when the package cannot be
// read, any file or folder cannot be written, or `progress` stopped it
// (`cancelled`); the partial folder is then removed. Entries with an unsafe
// name are refused and listed, so are the entries that cannot be read
// (compressed, damaged, overlapping); empty entries are skipped.
bool UnpackDebugPackage(const std::wstring& package, const std::wstring& root,
                        UnpackedDebugPackage& out, const DebugUnpackProgressFn& progress = {});

// "<local app data>/OrvoVuveza/dbgpkg", created when missing.
std::wstring DebugPackageRoot();

// Remaps every pair's recorded path to the unpacked file; pairs whose entry
// name is unsafe are dropped. Returns the pairs that were added.
std::vector<std::pair<std::wstring, std::wstring>> DebugPackageRemaps(
    const UnpackedDebugPackage& unpacked);

// The log to replay: logs/session.rlog, else logs/session.kvlog, else
// session.kvlog in the folder; empty when none exists.
std::wstring ChooseDebugPackageLog(const std::wstring& folder);
