#pragma once
// What the program holds when it reads a run's engraving_meta.json back (the
// preview and the run dialog do once a run ends), so that a run's memory
// figure can count that load beside the run itself.
//
// In: the number of "files" entries (one per main or dot region file). Out:
// bytes. The reader keeps each entry as a fixed record (its file name by
// reference when it is the name the run writes, which is every name our runs
// write) and the run dialog a 4-byte index over them.
#include <cstdint>

// One "files" entry as the loaded catalog holds it, bytes.
inline constexpr uint64_t kCatalogueEntryBytes = 80;
// The run dialog's index over the entries, bytes an entry.
inline constexpr uint64_t kCatalogueIndexBytes = 4;
// The scanner's blocks, its longest object and the description's head, bytes.
inline constexpr uint64_t kCatalogueScanBytes = 6ull << 20;

// Held once the load is done and the run dialog is open, bytes.
inline constexpr double CatalogueHeldBytes(double files) {
    return files > 0.0 ? files * static_cast<double>(kCatalogueEntryBytes + kCatalogueIndexBytes)
                       : 0.0;
}

// At the height of the load, bytes: the entries up to three times (the
// list's last block and the one it is copied into as it grows or is trimmed
// to size, and the smaller blocks it grew through, which the allocator may
// keep), and the scanner.
inline constexpr double CatalogueLoadBytes(double files) {
    return (files > 0.0 ? files * static_cast<double>(3 * kCatalogueEntryBytes) : 0.0) +
           static_cast<double>(kCatalogueScanBytes);
}
