// The picture loader meets operator pictures and texture files from anywhere.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Picture.h"
#include "tests/fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto path = fuzzsupport::FuzzInputFile(data, size, ".img");
    plat::Picture pic;
    std::string error;
    if (plat::LoadPicture(path, pic, 0, &error)) {
        // A loaded picture has every pixel it declares.
        if (pic.Empty() || pic.pixels.size() != size_t(pic.width) * pic.height * pic.channels)
            __builtin_trap();
        (void)pic.Grey(pic.width - 1, pic.height - 1);
    } else if (error.empty()) {
        __builtin_trap();
    }
    // The texture dialog's path: four channels, then RGB on white.
    plat::Picture rgba;
    if (plat::LoadPicture(path, rgba, 4)) {
        std::vector<uint8_t> rgb;
        if (!plat::PictureRgbOnWhite(rgba, rgb, size_t(1) << 26)) {
            if (uint64_t(rgba.width) * rgba.height * 3 <= (uint64_t(1) << 26)) __builtin_trap();
        } else if (rgb.size() != size_t(rgba.width) * rgba.height * 3) {
            __builtin_trap();
        }
    }
    double x = 0, y = 0;
    (void)plat::ReadPictureDpi(path, x, y);
    return 0;
}
