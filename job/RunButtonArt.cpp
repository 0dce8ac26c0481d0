/*
 * Draws the button pictures in memory, one pixel at a time, and fits them onto button faces. A
 * picture starts filled with a key colour, then body, disc, symbol and caption are painted over
 * one another, so the drawing order decides what stays visible. The canvas shapes all end in one
 * fill routine that asks a shape test about each pixel centre. Finished pictures are kept by id
 * behind a mutex, and the composing step scales one to the wanted size, puts the face colour where
 * the key was and can grey the result.
 */
#include "job/RunButtonArt.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>

#include "job/RunStatusText.h"

namespace {

struct Pt {
    double x, y;
};

// Packs as 0xRRGGBB: Rgb(52, 176, 84) is 0x34B054. Channels are not masked, so a value outside
// 0..255 would spill into its neighbours.
uint32_t Rgb(int r, int g, int b) {
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}
int Red(uint32_t c) {
    return int(c >> 16) & 0xFF;
}
int Green(uint32_t c) {
    return int(c >> 8) & 0xFF;
}
int Blue(uint32_t c) {
    return int(c) & 0xFF;
}
// a + (b - a) * t, per channel.
uint32_t Mix(uint32_t a, uint32_t b, double t) {
    // Rounds to the nearest step; t must lie in 0..1 to keep a channel within its two ends. 118
    // mixed towards 0 by 0.35 is 76.7, stored as 77.
    auto ch = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
    return Rgb(ch(Red(a), Red(b)), ch(Green(a), Green(b)), ch(Blue(a), Blue(b)));
}

// Pixel centres (x + 0.5, y + 0.5) decide what a shape covers: hard edges,
// so no half-key fringe ever appears; the stretch onto the face smooths them.
class Canvas {
public:
    explicit Canvas(RgbImage& img) : img_(img) {}

    template <typename Inside>
    void Fill(int x0, int y0, int x1, int y1, uint32_t colour, Inside inside) {
        // Clipping here lets shapes reach past the image: the shape tests need no bounds check of
        // their own.
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        x1 = std::min(x1, img_.width);
        y1 = std::min(y1, img_.height);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                if (inside(x + 0.5, y + 0.5)) img_.pixels[size_t(y) * img_.width + x] = colour;
    }

    void Rect(double x0, double y0, double x1, double y1, uint32_t c) {
        // The box is only a rough bound, the test decides. Its far edges are exclusive, so
        // rectangles that share an edge paint no pixel twice: from 2.5 to 4.5 covers columns 2 and
        // 3.
        Fill(int(x0), int(y0), int(std::ceil(x1)), int(std::ceil(y1)), c,
             [&](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; });
    }

    void Circle(double cx, double cy, double r, uint32_t c) {
        Fill(
            int(cx - r), int(cy - r), int(cx + r) + 1, int(cy + r) + 1, c,
            [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; });
    }

    // A line `w` wide with round ends.
    void Segment(Pt a, Pt b, double w, uint32_t c) {
        const double r = w / 2;
        Fill(int(std::min(a.x, b.x) - r), int(std::min(a.y, b.y) - r),
             int(std::max(a.x, b.x) + r) + 1, int(std::max(a.y, b.y) + r) + 1, c,
             [&](double x, double y) {
                 const double dx = b.x - a.x, dy = b.y - a.y;
                 const double len2 = dx * dx + dy * dy;
                 // t is where the pixel projects onto the line, 0 at a and 1 at b. Clamping it
                 // measures from the nearer end beyond the ends, which makes them round. For a =
                 // (0, 0), b = (10, 0), the point (12.5, 0.5) gives 1.25, clamped to 1, and lies
                 // about 2.55 from b. A line of no length becomes a dot.
                 double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
                 t = std::clamp(t, 0.0, 1.0);
                 const double ex = a.x + t * dx - x, ey = a.y + t * dy - y;
                 return ex * ex + ey * ey <= r * r;
             });
    }

    void Triangle(Pt a, Pt b, Pt c, uint32_t colour) {
        auto side = [](Pt p, Pt q, double x, double y) {
            return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x);
        };
        Fill(int(std::min({a.x, b.x, c.x})), int(std::min({a.y, b.y, c.y})),
             int(std::max({a.x, b.x, c.x})) + 1, int(std::max({a.y, b.y, c.y})) + 1, colour,
             [&](double x, double y) {
                 // Each value tells by its sign on which side of an edge the pixel lies. Both
                 // signs are accepted because callers list corners in either direction: the START
                 // triangle gives negative values inside, the EXPORT one positive.
                 const double d1 = side(a, b, x, y), d2 = side(b, c, x, y), d3 = side(c, a, x, y);
                 return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
             });
    }

    // Rounded rectangle [x0, x1) x [y0, y1) with corner radius r; the colour
    // of each row from `colourOfRow`.
    template <typename RowColour>
    void RoundRect(double x0, double y0, double x1, double y1, double r, RowColour colourOfRow) {
        // One fill per row, since a fill takes a single colour.
        for (int y = std::max(0, int(y0)); y < std::min(img_.height, int(std::ceil(y1))); ++y) {
            const uint32_t c = colourOfRow(y);
            Fill(int(x0), y, int(std::ceil(x1)), y + 1, c, [&](double x, double py) {
                if (x < x0 || x >= x1 || py < y0 || py >= y1) return false;
                // The nearest point of the rectangle shrunk by r; only near a corner can it be
                // farther than r away. With x0 = y0 = 4 and r = 30, the pixel centre (4.5, 4.5) is
                // about 41.7 from (34, 34) and stays unpainted. Both sides must be at least 2r
                // long, or the clamp bounds cross.
                const double cx = std::clamp(x, x0 + r, x1 - r);
                const double cy = std::clamp(py, y0 + r, y1 - r);
                return (x - cx) * (x - cx) + (py - cy) * (py - cy) <= r * r;
            });
        }
    }

    // Block letters of a 5 x 7 grid, `scale` pixels per cell.
    void Text(std::string_view text, double left, double top, int scale, uint32_t c) {
        double x = left;
        for (char ch : text) {
            const auto& rows = Glyph(ch);
            // Bit 0x10 is the leftmost column, so a row of 0x11 sets the first and last cell.
            for (int gy = 0; gy < 7; ++gy)
                for (int gx = 0; gx < 5; ++gx)
                    if (rows[gy] & (0x10 >> gx))
                        Rect(x + gx * scale, top + gy * scale, x + (gx + 1) * scale,
                             top + (gy + 1) * scale, c);
            // Five cells of letter and one of gap.
            x += 6 * scale;
        }
    }

    static double TextWidth(std::string_view text, int scale) {
        // The gap after the last letter does not count: "STOP" at scale 7 is 4 * 42 - 7 = 161
        // wide.
        return text.empty() ? 0 : double(text.size()) * 6 * scale - scale;
    }

private:
    static const std::array<uint8_t, 7>& Glyph(char ch) {
        // Holds just the letters the captions use. Another character is left blank but still takes
        // its width, so a new caption may need new glyphs here.
        static const std::map<char, std::array<uint8_t, 7>> glyphs = {
            {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
            {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
            {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
            {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
            {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
            {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
            {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
            {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
            {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
        };
        static const std::array<uint8_t, 7> blank{};
        const auto it = glyphs.find(ch);
        return it == glyphs.end() ? blank : it->second;
    }

    // Not owned: the image must outlive the canvas, with its pixels already sized to width *
    // height.
    RgbImage& img_;
};

struct PictureStyle {
    const char* caption;
    uint32_t top, bottom;  // gradient of the body
};

RgbImage DrawPicture(int32_t id) {
    PictureStyle style;
    switch (id) {
        case kPictureStart:
            style = {"START", Rgb(52, 176, 84), Rgb(28, 118, 52)};
            break;
        case kPictureStop:
            style = {"STOP", Rgb(220, 64, 58), Rgb(150, 32, 30)};
            break;
        case kPictureExit:
            style = {"EXIT", Rgb(112, 124, 138), Rgb(70, 80, 92)};
            break;
        case kPictureExport:
            style = {"EXPORT", Rgb(52, 132, 212), Rgb(30, 88, 156)};
            break;
        default:
            return {};
    }
    RgbImage img;
    img.width = kButtonPictureWidth;
    img.height = kButtonPictureHeight;
    // What no shape covers keeps the key and later shows the face, so no shape may use exactly
    // this colour.
    img.pixels.assign(size_t(img.width) * img.height, kButtonKeyColour);
    Canvas cv(img);
    const double w = img.width, h = img.height;
    const uint32_t white = Rgb(255, 255, 255);
    // Body: a darker rim, then the gradient inside it.
    const uint32_t rim = Mix(style.bottom, 0, 0.35);
    cv.RoundRect(4, 4, w - 4, h - 4, 30, [&](int) { return rim; });
    // Inset by 5 with a radius smaller by 5, so both outlines share their corner centres (4 + 30 =
    // 9 + 25) and the rim keeps its width around the bends.
    cv.RoundRect(9, 9, w - 9, h - 9, 25,
                 [&](int y) { return Mix(style.top, style.bottom, (y - 9) / (h - 18)); });
    // The symbol in a lighter disc on the left.
    const double cx = 84, cy = h / 2;
    cv.Circle(cx, cy, 48, Mix(style.top, white, 0.28));
    // Offsets are from the disc's centre and must stay within its radius of 48; the outer corners
    // of the door frame reach about 42.
    switch (id) {
        case kPictureStart:
            cv.Triangle({cx - 16, cy - 28}, {cx - 16, cy + 28}, {cx + 30, cy}, white);
            break;
        case kPictureStop:
            cv.Rect(cx - 23, cy - 23, cx + 23, cy + 23, white);
            break;
        case kPictureExit:  // an arrow leaving a door frame
            cv.Segment({cx - 10, cy - 27}, {cx - 27, cy - 27}, 8, white);
            cv.Segment({cx - 27, cy - 27}, {cx - 27, cy + 27}, 8, white);
            cv.Segment({cx - 27, cy + 27}, {cx - 10, cy + 27}, 8, white);
            cv.Segment({cx - 14, cy}, {cx + 14, cy}, 11, white);
            cv.Triangle({cx + 8, cy - 19}, {cx + 8, cy + 19}, {cx + 32, cy}, white);
            break;
        case kPictureExport:  // an arrow down into a tray
            cv.Segment({cx, cy - 30}, {cx, cy + 2}, 11, white);
            cv.Triangle({cx - 19, cy - 2}, {cx + 19, cy - 2}, {cx, cy + 18}, white);
            cv.Segment({cx - 26, cy + 12}, {cx - 26, cy + 28}, 8, white);
            cv.Segment({cx - 26, cy + 28}, {cx + 26, cy + 28}, 8, white);
            cv.Segment({cx + 26, cy + 28}, {cx + 26, cy + 12}, 8, white);
            break;
    }
    // The caption centred in the room right of the disc.
    const int scale = 7;
    // The disc ends at cx + 48, which leaves 8 pixels before the caption's room. A caption wider
    // than right - left would start left of it; "EXPORT" is the widest at 245.
    const double left = cx + 56, right = w - 22;
    const double tw = Canvas::TextWidth(style.caption, scale);
    cv.Text(style.caption, left + (right - left - tw) / 2, cy - 3.5 * scale, scale, white);
    return img;
}

}  // namespace

const RgbImage& RunButtonPicture(int32_t id) {
    static std::mutex mutex;
    static std::map<int32_t, RgbImage> pictures;
    // Held while drawing too, so two threads asking for the same id draw it once.
    std::lock_guard<std::mutex> lock(mutex);
    auto it = pictures.find(id);
    // Map entries stay in place when others are added and none is erased, so the returned
    // reference stays valid after the lock is released. An unknown id is stored as well, as a
    // default image.
    if (it == pictures.end()) it = pictures.emplace(id, DrawPicture(id)).first;
    return it->second;
}

RgbImage ComposeButtonFace(const RgbImage& picture, int32_t width, int32_t height, uint32_t face,
                           bool disabled) {
    RgbImage out;
    if (picture.Empty() || width <= 0 || height <= 0) return out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height);
    const int64_t sw = picture.width, sh = picture.height;
    for (int32_t ty = 0; ty < height; ++ty) {
        const int64_t y0 = ty * sh / height;
        // At least one source row, so n is not zero when enlarging: 2 rows stretched to 5 are read
        // as 0, 0, 0, 1, 1. When shrinking, the ranges meet without gap or overlap: 10 to 4 gives
        // 0-2, 2-5, 5-7, 7-10, ends exclusive.
        const int64_t y1 = std::max(y0 + 1, (ty + 1) * sh / height);
        for (int32_t tx = 0; tx < width; ++tx) {
            const int64_t x0 = tx * sw / width;
            const int64_t x1 = std::max(x0 + 1, (tx + 1) * sw / width);
            // The mean of the source pixels under this one, the key as face.
            uint64_t r = 0, g = 0, b = 0, n = 0;
            for (int64_t y = y0; y < y1; ++y)
                for (int64_t x = x0; x < x1; ++x) {
                    uint32_t c = picture.At(int32_t(x), int32_t(y));
                    // Swapped before averaging, so edge pixels blend with the face and not with
                    // the key. The exact comparison relies on the hard edges of the drawing.
                    if (c == kButtonKeyColour) c = face;
                    r += Red(c);
                    g += Green(c);
                    b += Blue(c);
                    ++n;
                }
            // Adding n / 2 rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
            uint32_t c = Rgb(int((r + n / 2) / n), int((g + n / 2) / n), int((b + n / 2) / n));
            if (disabled) {
                // Greyed after the blend, so the face colour around the picture goes through the
                // same conversion.
                const int grey = DisabledGrey(uint8_t(Red(c)), uint8_t(Green(c)), uint8_t(Blue(c)));
                c = Rgb(grey, grey, grey);
            }
            out.pixels[size_t(ty) * width + tx] = c;
        }
    }
    return out;
}
