// Number parsing meets text from files, journals and the controller.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t used = 0;
    (void)plat::ParseDouble(text, &used);
    if (used > size) __builtin_trap();
    (void)plat::ParseInt64(text, &used);
    if (used > size) __builtin_trap();
    return 0;
}
