/*
 * Formats coordinates as fixed-point decimals, assembles them into DXF records in a string and
 * writes that string through POSIX file descriptors. Two routes share the same open, write and
 * remove helpers: WriteDxfTextFile stores a finished text in one go, while DxfTextBuffer streams a
 * file in large chunks. The buffer needs Open, then the appends, then Finish; a write error in
 * between is held in failed_ and reported by Finish.
 */
#include "engraving/toolkit/DxfTextBuffer.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engraving/toolkit/DxfLog.h"

namespace {

constexpr char kHeader[] =
    "0\nSECTION\n2\nHEADER\n9\n$ACADVER\n1\nAC1009\n9\n$INSUNITS\n70\n4\n0\nENDSEC\n"
    "0\nSECTION\n2\nTABLES\n"
    "0\nTABLE\n2\nLTYPE\n70\n1\n0\nLTYPE\n2\nCONTINUOUS\n70\n0\n3\nSolid line\n72\n65\n73\n0\n"
    "40\n0.0\n0\nENDTAB\n"
    "0\nTABLE\n2\nLAYER\n70\n1\n0\nLAYER\n2\n0\n70\n0\n62\n7\n6\nCONTINUOUS\n0\nENDTAB\n"
    "0\nENDSEC\n0\nSECTION\n2\nENTITIES\n";
// Its ENDSEC closes the ENTITIES section that kHeader leaves open, so a complete file needs both.
constexpr char kEnd[] = "0\nENDSEC\n0\nEOF\n";
constexpr char kPolyline[] = "0\nPOLYLINE\n8\n0\n66\n1\n70\n8\n";
constexpr char kSeqend[] = "0\nSEQEND\n8\n0\n";

// Each scale belongs to a digit count, 6 or 3, passed beside it; FormatDxfNumber does not check
// that the two agree.
constexpr int64_t kScale6 = 1000000;
constexpr int64_t kScale3 = 1000;

// 2^63 as a double: every value below it converts to int64 exactly enough.
constexpr double kInt64Limit = 9223372036854775808.0;

// Negative means no limit. WriteAll reads it, so it affects WriteDxfTextFile as well as
// DxfTextBuffer.
std::atomic<long long> g_writeLimit{-1};

int Put(char* p, const char* lit) {
    size_t n = std::strlen(lit);
    std::memcpy(p, lit, n);
    return static_cast<int>(n);
}

// Opens for writing without newline translation, create or truncate.
int OpenOut(const std::filesystem::path& path, bool& regular) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    regular = false;
    if (fd >= 0) {
        struct stat st {};
        // If fstat fails the flag stays false, and the file is then left in place after an error
        // instead of being removed.
        regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    return fd;
}

// Writes all bytes, honouring the test limit. False on any failure or short
// write.
bool WriteAll(int fd, const char* data, size_t n, long long& written) {
    long long limit = g_writeLimit.load(std::memory_order_relaxed);
    bool cut = false;
    // With a limit of 100, 80 bytes written and 50 more to go, n becomes 20: those bytes still
    // reach the file, then the call fails with ENOSPC like a full disk.
    if (limit >= 0 && written + static_cast<long long>(n) > limit) {
        n = written < limit ? static_cast<size_t>(limit - written) : 0;
        cut = true;
    }
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            // A signal interrupted the call before it wrote anything, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
        written += w;
    }
    if (cut) errno = ENOSPC;
    return !cut;
}

void RemoveIfRegular(const std::filesystem::path& path, bool regular) {
    if (!regular) return;  // never unlink a device or anything we did not create
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

bool DxfNumberInRange(double value, int64_t scale) {
    if (!std::isfinite(value) || scale <= 0) return false;
    // The same expression as in FormatDxfNumber, so a value accepted here cannot overflow the cast
    // there. With scale 1000 a magnitude of 9.2e15 passes and 9.3e15 does not.
    double c = std::fabs(value) * static_cast<double>(scale) + 0.5;
    return c < kInt64Limit;
}

int FormatDxfNumber(char* out, double value, int32_t decimals, int64_t scale) {
    if (decimals < 0 || decimals > 18 || !DxfNumberInRange(value, scale)) return 0;
    char* p = out;
    double mag = value;
    if (value < 0) {  // -0.0 is not < 0 and prints without a sign
        *p++ = '-';
        mag = -value;
    }
    // 12.3456 with scale 1000 becomes 12346.1, cut to 12346, which splits into q = 12 and r = 346
    // and prints "12.346".
    int64_t c = static_cast<int64_t>(mag * static_cast<double>(scale) + 0.5);
    uint64_t q = static_cast<uint64_t>(c / scale);
    uint64_t r = static_cast<uint64_t>(c % scale);
    if (q == 0) {
        *p++ = '0';
    } else {
        // Digits come out lowest first and are copied in reverse; q is below 2^63, so it has at
        // most 19.
        char digits[20];
        int n = 0;
        while (q > 0) {
            digits[n++] = static_cast<char>('0' + q % 10);
            q /= 10;
        }
        while (n > 0) *p++ = digits[--n];
    }
    *p++ = '.';
    // Filling from the right keeps leading zeros: r = 46 with three decimals gives "046".
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + r % 10);
        r /= 10;
    }
    p += decimals;
    return static_cast<int>(p - out);
}

std::string_view DxfHeaderText() {
    return {kHeader, sizeof kHeader - 1};
}
std::string_view DxfEndText() {
    return {kEnd, sizeof kEnd - 1};
}

void AppendDxfHeader(std::string& text) {
    text.append(kHeader, sizeof kHeader - 1);
}
void AppendDxfEnd(std::string& text) {
    text.append(kEnd, sizeof kEnd - 1);
}
void AppendDxfPolylineStart(std::string& text) {
    text.append(kPolyline, sizeof kPolyline - 1);
}
void AppendDxfSeqend(std::string& text) {
    text.append(kSeqend, sizeof kSeqend - 1);
}

// The larger scale of x and y gives them the tighter bound, about 9.2e12 mm against 9.2e15 mm for
// z.
static bool VertexInRange(double x, double y, double z) {
    return DxfNumberInRange(x, kScale6) && DxfNumberInRange(y, kScale6) &&
           DxfNumberInRange(z, kScale3);
}

bool AppendDxfVertex(std::string& text, double x, double y, double z) {
    // Needed up front: FormatDxfNumber returns 0 for a refused value, which would leave an empty
    // coordinate line in the record.
    if (!VertexInRange(x, y, z)) return false;
    // Roomy enough: within the accepted range each of the three numbers takes at most 21
    // characters, and the fixed text adds 31.
    char rec[160];
    char* p = rec;
    p += Put(p, "0\nVERTEX\n8\n0\n10\n");
    p += FormatDxfNumber(p, x, 6, kScale6);
    p += Put(p, "\n20\n");
    p += FormatDxfNumber(p, y, 6, kScale6);
    p += Put(p, "\n30\n");
    p += FormatDxfNumber(p, z, 3, kScale3);
    p += Put(p, "\n70\n32\n");
    text.append(rec, static_cast<size_t>(p - rec));
    return true;
}

bool AppendDxfPoint(std::string& text, double x, double y, double z) {
    if (!DxfNumberInRange(x, kScale3) || !DxfNumberInRange(y, kScale3) ||
        !DxfNumberInRange(z, kScale3))
        return false;
    char rec[160];
    char* p = rec;
    p += Put(p, "0\nPOINT\n8\n0\n10\n");
    p += FormatDxfNumber(p, x, 3, kScale3);
    p += Put(p, "\n20\n");
    p += FormatDxfNumber(p, y, 3, kScale3);
    p += Put(p, "\n30\n");
    p += FormatDxfNumber(p, z, 3, kScale3);
    *p++ = '\n';
    text.append(rec, static_cast<size_t>(p - rec));
    return true;
}

bool AppendDxfPolyline(std::string& text, const DxfVertex* vertices, size_t count) {
    if (count < 2 || vertices == nullptr) return false;
    // All vertices are checked before the first byte is appended, so the appends below cannot fail
    // halfway and their results need no test.
    for (size_t i = 0; i < count; ++i)
        if (!VertexInRange(vertices[i].x, vertices[i].y, vertices[i].z)) return false;
    AppendDxfPolylineStart(text);
    for (size_t i = 0; i < count; ++i)
        AppendDxfVertex(text, vertices[i].x, vertices[i].y, vertices[i].z);
    AppendDxfSeqend(text);
    return true;
}

DxfWriteResult WriteDxfTextFile(const std::filesystem::path& path, std::string_view text) {
    bool regular = false;
    int fd = OpenOut(path, regular);
    if (fd < 0) {
        LogDxfWriteFailure(path, DxfWriteResult::OpenFailed, errno);
        return DxfWriteResult::OpenFailed;
    }
    long long written = 0;
    DxfWriteResult result = DxfWriteResult::Ok;
    int err = 0;
    if (!WriteAll(fd, text.data(), text.size(), written)) {
        result = DxfWriteResult::WriteFailed;
        // Saved at once, since close and the removal below may change errno.
        err = errno;
    }
    // The descriptor is closed even after a failed write, but a close error counts only if the
    // writes succeeded, so the first failure is the one reported.
    if (::close(fd) != 0 && result == DxfWriteResult::Ok) {
        result = DxfWriteResult::CloseFailed;
        err = errno;
    }
    if (result != DxfWriteResult::Ok) {
        RemoveIfRegular(path, regular);
        LogDxfWriteFailure(path, result, err);
    }
    return result;
}

DxfWriteResult WriteDxfTextFile(const std::filesystem::path& path, std::string_view text,
                                size_t skippedRecords) {
    const DxfWriteResult result = WriteDxfTextFile(path, text);
    // A failed file has already been logged and gets no second record about skipped entries.
    if (result == DxfWriteResult::Ok && skippedRecords > 0)
        LogDxfSkippedRecords(path, skippedRecords);
    return result;
}

// ---------------------------------------------------------------------------

DxfTextBuffer::DxfTextBuffer() {
    text_.reserve(kDxfFlushBytes);
}

DxfTextBuffer::~DxfTextBuffer() {
    Abandon();
}

void DxfTextBuffer::SetWriteLimitForTest(long long bytes) {
    g_writeLimit.store(bytes, std::memory_order_relaxed);
}

DxfWriteResult DxfTextBuffer::Open(const std::filesystem::path& path) {
    // Must run before path_ is replaced, because it removes the unfinished file by its old path.
    Abandon();
    text_.clear();
    path_ = path;
    failed_ = false;
    err_ = 0;
    written_ = 0;
    skipped_ = 0;
    flushes_ = 0;
    fd_ = OpenOut(path, regular_);
    if (fd_ < 0) {
        LogDxfWriteFailure(path, DxfWriteResult::OpenFailed, errno);
        return DxfWriteResult::OpenFailed;
    }
    return DxfWriteResult::Ok;
}

bool DxfTextBuffer::WriteOut(std::string_view bytes) {
    // Once a write has failed no further one is attempted, so err_ keeps the errno of the first
    // failure.
    if (fd_ < 0 || failed_) return false;
    ++flushes_;
    if (!WriteAll(fd_, bytes.data(), bytes.size(), written_)) {
        failed_ = true;
        err_ = errno;
        return false;
    }
    return true;
}

void DxfTextBuffer::FlushIfFull() {
    // The test follows an append, so the text can exceed the threshold by its last record; clear()
    // keeps the capacity for reuse.
    if (text_.size() < kDxfFlushBytes) return;
    // After a failure the text is dropped as well: the file is lost anyway
    // and the buffer must not grow without bound.
    WriteOut(text_);
    text_.clear();
}

bool DxfTextBuffer::AppendPolyline(const DxfVertex* vertices, size_t count) {
    bool ok = AppendDxfPolyline(text_, vertices, count);
    if (!ok) ++skipped_;
    FlushIfFull();
    return ok;
}

bool DxfTextBuffer::AppendPoint(double x, double y, double z) {
    bool ok = AppendDxfPoint(text_, x, y, z);
    if (!ok) ++skipped_;
    FlushIfFull();
    return ok;
}

DxfWriteResult DxfTextBuffer::Finish() {
    // Reached when Open failed or was never called, and on a second Finish; nothing is logged
    // here.
    if (fd_ < 0) return DxfWriteResult::OpenFailed;
    DxfWriteResult result = DxfWriteResult::Ok;
    int err = 0;
    // After an earlier failure WriteOut returns at once, and the failed_ test below picks up the
    // stored error.
    if (!text_.empty()) WriteOut(text_);
    text_.clear();
    if (failed_) {
        result = DxfWriteResult::WriteFailed;
        err = err_;
    }
    int rc = ::close(fd_);
    // Marks the file as done, so that the destructor or the next Open neither closes the
    // descriptor again nor deletes the finished file.
    fd_ = -1;
    if (rc != 0 && result == DxfWriteResult::Ok) {
        result = DxfWriteResult::CloseFailed;
        err = errno;
    }
    if (result != DxfWriteResult::Ok) {
        RemoveIfRegular(path_, regular_);
        LogDxfWriteFailure(path_, result, err);
    } else if (skipped_ > 0) {
        LogDxfSkippedRecords(path_, skipped_);
    }
    return result;
}

// Does nothing after Finish or a failed Open, which is why the destructor and Open can call it
// unconditionally.
void DxfTextBuffer::Abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    RemoveIfRegular(path_, regular_);
    text_.clear();
}
