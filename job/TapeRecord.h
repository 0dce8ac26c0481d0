#pragma once
// The "Tape" records of the session log: every socket operation of a live
// run (Connect, Disconnect, Tx, RxBegin, Rx, Gap, and RxOmitted where the
// transport left received data out of the journal) as a DBG record whose
// parameter object carries the bytes escaped so that they never hold a
// quote, a bracket or a bar. A replay reads the same records back.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <string_view>

// Bytes 0x20..0x7E pass except " [ \ ] |; every other byte is "\u00XX".
std::string EscapeTapeData(std::string_view bytes);
// The reverse; false (and `out` undefined) for a backslash not followed by
// "u00" and two hexadecimal digits.
bool UnescapeTapeData(std::string_view text, std::string& out);

enum TapeKind : int32_t {
    kTapeConnect = 0,
    kTapeTx = 1,
    kTapeRxBegin = 2,
    kTapeRx = 3,
    kTapeGap = 4,
    kTapeDisconnect = 5,
    kTapeUnset = 6,
    kTapeRxOmitted = 7,  // receives the journal left out (a stream too long to keep)
};

struct TapeRecord {
    int32_t kind = kTapeUnset;
    int32_t seq = 0, conn = 0;
    int32_t ok = 1;      // Connect result
    std::string data;    // Tx or Rx bytes, unescaped
    int32_t result = 0;  // Rx: 0 data, 2 disconnected, 3 error
    int32_t waitMs = 0;  // Rx "waitMs", RxBegin "timeoutMs", Gap "waitMs"
    int32_t polls = 0;   // Gap
    // RxOmitted: the receives left out, their bytes and their line ends.
    int32_t receives = 0;
    int64_t bytes = 0, lines = 0;
    int32_t line = -1;  // index of the source line in the log
};

// One log line "[DBG|…|cat=Tape|act=…|msg=|p={…}]"; false for anything else.
bool ParseTapeRecord(std::string_view logLine, int32_t lineIndex, TapeRecord& out);
// "[tape 12] TX FILE[...]\r\n" and so on, for divergence reports.
std::string FormatTapeRecord(const TapeRecord& r);
// CR as \r, LF as \n, other control or non-ASCII bytes as \xHH; cut with "…"
// once longer than 96 characters.
std::string PrintableTapeText(std::string_view bytes);
