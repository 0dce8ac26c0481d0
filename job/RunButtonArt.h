#pragma once
// The pictures of the run dialog's large buttons and what a button shows of
// them. The pictures (START, STOP, EXIT, EXPORT) are drawn here, 456 x 154
// pixels with magenta as the transparent key; a button stretches its picture
// over its face (the key shows the face colour through, edges blend with it)
// and turns it grey when disabled. Pure pixel buffers: the wx button only
// copies the result onto the screen.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstddef>
#include <cstdint>
#include <vector>

// Top-down rows of 0xRRGGBB pixels.
struct RgbImage {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;

    bool Empty() const { return width <= 0 || height <= 0; }
    uint32_t At(int32_t x, int32_t y) const {
        return pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

inline constexpr uint32_t kButtonKeyColour = 0xFF00FF;  // transparent in the pictures
inline constexpr int32_t kButtonPictureWidth = 456;     // pixels
inline constexpr int32_t kButtonPictureHeight = 154;    // pixels

// The pictures by their resource numbers.
enum RunButtonPictureId : int32_t {
    kPictureStop = 186,    // START while a run goes
    kPictureStart = 187,   // START while idle
    kPictureExit = 188,    // EXIT (id 2)
    kPictureExport = 189,  // EXPORT (1347)
};

// The picture `id` (186..189) at 456 x 154, magenta outside the drawn
// button; an empty image for any other id. Drawn once and kept.
const RgbImage& RunButtonPicture(int32_t id);

// What a button `width` x `height` pixels shows: the face colour, the whole
// picture stretched over it with area sampling (key pixels count as face),
// every pixel grey by DisabledGrey when disabled. Empty when the picture or
// the size is empty.
RgbImage ComposeButtonFace(const RgbImage& picture, int32_t width, int32_t height, uint32_t face,
                           bool disabled);
