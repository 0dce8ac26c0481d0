#pragma once
// A notice's text broken into lines that fit a width, for a bar whose label
// would otherwise wrap a long line past its own height.
#include <functional>
#include <string>

namespace noticelayout {

// The bar's parts beside its text: the icon, the button's frame and the
// margins, in pixels.
inline constexpr int kBarChromePx = 160;
// A line never narrower than this, however narrow the frame.
inline constexpr int kNarrowestLinePx = 200;
// The longest folder path a notice shows whole.
inline constexpr size_t kLongestFolderShown = 400;

// `text` with each of its lines broken so that no line is wider than
// `width` as `charWidth` measures its characters: after the last space,
// "/" or full-width space of the line's second half when there is one,
// else after the last character that fits. A line keeps at least one
// character. Line feeds already in `text` stay.
std::wstring BrokenToWidth(const std::wstring& text, int width,
                           const std::function<int(wchar_t)>& charWidth);

// `text` when it has at most `most` characters; else its start and its end
// around a "…", `most` characters in all.
std::wstring ShortenedMiddle(const std::wstring& text, size_t most);

}  // namespace noticelayout
