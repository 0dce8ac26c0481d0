/*
 * Pins the exact wording of a run's status line and the results of the small helpers used beside
 * it. The table builds each row from slot inputs and part inputs, formats them and compares the
 * whole string, so a changed space or separator fails as well. A second test covers clock, dwell,
 * bar and grey values at their limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/RunStatusText.h"

namespace {

SlotStatusInputs MainSlot() {
    SlotStatusInputs in;
    in.number = 3, in.count = 12, in.label = L"主加工";
    in.layer = 2, in.layerCount = 5, in.pass = 1, in.passes = 2;
    in.regionCount = 1;
    in.detail = SlotDetailText(1200, 0);
    return in;
}

}  // namespace

TEST(RunStatusText, SlotStatusTable) {
    struct Case {
        const char* name;
        SlotStatusInputs in;
        SlotStatusParts parts;
        std::wstring text;
    };
    SlotStatusInputs regions = MainSlot();
    regions.regionCount = 4;
    SlotStatusInputs playing = regions;
    playing.region = 2;
    SlotStatusInputs oneRegionNamed = MainSlot();  // where a run stopped
    // With one region the text leaves the region out, unless nameOneRegion asks for it as 1/1.
    oneRegionNamed.region = 1, oneRegionNamed.nameOneRegion = true;
    SlotStatusInputs oneRegionPlaying = MainSlot();
    oneRegionPlaying.region = 1;
    SlotStatusInputs polish;
    polish.number = 12, polish.count = 12, polish.label = L"抛光", polish.polish = true;
    polish.detail = SlotDetailText(350, 0);
    SlotStatusInputs polish2 = polish;
    // An empty detail drops the " | " separator with it.
    polish2.polishPass = 2, polish2.polishPassCount = 3, polish2.detail.clear();
    SlotStatusInputs clean = MainSlot();
    // A clean slot shows no pass although pass 1 of 2 is still set, and a single layer shows no
    // total.
    clean.clean = true, clean.layerCount = 1, clean.detail = SlotDetailText(0, 7);
    SlotStatusParts bottomUp;
    bottomUp.bottomUp = true;
    // The second value counts from 0, so 1 prints as 2/3; 15 - 13 + 1 gives 3/10.
    SlotStatusParts second{3, 1, 13, 10, true};  // slot 15 is the part's third
    SlotStatusInputs inSecond = MainSlot();
    inSecond.number = 15, inSecond.count = 40;
    // Slot 3 lies before first slot 20, and 3 - 20 + 1 = -16 is raised to 1.
    SlotStatusParts before{3, 1, 20, 10, false};
    const std::vector<Case> cases = {
        {"main slot", MainSlot(), {}, L"工序3/12 主加工 圖層2/5· 第1次 | 1200 頂點"},
        {"regions before playback",
         regions,
         {},
         L"工序3/12 主加工 圖層2/5· 第1次· 分區-/4 | 1200 頂點"},
        {"regions during playback",
         playing,
         {},
         L"工序3/12 主加工 圖層2/5· 第1次· 分區2/4 | 1200 頂點"},
        {"slot of one region, named",
         oneRegionNamed,
         {},
         L"工序3/12 主加工 圖層2/5· 第1次· 分區1/1 | 1200 頂點"},
        {"slot of one region during playback",
         oneRegionPlaying,
         {},
         L"工序3/12 主加工 圖層2/5· 第1次 | 1200 頂點"},
        {"only polish pass", polish, {}, L"工序12/12 抛光 | 350 頂點"},
        {"polish pass 2 of 3", polish2, {}, L"工序12/12 抛光 第2/3遍"},
        {"clean slot, one layer, dots only", clean, {}, L"工序3/12 主加工 圖層2 | 7 噴點"},
        {"bottom-up", MainSlot(), bottomUp, L"[倒序] 工序3/12 主加工 圖層2/5· 第1次 | 1200 頂點"},
        {"second part of three", inSecond, second,
         L"零件 2/3 · [倒序] 工序3/10 主加工 圖層2/5· 第1次 | 1200 頂點"},
        {"slot before its part's first", MainSlot(), before,
         L"零件 2/3 · 工序1/10 主加工 圖層2/5· 第1次 | 1200 頂點"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FormatSlotStatus(c.in, c.parts), c.text);
    }
    EXPECT_EQ(SlotDetailText(5, 6), L"5 頂點, 6 噴點");
}

TEST(RunStatusText, ClockDwellBarAndGrey) {
    EXPECT_EQ(RunClockText(3723000, 65000), L"0:01:05 / 1:02:03");
    // Part seconds are cut off, not rounded: 3723999 ms is 3723 s, or 1:02:03.
    EXPECT_EQ(RunClockText(3723999, 999), L"0:00:00 / 1:02:03");
    EXPECT_EQ(RunClockText(int64_t(100) * 3600 * 1000, 0), L"0:00:00 / 100:00:00");
    EXPECT_EQ(DwellLabelText(5, true), L"0.5秒");
    // Zero is raised to the smallest label, 0.1.
    EXPECT_EQ(DwellLabelText(0, true), L"0.1秒");
    EXPECT_EQ(DwellLabelText(30, false), L"0.2秒");
    EXPECT_EQ(StatusBarWidth(300, -1), 0);
    EXPECT_EQ(StatusBarWidth(300, 100), 300);
    EXPECT_EQ(StatusBarWidth(300, 50), 150);
    // Past 100 the bar is empty, not full.
    EXPECT_EQ(StatusBarWidth(300, 101), 0);
    EXPECT_EQ(StatusBarColour(true, false), 0xC8A000u);
    EXPECT_EQ(StatusBarColour(false, true), 0x00A0C8u);
    EXPECT_EQ(StatusBarColour(false, false), 0x0064C8u);
    EXPECT_EQ(DisabledGrey(255, 255, 255), 255);
    // 106 * 255 = 27030, shifted right by 8, is 105.
    EXPECT_EQ(DisabledGrey(255, 0, 255), (77 * 255 + 29 * 255) >> 8);
    EXPECT_EQ(DisabledGrey(0, 0, 0), 0);
}
