#pragma once
// What an analysis was made from: the project file (raw and normalised path),
// a display name, a 64-bit hash over the parts' world boxes, ids, mesh sizes
// and recipe ids plus every recipe and assignment of the document, the part
// count, the total triangulation node count, the world box and the parameter
// fingerprint. An output folder is only valid while a freshly built identity
// of the open document still matches the one stored in its meta file.
//
// Plain value type: no OCCT here (the builder reads shapes in its .cpp only).
#include <cstdint>
#include <string>
#include <utility>

class SceneModel;

struct SourceIdentity {
    std::string kind;                // "native" (saved project file) or "import"; UTF-8
    std::string doc_path;            // project file path as given; UTF-8
    std::string doc_path_norm;       // absolute, lower-cased form of doc_path; UTF-8
    std::string display_name;        // name for messages (the document title); UTF-8
    std::string geom_hash;           // 16 lower-case hex digits
    int32_t node_count = 0;          // parts that entered the hash
    int64_t vertex_count_total = 0;  // sum of the parts' triangulation node counts
    double bbox_world_mm[6] = {0, 0, 0, 0, 0, 0};  // mm: Xmin, Ymin, Zmin, Xmax, Ymax, Zmax
    std::string params_hash;  // EngravingParams::MakeKey of the analysis; set by the caller

    SourceIdentity() = default;
    SourceIdentity(const SourceIdentity&) = default;
    // Texts are moved; the source is left with empty texts.
    SourceIdentity(SourceIdentity&& other) noexcept { *this = std::move(other); }
    SourceIdentity& operator=(const SourceIdentity&) = default;
    SourceIdentity& operator=(SourceIdentity&& other) noexcept {
        if (this == &other) return *this;
        kind = std::move(other.kind);
        doc_path = std::move(other.doc_path);
        doc_path_norm = std::move(other.doc_path_norm);
        display_name = std::move(other.display_name);
        geom_hash = std::move(other.geom_hash);
        params_hash = std::move(other.params_hash);
        other.kind.clear();
        other.doc_path.clear();
        other.doc_path_norm.clear();
        other.display_name.clear();
        other.geom_hash.clear();
        other.params_hash.clear();
        node_count = other.node_count;
        vertex_count_total = other.vertex_count_total;
        for (int i = 0; i < 6; ++i) bbox_world_mm[i] = other.bbox_world_mm[i];
        return *this;
    }
    ~SourceIdentity() = default;
};

// Builds the identity of `scene` as it is now. nativePath: the document's
// project file path, empty for a document never saved or opened as a project
// file; displayName: the document title. An unmoved part whose shape has no
// mesh yet is counted as meshed at 0.1 mm / 0.5 rad, so meshing it in place
// later changes nothing. Reads the scene and the shapes and changes nothing;
// runs on the UI thread, where the scene lives.
SourceIdentity BuildSourceIdentity(const SceneModel& scene, const std::wstring& nativePath,
                                   const std::wstring& displayName);

// Whether a stored source block (a meta file's or a manifest's) was made from
// the document whose identity is `now`: both geometry hashes set and equal,
// and then the normalised paths equal when both are set (the same saved
// file), else the part counts equal (one of them never saved).
bool SourceIdentityMatches(const SourceIdentity& stored, const SourceIdentity& now);
