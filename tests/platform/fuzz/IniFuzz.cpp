// INI files: the program's profile and the settings files next to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    plat::IniFile ini;
    ini.Parse(std::string(reinterpret_cast<const char*>(data), size));
    for (const std::wstring& section : ini.Sections()) (void)ini.Get(section, L"key");
    // What is written reads back to the same text.
    plat::IniFile again;
    const std::string text = ini.Serialize();
    again.Parse(text);
    if (again.Serialize() != text) __builtin_trap();
    return 0;
}
