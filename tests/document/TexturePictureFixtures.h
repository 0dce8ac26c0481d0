#pragma once
// Small pictures the texture tests write themselves, in every format the
// loader reads, and the shapes they are laid on.
#include <TopoDS_Shape.hxx>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "document/TextureMappingParams.h"

namespace textest {

namespace fs = std::filesystem;

// Row-major pixels, top row first, `channels` bytes each (1 grey, 2 grey +
// alpha, 3 RGB, 4 RGBA).
struct Pixels {
    int width = 0, height = 0, channels = 3;
    std::vector<uint8_t> data;
    uint8_t* At(int x, int y) { return &data[(size_t(y) * width + x) * channels]; }
};

// A picture of one colour.
Pixels Solid(int w, int h, std::vector<uint8_t> colour);
// Grey = (x * 255 / (w - 1)) across, the same in every row (RGB).
Pixels Ramp(int w, int h);

void WritePng(const fs::path& p, const Pixels& px);
// A palette PNG (8-bit indices) with a tRNS chunk giving each entry's alpha.
void WritePalettePng(const fs::path& p, int w, int h, const std::vector<uint8_t>& rgbPalette,
                     const std::vector<uint8_t>& alpha, const std::vector<uint8_t>& indices);
void WriteBmp(const fs::path& p, const Pixels& px);  // 3 channels: 24 bit, 4: 32 bit
void WriteJpeg(const fs::path& p, const Pixels& px);
void WriteTga(const fs::path& p, const Pixels& px);
void WriteTiff(const fs::path& p, const Pixels& px);  // 3 or 4 channels
// A GIF of up to 256 colours: the palette is built from the RGB pixels.
void WriteGif(const fs::path& p, const Pixels& px);

// Texture parameters naming the picture.
TextureMappingParams Params(const fs::path& picture, float dpi = 96.0f);

// A bare triangulation-only face (an imported mesh) with UV nodes per node.
struct MeshNode {
    double x, y, z, u, v;
};
TopoDS_Shape UvMeshShape(const std::vector<MeshNode>& nodes, const std::vector<int>& triangles);

}  // namespace textest
