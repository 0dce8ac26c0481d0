#pragma once
// The texture block of a scene node: which picture is laid onto the part and
// how. The texture pipeline reads it to fill the node's DepthGrid; the
// project manifest stores it under the "tex_" keys. Plain values, no OCCT.
#include <cstdint>
#include <string>

struct TextureMappingParams {
    std::wstring texturePath;   // full path of the texture picture; empty = no picture
    float dpi = 96.0f;          // picture resolution used for the mapping (0.001 and below = unset)
    int32_t imageWidthPx = 0;   // picture width in pixels as last measured (<= 0: not read yet)
    int32_t imageHeightPx = 0;  // picture height in pixels as last measured
    bool enabled = false;       // texture engraving is on for the node
    int32_t mappingSource =
        0;  // mode in use: 0 automatic, 1 mesh UV, 2 planar, 3 cylinder, 4 surface UV
    int32_t requestedSource = 0;      // the mode the user asked for
    int32_t fitMode = 0;              // 1 stretch; any other value keeps the aspect and covers
    int32_t oobPolicy = 0;            // what happens outside the picture
    int32_t scaleAnchor = 0;          // 1 sizes the picture from the model, 0 from its DPI
    float offsetXmm = 0.0f;           // mm, picture offset along X
    float offsetYmm = 0.0f;           // mm, picture offset along Y
    float metaDpi = 0.0f;             // resolution stored in the picture's own metadata
    bool gridDirty = false;           // the node's depth grid must be rebuilt before use
    std::wstring objTexturePath;      // material library of the OBJ file the node came from
    std::wstring objGroupKey;         // the node's material name in that OBJ file ("__default__")
    bool useNativeUV = false;         // automatic mode takes the mesh's own texture coordinates
    bool alignToModelCenter = false;  // centre the picture on the model
};
