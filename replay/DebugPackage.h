#pragma once
// The debug package: one stored ZIP with everything needed to reproduce a
// session elsewhere (the scene, the trace log and journals, recent analysis
// output, a crash dump, copies of the session's input files) and a meta.json
// that maps every recorded input path to its entry. Written on demand by the
// frame's export command and after a crash by the crash recovery; unpacked
// again by the replay dialog (DebugPackageUnpack.h).
//
// UI thread; no windows. Every source is optional: what cannot be read is
// left out and the package is still written.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "replay is a core library: no wx headers"
#endif

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "log/StoredZip.h"

class COrvoVuvezaDoc;
class LoadProgress;

// Files larger than this are left out of a package (bytes).
inline constexpr uint64_t kDebugPackageMaxFileBytes = 256ull * 1024 * 1024;

// Limits of one package. The archive is assembled in memory and ZipWriter
// refuses the whole archive when a count or an offset overflows its field, so
// the builder stops adding files before that.
struct DebugPackageOptions {
    uint32_t maxEntries = 0xFFFF;              // entry count field of the end record
    uint64_t maxArchiveBytes = 0xFFFFFFFFull;  // 32-bit sizes and offsets
    int flushPauseMs = 500;                    // on demand: the collector's time to drain
};

// The entries of a package being built, with the budget that keeps the
// archive writable.
class DebugPackageAssembler {
public:
    explicit DebugPackageAssembler(const DebugPackageOptions& options);

    // Reads the regular file (at most kDebugPackageMaxFileBytes, not empty)
    // and adds it; false when it is not read or would not fit. `metaBytes`
    // more are kept back for meta.json once it is added (its path pair).
    bool AddFile(const std::string& entryName, const std::wstring& path, uint64_t metaBytes = 0);
    // Every regular file directly inside `folder`, as prefix + file name;
    // names beginning with "." and subfolders are skipped.
    void AddFolderFiles(const std::wstring& folder, const std::string& prefix);
    // Adds bytes already in memory; false when they would not fit.
    bool AddBytes(const std::string& entryName, const std::string& bytes, uint64_t metaBytes = 0);

    // The name itself when no entry has it, else prefix + "N/" + rest for
    // the smallest N >= 2 that is free (`prefix` ends with "/").
    std::string UniqueName(const std::string& prefix, const std::string& fileName) const;
    bool HasName(const std::string& name) const { return names_.count(name) != 0; }

    // Files that were readable but left out for the limits.
    uint32_t SkippedForLimits() const { return skipped_; }
    ZipWriter& Writer() { return zip_; }
    const DebugPackageOptions& Options() const { return options_; }

private:
    bool Fits(const std::string& name, uint64_t dataSize, uint64_t metaBytes) const;
    void Commit(const std::string& name, uint64_t dataSize);

    DebugPackageOptions options_;
    ZipWriter zip_;
    std::set<std::string> names_;
    uint32_t entries_ = 0;
    uint64_t localBytes_ = 0;    // local headers, names and data
    uint64_t centralBytes_ = 0;  // central headers and names
    // meta.json's fixed text and a scene path of any length, escaped.
    uint64_t metaReserve_ = 32 * 1024;
    uint32_t skipped_ = 0;
};

// Reads a whole regular file that others may be writing: not empty, at most
// kDebugPackageMaxFileBytes, exactly its size read. FIFOs and devices are
// refused without blocking.
bool PackingRead(const std::wstring& path, std::string& bytes);

// UTF-8 text of a log: bytes that begin with FF FE are UTF-16LE (the mark
// becomes the UTF-8 mark), any other bytes are taken as they are.
std::string DecodeTraceText(std::string_view bytes);

// The project file of a crashed session: the last docPath of a session
// header or "path" of a successful File/Save that still exists; empty when
// none.
std::wstring FindSessionScenePath(std::string_view traceBytes);

// Adds copies of the session's inputs (imported models, applied textures,
// opened or exported slice packages) in log order and builds the path_remap
// object text. A scene path, when given, is the first pair ("scene.slc").
// A recorded path is packed once; a second input of the same file name gets
// "geometry/2/name".
void CollectSessionInputs(std::string_view traceBytes, DebugPackageAssembler& package,
                          std::string& pathRemap, const std::wstring& scenePath);

// The meta.json text. `runLogEntry` empty gives "replay": null.
std::string BuildDebugMetaJson(const std::wstring& sceneSource, bool crash,
                               const std::string& pathRemap, const std::string& runLogEntry);

// "<Desktop>/Orvo_DebugPkg_YYYYMMDD_hhmmss.zip" for the local time now.
std::wstring DefaultDebugPackagePath();

// Writes the package; the archive's path, or empty when it could not be
// written. On demand (crash false) the logs come from the running log service
// and the last arguments are ignored; after a crash the given trace log and
// journal are used (either may be empty) and the dump goes in as crash.dmp.
// `progress` (may be null) shows each step; a cancel confirmed there before
// the archive is written ends the build with nothing written (empty path,
// progress->Cancelled() set).
std::wstring BuildDebugPackage(COrvoVuvezaDoc* doc, const std::wstring& target, bool crash,
                               const std::wstring& dumpPath, const std::wstring& traceLogPath,
                               const std::wstring& journalPath,
                               const DebugPackageOptions& options = {},
                               LoadProgress* progress = nullptr);
