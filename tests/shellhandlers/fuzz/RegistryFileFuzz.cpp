// The shell-handler server's registration file (sections of keys, lines of
// values), read before every registration and unregistration. The handlers
// themselves read nothing from the streams they are given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fuzz/FuzzInputFile.h"
#include "shellhandlers/Registration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzsupport::FuzzInputFile(data, size, ".reg");
    shellreg::RegistryFile file;
    if (!shellreg::ReadRegistryFile(path.string(), file)) __builtin_trap();
    const std::string module = "/opt/orvo/libOrvoDodevoRovururu.so";

    // Registering twice leaves what registering once left; so does
    // unregistering.
    shellreg::RegistryFile installed = file;
    shellreg::ApplyScripts(installed, module, true);
    shellreg::RegistryFile twice = installed;
    shellreg::ApplyScripts(twice, module, true);
    if (twice != installed) __builtin_trap();
    shellreg::RegistryFile removed = installed;
    shellreg::ApplyScripts(removed, module, false);
    shellreg::RegistryFile removedTwice = removed;
    shellreg::ApplyScripts(removedTwice, module, false);
    if (removedTwice != removed) __builtin_trap();

    // What is written reads back (a value ending in a carriage return loses
    // it, as every line does).
    const std::string written = path.string() + ".out";
    if (!shellreg::WriteRegistryFile(written, installed)) return 0;
    shellreg::RegistryFile back;
    if (!shellreg::ReadRegistryFile(written, back)) __builtin_trap();
    bool endsInCr = false;
    for (const auto& [key, values] : installed)
        for (const auto& [name, value] : values)
            endsInCr = endsInCr || (!value.empty() && value.back() == '\r');
    if (!endsInCr && back != installed) __builtin_trap();
    return 0;
}
