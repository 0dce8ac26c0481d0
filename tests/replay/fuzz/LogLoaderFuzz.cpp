// A session log is untrusted bytes: decoding, splitting and reading the
// fields of every record must stay inside the text, whatever the file holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/ReplayLogFile.h"
#include "replay/ReplayRunner.h"
#include "replay/state/ReplayRecordField.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = DecodeLogBytes(bytes);
    size_t total = 0;
    for (const std::string& record : SplitLogRecords(text)) {
        total += record.size();
        if (record.empty() || record[0] != '[') __builtin_trap();
        (void)ReplayRecordField(record, "cat");
        (void)ReplayRecordField(record, "p");
        (void)SessionHeaderDoc(record);
        (void)SessionHeaderDocPath(record);
    }
    if (total > text.size()) __builtin_trap();  // records never overlap
    // The whole engine view over the same records.
    struct Engine : ReplayEngine {};
    static Engine state;
    ReplayRunner runner(state);
    runner.LoadRecords(SplitLogRecords(text));
    std::vector<ReplayStepRow> rows;
    for (size_t k = 0; k < runner.sessions.size(); ++k) {
        runner.ListSessionSteps(static_cast<int32_t>(k), rows);
        int32_t count = 0;
        bool truncated = false;
        runner.CountTapeRecords(static_cast<int32_t>(k), count, truncated);
        (void)runner.FindLastSaveLine(static_cast<int32_t>(k), L"");
    }
    for (size_t k = 0; k < runner.lines.size(); ++k)
        runner.stepIndex.push_back(static_cast<int32_t>(k));
    ReplayStepContext ctx;
    runner.BuildStepContext(ctx);
    return 0;
}
