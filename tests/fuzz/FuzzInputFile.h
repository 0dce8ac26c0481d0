#pragma once
// Fuzz targets of readers that take a file path: the input is written to one
// file of this process (under TMPDIR) and its path handed to the reader.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

// The process's folder under TMPDIR, removed with what it holds when the
// process ends normally (a replay whose input fails a check ends normally).
// Its owner removes it from its own destructor: a removal registered with
// atexit while the folder's path was still being made would run after the
// path was destroyed, and remove nothing.
inline const std::filesystem::path& FuzzFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const char* tmp = std::getenv("TMPDIR");
            path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                   ("orvo_fuzz_" + std::to_string(::getpid()));
            std::error_code ec;
            std::filesystem::create_directories(path, ec);
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
        Folder(const Folder&) = delete;
        Folder& operator=(const Folder&) = delete;
    };
    static const Folder folder;
    return folder.path;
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
