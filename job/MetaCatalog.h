#pragma once
// The run's catalog of engraving_meta.json: a few scalar keys from the head
// of the file and the three entry arrays ("files", "clean_files",
// "polish_files"), read by a streaming scanner that holds a few MiB however
// long the file is, from a folder or from a package's description chunk.
// A catalog is all or nothing: anything missing, cut off or unreadable
// empties it and the operator is told to analyse again.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engraving/toolkit/CatalogueLoad.h"

class IPathDataSource;

// No file name by reference: the entry carries the name the run writes for
// its layer, pass and region (PathKeyToFileName).
inline constexpr uint32_t kMetaStandardName = UINT32_MAX;

// One "files" entry. A catalog can hold millions of them after a long run,
// so the entry is plain numbers: its file name lives in the catalog (see
// MetaCatalog::FileName), and the name the run writes costs nothing.
struct MetaCatalogEntry {
    int32_t layer = 0, pass = 0, region = 0;  // each at least 1
    int32_t pen_no = 0;
    uint32_t nameAt = kMetaStandardName;  // offset in MetaCatalog::names
    bool dot_layer = false;
    double cx_world_mm = 0, cy_world_mm = 0;  // mm, region centre
    double depth_mm = 0;
    double eff_cx_world_mm = 0, eff_cy_world_mm = 0;  // mm, defaults to the centre
    double scan_w_mm = 0, scan_h_mm = 0;              // mm
};

struct MetaCleanEntry {
    int32_t layer = 0, region = 0;
    double cx_world_mm = 0, cy_world_mm = 0, eff_cx_world_mm = 0, eff_cy_world_mm = 0;  // mm
    int32_t pen_no = 0;
};

struct MetaPolishEntry {
    int32_t pass = 0, region = 0;
    double cx_world_mm = 0, cy_world_mm = 0, eff_cx_world_mm = 0, eff_cy_world_mm = 0;  // mm
    int32_t pen_no = 0;
};

struct MetaCatalog {
    bool valid = false;
    bool zStage = false;  // "z_mode" is "Z_STAGE" (any case)
    bool hasModelTopZ = false;
    bool bottomUp = false;    // "layer_order" is "bottom_up" (any case)
    bool worldTable = false;  // "z_ref" is "world_table" (any case)
    double modelTopZ = 0.0;   // mm
    // "shape_name": the part the analysis was made of, whatever document is
    // open when it runs; empty when the description names none.
    std::wstring partName;
    std::vector<MetaCatalogEntry> main;
    std::vector<MetaCleanEntry> clean;
    std::vector<MetaPolishEntry> polish;
    // The UTF-8 file names of the entries whose name is not the standard
    // one, each behind its byte count (7 bits a byte, low bits first).
    std::string names;

    // The bare file name of a "files" entry of this catalog.
    std::wstring FileName(const MetaCatalogEntry& e) const;
    // Files `name` (UTF-8) for `e`, whose layer, pass and region are set;
    // false when the names outgrow 4 GiB.
    bool SetFileName(MetaCatalogEntry& e, std::string_view name);
    // Appends `e` named `name`; false (nothing appended) as above.
    bool AddMain(MetaCatalogEntry e, std::wstring_view name);
    // Gives back the room left over from growing the entry lists.
    void Compact();
};

// A run's memory figure counts the catalog it leaves behind by this size.
static_assert(sizeof(MetaCatalogEntry) == kCatalogueEntryBytes);

struct MetaScanStats {
    int objects = 0;         // complete entry objects handed on
    bool filesSeen = false;  // a "files" array was opened
    bool truncated = false;  // the text ended inside an array or object
    bool tooLarge = false;   // one object outgrew 4 MiB
    // The scan's work: bytes looked at, counted each time one is looked at.
    uint64_t examinedBytes = 0;
};

// Key readers: the first "key" anywhere, blanks, a colon, blanks, then the
// value. Not found leaves `out` unchanged and returns false. The string
// reader decodes the value's escapes up to its closing quote; a value cut
// off by the end of the text, or whose \u escape gives no character, is not
// found. The number
// readers convert whatever follows, so a missing number reads as 0; the
// integer reader also returns false for a value outside the 32-bit range
// and then sets *outOfRange when given.
bool MetaFindString(std::string_view text, std::string_view key, std::string& out);
bool MetaFindInt(std::string_view text, std::string_view key, int32_t& out,
                 bool* outOfRange = nullptr);
bool MetaFindDouble(std::string_view text, std::string_view key, double& out);

// The decoded "shape_name" string of a description's head; empty when the
// key is missing, its value is no string, or the head ends inside it.
std::wstring MetaPartName(std::string_view head);

// One "files" object; `name` is its file name in UTF-8 (invalid sequences
// replaced), for MetaCatalog::SetFileName.
bool ParseMetaFileEntry(std::string_view object, MetaCatalogEntry& out, std::string& name);

// kind 1 "files", 2 "clean_files", 3 "polish_files"; the complete object text.
using MetaObjectSink = std::function<void(int kind, std::string_view object)>;

// The scanner for input that is pushed in pieces (a package chunk as it is
// inflated). Pieces are gathered into the same 1 MiB blocks as the readers
// below scan, so the piece size never changes what is found.
class MetaEntryScanner {
public:
    // Returns false to end the scan at that object.
    using Sink = std::function<bool(int kind, std::string_view object)>;
    MetaEntryScanner(Sink sink, MetaScanStats& stats);
    MetaEntryScanner(const MetaEntryScanner&) = delete;
    MetaEntryScanner& operator=(const MetaEntryScanner&) = delete;

    // False once the scan has ended; later input is ignored.
    bool Feed(std::string_view bytes);
    // The input is complete: the rest is scanned.
    void Finish();

private:
    void Scan(bool eof);

    Sink sink_;
    MetaScanStats& stats_;
    std::string acc_;
    size_t blockEnd_;     // acc_ is scanned when it reaches this size
    int mode_ = 0;        // 0 searching, else the kind of the array being read
    size_t pos_ = 0;      // scan position in acc_
    size_t objScan_ = 0;  // where the brace count of an unfinished object resumes
    int objDepth_ = 0;
    bool ended_ = false;
};

// Pulls up to `size` bytes into `buffer`; 0 ends the input.
using MetaReadFn = std::function<size_t(char* buffer, size_t size)>;
// The most one read asks for, for a file of `fileSize` bytes (-1: not
// known): one byte more than the file, within [4 KiB, 64 KiB].
size_t MetaPieceBytes(int64_t fileSize);
// Reads of at most `pieceBytes` (held within [4 KiB, 64 KiB]); what is found
// does not depend on it.
void StreamMetaEntries(const MetaReadFn& read, const MetaObjectSink& sink, MetaScanStats& stats,
                       size_t pieceBytes = 65536);
// Over an open file from its current position, or over a text from `offset`
// (which advances).
void StreamMetaEntries(std::FILE* file, const MetaObjectSink& sink, MetaScanStats& stats);
void StreamMetaEntries(std::string_view text, size_t& offset, const MetaObjectSink& sink,
                       MetaScanStats& stats);

// Appends one object to the catalog or counts it in `fail`.
void MetaEntrySink(MetaCatalog& catalog, int& fail, int kind, std::string_view object);

// A package's description read through the scanner as its chunk is
// inflated, never held whole. Every entry must parse and name a file of the
// package, and no two entries the same file, so what is kept grows with the
// package's chunks, not with the description's length; the scan ends at the
// first entry that breaks a rule, and the package is damaged.
struct PackageMetaScan {
    MetaCatalog catalog;  // head keys and the entries read; never marked valid
    MetaScanStats stats;
    int fail = 0;          // 1 when the entry that ended the scan did not parse
    bool read = false;     // a description of at least one byte was read
    bool damaged = false;  // an entry that does not parse, names no file, or one named before
    std::string head;      // the description's first 256 KiB
};
// Reads under sourceMutex when given.
PackageMetaScan ScanPackageMeta(IPathDataSource& source, std::mutex* sourceMutex);

// What a load found; the run dialog shows `message` in an error box when
// `errorBox` is set and keeps `catalog`.
struct MetaLoadResult {
    MetaCatalog catalog;
    MetaScanStats stats;
    int fail = 0;
    uint32_t messageId = 0;  // string id of the outcome (45128..45136)
    std::wstring message;    // the text written to the log
    bool errorBox = false;
    std::string statsJson;     // empty when no scan ran
    std::string recordParams;  // parameters of the OP record
};

// Loads the catalog of a package (packageSource not null; read under
// sourceMutex when given) or of `folder`/engraving_meta.json, and writes the
// OP record Preview/MetaCatalog.
MetaLoadResult LoadMetaCatalog(const std::wstring& folder, IPathDataSource* packageSource,
                               std::mutex* sourceMutex);
// The same without the record: for a look at the catalog that loads no run.
MetaLoadResult ReadMetaCatalog(const std::wstring& folder, IPathDataSource* packageSource,
                               std::mutex* sourceMutex);
