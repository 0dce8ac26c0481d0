#pragma once
// DXF R12 text of the toolpath files: the fixed header, the four entity
// records (POLYLINE, VERTEX, SEQEND, POINT), the end, the fixed-point number
// format of the coordinates, and the buffer through which a writer streams a
// file to disk.
//
// In: coordinates in millimetres (world axes, or relative to an offset the
// writer chooses). Out: plain ASCII, every line ended by one line feed.
//
// Every record is validated before it is appended: a coordinate that is not
// finite or does not fit the fixed-point format makes the whole record (a
// whole polyline, a whole point) be skipped, so a file never holds garbage
// digits or a polyline that lost some of its vertices.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Result of writing one DXF file. Negative values are failures; the partial
// file has been removed then.
enum class DxfWriteResult : int32_t {
    Ok = 0,
    NothingToWrite = 1,  // empty input: no file was created
    OpenFailed = -1,     // the file could not be created
    WriteFailed = -2,    // a write failed or wrote short (disk full, I/O error)
    CloseFailed = -3,    // the final close reported an error
};

// The errno of the latest DXF write that failed in this process (0: none
// since ClearLastDxfWriteError), so a run that ends on a failed file can
// tell a full disk from a folder it may not write to.
int LastDxfWriteError();
void NoteDxfWriteError(int err);
void ClearLastDxfWriteError();

// The buffer is written out whenever it holds this many bytes or more.
inline constexpr size_t kDxfFlushBytes = 0x800000;  // 8 MiB

// Writes the fixed-point text of `value` at `out` (no terminating NUL) and
// returns the number of characters: an optional "-", the integer digits, ".",
// exactly `decimals` digits. Rounds half up on the magnitude; a negative value
// that rounds to zero keeps its sign ("-0.000"), negative zero does not.
// `scale` must be 10^decimals (decimals 0..18). Returns 0 and writes nothing
// when the value is not finite or |value| × scale does not fit a signed
// 64-bit integer. `out` must hold kDxfNumberMaxChars characters.
inline constexpr int kDxfNumberMaxChars = 1 + 20 + 1 + 18;
int FormatDxfNumber(char* out, double value, int32_t decimals, int64_t scale);

// True when FormatDxfNumber can write `value` with this scale.
bool DxfNumberInRange(double value, int64_t scale);

// Fixed text pieces.
std::string_view DxfHeaderText();  // 266 bytes, leaves ENTITIES open
std::string_view DxfEndText();     // "0\nENDSEC\n0\nEOF\n"

// One vertex of a 3D polyline, millimetres.
struct DxfVertex {
    double x = 0, y = 0, z = 0;
};

// Record appenders on a plain byte string (writers that build several files
// at once keep one string per file). Each returns false and appends nothing
// when a coordinate is out of range.
void AppendDxfHeader(std::string& text);
void AppendDxfEnd(std::string& text);
void AppendDxfPolylineStart(std::string& text);  // POLYLINE, flag 8, vertices follow
bool AppendDxfVertex(std::string& text, double x, double y, double z);  // x, y 6 dp; z 3 dp
void AppendDxfSeqend(std::string& text);
bool AppendDxfPoint(std::string& text, double x, double y, double z);  // 3 dp each
// A whole polyline: POLYLINE, the vertices, SEQEND. Skipped whole (false)
// when it has fewer than two vertices or any coordinate is out of range.
bool AppendDxfPolyline(std::string& text, const DxfVertex* vertices, size_t count);

// Writes `text` as the complete file at `path` (create or truncate). On any
// failure the partial file is removed and the failure returned.
DxfWriteResult WriteDxfTextFile(const std::filesystem::path& path, std::string_view text);
// The same for a writer that built `text` with the appenders above and
// counted the records they refused: a written file with skipped records is
// logged (DBG "Engraving"/"DxfSkipInvalid"), as DxfTextBuffer::Finish does.
DxfWriteResult WriteDxfTextFile(const std::filesystem::path& path, std::string_view text,
                                size_t skippedRecords);

// The text of one file being written together with its open file. Created
// once per analysis and reused for every file (its capacity is kept).
//
//   buf.Open(path); buf.Clear(); AppendDxfHeader(buf.text()); buf.FlushIfFull();
//   ... buf.AppendPolyline(...) ...
//   AppendDxfEnd(buf.text()); result = buf.Finish();
class DxfTextBuffer {
public:
    DxfTextBuffer();   // reserves kDxfFlushBytes
    ~DxfTextBuffer();  // an unfinished file is abandoned (removed)
    DxfTextBuffer(const DxfTextBuffer&) = delete;
    DxfTextBuffer& operator=(const DxfTextBuffer&) = delete;

    // Creates or truncates the file; empties the text and the counters.
    // An already open file is abandoned first.
    DxfWriteResult Open(const std::filesystem::path& path);
    bool IsOpen() const { return fd_ >= 0; }

    // The accumulated text, for the appenders above.
    std::string& text() { return text_; }
    void Clear() { text_.clear(); }

    // Writes the whole text to the file and empties it once it holds
    // kDxfFlushBytes or more. A failed write is remembered; Finish reports it.
    void FlushIfFull();

    // Validated appends followed by FlushIfFull. A skipped record counts in
    // skipped(); the file goes on without it.
    bool AppendPolyline(const DxfVertex* vertices, size_t count);
    bool AppendPoint(double x, double y, double z);

    // Writes what remains, closes the file. On failure the partial file is
    // removed and the failure returned. Logs the skipped records, if any.
    DxfWriteResult Finish();
    // Closes and removes the file without writing the rest.
    void Abandon();

    size_t skipped() const { return skipped_; }
    size_t flushes() const { return flushes_; }  // writes issued so far

    // Test hook: makes every file write stop short after this many bytes of a
    // file (a negative value switches the fault off). Process-wide.
    static void SetWriteLimitForTest(long long bytes);

private:
    bool WriteOut(std::string_view bytes);

    std::string text_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool regular_ = false;  // only a regular file is ever removed
    bool failed_ = false;
    int err_ = 0;            // errno of the first failed write
    long long written_ = 0;  // bytes of this file written so far
    size_t skipped_ = 0;
    size_t flushes_ = 0;
};
