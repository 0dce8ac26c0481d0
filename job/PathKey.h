#pragma once
// The name of every toolpath file of an output folder, as four numbers:
// kind, layer, pass, region. Both directions of the name mapping, and the
// 64-bit chunk id a slice package files the same quadruple under.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <string_view>

enum PathKind : uint16_t {
    kPathKindMain = 1,    // hatch pass of a layer, one file per region
    kPathKindClean = 2,   // cleaning pass of a layer
    kPathKindDot = 3,     // dot layer
    kPathKindPolish = 4,  // polish pass over the whole part
};

struct PathKey {
    uint16_t kind = 0;   // a PathKind; anything else names no file
    int32_t layer = 0;   // 1-based; 0 for polish files
    int32_t pass = 0;    // 1-based hatch pass or polish pass; 1 for clean and dot files
    int32_t region = 0;  // 1-based
    bool operator==(const PathKey&) const = default;
};

// The bare file name ("layer_001_pass_1_region_007.dxf"); empty for an
// invalid kind.
std::string PathKeyToFileName(const PathKey& key);

// Reads the key from a bare name or a path (either separator). False, and
// `key` untouched, when the name has none of the four forms or a number
// does not fit in 32 bits.
bool ParsePathKeyFromFileName(std::string_view path, PathKey& key);

// kind, layer, pass, region: 16 bits each (the low 16 of every field), kind
// highest. Chunk 0 is the package's description file.
uint64_t PathKeyChunkId(const PathKey& key);
