/*
 * Cuts one field's value out of a record line by searching for its delimited key.
 */
#include "replay/state/ReplayRecordField.h"

std::string ReplayRecordField(std::string_view line, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 2);
    // The leading bar and the equals sign keep the key "act" from matching inside "|fact=".
    needle.append("|").append(key).append("=");
    const size_t at = line.find(needle);
    if (at == std::string_view::npos) return {};
    const size_t begin = at + needle.size();
    size_t end = line.size();
    if (key == "p") {
        if (end > begin && line[end - 1] == ']') --end;
    } else {
        const size_t stop = line.find_first_of("|]", begin);
        if (stop != std::string_view::npos) end = stop;
    }
    return std::string(line.substr(begin, end - begin));
}
