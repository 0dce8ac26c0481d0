// The stored ZIP reader meets project files and debug packages from anywhere.
#include <cstddef>
#include <algorithm>
#include <cstdint>

#include "log/StoredZip.h"
#include "platform/Paths.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzsupport::FuzzInputFile(data, size, ".zip");
    ZipReader reader;
    if (!reader.Open(plat::FromPath(path))) return 0;
    size_t kept = 0;
    for (const std::string& name : reader.EntryNames()) {
        const auto bytes = reader.Read(name);
        if (!bytes || bytes->size() != reader.SizeOf(name)) __builtin_trap();
        // The same bytes in pieces.
        size_t pieces = 0;
        if (!reader.ReadInPieces(name,
                                 [&](const uint8_t* data, size_t n) {
                                     if (n > ZipReader::kReadPiece || pieces + n > bytes->size() ||
                                         !std::equal(data, data + n, bytes->begin() + pieces))
                                         __builtin_trap();
                                     pieces += n;
                                     return true;
                                 }) ||
            pieces != bytes->size())
            __builtin_trap();
        kept += bytes->size();
    }
    // Entries never share bytes, so together they fit in the file.
    if (kept > size) __builtin_trap();
    return 0;
}
