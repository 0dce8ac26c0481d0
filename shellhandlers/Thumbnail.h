#pragma once
// The thumbnail of the handler's (empty) document: a white square with a
// fixed text centred and word-wrapped in fontconfig's default sans with a
// 36-pixel cell height, drawn with cairo and pango on an image surface (no
// display needed).
#include "shellhandlers/Com.h"

inline constexpr UINT kThumbnailSize = 256;          // pixels, whatever size is asked for
inline constexpr int kThumbnailTextCellHeight = 36;  // pixels, ascent plus descent of a line

// True with size x size pixels in `bits`.
bool DrawThumbnail(UINT size, ThumbnailBits& bits);
