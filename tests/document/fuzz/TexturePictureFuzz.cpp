// Texture pictures come from anywhere: any bytes handed to the picture
// loader give a picture whose buffer matches its sizes, or a refusal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "document/DepthGrid.h"
#include "document/TexturePicture.h"
#include "platform/Paths.h"

namespace {

const std::string& ScratchFile() {
    static const std::string path = [] {
        std::string p = "/tmp/orvo_texfuzz_" + std::to_string(getpid());
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    TextureMappingParams params;
    params.texturePath = plat::FromPath(path);
    // Pictures a few bytes long that claim millions of pixels are the
    // platform loader's to refuse (it has a target of its own); here they
    // would only exhaust the fuzzer's memory.
    int hw = 0, hh = 0;
    if (ReadTexturePictureSize(params, hw, hh) && int64_t(hw) * hh > (int64_t(1) << 22)) {
        std::remove(path.c_str());
        return 0;
    }
    int w = 0, h = 0, stride = 0;
    std::vector<uint8_t> pixels;
    if (LoadTexturePicture(params, w, h, stride, pixels)) {
        if (w <= 0 || h <= 0 || size_t(stride) != BgrStride(size_t(w)) ||
            pixels.size() != size_t(stride) * size_t(h))
            __builtin_trap();
        DepthGrid grid;
        if (grid.Resize(w, h)) grid.FillGreyFromPicture(pixels.data(), size_t(stride));
        if (!ReadTexturePictureSize(params, hw, hh) || hw != w || hh != h) __builtin_trap();
        // The grey read straight from the rows has the colour copy's size.
        // (Its values are compared on honest pictures by the unit tests: a
        // damaged JPEG may decode differently from one load to the next.)
        std::vector<uint8_t> grey;
        int gw = 0, gh = 0;
        if (LoadTextureGrey(params, gw, gh, grey) &&
            (gw != w || gh != h || grey.size() != size_t(w) * size_t(h)))
            __builtin_trap();
    } else if (w != 0 || h != 0 || stride != 0 || !pixels.empty()) {
        __builtin_trap();
    }
    std::remove(path.c_str());
    return 0;
}
