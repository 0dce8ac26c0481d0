// Record lines come from session logs and tape records written elsewhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "replay/state/ReplayRecordField.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    for (const char* key : {"cat", "act", "ok", "p", "doc", "docPath", ""}) {
        const std::string value = ReplayRecordField(line, key);
        if (value.size() > size) __builtin_trap();
    }
    return 0;
}
