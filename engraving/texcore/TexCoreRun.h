#pragma once
// The run state of one RunTexCore call, shared by its steps: the layer loop
// (TexLayerLoop.cpp), the dot layers and polish passes (TexFinishLayers.cpp)
// and the driver itself (TexCoreDriver.cpp). Parts of engraving/texcore; the
// tests drive the steps on hand-made grids.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "document/DepthGrid.h"
#include "engraving/texcore/TexHatchWriters.h"
#include "engraving/toolkit/BandLayout.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/EngravingMeta.h"
#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/RegionFiles.h"
#include "engraving/toolkit/VoronoiPartition.h"

struct SceneNode;

struct TexRunContext {
    // Inputs (the caller's).
    SceneNode* node = nullptr;
    const EngravingParams* params = nullptr;
    DxfTextBuffer* dxf = nullptr;
    std::vector<uint8_t>* levelMask = nullptr;
    std::vector<float>* cellDepth = nullptr;
    const EngraveProgressFn* progress = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    // Working values fixed at set-up.
    int32_t hatchCount = 1;
    int32_t layers = 0;
    float layerH = 0.0f;
    int64_t totalPasses = 0;
    double spacing = 0.1, minLen = 0.0, step = 0.5;  // mm
    double baseAngle = 0.0, incAngle = 0.0;          // degrees
    std::wstring folder;                             // ends with a separator when not empty
    bool writeDxf = false;
    bool bidirectional = false;
    bool invert = false;
    int32_t depthMode = 1;
    double modelTopZ = 0.0;
    double effW = 0.0, effH = 0.0;  // mm
    uint32_t seed = 0;              // one value for every partition of the run
    std::vector<int32_t> mainPens, cleanPens, finishPens;

    // Tiling and partition.
    BandLayout layout;
    PartitionContext partition;
    bool useVoronoi = false, useBands = false;
    std::vector<BandCell> bandCells;
    std::vector<VoronoiCell> voronoiCells;

    // Run state.
    int32_t layersDone = 0;
    int32_t globalStep = 0;
    int32_t cleanCounter = 0;
    std::vector<int32_t> emptyLayers;
    std::vector<MetaSideRecord> cleanEntries, polishEntries;
    RegionCentreMap centres;
    RegionRenumberMap renumber;
    double polishZ = 0.0;
    double dxfZMin = 0.0, dxfZMax = 0.0;
    int32_t dotLayersWritten = 0;
    bool failed = false;  // a write failure was reported; the run ends with -1

    const DepthGrid& Grid() const;
    bool Cancelled() const { return cancel != nullptr && cancel->load(); }
    void Progress(int layer, int layerCount, int pass, int passCount, int64_t percent, int region,
                  int regionCount) const;
};

// The working values, band layout and seed from the node's grid and the
// parameters (node, params set); then the partition and the mode flags.
void DeriveTexRunValues(TexRunContext& run);
void SetUpTexPartition(TexRunContext& run);

// Grid validity: at least one cell, grey and height layers of width × height.
bool TexGridValid(const DepthGrid& grid);

// OP "Engraving"/"TexCore.WriteFailed" naming the file; marks the run failed.
void ReportTexWriteFailure(TexRunContext& run, const std::wstring& file);

// Checked copy of a whole-layer file to its region-001 name; a partial copy is
// removed. False (reported) on failure.
bool CopyRegionOne(TexRunContext& run, const std::wstring& from, const std::wstring& to);

// Percent after pass p of layer i in band or Voronoi mode, c cells a pass:
// (hatchCount·i + p + 1)·c·100 / (layers·hatchCount·c), 0 when the divisor is
// below 1. In 64 bits: thousands of layers and regions overflow 32.
int64_t RegionPassPercent(int32_t layers, int32_t hatchCount, int32_t i, int32_t p, int64_t c);

// --- Layer loop -----------------------------------------------------------

struct GreyLevelCut {
    double threshold = 0.0;
    int32_t layerIndex = 0;
    float layerH = 0.0f;
    double levelStep = 0.0;
    int32_t layers = 1;
    bool invert = false;
    int32_t depthMode = 1;
    double modelTopZ = 0.0;
    bool reverse = false;
};

// Marks the cells of one layer into mask and depth (at least width × height
// entries, not cleared here); returns the number marked.
int64_t MarkGreyLevelCells(const DepthGrid& grid, const GreyLevelCut& cut,
                           std::vector<uint8_t>& mask, std::vector<float>& depth);

// Every cell with a surface, its height as depth; the cell count. Buffers are
// grown and cleared.
int64_t RunSurfaceSampling(const DepthGrid& grid, std::vector<uint8_t>& mask,
                           std::vector<float>& depth);

// Cuts and writes every layer; run.layersDone tells how far it got.
void RunTexLayerLoop(TexRunContext& run, bool reverse);
// One layer's passes and clean layer.
void WriteTexLayer(TexRunContext& run, int32_t layerIndex);

std::wstring FormatEmptyLayersWarning(const std::wstring& runs, double minLen);
// "1~3、5": runs of consecutive numbers.
std::wstring FormatLayerRuns(const std::vector<int32_t>& layers);
int32_t ReportTexCoreCancelled(int32_t layersDone, int32_t layers, DxfTextBuffer& dxf,
                               std::vector<uint8_t>& mask, std::vector<float>& depth);
void ResetTexCoreBuffers(DxfTextBuffer& dxf, std::vector<uint8_t>& mask, std::vector<float>& depth);

// --- Dots and polish ------------------------------------------------------

// Where the dots of a run go: plain (effW × effH around the grid centre),
// surface (the mapped grid's own frame, count from the surface area) or
// lookup (the XY bounds of a wrapped or partly mapped grid's lookup).
struct TexDotDomain {
    enum Mode { Plain, Surface, Lookup } mode = Plain;
    double w = 0, h = 0, cx = 0, cy = 0;  // mm
    double area = 0;                      // mm², sets the spacing
    int32_t count = 0;
    double radius = 0;  // mm, sqrt(2 · area / count)
    XYDepthLookup lookup;
};
// The domain for the run's grid and its per-cell depths (empty when none);
// a failed lookup logs "DotDomain" and gives the plain domain.
TexDotDomain ComputeTexDotDomain(const TexRunContext& run, const std::vector<float>& depth);

// Test hook: replaces the copy that builds the polish grid (null: CopyFrom).
void SetPolishGridCopyForTest(std::function<bool(DepthGrid&, const DepthGrid&)> copy);

// True when the dot lies outside the grid or on a cell deeper than threshold.
bool IsBelowDepthThreshold(const DepthGrid& grid, const std::vector<float>* depth, double threshold,
                           double x, double y);
void RunTexDotLayers(TexRunContext& run);
void RunTexPolishPasses(TexRunContext& run);
