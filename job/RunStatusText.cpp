/*
 * Turns plain numbers and flags about a run into display strings, a bar width and a bar colour.
 * Nothing is kept between calls, so equal arguments and the same string resources give the same
 * text. Most wording comes from string resources by id, and the values are passed to a formatter
 * in the order the resource's placeholders expect. Changing an argument list here therefore means
 * changing the matching resource too.
 */
#include "job/RunStatusText.h"

#include <algorithm>

#include "log/ResString.h"
#include "platform/WinFormat.h"

namespace {
const wchar_t* StatusText(uint32_t id) {
    return LoadResString(id);
}
}  // namespace

std::wstring FormatSlotStatus(const SlotStatusInputs& in, const SlotStatusParts& parts) {
    std::wstring prefix;
    int32_t number = in.number, count = in.count;
    // Slot numbers arrive counted over all parts and are recounted within one part here. With
    // partFirstSlot 11 and partSlotCount 12, global slot 15 becomes 15 - 11 + 1 = 5 of 12. A slot
    // before the part shows as 1, one past its end as the part's last.
    if (parts.partCount >= 2) {
        prefix = plat::FormatWin(StatusText(44169), parts.loadedPart + 1, parts.partCount);
        count = parts.partSlotCount;
        number =
            number < parts.partFirstSlot ? 1 : std::min(count, number - parts.partFirstSlot + 1);
    }
    if (parts.bottomUp) prefix += StatusText(44292);

    std::wstring middle;
    if (in.polish) {
        if (in.polishPassCount > 1)
            middle = plat::FormatWin(StatusText(44006), in.polishPass, in.polishPassCount);
    } else {
        middle = in.layerCount < 2 ? plat::FormatWin(StatusText(44008), in.layer)
                                   : plat::FormatWin(StatusText(44007), in.layer, in.layerCount);
        // Appended to the layer text, so it must follow the assignment above. Clean slots and
        // single-pass slots get no pass number.
        if (!in.clean && in.passes > 1) middle += plat::FormatWin(StatusText(44009), in.pass);
    }
    // Region 0 means none is current, so only the total is given.
    if (in.regionCount > 1 || (in.nameOneRegion && in.regionCount == 1))
        middle += in.region > 0 ? plat::FormatWin(StatusText(44010), in.region, in.regionCount)
                                : plat::FormatWin(StatusText(44011), in.regionCount);

    std::wstring body;
    const bool detail = !in.detail.empty();
    // Four resources cover the combinations of middle and detail, so an absent piece leaves no
    // stray separator behind.
    if (!middle.empty()) {
        body = detail ? plat::FormatWin(StatusText(44014), number, count, in.label.c_str(),
                                        middle.c_str(), in.detail.c_str())
                      : plat::FormatWin(StatusText(44015), number, count, in.label.c_str(),
                                        middle.c_str());
    } else {
        body = detail ? plat::FormatWin(StatusText(44012), number, count, in.label.c_str(),
                                        in.detail.c_str())
                      : plat::FormatWin(StatusText(44013), number, count, in.label.c_str());
    }
    return prefix + body;
}

std::wstring RunPartsText(const std::vector<PreviewSlot>& slots,
                          const std::vector<std::wstring>& partNames, int32_t first, int32_t last) {
    struct Range {
        int32_t part = -1;
        int32_t firstLayer = 0, lastLayer = 0;  // 0: no layer slot
        int32_t polish = 0;                     // polish slots
    };
    // One entry per unbroken stretch of slots with the same part. Only the last entry is compared,
    // so a part that comes up again after another gets a second line.
    std::vector<Range> ranges;
    const int32_t n = static_cast<int32_t>(slots.size());
    // Both ends are clamped to the list: first 0 starts at slot 1, last 99 with 12 slots stops at
    // 12, and first above last gives an empty text.
    for (int32_t i = std::max(1, first); i <= std::min(last, n); ++i) {
        const PreviewSlot& s = slots[i - 1];
        if (ranges.empty() || ranges.back().part != s.part) ranges.push_back({s.part});
        Range& r = ranges.back();
        if (s.polish) {
            ++r.polish;
            continue;
        }
        // Zero stands for not set yet, which relies on layer numbers starting at 1. Polish slots
        // never get here, so they don't stretch the layer range.
        if (r.firstLayer == 0) r.firstLayer = s.layer;
        r.lastLayer = s.layer;
    }
    std::wstring out;
    for (const Range& r : ranges) {
        // A part index outside the name list, including -1, yields an empty name instead of an
        // out-of-bounds read.
        const std::wstring name = r.part >= 0 && r.part < static_cast<int32_t>(partNames.size())
                                      ? partNames[r.part]
                                      : std::wstring();
        if (r.firstLayer == 0) {
            out += plat::FormatWin(StatusText(45803), r.part + 1, name.c_str(), r.polish);
            continue;
        }
        const std::wstring polish =
            r.polish > 0 ? plat::FormatWin(StatusText(45804), r.polish) : L"";
        out += plat::FormatWin(StatusText(45802), r.part + 1, name.c_str(), r.firstLayer,
                               r.lastLayer, polish.c_str());
    }
    return out;
}

std::wstring SlotDetailText(int32_t vertices, int32_t dots) {
    // Tested first, so a slot with neither count reads as 0 vertices.
    if (dots <= 0) return plat::FormatWin(StatusText(44018), vertices);
    if (vertices <= 0) return plat::FormatWin(StatusText(44017), dots);
    return plat::FormatWin(StatusText(44016), vertices, dots);
}

std::wstring RunClockText(int64_t runMs, int64_t layerMs) {
    // Negative spans count as zero and part seconds are dropped. The layer clock, t2, is printed
    // first: 3725000 ms there reads 1:02:05.
    const int64_t t1 = std::max<int64_t>(0, runMs) / 1000,
                  t2 = std::max<int64_t>(0, layerMs) / 1000;
    return plat::FormatWin(L"%lld:%02d:%02d / %lld:%02d:%02d", static_cast<long long>(t2 / 3600),
                           static_cast<int>(t2 / 60 % 60), static_cast<int>(t2 % 60),
                           static_cast<long long>(t1 / 3600), static_cast<int>(t1 / 60 % 60),
                           static_cast<int>(t1 % 60));
}

std::wstring DwellLabelText(int32_t sliderPos, bool hasSlider) {
    // Slider 15 gives 1500 ms, shown as 1.5 seconds; slider 0 is raised to 1 and gives 0.1.
    const int32_t ms = hasSlider ? std::max(1, sliderPos) * 100 : 200;
    return plat::FormatWin(StatusText(44183), ms / 1000.0);
}

int32_t StatusBarWidth(int32_t width, int32_t progress) {
    if (progress < 0 || progress > 100 || width <= 0) return 0;
    // Multiplied in 64 bits so a large width can't overflow, then rounded down: width 250 at 33
    // percent gives 82.
    return static_cast<int32_t>(int64_t(width) * progress / 100);
}

// Polish is tested before clean, so a slot flagged as both gets the polish colour.
uint32_t StatusBarColour(bool polish, bool clean) {
    if (polish) return 0xC8A000;  // 200, 160, 0
    if (clean) return 0x00A0C8;   // 0, 160, 200
    return 0x0064C8;              // 0, 100, 200
}
