/*
 * Turns log lines of category Tape into TapeRecord values, prints such records as short display
 * lines, and holds the escaping of their data bytes. ParseTapeRecord takes the act and p fields of
 * a line, picks the kind by act and looks up that kind's parameters in p by key. FormatTapeRecord
 * switches on the same kind. The lookups are plain text searches, which work on escaped data
 * because EscapeTapeData leaves no raw quote in it.
 */
#include "job/TapeRecord.h"

#include "platform/Number.h"
#include "replay/state/ReplayRecordField.h"

std::string EscapeTapeData(std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() + 16);
    // The unsigned type matters: a negative char would index kHex out of bounds after the shift.
    for (unsigned char c : bytes) {
        bool plain =
            c >= 0x20 && c <= 0x7E && c != '"' && c != '[' && c != '\\' && c != ']' && c != '|';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

static int TapeHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool UnescapeTapeData(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // The length test comes first, so the two digit reads below stay inside the text.
        if (text.size() - i < 6 || text.substr(i + 1, 3) != "u00") return false;
        int hi = TapeHexDigit(text[i + 4]), lo = TapeHexDigit(text[i + 5]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        // Five here and one from the loop step over the six characters of the escape.
        i += 5;
    }
    return true;
}

namespace {

// The text after "\"key\":" (spaces and tabs skipped); npos when missing.
size_t ValueStart(std::string_view p, std::string_view key) {
    // The quotes and colon in the pattern keep a key from matching a longer one: wait doesn't find
    // waitMs.
    std::string pat = "\"" + std::string(key) + "\":";
    size_t at = p.find(pat);
    if (at == std::string_view::npos) return at;
    at += pat.size();
    while (at < p.size() && (p[at] == ' ' || p[at] == '\t')) ++at;
    return at;
}

// A missing, malformed or out-of-range value gives 0, so a caller can't tell it from a stored 0.
int64_t Int64Param(std::string_view p, std::string_view key, int64_t low, int64_t high) {
    size_t at = ValueStart(p, key);
    if (at == std::string_view::npos) return 0;
    long long v = 0;
    if (plat::ScanDecimal(p.substr(at), low, high, &v) != plat::DecimalScan::Ok) return 0;
    return v;
}

int32_t IntParam(std::string_view p, std::string_view key) {
    return static_cast<int32_t>(Int64Param(p, key, INT32_MIN, INT32_MAX));
}

// Returns the text still escaped, up to the first quote; callers pass data through
// UnescapeTapeData. A missing key, a value that isn't a string or a missing closing quote gives an
// empty string.
std::string StringParam(std::string_view p, std::string_view key) {
    size_t at = ValueStart(p, key);
    if (at == std::string_view::npos || at >= p.size() || p[at] != '"') return {};
    size_t end = p.find('"', at + 1);
    if (end == std::string_view::npos) return {};
    return std::string(p.substr(at + 1, end - at - 1));
}

}  // namespace

// Fills a local record and moves it to `out` only at the end, so a rejected line leaves the
// caller's record as it was. An unknown act, an unknown Rx result or a bad escape in the data
// rejects the line; a missing number doesn't.
bool ParseTapeRecord(std::string_view line, int32_t lineIndex, TapeRecord& out) {
    if (line.size() < 5 || line.substr(0, 5) != "[DBG|") return false;
    if (ReplayRecordField(line, "cat") != "Tape") return false;
    std::string act = ReplayRecordField(line, "act");
    std::string p = ReplayRecordField(line, "p");
    TapeRecord r;
    r.line = lineIndex;
    r.seq = IntParam(p, "seq");
    r.conn = IntParam(p, "conn");
    if (act == "Connect") {
        r.kind = kTapeConnect;
        r.ok = IntParam(p, "ok") != 0 ? 1 : 0;
    } else if (act == "Disconnect") {
        r.kind = kTapeDisconnect;
    } else if (act == "RxBegin") {
        r.kind = kTapeRxBegin;
        r.waitMs = IntParam(p, "timeoutMs");
    } else if (act == "Gap") {
        r.kind = kTapeGap;
        r.polls = IntParam(p, "polls");
        r.waitMs = IntParam(p, "waitMs");
    } else if (act == "RxOmitted") {
        r.kind = kTapeRxOmitted;
        // The lower limit of 0 makes a negative count read as 0, here and in the two totals below.
        r.receives = static_cast<int32_t>(Int64Param(p, "receives", 0, INT32_MAX));
        r.bytes = Int64Param(p, "bytes", 0, INT64_MAX);
        r.lines = Int64Param(p, "lines", 0, INT64_MAX);
    } else if (act == "Tx") {
        r.kind = kTapeTx;
        if (!UnescapeTapeData(StringParam(p, "data"), r.data)) return false;
    } else if (act == "Rx") {
        r.kind = kTapeRx;
        r.waitMs = IntParam(p, "waitMs");
        std::string result = StringParam(p, "result");
        if (result == "data") {
            r.result = 0;
            if (!UnescapeTapeData(StringParam(p, "data"), r.data)) return false;
        } else if (result == "disconnected") {
            r.result = 2;
        } else if (result == "error") {
            r.result = 3;
        } else {
            return false;
        }
    } else {
        return false;
    }
    out = std::move(r);
    return true;
}

// For display only: a backslash in the data is not escaped, so the text can't be turned back into
// bytes.
std::string PrintableTapeText(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c > 0x7E)
            out += plat::CFormat("\\x%02X", c);
        else
            out += static_cast<char>(c);
        // Tested after a whole piece is added, so an escape is never split; a piece has at most
        // four characters, so at most 100 stand before the ellipsis.
        if (out.size() > 96) {
            out += "\xE2\x80\xA6";  // …
            break;
        }
    }
    return out;
}

std::string FormatTapeRecord(const TapeRecord& r) {
    std::string s = plat::CFormat("[tape %d] ", r.seq);
    switch (r.kind) {
        case kTapeConnect:
            s += r.ok ? "CONNECT ok" : "CONNECT fail";
            break;
        case kTapeTx:
            s += "TX " + PrintableTapeText(r.data);
            break;
        case kTapeRxBegin:
            s += "RX-BEGIN";
            break;
        case kTapeRx:
            if (r.result == 0)
                s += "RX " + PrintableTapeText(r.data) +
                     plat::CFormat(" wait=%lums",
                                   static_cast<unsigned long>(static_cast<uint32_t>(r.waitMs)));
            else if (r.result == 2)
                s += "RX disconnected";
            else if (r.result == 3)
                s += "RX error";
            else
                s += "RX ?";
            break;
        case kTapeGap:
            // Going through uint32_t prints a negative wait as its unsigned 32-bit value: -1 shows
            // as 4294967295.
            s += plat::CFormat("GAP polls=%d wait=%lums", r.polls,
                               static_cast<unsigned long>(static_cast<uint32_t>(r.waitMs)));
            break;
        case kTapeDisconnect:
            s += "DISCONNECT";
            break;
        case kTapeRxOmitted:
            s += plat::CFormat("RX-OMITTED receives=%d bytes=%lld lines=%lld", r.receives,
                               static_cast<long long>(r.bytes), static_cast<long long>(r.lines));
            break;
        default:
            s += "?";
            break;
    }
    return s;
}
