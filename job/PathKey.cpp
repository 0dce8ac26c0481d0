/*
 * Translates toolpath keys between their forms: four numbers, a DXF file name and a 64-bit chunk
 * id. Formatting picks a name pattern by kind. Parsing goes the other way: it drops the folder
 * part, picks a pattern from the fixed text in the name and lets one small scanner pull out the
 * numbers. Nothing here touches the disk or keeps state between calls.
 */
#include "job/PathKey.h"

#include <climits>

#include "platform/Number.h"

namespace {

bool StartsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

// Matches `name` against a pattern of literal text and "%d" fields, as
// sscanf(name, pattern "%1s") with every field converted and nothing after
// the last literal. Fields out of the 32-bit range fail the match.
bool ScanName(std::string_view name, std::string_view pattern, int32_t* fields, int count) {
    size_t pos = 0;
    int field = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            ++i;
            // A pattern with more fields than the caller's array holds fails here, before anything
            // is written past its end.
            if (field >= count) return false;
            long long v = 0;
            size_t used = 0;
            if (plat::ScanDecimal(name.substr(pos), INT32_MIN, INT32_MAX, &v, &used) !=
                plat::DecimalScan::Ok)
                return false;
            fields[field++] = static_cast<int32_t>(v);
            pos += used;
        } else {
            if (pos >= name.size() || name[pos] != pattern[i]) return false;
            ++pos;
        }
    }
    // Text left over after the last literal fails the match, and so does a pattern with fewer
    // fields than the caller expects.
    return field == count && pos == name.size();
}

}  // namespace

std::string PathKeyToFileName(const PathKey& key) {
    switch (key.kind) {
        case kPathKindMain:
            // The widths pad but do not cut: layer 7 becomes 007, layer 1234 stays 1234.
            return plat::CFormat("layer_%03d_pass_%d_region_%03d.dxf", key.layer, key.pass,
                                 key.region);
        case kPathKindClean:
            return plat::CFormat("layer_%03d_clean_region_%03d.dxf", key.layer, key.region);
        case kPathKindDot:
            return plat::CFormat("layer_dot_%03d_region_%03d.dxf", key.layer, key.region);
        case kPathKindPolish:
            return plat::CFormat("polish_pass_%02d_region_%03d.dxf", key.pass, key.region);
        default:
            return std::string();
    }
}

bool ParsePathKeyFromFileName(std::string_view path, PathKey& key) {
    const size_t sep = path.find_last_of("\\/");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    // The length is tested first because size() - 4 would wrap around for a shorter name. The
    // suffix has to be lower case.
    if (name.size() < 4 || name.substr(name.size() - 4) != ".dxf") return false;
    int32_t f[3] = {0, 0, 0};
    PathKey k;
    if (StartsWith(name, "polish_pass_")) {
        if (!ScanName(name, "polish_pass_%d_region_%d.dxf", f, 2)) return false;
        k = {kPathKindPolish, 0, f[0], f[1]};
    } else if (StartsWith(name, "layer_dot_")) {
        if (!ScanName(name, "layer_dot_%d_region_%d.dxf", f, 2)) return false;
        // The name carries no pass, so 1 is filled in; clean files get the same below.
        k = {kPathKindDot, f[0], 1, f[1]};
    } else if (name.size() > 13 && name.find("_clean_region_") != std::string_view::npos) {
        // A clean name that does not scan is not tried as a main name.
        if (!ScanName(name, "layer_%d_clean_region_%d.dxf", f, 2)) return false;
        k = {kPathKindClean, f[0], 1, f[1]};
    } else if (StartsWith(name, "layer_") && name.find("_pass_") != std::string_view::npos &&
               name.find("_region_") != std::string_view::npos) {
        if (!ScanName(name, "layer_%d_pass_%d_region_%d.dxf", f, 3)) return false;
        k = {kPathKindMain, f[0], f[1], f[2]};
    } else {
        return false;
    }
    // Assigned after a full match, so the failing returns above leave the caller's key as it was.
    key = k;
    return true;
}

uint64_t PathKeyChunkId(const PathKey& key) {
    // Main, layer 1, pass 1, region 7 gives 0x0001000100010007.
    return (uint64_t(key.kind & 0xFFFFu) << 48) |
           (uint64_t(static_cast<uint32_t>(key.layer) & 0xFFFFu) << 32) |
           (uint64_t(static_cast<uint32_t>(key.pass) & 0xFFFFu) << 16) |
           uint64_t(static_cast<uint32_t>(key.region) & 0xFFFFu);
}
