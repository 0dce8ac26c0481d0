#pragma once
// The display server's clock, as it stamps its input events: what tells a
// key pressed before a window came up from one pressed on it.
#include <cstdint>
#include <optional>

namespace plat {

// The X server's time now (ms, wrapping at 2^32), read with one round trip
// on the toolkit's own connection; none where the display keeps no such
// clock to ask (not X11). UI thread only.
std::optional<uint32_t> DisplayTimeNow();

// Whether event time `stamp` comes before `mark` on the server's wrapping
// clock.
inline bool DisplayTimeBefore(uint32_t stamp, uint32_t mark) {
    return static_cast<int32_t>(stamp - mark) < 0;
}

}  // namespace plat
