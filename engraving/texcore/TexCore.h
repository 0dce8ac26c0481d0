#pragma once
// The texture-mode analysis: RunTexCore turns a textured part into an output
// folder of grey-level layers (whole layer, band cells or Voronoi regions),
// clean, dot and polish layers and engraving_meta.json; MemPrecheck asks the
// operator before a run that would not fit into free memory.
//
// In: the part (a SceneNode with its texture record and DepthGrid), the
// analysis record, the caller's DXF text buffer, level mask and depth buffer,
// a progress callback and the caller's cancel flag. Out: the folder, the log
// records of the run and the node's refreshed grid.
//
// The driver runs on its caller's thread; its parallel work stays inside the
// OpenMP loops of the layer marking and the hatch writers. One seed is taken
// per run, so with a non-zero voronoiSeed the folder is byte-identical at any
// thread count.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/texcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/EngravingParams.h"
#include "engraving/toolkit/Polygon2D.h"

class TopoDS_Shape;
class gp_Trsf;
struct SceneNode;

// Results besides the layer count (>= 0).
inline constexpr int32_t kTexCoreFailed = kEngraveFailed;  // refused, invalid grid, a write failure
inline constexpr int32_t kTexCoreCancelled = kEngraveCancelled;  // the cancel flag was raised

// Runs the analysis. dxfText may be null (the driver uses its own buffer);
// message (may be null) receives the empty-layer warning; progress may be
// empty; cancel may be null.
//
// Returns the layers done (0 when `layers` < 1 or `layerH` <= 0), or
// kTexCoreFailed: null node; texture off (OP "TexCore.TextureDisabled",
// nothing written, buffers untouched); refused reverse order; no valid grid
// after the mapping refresh; a file that could not be written (OP
// "TexCore.WriteFailed" naming it, buffers reset, no meta); a meta file that
// could not be written ("TexCore.Done" with ok 0). kTexCoreCancelled after a
// cancel (no meta). Out-of-memory exceptions are not caught.
int32_t RunTexCore(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfText,
                   std::vector<uint8_t>& levelMask, std::vector<float>& cellDepth,
                   const EngraveProgressFn& progress, std::wstring* message,
                   std::atomic<bool>* cancel);

// Convex outline of the part seen from above (world XY, counter-clockwise),
// from the triangulation nodes of its faces; a part without any
// triangulation is meshed on a copy (2.0 mm). Empty when no outline results
// or meshing fails (logged).
Polygon2D ComputeStockOutlineXY(const TopoDS_Shape& shape, const gp_Trsf& placement);

// Peak memory of a run over a grid of width × height cells: 8 bytes a cell,
// 24 with polish passes.
double TexMemoryEstimateBytes(int32_t width, int32_t height, const EngravingParams& params);

// The available physical memory in bytes; false when it cannot be read.
using MemoryStatusFn = std::function<bool(uint64_t& availableBytes)>;

// True to go on with the run. When the estimate exceeds the available memory
// the operator is asked (Yes/No, warning icon, No the default) after an OP
// record "Engraving"/"MemPrecheck"; true exactly on Yes. No node, an empty
// grid or an unreadable memory status never block. memory: the system's
// status when empty. Runs on the UI thread.
bool MemPrecheck(const SceneNode* node, const EngravingParams& params,
                 const MemoryStatusFn& memory = {});
