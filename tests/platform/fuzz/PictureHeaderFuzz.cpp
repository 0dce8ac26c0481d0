// Picture headers come from any file the operator names as a texture: the
// size and resolution reads must answer every byte string safely.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp");
    }();
    std::string path = dir + "/picture_header_XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) return 0;
    const bool written = size == 0 || write(fd, data, size) == ssize_t(size);
    close(fd);
    if (written) {
        size_t w = 0, h = 0;
        if (plat::ReadPictureSize(path, w, h) && (w == 0 || h == 0)) __builtin_trap();
        double dx = 0, dy = 0;
        (void)plat::ReadPictureDpi(path, dx, dy);
    }
    unlink(path.c_str());
    return 0;
}
