/*
 * Builds the path strings of an output folder's DXF files and deletes old region files by
 * wildcard. The name functions only format text: they touch no disk and add no separator, so the
 * folder string must already end with one. Both delete functions rebuild the start of a region
 * name as a pattern and hand it to DeleteMatching, so a changed region name format has to be
 * changed in its pattern too.
 */
#include "engraving/toolkit/DxfFileNames.h"

#include <filesystem>
#include <system_error>

#include "platform/Files.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

// The width in %03d is a minimum: layer 7, pass 2 gives "layer_007_pass_2.dxf", and layer 1000
// takes four digits.
std::wstring DxfLayerPassFileName(const std::wstring& folder, int32_t layer, int32_t pass) {
    return plat::CFormatW(L"%lslayer_%03d_pass_%d.dxf", folder.c_str(), layer, pass);
}

std::wstring DxfLayerPassRegionFileName(const std::wstring& folder, int32_t layer, int32_t pass,
                                        int32_t region) {
    return plat::CFormatW(L"%lslayer_%03d_pass_%d_region_%03d.dxf", folder.c_str(), layer, pass,
                          region);
}

std::wstring DxfCleanRegionFileName(const std::wstring& folder, int32_t layer, int32_t region) {
    return plat::CFormatW(L"%lslayer_%03d_clean_region_%03d.dxf", folder.c_str(), layer, region);
}

std::wstring DxfDotLayerFileName(const std::wstring& folder, int32_t layer) {
    return plat::CFormatW(L"%lslayer_%03d_pass_1.dxf", folder.c_str(), layer);
}

// Same text as DxfLayerPassRegionFileName with pass 1, so DeleteStaleRegionFiles with pass 1
// matches these files as well.
std::wstring DxfDotRegionFileName(const std::wstring& folder, int32_t layer, int32_t region) {
    return plat::CFormatW(L"%lslayer_%03d_pass_1_region_%03d.dxf", folder.c_str(), layer, region);
}

std::wstring DxfPolishFileName(const std::wstring& folder, int32_t polishPass) {
    return plat::CFormatW(L"%lspolish_pass_%02d.dxf", folder.c_str(), polishPass);
}

std::wstring DxfPolishRegionFileName(const std::wstring& folder, int32_t polishPass,
                                     int32_t region) {
    return plat::CFormatW(L"%lspolish_pass_%02d_region_%03d.dxf", folder.c_str(), polishPass,
                          region);
}

namespace {

// Deletes every regular file of `folder` matching `pattern` (case-insensitive),
// keeping names that end in "_region_001.dxf" when asked to.
int DeleteMatching(const std::wstring& folder, const std::string& pattern, bool keepRegion001) {
    static const std::string kKeep = "_region_001.dxf";
    std::error_code ec;
    fs::path dir = plat::ToPath(folder);
    if (folder.empty() || !fs::is_directory(dir, ec)) return 0;
    int deleted = 0;
    for (const fs::path& p : plat::ListWildcard(dir, pattern)) {
        if (keepRegion001) {
            std::string name = plat::AsciiLower(p.filename().string());
            // The length test comes first because the unsigned subtraction would wrap for a
            // shorter name.
            if (name.size() >= kKeep.size() &&
                name.compare(name.size() - kKeep.size(), kKeep.size(), kKeep) == 0)
                continue;
        }
        // With the error_code overload a file that cannot be removed is left uncounted and the
        // loop goes on.
        if (fs::remove(p, ec)) ++deleted;
    }
    return deleted;
}

}  // namespace

int DeleteStaleRegionFiles(const std::wstring& folder, int32_t layer, int32_t pass,
                           bool keepRegion001) {
    // The "_region_" after the pass number keeps pass 1 from matching files of pass 10.
    return DeleteMatching(folder, plat::CFormat("layer_%03d_pass_%d_region_*.dxf", layer, pass),
                          keepRegion001);
}

int DeleteStalePolishRegionFiles(const std::wstring& folder, int32_t polishPass) {
    return DeleteMatching(folder, plat::CFormat("polish_pass_%02d_region_*.dxf", polishPass),
                          false);
}
