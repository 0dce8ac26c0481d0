#pragma once
// manifest.json, the entry of a .slc project that describes the scene apart
// from the shapes: one object per node with its id, parent, name, kind,
// colour, visibility, source format, recipe, Z range, placement, per-axis
// scale and texture settings.
//
// The text is written by hand with a fixed key order and read back with small
// key scanners (not a JSON parser). Numbers use the stream's default form (6
// significant digits) except ids, integers and the placement matrix ("%.10g").
// Strings are escaped with JsonEscapeText and unescaped by ReadJsonRawValue.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "document is a core library: no wx headers"
#endif

#include <gp_Trsf.hxx>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class SceneModel;

// One node as read from the manifest; the defaults are the values that stand
// when a key is absent.
struct ManifestNodeRecord {
    int32_t id = -1;
    int32_t parentId = -1;  // -1: top level
    std::wstring name;
    int32_t isGroup = 0;                  // 1 for "type": "Group"
    double r = 0.78, g = 0.78, b = 0.82;  // linear RGB 0..1
    bool visible = true;
    std::wstring sourceExt;
    std::wstring mfgRecipeId = L"default";
    double zTop = 0.0;      // mm
    double zBottom = -5.0;  // mm
    gp_Trsf placement;      // identity unless a usable "transform" was read
    double scaleXYZ[3] = {1.0, 1.0, 1.0};
    bool texEnabled = false;
    float texDpi = 96.0f;
    bool useNativeUV = false;
    bool alignToModelCenter = false;
    std::wstring texPath;       // "textures/<copy name>", relative to the .slc folder
    std::wstring texPathAbs;    // the picture's full path when it was saved
    int32_t mappingSource = 0;  // 1 when absent and useNativeUV is set
    int32_t requestedSource = -1;
    int32_t fitMode = 0;
    int32_t oobPolicy = 0;
    int32_t scaleAnchor = 0;
    double offsetXmm = 0.0;  // mm
    double offsetYmm = 0.0;  // mm
    double metaDpi = 0.0;
    std::wstring legacyTexturePath;  // "texturePath" of older files

    // The "transform" held numbers that gp_Trsf refuses (a singular matrix)
    // or a value beyond the scene's limit: the placement was left at the
    // identity. The loader reports it.
    bool placementRejected = false;
};

// Picture path (as in the node's texture block) -> the file name under which
// the project writer copies that picture into its textures folder.
using TextureCopyNames = std::map<std::wstring, std::wstring>;

// The manifest text (UTF-8, line feeds) of the scene's nodes in storage
// order. A node's "tex_path" is "textures/" + its picture's entry in
// copyNames, or the picture's file name when it has no entry. A null scene
// gives "{}".
std::string WriteManifestJson(const SceneModel* scene, const TextureCopyNames& copyNames);

// Empties `records` and appends one record per readable node object (the
// objects after the first "nodes" key, in file order). True when at least one
// record was appended. Unreadable nodes are dropped silently.
bool ReadManifestJson(std::string_view text, std::vector<ManifestNodeRecord>& records);

// The raw value of the first "key": member anywhere in `text`: a string is
// unescaped (every JSON escape; a backslash before any other character stays
// as written), anything else runs to the next comma, closing brace or bracket
// or line feed with trailing blanks dropped. Empty when the key is absent.
std::string ReadJsonRawValue(std::string_view text, std::string_view key);

// What RepairManifestHierarchy changed, for the loader's diagnostics.
struct ManifestRepair {
    std::vector<int32_t> droppedIds;     // records dropped: id <= 0, INT32_MAX or seen before
    std::vector<int32_t> reparentedIds;  // nodes moved to the top level (bad parent)
    bool Changed() const { return !droppedIds.empty() || !reparentedIds.empty(); }
};

// Makes the records a tree that a scene can hold: drops records whose id is
// not positive, is INT32_MAX (no next id would follow it) or repeats an
// earlier record's id (the first one stays), and
// moves to the top level (parentId -1) every node whose parent is itself,
// names no remaining record, is not a group, or lies on a parent cycle (the
// first node of a cycle in file order is cut loose). File order is kept.
ManifestRepair RepairManifestHierarchy(std::vector<ManifestNodeRecord>& records);

// The levels of the records' tree: 1 when every node is at the top level, 0
// for no records. Expects the tree RepairManifestHierarchy leaves (a parent
// cycle counts as ending at the top). Linear time, no recursion.
int32_t ManifestTreeDepth(const std::vector<ManifestNodeRecord>& records);
