/*
 * Turns the bytes of a log file into a list of UTF-8 records and picks the document fields out of
 * a session header. ReadLogRecords loads the file up to the size limit, DecodeLogBytes brings it
 * to UTF-8, and SplitLogRecords walks the text from one known prefix to the next. The end of a
 * record is found in one of two ways: session headers by line and bracket, the others by following
 * the braces of their parameter object. Both ask a RecordStarts cache where the next record
 * begins, and that cache relies on positions that only move forward.
 */
#include "replay/ReplayLogFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// Each prefix must be kPrefixLen characters long, since the end search skips that many, and
// RecordStarts has one slot for each of the three.
constexpr std::string_view kPrefixes[] = {"[SES|", "[OP |", "[DBG|"};
constexpr size_t kPrefixLen = 5;

// The order of the tests matters: at <= size first, so that the unsigned subtraction cannot wrap.
bool StartsAt(std::string_view text, size_t at, std::string_view what) {
    return at <= text.size() && text.size() - at >= what.size() &&
           text.compare(at, what.size(), what) == 0;
}

// The nearest record start at or after `from`, or npos. Remembers where
// each prefix was found last, so that a forward pass over the whole text
// searches every stretch of it once per prefix (a session header may be
// megabytes away from most records).
class RecordStarts {
public:
    explicit RecordStarts(std::string_view text) : text_(text) {}
    // Calls on one object must come with a from that does not go down, because a cached hit is
    // kept as long as it is not before from.
    size_t Next(size_t from) {
        size_t best = std::string_view::npos;
        for (size_t k = 0; k < 3; ++k) {
            // A prefix once searched to npos is not searched again, as a later start cannot find
            // it either. found_ tells a slot not yet searched from a hit at position 0.
            if (!found_[k] || (next_[k] != std::string_view::npos && next_[k] < from)) {
                next_[k] = text_.find(kPrefixes[k], from);
                found_[k] = true;
            }
            if (next_[k] < best) best = next_[k];
        }
        return best;
    }

private:
    std::string_view text_;
    size_t next_[3] = {0, 0, 0};
    bool found_[3] = {false, false, false};
};

// Position of `what` in text[from, end), or npos.
size_t FindWithin(std::string_view text, std::string_view what, size_t from, size_t end) {
    // The whole of what must lie before end; a match that crosses it does not count.
    if (from >= end) return std::string_view::npos;
    const size_t at = text.substr(from, end - from).find(what);
    return at == std::string_view::npos ? at : from + at;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "[" 4 digits, a date separator, 2 digits, separator, 2 digits, "](": the
// tracing library's line header.
bool IsTracerHeaderAt(std::string_view text, size_t at) {
    static constexpr std::string_view kShape = "[dddd/dd/dd](";
    // Needs at <= text.size(), or the subtraction wraps; the caller passes a position that find
    // returned.
    if (text.size() - at < kShape.size()) return false;
    for (size_t k = 0; k < kShape.size(); ++k) {
        const char c = text[at + k];
        const char want = kShape[k];
        if (want == 'd') {
            if (!IsDigit(c)) return false;
        } else if (want == '/') {
            if (c != '/' && c != '-') return false;
        } else if (c != want) {
            return false;
        }
    }
    return true;
}

// Narrows limit step by step: next record start, then line end, then tracer header. The last
// closing bracket before it ends the record, and without one the record runs to limit - 1.
size_t SessionEnd(std::string_view text, size_t s, RecordStarts& starts) {
    const size_t n = text.size();
    const size_t a = s + kPrefixLen;
    size_t limit = std::min(starts.Next(a), n);
    const size_t eol =
        a < limit ? text.substr(a, limit - a).find_first_of("\r\n") : std::string_view::npos;
    if (eol != std::string_view::npos) limit = a + eol;
    // npos is larger than any limit, so the loop also ends when no bracket is left.
    for (size_t k = text.find('[', a); k < limit; k = text.find('[', k + 1)) {
        if (IsTracerHeaderAt(text, k)) {
            limit = k;
            break;
        }
    }
    // limit is the first position after the record's own text.
    if (limit <= a) return a - 1;  // the bare prefix
    const size_t last = text.rfind(']', limit - 1);
    // A bracket before a belongs to earlier text and must not end this record.
    if (last != std::string_view::npos && last >= a) return last;
    return limit - 1;
}

}  // namespace

std::string DecodeLogBytes(std::string_view b) {
    if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
        static_cast<unsigned char>(b[1]) == 0xFE) {
        std::string out;
        out.reserve(b.size());
        const size_t units = (b.size() - 2) / 2;
        // Puts the low byte first by hand, so the result does not depend on the machine's byte
        // order.
        auto unit = [&](size_t k) {
            return static_cast<uint32_t>(static_cast<unsigned char>(b[2 + 2 * k])) |
                   (static_cast<uint32_t>(static_cast<unsigned char>(b[3 + 2 * k])) << 8);
        };
        for (size_t k = 0; k < units; ++k) {
            uint32_t u = unit(k);
            if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
                const uint32_t lo = unit(k + 1);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++k
                    // skips the low half just used.
                    plat::AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                    ++k;
                    continue;
                }
            }
            // Reached by a surrogate without its partner. Only this unit is replaced; the one
            // after it is decoded on its own.
            if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
            plat::AppendUtf8(out, u);
        }
        return out;
    }
    if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xEF &&
        static_cast<unsigned char>(b[1]) == 0xBB && static_cast<unsigned char>(b[2]) == 0xBF)
        return std::string(b.substr(3));
    return std::string(b);
}

namespace {

// Expects s at one of the prefixes and returns an inclusive index. The shared starts lets
// SplitLogRecords use one cache for the whole text.
size_t FindRecordEndWith(std::string_view text, size_t s, RecordStarts& starts) {
    const size_t n = text.size();
    if (n == 0) return 0;
    if (StartsAt(text, s, "[SES|")) return SessionEnd(text, s, starts);
    const size_t a = s + kPrefixLen;
    if (a >= n) return n - 1;
    const size_t next = starts.Next(a);
    // Here limit is the last index the record may own, not one past it. next is at least a, so
    // next - 1 cannot wrap.
    const size_t limit = next == std::string_view::npos ? n - 1 : next - 1;
    const size_t q = FindWithin(text, "|p=", a, limit);
    if (q != std::string_view::npos && q + 3 < n && text[q + 3] == '{') {
        int depth = 0;
        bool inString = false;
        // Starts on the opening brace itself, so depth is 1 after the first round and the brace
        // that closes the object is met at depth 1.
        for (size_t i = q + 3; i <= limit && i < n; ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    inString = false;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (depth == 1) {
                    // Takes the record's own closing bracket along when it directly follows the
                    // object; otherwise the record ends at the brace.
                    if (i + 1 <= limit && i + 1 < n && text[i + 1] == ']') return i + 1;
                    return i;
                }
                --depth;
            }
        }
        return std::min(limit, n - 1);
    }
    // No object to follow, so the first bracket ends the record. FindWithin wants an exclusive
    // end, hence limit + 1.
    const size_t close = FindWithin(text, "]", a, limit + 1);
    if (close != std::string_view::npos) return close;
    return std::min(limit, n - 1);
}

}  // namespace

size_t FindRecordEnd(std::string_view text, size_t s) {
    RecordStarts starts(text);
    return FindRecordEndWith(text, s, starts);
}

std::vector<std::string> SplitLogRecords(std::string_view text) {
    std::vector<std::string> records;
    const size_t n = text.size();
    RecordStarts starts(text);
    size_t pos = 0;
    while (pos < n) {
        const size_t s = text.find('[', pos);
        if (s == std::string_view::npos) break;
        bool isRecord = false;
        for (const std::string_view p : kPrefixes) isRecord = isRecord || StartsAt(text, s, p);
        if (!isRecord) {
            // Some other bracket, such as a tracer line header; only this one character is passed
            // over.
            pos = s + 1;
            continue;
        }
        // Never less than s, so pos moves on by at least one character and the loop ends.
        const size_t e = std::max(FindRecordEndWith(text, s, starts), s);
        records.emplace_back(text.substr(s, e - s + 1));
        pos = e + 1;
    }
    return records;
}

bool ReadLogRecords(const std::wstring& path, std::vector<std::string>& records, int& errorCode) {
    records.clear();
    errorCode = 0;
    // A FIFO would block the open, a device never end: only files are read.
    if (std::error_code ec; std::filesystem::exists(plat::ToPath(path), ec) &&
                            !plat::IsRegularFile(plat::ToPath(path))) {
        // A path that does not exist gets past this check and fails in fopen, which supplies its
        // errno.
        errorCode = EINVAL;
        return false;
    }
    std::FILE* f = std::fopen(plat::WideToUtf8(path).c_str(), "rbe");
    if (!f) {
        errorCode = errno;
        return false;
    }
    std::string bytes;
    bool tooLarge = false;
    // When seeking fails nothing is reserved and the file is simply read; the loop below checks
    // the limit again.
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        if (size < 0 || static_cast<uint64_t>(size) > kMaxLogFileBytes) tooLarge = true;
        std::fseek(f, 0, SEEK_SET);
        if (!tooLarge && size > 0) bytes.reserve(static_cast<size_t>(size));
    }
    if (!tooLarge) {
        // Read to the end: a log still being written may have grown, but
        // never beyond the limit.
        char buf[1 << 16];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
            bytes.append(buf, got);
            if (bytes.size() > kMaxLogFileBytes) {
                tooLarge = true;
                break;
            }
        }
    }
    std::fclose(f);
    if (tooLarge || bytes.empty()) return true;
    // The decoded text is a temporary that lives until this statement ends, and the records are
    // copies, so none of them points into it.
    records = SplitLogRecords(DecodeLogBytes(bytes));
    return true;
}

std::string SessionHeaderDoc(std::string_view record) {
    static constexpr std::string_view kDoc = "|doc=";
    const size_t at = record.find(kDoc);
    if (at == std::string_view::npos) return {};
    const size_t from = at + kDoc.size();
    // "|doc=" cannot match inside "|docPath=", so the two fields are told apart in either search.
    // In "|doc=a|docPath=/d/a]" this gives "a".
    size_t end = record.find("|docPath=", from);
    if (end == std::string_view::npos) {
        end = record.size();
        if (end > from && record[end - 1] == ']') --end;
    }
    return std::string(record.substr(from, end - from));
}

std::string SessionHeaderDocPath(std::string_view record) {
    static constexpr std::string_view kPath = "|docPath=";
    const size_t at = record.find(kPath);
    if (at == std::string_view::npos) return {};
    const size_t from = at + kPath.size();
    size_t end = record.size();
    // Takes off one bracket only: "|docPath=/a[1]]" gives "/a[1]".
    if (end > from && record[end - 1] == ']') --end;
    return std::string(record.substr(from, end - from));
}
