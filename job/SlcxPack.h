#pragma once
// Packs an analysis output folder into a slice package: the description
// file as chunk 0 and every DXF file whose name is a PathKey as one chunk,
// in listing order. Files of up to 4 MiB are read, compressed, encrypted and
// hashed on several threads with a bounded number in flight and appended in
// order by the calling thread, which also reports progress and asks about
// cancel; larger files are streamed into the package by the calling thread
// piece by piece, so memory does not grow with the size of a file.
// Also the pure helpers of the export command (default name and path, the
// label of a part, the progress percent, the header from the catalog).
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "job/MetaCatalog.h"
#include "job/SlcxFormat.h"

struct SlcxPackStats {
    int chunks = 0;      // written, the description file included
    int skipped = 0;     // DXF names that are no PathKey, unreadable or empty files
    uint64_t bytes = 0;  // raw sizes written
};

// (bytes done, bytes total, files done, files total) -> false to stop.
using SlcxPackProgressFn =
    std::function<bool(uint64_t bytesDone, uint64_t bytesTotal, int filesDone, int filesTotal)>;

// Threads that seal chunks; 0 takes the machine's hardware threads (at most 8).
struct SlcxPackOptions {
    int threads = 0;
};

// 1 when the description file cannot be read, 13 for an empty one, one
// larger than kSlcxMaxChunkInMemory (a player reads it whole) or when no DXF
// file was packed, 14 when the progress asked to stop, else the
// writer's status. Nothing but the finished package is left behind.
SlcxStatus SlcxPackFolder(const std::wstring& folder, const std::wstring& outputPath,
                          SlcxHeader& header, std::string_view extra, std::string_view laserPasses,
                          SlcxPackStats* stats, const SlcxPackProgressFn& progress,
                          SlcxPackOptions options = {});

// The export's work without its windows: packs into path + ".part" and
// moves that over `path`. moveFailed tells a failed move from a failed pack;
// after any failure or a cancel no ".part", ".tmp" or ".payload.tmp" file
// is left and a file already at `path` is untouched.
struct SlcxExportOutcome {
    SlcxStatus status = kSlcxOk;
    bool moveFailed = false;
    SlcxPackStats stats;
};
SlcxExportOutcome SlcxExportPackage(const std::wstring& folder, const std::wstring& path,
                                    SlcxHeader& header, const SlcxPackProgressFn& progress,
                                    SlcxPackOptions options = {});

// Export helpers.

// Every \ / : * ? " < > | becomes '_'.
std::wstring SanitizeSlcxLabel(std::wstring_view label);

// The part's own name, or "part_%03d" of the 1-based index when it has none.
std::wstring SlcxPartLabel(std::wstring_view partName, int partIndex);

struct SlcxExportName {
    std::wstring name;      // shown in the summary: display name [+ " [label]"]
    std::wstring baseName;  // file name without extension [+ "_label"]
};
// displayName: from the description's source block (string 45176 when
// empty); partLabel: set only in a multi-part run.
SlcxExportName MakeSlcxExportName(std::wstring_view displayName,
                                  const std::optional<std::wstring>& partLabel);

// desktop + "/" + base + ".slcx"; base + ".slcx" when there is no desktop.
std::wstring SlcxDefaultPath(const std::wstring& desktop, const std::wstring& baseName);

// The percent shown while packing: bytes done × 95 / total; Update tells
// whether it changed since the last call (the first call always changes).
class SlcxExportPercent {
public:
    bool Update(uint64_t bytesDone, uint64_t bytesTotal);
    int Percent() const { return last_; }

private:
    int last_ = -1;
};

// Header defaults with n_layers (largest main layer, else the dialog's
// layer count, 0 when negative) and the largest scan sizes of the catalog.
SlcxHeader MakeSlcxExportHeader(const MetaCatalog& catalog, int dialogLayerCount);

// {"path":...,"folder":...,"chunks":n}, the texts JSON-escaped.
std::string SlcxExportParams(const std::wstring& path, const std::wstring& folder, int chunks);

// Entries of the folder matching "*region*.dxf".
int CountRegionFiles(const std::wstring& folder);
