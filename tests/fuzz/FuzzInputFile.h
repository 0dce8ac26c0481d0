#pragma once
// Fuzz targets of readers that take a file path: the input is written to one
// file of this process (under TMPDIR) and its path handed to the reader. The
// folder is removed when the process ends normally.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

inline const std::filesystem::path& FuzzFolder() {
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                    ("orvo_fuzz_" + std::to_string(::getpid()));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzFolder(), ignored);
        });
        return dir;
    }();
    return folder;
}

// Writes the bytes to "input<ext>" in the process's folder and returns its path.
inline std::filesystem::path FuzzInputFile(const uint8_t* data, size_t size, const char* ext) {
    const std::filesystem::path path = FuzzFolder() / (std::string("input") + ext);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    return path;
}

}  // namespace fuzzsupport
