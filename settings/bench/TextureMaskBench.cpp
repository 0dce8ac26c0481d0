// Builds the planar and UV shading masks of the texture dialog for the
// triangles of stl/head.stl over a 4096 x 4096 picture and prints the time
// of each (best of five runs, one thread). The dialog rebuilds its mask 500 ms
// after the last edit, so both together should stay well under that.
//   texture_mask_bench [model.stl]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "document/OrvoVuvezaDoc.h"
#include "document/SceneModel.h"
#include "settings/TextureDlgModel.h"
#include "settings/TexturePreview.h"

namespace {

template <typename F>
double BestMs(F&& f) {
    double best = 1e300;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

size_t Covered(const settings::TexMask& m) {
    return static_cast<size_t>(std::count(m.argb.begin(), m.argb.end(), 0u));
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path model =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path("/usr/share/opencascade/data/stl/head.stl");
    COrvoVuvezaDoc doc;
    doc.OnNewDocument();
    if (!doc.ImportModel(model.wstring())) {
        std::fprintf(stderr, "cannot import %s\n", model.string().c_str());
        return 1;
    }
    const SceneNode& node = doc.Scene()->nodes.back();
    settings::TexTriangles tris = settings::BuildTriangleLists(&node);
    const size_t triangles = tris.xy.size() / 6;
    if (triangles == 0) {
        std::fprintf(stderr, "no triangles in %s\n", model.string().c_str());
        return 1;
    }
    // The STL has no texture coordinates: the top view normalised to 0..1
    // stands in for them, so the UV mask rasterises the same triangles.
    float x0 = 1e30f, x1 = -1e30f, y0 = 1e30f, y1 = -1e30f;
    for (size_t i = 0; i < tris.xy.size(); i += 6)
        for (int k = 0; k < 3; ++k) {
            x0 = std::min(x0, tris.xy[i + k]);
            x1 = std::max(x1, tris.xy[i + k]);
            y0 = std::min(y0, tris.xy[i + 3 + k]);
            y1 = std::max(y1, tris.xy[i + 3 + k]);
        }
    tris.uv.resize(tris.xy.size());
    for (size_t i = 0; i < tris.xy.size(); i += 6)
        for (int k = 0; k < 3; ++k) {
            tris.uv[i + k] = (tris.xy[i + k] - x0) / (x1 - x0);
            tris.uv[i + 3 + k] = (y1 - tris.xy[i + 3 + k]) / (y1 - y0);
        }
    tris.allHaveUv = true;

    settings::TextureDlgModel m;
    m.pictureWidth = m.pictureHeight = 4096;
    m.Init(&node, node.id, TextureMappingParams{});
    m.xMin = x0;
    m.xMax = x1;
    m.yMin = y0;
    m.yMax = y1;
    m.boundsValid = true;
    // DPI so that the picture spans the part's larger side.
    const double side = std::max(x1 - x0, y1 - y0);
    m.dpi = std::to_wstring(4096.0 / (side / 25.4));

    settings::TexMask planar, uv;
    const double planarMs = BestMs([&] { planar = settings::BuildPlanarMask(m, tris); });
    const double uvMs = BestMs([&] { uv = settings::BuildUvMask(m, tris); });
    std::printf("%s: %zu triangles, picture 4096 x 4096, mask %d x %d\n",
                model.filename().string().c_str(), triangles, planar.width, planar.height);
    std::printf("planar mask: %.1f ms (%zu pixels on the part)\n", planarMs, Covered(planar));
    std::printf("UV mask:     %.1f ms (%zu pixels on the part)\n", uvMs, Covered(uv));
    std::printf("both:        %.1f ms (target under 250 ms on one core)\n", planarMs + uvMs);
    return 0;
}
