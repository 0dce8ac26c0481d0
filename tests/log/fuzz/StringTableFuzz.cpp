// The string table's file format (id, tab, text with backslash escapes).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "log/ResString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view tsv(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> errors;
    const auto table = ParseStringTable(tsv, &errors);
    // A line gives at most one text and two complaints (an unknown escape in
    // a repeated id).
    size_t lines = 1;
    for (const char c : tsv) lines += c == '\n';
    if (table.size() > lines || errors.size() > 2 * lines) __builtin_trap();
    // A text never holds more characters than its line has bytes.
    for (const auto& [id, text] : table)
        if (text.size() > size) __builtin_trap();
    // Without the error list the same table.
    if (ParseStringTable(tsv) != table) __builtin_trap();
    return 0;
}
