#pragma once
// The play list of a run: one slot per pass of a layer, clean pass, dot
// layer or polish pass, joined over the parts of a multi-part run, with the
// part and slot numbering the run's selection uses, region counts, and the
// parts_progress.json file of a multi-part run.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "job/MetaCatalog.h"

struct PreviewSlot {
    bool clean = false, polish = false;
    int32_t layer = 1;       // 1-based; the layer count for polish slots
    int32_t pass = 1;        // 1-based; 1 for clean, dot and polish slots
    int32_t polishPass = 0;  // 0-based polish pass of a polish slot
    int32_t part = 0;        // 0-based part of a multi-part run
    std::wstring label;      // 44003 main, 44002 dot, 44004 clean, 44005 polish
};

// What the slot list is built from.
struct SlotPlan {
    int32_t layerCount = 0;            // all layers, dot layers included
    int32_t passes = 1;                // hatch passes per layer
    int32_t dotLayerStart = 0;         // layers above it are dot layers; 0 none
    std::vector<int32_t> cleanLayers;  // ascending
    bool polishEnabled = false;
    int32_t polishPasses = 1;
    bool bottomUp = false;
};

std::vector<PreviewSlot> BuildSlotList(const SlotPlan& plan);

// One part of a multi-part run.
struct PartRecord {
    std::wstring folder;  // the part's output folder
    std::wstring name;    // shown name
    int32_t layers = 0, passes = 1, mainLayers = 0, polishPasses = 0, dotMax = 0;
    std::vector<int32_t> cleanLayers;
    MetaCatalog catalog;  // kept so that a part switch reads no file
};

// Fills the counts of a part from its catalog.
void FillPartRecord(PartRecord& part);

// "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": N, \"last_done_part\": K }\n"
std::string PartsProgressText(int32_t partsTotal, int32_t lastDonePart);
// parts_progress.json beside the first part's folder (its parent folder).
std::wstring PartsProgressPath(const std::wstring& firstPartFolder);

// The region count of a slot from catalog entries: the highest region of
// the matching entries; 0 when none match.
int32_t CatalogRegionCount(const MetaCatalog& catalog, const PreviewSlot& slot);
// Probes region files in a folder from region 1 until a missing or empty
// file (at most 9999).
int32_t ProbeRegionFiles(const std::wstring& folder, const PreviewSlot& slot);
// The region count of a slot in a run over one folder: from the catalog when
// it names the slot, else by probing the folder's files (an empty folder
// probes nothing); 0 unknown.
int32_t FolderRegionCount(const MetaCatalog& catalog, const std::wstring& folder,
                          const PreviewSlot& slot);
// The layers with clean passes that the catalog names, ascending, each once.
std::vector<int32_t> CatalogCleanLayers(const MetaCatalog& catalog);
