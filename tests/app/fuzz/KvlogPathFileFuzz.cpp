// kvlog_path.txt of the crash folder, read at the next start.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/CrashCapture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring path = DecodeKvlogPathFile(bytes);
    if (path.size() > kKvlogPathFileMaxBytes / 2) __builtin_trap();
    if (path.find(L'\0') != std::wstring::npos) __builtin_trap();
    return 0;
}
