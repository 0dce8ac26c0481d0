#pragma once
// The two halves of GenerateUvAtlas, apart so that tests can hand the
// second one an atlas of their own: gathering the welded upward mesh, and
// turning an atlas of it into a UvMesh.
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "document/TextureMappingParams.h"
#include "document/UvAtlasMapping.h"
#include "document/atlas/UvAtlas.h"

namespace texmap {

// A welded mesh: one vertex per distinct float world position.
struct AtlasInput {
    std::vector<float> world;       // x, y, z per vertex, mm, placement applied
    std::vector<gp_Pnt> nodes;      // per vertex, face location applied, placement not
    std::vector<uint32_t> indices;  // three per triangle
};

// Key of the weld map: a world position. Keys compare as floats, so -0.0
// and +0.0 are one key and hash alike.
struct WeldKey {
    float x, y, z;
    bool operator==(const WeldKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct WeldHash {
    size_t operator()(const WeldKey& k) const;
};

// Steps up to the weld: meshes the shape, gathers the upward triangles
// (n.z / |n| > 0.2, reversed faces turned over), welds equal positions
// (non-finite ones left out) and drops triangles that collapse. False when
// fewer than one triangle remains.
bool GatherAtlasInput(const TopoDS_Shape& shape, const gp_Trsf& placement, AtlasInput& out);

// The rest: from the packed atlas of `input` (one mesh, texel UVs, per
// vertex xref into `input`) to picture coordinates and the display mesh.
bool BuildUvMeshFromAtlas(const AtlasInput& input, const uvatlas::Atlas& atlas,
                          const TextureMappingParams& params, UvMesh& out);

}  // namespace texmap
