#pragma once
// Galvo-field (band) tiling of one layer's work area.
//
// The galvo covers only a limited scan field, so a work area larger than the
// field is cut into a grid of equal rectangular cells, each engraved with the
// galvo centred on it. Successive passes shift the grid by a fraction of a
// cell (phase = gpi & 3) so that one pass's cell borders fall inside the next
// pass's cells; the strips uncovered at the low edges are handled by the EXPAND
// or the EXTRA edge policy. Finally the cells are put into a travel order.
//
// In:  scan field size, shift ratios, edge policy, the work area (mm).
// Out: a vector of BandCell, centres relative to the centre of the area.
//
// Use: BandLayoutFromParams (or construct and set the fields), SetArea (again
// whenever the area changes), then per pass BuildCells followed by OrderCells.
#include <atomic>
#include <cstdint>
#include <vector>

struct EngravingParams;

struct BandCell {
    int32_t index = 0;    // creation order; after OrderCells the travel position (0-based)
    int32_t row = 0;      // 0 .. rows-1 from the low Y side; -1 for the filler row
    int32_t col = 0;      // 0 .. cols-1 from the low X side; -1 for the filler column
    double cx = 0.0;      // mm, centre relative to the area centre (+X right)
    double cy = 0.0;      // mm, centre relative to the area centre (+Y up)
    double halfW = 0.0;   // mm, half width
    double halfH = 0.0;   // mm, half height
    bool filler = false;  // added by the EXTRA edge policy
};

struct BandLayout {
    // A grid beyond these caps is refused by SetArea: it would mean an absurd
    // number of region files and an unbounded allocation and ordering cost.
    static constexpr int32_t kMaxColsOrRows = 4096;
    static constexpr int64_t kMaxCells = 1000000;

    bool enabled = false;       // tiling on; off: BuildCells gives one cell covering the area
    double scanW = 100.0;       // mm, scan field width
    double scanH = 100.0;       // mm, scan field height
    double shiftXRatio = 0.35;  // X shift of phases 1 and 2, fraction of the cell width
    double shiftYRatio = 0.35;  // Y shift of phases 2 and 3, fraction of the cell height
    double overlap = 0.04;      // mm, margin the writers add around each cell (not used here)
    double jitter = 5.0;        // mm, inner-border jitter of the hatch writers (not used here)
    bool edgeExpand = true;     // edge policy: true EXPAND, false EXTRA
    int32_t cols = 1;           // grid columns (SetArea)
    int32_t rows = 1;           // grid rows (SetArea)
    double cellW = 0.0;         // mm, grid cell width (SetArea)
    double cellH = 0.0;         // mm, grid cell height (SetArea)
    double areaW = 0.0;         // mm, work area width (SetArea)
    double areaH = 0.0;         // mm, work area height (SetArea)
    // Set by SetArea when the area cannot be tiled (grid past the caps, or a
    // non-finite area). A refused layout has cols = rows = 0 and BuildCells
    // yields no cells; callers must turn the refusal into an error.
    bool refused = false;

    BandLayout() = default;

    // Stores the area and computes cols, rows, cellW, cellH. Returns false
    // (and sets `refused`) when the grid would exceed kMaxColsOrRows columns
    // or rows or kMaxCells cells, or when W or H is not finite.
    bool SetArea(double areaWmm, double areaHmm);

    // Fills `cells` (cleared first) for the pass with global pass index gpi;
    // only gpi & 3 matters. Reads the layout only.
    void BuildCells(uint32_t gpi, std::vector<BandCell>& cells) const;

    // Reorders `cells` into travel order and renumbers `index`. mode 1: row
    // bands (serpentine); any other value: nearest neighbour with open-path
    // 2-opt (OrderNearestPath). row, col and filler are left as they are.
    // When `cancel` becomes true the ordering stops early and leaves a usable
    // but unfinished order; the caller is expected to abandon the pass.
    void OrderCells(std::vector<BandCell>& cells, int32_t mode,
                    const std::atomic<bool>* cancel = nullptr) const;

    double CellWidth() const { return cellW; }
    double CellHeight() const { return cellH; }
};

// A layout with the recipe's tiling settings: tiling on, the scan field (a
// size of 0 or less means one field over any area), the shift ratios clamped
// to 0 .. 0.5, the overlap, the jitter and the edge policy. No area yet: the
// caller calls SetArea and decides what a refused tiling means for its run.
BandLayout BandLayoutFromParams(const EngravingParams& p);

// Caps the writers' border jitter at 0.99 of the smaller cell side when the
// area is cut into more than one cell, so a jittered border stays inside the
// neighbouring cell. Call after SetArea; one cell (or none) keeps its jitter.
void LimitJitterToCell(BandLayout& layout);
