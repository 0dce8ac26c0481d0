#pragma once
// A part's texture settings made visible and usable: the record is stored
// on the node, the node's display object shows the picture (on the part
// itself or on a separately built overlay mesh) and the node's DepthGrid is
// filled from it. The 3D view calls this for the texture dialog, the file
// view's paste and the replay, and adds the window's part (wait cursor,
// redraw, file view and status).
//
// UI thread only. No wx: tests drive it on an off-screen view.
#include <cstdint>

struct TextureMappingParams;
class COrvoVuvezaDoc;
class ViewController;

// True when the texture was switched off, or switched on with a depth grid
// filled. False without a context, without a display object for the node
// (a hidden part: the record is still stored, its grid marked dirty when the
// texture is on), for a node missing from the scene with the texture on
// (shown from the display object's own shape, no grid), and when every
// mapping failed (the display stays textured, gridDirty is set). The
// document is marked modified whenever a context exists.
bool ApplyNodeTextureToView(ViewController& controller, COrvoVuvezaDoc* doc, int32_t nodeId,
                            const TextureMappingParams& params);
