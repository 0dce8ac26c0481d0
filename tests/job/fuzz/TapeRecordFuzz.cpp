// Tape lines come from session logs that may be edited or cut: the record
// parser, the unescaper and the playback over whatever parsed take any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/TapeRecord.h"
#include "job/TapeTransport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string out;
    if (UnescapeTapeData(text, out)) {
        std::string again;
        if (!UnescapeTapeData(EscapeTapeData(out), again) || again != out) __builtin_trap();
    }
    // Every line a record; the parsed tape is then played against a few sends.
    std::vector<TapeRecord> tape;
    size_t start = 0;
    int32_t n = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        TapeRecord r;
        if (ParseTapeRecord(line, n++, r)) {
            (void)FormatTapeRecord(r);
            tape.push_back(std::move(r));
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    (void)PrintableTapeText(text);
    (void)MaskPlayerTemp(std::string(text));
    CVirtualClock clock;
    CTapeTransport t(
        std::move(tape), &clock, nullptr,
        [](const std::string& s) {
            return RewriteTapeText(s, {{"a", "bb"}});
        },
        nullptr);
    t.Connect("127.0.0.1", 1);
    char buf[64];
    int got = 0;
    for (int i = 0; i < 64 && !t.Diverged(); ++i) {
        if (i % 3 == 0) t.Send("E[]\r\n", 5);
        t.Recv(buf, sizeof buf, 10, got);
    }
    t.CheckRunEnd();
    t.Disconnect();
    return 0;
}
