#pragma once
// Wavefront OBJ and MTL reader for the model import.
//
// In:  an OBJ file (UTF-8 path), optionally its material library (MTL).
// Out: one triangle mesh per (group, material) pair with the material's
//      diffuse colour and, when the file has texture coordinates, UV nodes;
//      the material library's colours and diffuse texture files; and the
//      program's own "# Orvo:" comment blocks (texture settings and a
//      placement per material).
//
// Only vertices, texture coordinates, faces, groups/objects and materials are
// read; normals, smoothing groups, lines, points and the rest are skipped.
// Numbers are read in the "C" locale whatever the process locale is.
//
// Nothing here shows a message or throws: a file that cannot be read gives an
// empty result, and geometry-kernel failures or exhausted memory are caught
// and reported through the empty result (ReadObjFile) or `ok` (the others),
// so the import can say "cannot read" and add nothing.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <Poly_Triangulation.hxx>
#include <Quantity_Color.hxx>
#include <gp_Trsf.hxx>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Material and group name used before the first usemtl / g line.
inline constexpr const char* kObjDefaultName = "__default__";
// Colour of a part whose material has no Kd (linear RGB).
inline constexpr float kObjDefaultGrey = 0.64f;

// One mesh of an OBJ file: the faces of one (group, material) pair.
struct ObjMeshPart {
    std::string material;  // UTF-8; the usemtl name in force, "__default__" before the first one
    std::string group;     // UTF-8; group/object name at that usemtl line; empty for "__default__"
    Quantity_Color colour = Quantity_Color(kObjDefaultGrey, kObjDefaultGrey, kObjDefaultGrey,
                                           Quantity_TOC_RGB);  // material Kd, linear RGB
    // Triangles with 1-based node indices; UV nodes when any corner had a
    // texture coordinate (v flipped: 1 - v); no normals. Never null.
    opencascade::handle<Poly_Triangulation> triangulation;
};

// The values of one "# Orvo:" comment block, attached to the material of the
// next usemtl line.
struct ObjMaterialMeta {
    int32_t useNativeUV = -1;  // 0 or 1: use the mesh's own UV; -1 not given
    int32_t enabled = -1;      // 0 or 1: texture enabled; -1 not given
    float dpi = -1.0f;         // texture resolution, dots per inch; -1 not given
    gp_Trsf trsf;              // placement of the part (mm); identity unless hasTrsf
    bool hasTrsf = false;      // a valid trsf was read
};

using ObjRgb = std::array<float, 3>;  // linear RGB, 0..1 as written in the MTL file

// Called every 500 lines while an OBJ is read; return false to cancel.
using ObjReadProgressFn = std::function<bool(int64_t bytesRead, int64_t fileSize)>;

// Reads the OBJ into its mesh parts, in order of their first usemtl (the
// default part first when it has faces). mtlPath: the material library for
// the colours (UTF-8; empty = none, every part grey). yUpSwap stores the
// vertex (x, y, z) as (x, -z, y). Empty when the file cannot be opened, holds
// no face, the callback returned false, or reading failed (DBG record).
std::vector<ObjMeshPart> ReadObjFile(const std::string& objPath, const std::string& mtlPath,
                                     bool yUpSwap, const ObjReadProgressFn& progress = {});

// True when the file's first line holding more than white space starts (after
// spaces and tabs) with "# Rhino": such files are Y-up and are read with
// yUpSwap.
bool ObjHasRhinoMarker(const std::string& objPath);

// The first material-library name of the file (UTF-8), or empty.
std::string FindObjMtllib(const std::string& objPath);

// Full path of the file's material library (the OBJ's folder + the mtllib
// name), or empty when the file names none.
std::wstring ObjMtlPath(const std::string& objPath);

// Material name (UTF-8) to texture path of the file's material library,
// relative names resolved against the OBJ's folder; empty when it names none.
std::map<std::string, std::wstring> LoadObjTextureMap(const std::string& objPath,
                                                      bool* ok = nullptr);

// Material name to diffuse colour (Kd) of a material library; a material
// without Kd is grey. Empty for an empty or missing path.
std::map<std::string, ObjRgb> ReadMtlColours(const std::string& mtlPath, bool* ok = nullptr);

// Material name to diffuse texture (map_Kd) of a material library; relative
// names are appended to baseFolder (which ends with a separator).
std::map<std::string, std::wstring> ReadMtlTextureMap(const std::string& mtlPath,
                                                      const std::string& baseFolder,
                                                      bool* ok = nullptr);

// Material name (UTF-8) to the "# Orvo:" block that precedes its usemtl line.
std::map<std::string, ObjMaterialMeta> ReadObjMaterialMeta(const std::string& objPath,
                                                           bool* ok = nullptr);

// fopen of a UTF-8 path (the file system takes UTF-8 as it is). Null on
// failure and for anything that is not a regular file.
FILE* OpenUtf8File(const std::string& path, const char* mode);
