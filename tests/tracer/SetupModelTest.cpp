/*
 * Drives a SetupModel over a HarborModel with no window involved. Open takes the registered names,
 * Choose moves the selection after storing the days shown for the channel being left, and the
 * setters write through to the harbor's arrays, which the tests read back. Those arrays are
 * indexed by registration slot while the names are listed alphabetically, so the two orders must
 * be kept apart. Settings come from the file at ConfigPath, which has to be written before Open.
 */
#include "tracer/SetupModel.h"

#include <gtest/gtest.h>

#include "TracerTestSupport.h"

using namespace tracer;

namespace {

// Fills the slots from 0 in the order given and leaves the rest as empty strings. The list may
// hold at most kMaxChannels names, since the index isn't checked.
std::array<std::wstring, kMaxChannels> Registered(std::initializer_list<const wchar_t*> names) {
    std::array<std::wstring, kMaxChannels> out;
    size_t i = 0;
    for (const wchar_t* n : names) out[i++] = n;
    return out;
}

}  // namespace

TEST(SetupModel, OpensOnTheAlphabeticallyFirstChannel) {
    tracertest::TracerWorld world;
    testsupport::WriteBytes(world.ConfigPath(),
                            "[KVTDATA_TRACER]\nENABLE=20\nLOG_KEEP_DAYS=9\n"
                            "[KVTDATA_ORVO_VUVEZA]\nENABLE=1\nLOG_PATH=/l/orvo.kvlog\n");
    HarborModel harbor;
    SetupModel m(harbor);
    m.Open(Registered({L"KVTDATA_TRACER", L"KVTDATA_ORVO_VUVEZA"}));
    EXPECT_EQ(m.Names(), (std::vector<std::wstring>{L"KVTDATA_ORVO_VUVEZA", L"KVTDATA_TRACER"}));
    EXPECT_EQ(m.SelectedName(), L"KVTDATA_ORVO_VUVEZA");
    // This is the slot, not the position in the list: the selected name is listed first but was
    // registered second.
    EXPECT_EQ(m.Selected(), 1);
    EXPECT_FALSE(m.ShowsLevels());
    EXPECT_TRUE(m.Enable());
    EXPECT_EQ(m.LogPath(), L"/l/orvo.kvlog");
    // The section sets no LOG_KEEP_DAYS, so the default of 14 shows.
    EXPECT_EQ(m.KeepDays(), 14);
    EXPECT_EQ(harbor.channelName[0], L"KVTDATA_TRACER") << "every channel becomes known";

    m.Choose(L"KVTDATA_TRACER", L"21");
    EXPECT_EQ(harbor.channelKeepDays[1], 21) << "the days shown go into the channel left";
    EXPECT_TRUE(m.ShowsLevels());
    EXPECT_EQ(m.KeepDays(), 9);
}

TEST(SetupModel, LevelsAndEnableFollowEachOther) {
    tracertest::TracerWorld world;
    HarborModel harbor;
    SetupModel m(harbor);
    m.Open(Registered({L"KVTDATA_TRACER", L"OTHER"}));
    m.Choose(L"KVTDATA_TRACER", L"");
    // A null act only looks at the start mask. The last step shows the bit arithmetic: 0x14 with
    // the L3 bits 0x1008 added gives 0x101C.
    struct Step {
        const char* what;
        int32_t startMask;
        std::function<void()> act;
        int32_t mask;
        bool enable;
    } steps[] = {
        {"mask 0x14 shows L2 only", 0x14, nullptr, 0x14, true},
        {"clearing L2 clears Enable", 0x14, [&] { m.SetLevel(kLevelMedium, false); }, 0, false},
        {"Enable on mask 0 sets L1", 0, [&] { m.SetEnable(true); }, 0x3C3, true},
        {"Enable off clears the mask", 0x1008, [&] { m.SetEnable(false); }, 0, false},
        {"L3 on adds its bits", 0x14, [&] { m.SetLevel(kLevelHigh, true); }, 0x101C, true},
    };
    for (const Step& s : steps) {
        // Writing the mask straight into slot 0 gives each step its own start, whatever the step
        // before left there.
        harbor.channelEnable[0] = s.startMask;
        if (s.act) s.act();
        SCOPED_TRACE(s.what);
        EXPECT_EQ(harbor.channelEnable[0], s.mask);
        EXPECT_EQ(m.Level(kLevelMedium), (s.mask & kLevelMedium) != 0);
        EXPECT_EQ(m.Level(kLevelLow), (s.mask & kLevelLow) != 0);
        // Enable is compared only after a setter has run, as the first step changes the array
        // behind the model's back.
        if (s.act) {
            EXPECT_EQ(m.Enable(), s.enable);
        }
    }
    m.Choose(L"OTHER", L"5");
    m.SetEnable(true);
    // A channel without levels stores a plain 1 here, not the 0x3C3 that the tracer channel gets.
    EXPECT_EQ(harbor.channelEnable[1], 1);
    m.SetLevel(kLevelHigh, true);  // no levels on other channels
    EXPECT_EQ(harbor.channelEnable[1], 1);
}

TEST(SetupModel, KeepDaysMustBeOneToThreeHundredSixtyFive) {
    tracertest::TracerWorld world;
    HarborModel harbor;
    SetupModel m(harbor);
    m.Open(Registered({L"A"}));
    // Zero, too large, empty, trailing letters and negative are all refused, and a refusal must
    // leave the stored default of 14 alone.
    for (const wchar_t* bad : {L"0", L"400", L"", L"7x", L"-1"}) {
        EXPECT_FALSE(m.Accept(bad)) << bad;
        EXPECT_EQ(harbor.channelKeepDays[0], 14) << "nothing stored";
    }
    // Blanks around the number are accepted, and 365 itself is still in range.
    EXPECT_TRUE(m.Accept(L" 365 "));
    EXPECT_EQ(harbor.channelKeepDays[0], 365);

    HarborModel empty;
    SetupModel none(empty);
    // With no channel there is no selection, so the setters must do nothing instead of indexing
    // the arrays.
    none.Open(Registered({}));
    EXPECT_TRUE(none.Names().empty());
    none.SetEnable(true);
    none.SetLevel(kLevelLow, true);
    none.SetLogPath(L"/x");
    for (int i = 0; i < kMaxChannels; ++i) EXPECT_EQ(empty.channelEnable[i], 0);
}
