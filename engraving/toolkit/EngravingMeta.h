#pragma once
// engraving_meta.json: the description of one output folder, written last by
// the analysis drivers and read by everything that consumes the folder.
//
// In: the run's geometry and settings, the band tiling and the partition,
// and either per-file records made by the driver (record path, form "0.1"
// with a "layers" array) or nothing, in which case the entries are worked
// out here from the partition or tiling (computed path, form "1.0"). Out:
// "<folder>engraving_meta.json" with one "files" entry per DXF region file
// that exists on disk.
//
// The text is written in file order through a bounded buffer into
// "<name>.tmp", which a rename puts in place at the end, so readers never see
// half a file and the writer's memory does not grow with the entry count. Texts are escaped for
// JSON (quote, backslash, control characters as \u00XX) and every number is checked to be finite:
// the output is valid JSON for every input, or nothing is written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/RegionFiles.h"
#include "engraving/toolkit/SourceIdentity.h"
#include "engraving/toolkit/VoronoiPartition.h"

// One layer of a form "0.1" file.
struct MetaLayerInfo {
    double zCut = 0.0;         // mm
    double sectionXLen = 0.0;  // mm
    double sectionYLen = 0.0;  // mm
    int32_t nCols = 0;
    int32_t nRows = 0;
    int32_t nRegions = 0;
};

// One main or dot region file, as the driver wrote it.
struct MetaFileRecord {
    int32_t layer = 1;   // 1-based
    int32_t pass = 1;    // 1-based
    int32_t region = 1;  // 1-based, final number
    double depth = 0.0;  // mm
    double angle = 0.0;  // degrees
    int32_t gpi = 0;
    int32_t phase = 0;                // -1 for Voronoi regions
    double cx = 0.0, cy = 0.0;        // mm, region centre
    double effCx = 0.0, effCy = 0.0;  // mm, effective centre of the content
    double scanW = 0.0, scanH = 0.0;  // mm
    bool isEdge = false;
    bool isDot = false;
    bool isVoronoi = false;
};

// One clean (key = 1-based layer) or polish (key = 0-based pass) region file.
struct MetaSideRecord {
    int32_t key = 0;
    int32_t region = 1;
    double cx = 0.0, cy = 0.0;        // mm
    double effCx = 0.0, effCy = 0.0;  // mm
    int32_t pen = 1;
};

// The writer's inputs. Pointers may be null where noted.
struct EngravingMetaArgs {
    std::wstring folder;                         // output folder, ending with a separator
    std::wstring shapeName;                      // name of the engraved node
    double worldWidth = 0.0, worldHeight = 0.0;  // mm, engraving area
    bool isCylindrical = false;
    double cylRadius = 0.0;  // mm
    double modelTopZ = 0.0;  // mm
    bool darkZero = false;
    bool zByLayer = false;
    bool reverseOrder = false;
    double dxfZMin = 0.0, dxfZMax = 0.0;  // mm, Z range of all DXF vertices
    double polishZFinal = 0.0;            // mm
    double cleanZOffset = 0.0;            // mm
    int32_t nLayers = 0;
    float layerH = 0.0f;  // mm
    int32_t hatchCount = 1;
    double hatchBaseAngle = 0.0, hatchIncAngle = 0.0;               // degrees
    double hatchSpacing = 0.0, hatchMinLen = 0.0, hatchStep = 0.0;  // mm
    const BandLayout* bandLayout = nullptr;
    int32_t dotLayers = 0;
    double worldCentreX = 0.0, worldCentreY = 0.0;  // mm
    const PartitionContext* partition = nullptr;
    uint32_t baseSeed = 0;
    bool geometryMode = false;
    const EngravingParams* params = nullptr;
    int32_t layersDone = 0;
    const std::vector<MetaLayerInfo>* layerInfos = nullptr;    // not null: form "0.1"
    const std::vector<MetaFileRecord>* fileRecords = nullptr;  // with layerInfos: record path
    const std::vector<MetaSideRecord>* cleanRecords = nullptr;
    const std::vector<MetaSideRecord>* polishRecords = nullptr;
    int32_t orderMode = 0;  // voronoiSort
    const SourceIdentity* source = nullptr;
    const RegionCentreMap* centreMap = nullptr;
    const RegionRenumberMap* renumberMap = nullptr;
    const std::vector<int32_t>* mainPens = nullptr;
    const std::vector<int32_t>* finishPens = nullptr;
};

// Writes "<folder>engraving_meta.json". Returns false (and logs) when the file
// cannot be written or an input number is not finite; an older meta file of
// the folder is then removed, so the folder never describes another run.
bool WriteEngravingMeta(const EngravingMetaArgs& args);

// The writer hands its text to the file whenever this many bytes are waiting.
constexpr size_t kMetaFlushBytes = size_t(4) << 20;

// The most bytes the last WriteEngravingMeta of the calling thread reserved
// for its text buffer: about kMetaFlushBytes whatever the number of entries
// (more only for a single block longer than that, such as a huge node name).
size_t LastMetaWriterPeakBytes();

// One buffered "files" entry: its text from "    {\n" to "\n    }" and the
// DXF file name it describes (relative to the folder; empty: always kept).
struct MetaFileEntry {
    std::string text;
    std::string filename;  // UTF-8
};

// Appends the entries whose DXF file exists in `folder` to `out`, separated
// by ",\n", with "\n" after the last one kept. Logs "MetaSkipEmpty" when
// entries were dropped. Returns the number kept.
int32_t WriteMetaFileList(const std::vector<MetaFileEntry>& entries, std::string& out,
                          const std::wstring& folder);
