#pragma once
// The run dialog's status line as text and numbers: the slot status, the
// detail of a shown slot, the run clock, the dwell label, the progress bar
// and the grey of a disabled button picture. Pure functions; the dialog
// draws what they return.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "job/RunSlots.h"

struct SlotStatusInputs {
    int32_t number = 1, count = 1;  // 1-based, over all parts
    std::wstring label;
    bool polish = false, clean = false;
    int32_t layer = 1, layerCount = 1, pass = 1, passes = 1;
    int32_t polishPass = 1, polishPassCount = 1;  // 1-based pass number
    int32_t region = 0, regionCount = 0;          // region 0: none current
    bool nameOneRegion = false;                   // name the region even when the slot has only one
    std::wstring detail;                          // empty: no " | detail"
};

// The part around the slot in a multi-part dialog.
struct SlotStatusParts {
    int32_t partCount = 1;      // below 2: no part prefix
    int32_t loadedPart = 0;     // 0-based
    int32_t partFirstSlot = 1;  // 1-based global number of the slot part's first slot
    int32_t partSlotCount = 0;  // slots of that part
    bool bottomUp = false;      // the catalog runs bottom-up
};

// "零件 2/3 · [倒序] 工序3/12 主加工 圖層2/5· 第1次· 分區2/4 | 1200 頂點"
std::wstring FormatSlotStatus(const SlotStatusInputs& in, const SlotStatusParts& parts = {});

// What a multi-part run over slots `first` to `last` (1-based, over all
// parts) engraves, one line per part in run order: its number, its name and
// the layers of its first and last slot in the range ("零件 2「head」: 層號
// 4～7\n"), with its polish passes. `partNames` is indexed by the slots'
// part.
std::wstring RunPartsText(const std::vector<PreviewSlot>& slots,
                          const std::vector<std::wstring>& partNames, int32_t first, int32_t last);

// "%d 頂點", "%d 噴點" or both, as the counts of a shown slot have them.
std::wstring SlotDetailText(int32_t vertices, int32_t dots);

// "layer h:mm:ss / run h:mm:ss" from millisecond spans (hours unbounded).
std::wstring RunClockText(int64_t runMs, int64_t layerMs);

// The dwell period's label: slider position x 100 ms (below 1 as 1);
// 200 ms without a slider.
std::wstring DwellLabelText(int32_t sliderPos, bool hasSlider);

// Width of the progress bar in a status line `width` pixels wide; 0 when
// the progress lies outside 0..100 (no load running).
int32_t StatusBarWidth(int32_t width, int32_t progress);

// Bar colour of the shown slot as 0xRRGGBB.
uint32_t StatusBarColour(bool polish, bool clean);

// The grey of a disabled button's pixel.
inline uint8_t DisabledGrey(uint8_t r, uint8_t g, uint8_t b) {
    return static_cast<uint8_t>((77u * r + 150u * g + 29u * b) >> 8);
}
