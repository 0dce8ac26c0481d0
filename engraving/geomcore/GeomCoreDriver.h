#pragma once
// The 3D-forming analysis: RunGeomCore cuts one part of the scene into
// horizontal layers and leaves a complete output folder.
//
// In: the part (a SceneNode), the analysis record (EngravingParams, whose
// `folder` names the output folder), the caller's DXF text buffer, a progress
// callback and the caller's cancel flag. Out: per layer the main hatch passes
// (whole layer, Voronoi regions or band cells) and clean layers, then dot
// layers and polish passes, and last engraving_meta.json (form 0.1), plus the
// log records of the run.
//
// The driver runs on its caller's thread; its parallel work stays inside the
// OpenMP loops of the writers, the partition cache and the polish writer, and
// the files come out in layer order. The same input (with a non-zero
// voronoiSeed) gives byte-identical files at any thread count.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "engraving/geomcore is a core library: no wx here"
#endif

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engraving/toolkit/EngraveProgress.h"
#include "engraving/toolkit/DxfTextBuffer.h"
#include "engraving/toolkit/EngravingParams.h"

struct SceneNode;
struct PartRunEstimate;

// Results besides the layer count (>= 0).
inline constexpr int32_t kGeomCoreFailed =
    kEngraveFailed;                               // null node, refused settings, a write failure
inline constexpr int32_t kGeomCoreNoLayers = -3;  // the Z range holds no layer (message 41037)
inline constexpr int32_t kGeomCoreCancelled =
    kEngraveCancelled;  // the cancel flag was raised (message 45048)

// A run refused because the machine cannot take it: its estimate passes the
// memory budget or the free disk space before it starts, or an allocation
// failed in the set-up or a stage (the refusal text says which and the size).
inline constexpr int32_t kGeomCoreRefused = -5;

// What a caller may add to a run (RunGeomCoreWith).
struct GeomCoreOptions {
    uint64_t memoryBytes = 1ull << 30;  // the program's budget (RunLimits)
    bool checkDisk = true;              // refuse output past the folder's free space
    uint64_t diskFreeBytes = 0;         // that free space; 0: asked of the folder's disk
    // Receives the operator's text of a refusal, and of a file that could
    // not be written (no message box then: the caller shows it).
    std::wstring* refusal = nullptr;
    std::wstring* estimate = nullptr;  // receives the estimate's summary line
    // The estimate the caller already made and showed (RunEstimate.h): the
    // run checks it instead of working it out again when it was made for
    // this part and record; null or another's: the run estimates itself.
    const PartRunEstimate* madeEstimate = nullptr;
    // Bytes the kernel cuts of the sections made ahead share (how many run
    // side by side); 0: the standing room of 256 MB.
    double kernelCutsRoom = 0.0;
    // Called at each look a layer's face-mesh cut takes at the cancel, with
    // the cut's units of work so far (GeomVuvezaProvider::SetCutLook), on
    // the cutting thread: a check raises its cancel inside a layer's cut.
    std::function<void(int64_t)> sectionCutLook;
};

// Runs the analysis. dxfBuffer: the caller's text buffer reused for every
// file (null: the driver uses its own). progress may be empty; cancel and
// stopLayerOut may be null. stopLayerOut receives -1 at the start and, in
// the subtractive mode, the index of the layer at which the run stopped
// early because its passes wrote nothing (a base plate was reached).
//
// Returns the layers done (the stop layer counted), or kGeomCoreFailed,
// kGeomCoreNoLayers, kGeomCoreCancelled. A file that cannot be created or
// fully written ends the run with kGeomCoreFailed after one message box (the
// stage, the output folder, whether its disk is full) and an OP record
// "Engraving"/"GeomCore.WriteFailed" naming it; no meta file is
// written then, nor after a cancel. A run whose estimate passes the program's
// memory budget (1 GiB) or the output folder's free space does not start, and
// an allocation failure in any stage ends the run: both return
// kGeomCoreRefused after an OP record naming the stage and the sizes.
int32_t RunGeomCore(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfBuffer,
                    const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                    int32_t* stopLayerOut);
int32_t RunGeomCoreWith(SceneNode* node, const EngravingParams& params, DxfTextBuffer* dxfBuffer,
                        const EngraveProgressFn& progress, std::atomic<bool>* cancel,
                        int32_t* stopLayerOut, const GeomCoreOptions& options);
