#pragma once
// What the meta file's tests write into: a folder of their own, and the
// two-layer run whose whole text the writer's tests and the stream's tests
// compare byte for byte (its source, its parameters, its layers and its
// arguments), defined once so that both describe the same run.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engraving/toolkit/EngravingMeta.h"
#include "platform/Number.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace metatest {

// A temporary output folder; its layer files hold a bare DXF end.
struct MetaFolder {
    testsupport::TempDir dir;
    std::wstring path = plat::FromPath(dir.path()) + L"/";
    std::filesystem::path Meta() const { return dir / "engraving_meta.json"; }
    void Touch(const std::string& name) const { std::ofstream(dir / name) << "0\nEOF\n"; }
    void TouchRegion(int layer, int pass, int region) const {
        Touch(plat::CFormat("layer_%03d_pass_%d_region_%03d.dxf", layer, pass, region));
    }
};

// A native document of two nodes, its vertex count past 32 bits.
inline SourceIdentity NativeSource() {
    SourceIdentity source;
    source.kind = "native";
    source.doc_path = "C:\\a\\b.slc";
    source.doc_path_norm = "c:/a/b.slc";
    source.display_name = "b";
    source.geom_hash = "abc";
    source.params_hash = "def";
    source.node_count = 2;
    source.vertex_count_total = 12345678901LL;
    const double box[6] = {-1, -2, -3, 4, 5, 6};
    std::copy(box, box + 6, source.bbox_world_mm);
    return source;
}

// The run's parameters: 0.05 mm layers from 1.5 mm down to -2 mm, two
// hatches from 15 degrees 0.02 mm apart, the machine additive.
inline EngravingParams TwoLayerParams() {
    EngravingParams params;
    params.layerH = 0.05f;
    params.zTop = 1.5;
    params.zBottom = -2;
    params.hatchDir = 1;
    params.hatchCount = 2;
    params.hatchAngle = 15;
    params.hatchSpacing = 0.02;
    return params;
}

// The run's two layers: their cut heights, section sizes and tilings.
inline std::vector<MetaLayerInfo> TwoLayers() {
    return {{1.45, 30, 20, 1, 1, 1}, {1.4, 29.5, 19.25, 2, 3, 6}};
}

// The arguments the run shares in every form: a 50 x 40 mm field whose model
// tops at 1.5 mm, two 0.05 mm layers stepped in Z with one dot layer, two
// hatches from 15 degrees; the caller adds the name, the hatches' turn and
// what each form lists.
inline EngravingMetaArgs TwoLayerArgs(const std::wstring& folder) {
    EngravingMetaArgs a;
    a.folder = folder;
    a.worldWidth = 50;
    a.worldHeight = 40;
    a.modelTopZ = 1.5;
    a.zByLayer = true;
    a.dxfZMin = -0.1;
    a.dxfZMax = 0;
    a.polishZFinal = 0.25;
    a.cleanZOffset = 0.01;
    a.nLayers = 2;
    a.layerH = 0.05f;
    a.hatchCount = 2;
    a.hatchBaseAngle = 15;
    a.hatchSpacing = 0.02;
    a.hatchMinLen = 0.1;
    a.hatchStep = 0.005;
    a.dotLayers = 1;
    return a;
}

}  // namespace metatest
