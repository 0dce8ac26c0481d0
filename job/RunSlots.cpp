/*
 * Turns layer and pass counts into the ordered slots a run plays, and finds how many regions a
 * slot has. FillPartRecord derives a part's counts from its catalog, and CatalogCleanLayers gives
 * the ascending layer list that BuildSlotList relies on. For a region count, FolderRegionCount
 * asks the catalog first and falls back on probing file names. The functions share no state and
 * pass everything through arguments and results.
 */
#include "job/RunSlots.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "job/PathDataSource.h"
#include "log/ResString.h"
#include "platform/Number.h"
#include "platform/Text.h"

std::vector<PreviewSlot> BuildSlotList(const SlotPlan& plan) {
    std::vector<PreviewSlot> slots;
    const int32_t L = plan.layerCount, M = plan.dotLayerStart;
    // A dotLayerStart outside 1 to layerCount leaves no dot layers. bottomUp reverses only the
    // first n layers: with 5 layers, dotLayerStart 3 and bottomUp, the order is 3, 2, 1, 4, 5.
    const int32_t n = (M < 1 || M > L) ? L : M;
    std::vector<int32_t> order;
    for (int32_t i = 0; i < n; ++i) order.push_back(plan.bottomUp ? n - i : i + 1);
    for (int32_t g = n + 1; g <= L; ++g) order.push_back(g);
    for (int32_t g : order) {
        if (M >= 1 && g > M) {
            slots.push_back({false, false, g, 1, 0, 0, LoadResString(44002)});
            continue;
        }
        for (int32_t p = 1; p <= std::max(1, plan.passes); ++p)
            slots.push_back({false, false, g, p, 0, 0, LoadResString(44003)});
        // binary_search needs cleanLayers ascending, or clean passes could be lost. Dot layers
        // never get here, so they have no clean slot.
        if (std::binary_search(plan.cleanLayers.begin(), plan.cleanLayers.end(), g))
            slots.push_back({true, false, g, 1, 0, 0, LoadResString(44004)});
    }
    if (plan.polishEnabled)
        for (int32_t k = 0; k < plan.polishPasses; ++k)
            slots.push_back({false, true, L, 1, k, 0, LoadResString(44005)});
    return slots;
}

void FillPartRecord(PartRecord& part) {
    const MetaCatalog& c = part.catalog;
    part.mainLayers = 0;
    part.dotMax = 0;
    part.passes = 1;
    for (const MetaCatalogEntry& e : c.main) {
        // Dot entries raise dotMax alone; their pass numbers add no hatch passes.
        if (e.dot_layer) {
            part.dotMax = std::max(part.dotMax, e.layer);
        } else {
            part.mainLayers = std::max(part.mainLayers, e.layer);
            part.passes = std::max(part.passes, e.pass);
        }
    }
    part.layers = std::max(part.mainLayers, part.dotMax);
    part.cleanLayers = CatalogCleanLayers(c);
    part.polishPasses = 0;
    // Polish passes count from 0, so a highest pass of 2 gives 3.
    for (const MetaPolishEntry& e : c.polish)
        part.polishPasses = std::max(part.polishPasses, e.pass + 1);
}

std::string PartsProgressText(int32_t total, int32_t lastDone) {
    return plat::CFormat(
        "{ \"schema\": \"parts-progress/1.0\", \"parts_total\": %d, \"last_done_part\": %d }\n",
        total, lastDone);
}

std::wstring PartsProgressPath(const std::wstring& firstPartFolder) {
    std::wstring f = firstPartFolder;
    while (!f.empty() && (f.back() == L'/' || f.back() == L'\\')) f.pop_back();
    // With trailing separators gone, "/jobs/p1/" cuts after "/jobs/". A name without a separator
    // yields the bare file name.
    size_t cut = f.find_last_of(L"/\\");
    return (cut == std::wstring::npos ? std::wstring() : f.substr(0, cut + 1)) +
           L"parts_progress.json";
}

// s.part is not compared, so the catalog must be that of the slot's own part.
int32_t CatalogRegionCount(const MetaCatalog& c, const PreviewSlot& s) {
    int32_t n = 0;
    if (s.polish) {
        for (const MetaPolishEntry& e : c.polish)
            if (e.pass == s.polishPass) n = std::max(n, e.region);
    } else if (s.clean) {
        for (const MetaCleanEntry& e : c.clean)
            if (e.layer == s.layer) n = std::max(n, e.region);
    } else {
        for (const MetaCatalogEntry& e : c.main)
            if (e.layer == s.layer && e.pass == s.pass) n = std::max(n, e.region);
    }
    return n;
}

int32_t ProbeRegionFiles(const std::wstring& folder, const PreviewSlot& s) {
    if (folder.empty()) return 0;
    std::wstring base = WithTrailingSeparator(folder);
    int32_t n = 0;
    for (int32_t r = 1; r <= 9999; ++r) {
        std::string name =
            s.polish  ? plat::CFormat("polish_pass_%02d_region_%03d.dxf", s.polishPass, r)
            : s.clean ? plat::CFormat("layer_%03d_clean_region_%03d.dxf", s.layer, r)
                      : plat::CFormat("layer_%03d_pass_%d_region_%03d.dxf", s.layer, s.pass, r);
        std::error_code ec;
        auto size =
            std::filesystem::file_size(std::filesystem::path(base + plat::Utf8ToWide(name)), ec);
        // A missing file sets ec. The first gap ends the count: with regions 1, 2 and 4 present,
        // the result is 2.
        if (ec || size == 0) break;
        n = r;
    }
    return n;
}

int32_t FolderRegionCount(const MetaCatalog& catalog, const std::wstring& folder,
                          const PreviewSlot& slot) {
    if (catalog.valid)
        if (const int32_t n = CatalogRegionCount(catalog, slot); n > 0) return n;
    return ProbeRegionFiles(folder, slot);
}

std::vector<int32_t> CatalogCleanLayers(const MetaCatalog& catalog) {
    // The set sorts and drops repeats: entries for layers 3, 1, 3 give 1, 3.
    std::set<int32_t> clean;
    for (const MetaCleanEntry& e : catalog.clean) clean.insert(e.layer);
    return {clean.begin(), clean.end()};
}
