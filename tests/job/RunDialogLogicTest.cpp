#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "job/RunDialogLogic.h"

namespace {

// Five layers of two passes, a clean slot after layer 2, two polish passes.
std::vector<PreviewSlot> FiveLayers() {
    SlotPlan p;
    p.layerCount = 5;
    p.passes = 2;
    p.cleanLayers = {2};
    p.polishEnabled = true;
    p.polishPasses = 2;
    return BuildSlotList(p);
}

int32_t IndexOf(const std::vector<PreviewSlot>& slots, bool clean, bool polish, int32_t layer,
                int32_t pass, int32_t polishPass = 0) {
    for (size_t i = 0; i < slots.size(); ++i) {
        const PreviewSlot& s = slots[i];
        if (s.clean == clean && s.polish == polish &&
            (polish ? s.polishPass == polishPass : s.layer == layer && (clean || s.pass == pass)))
            return static_cast<int32_t>(i);
    }
    return -1;
}

ResumeCheckpoint Main(int32_t layer, int32_t pass, int32_t next) {
    ResumeCheckpoint c;
    c.layer1 = layer, c.pass1 = pass, c.nextRegion = next;
    return c;
}

}  // namespace

TEST(RunDialogLogic, StartPositionFromCheckpoints) {
    const std::vector<PreviewSlot> slots = FiveLayers();
    const int32_t n = static_cast<int32_t>(slots.size());
    const int32_t l3p2 = IndexOf(slots, false, false, 3, 2);
    const int32_t clean2 = IndexOf(slots, true, false, 2, 1);
    const int32_t pol1 = IndexOf(slots, false, true, 0, 0, 1);
    ASSERT_GE(l3p2, 0);
    ASSERT_GE(clean2, 0);
    ASSERT_EQ(pol1, n - 1);

    ResumeCheckpoint cleanCp;
    cleanCp.slotType = "clean", cleanCp.layer1 = 2, cleanCp.nextRegion = 2;
    ResumeCheckpoint polishCp;
    polishCp.slotType = "polish", polishCp.polishPi = 1, polishCp.nextRegion = 5;
    // The run writes at most one past a slot's last region; further is damage.
    ResumeCheckpoint polishBeyond = polishCp;
    polishBeyond.nextRegion = 6;
    ResumeCheckpoint layerEnd2 = Main(1, 1, 1);
    layerEnd2.layerEnd = 2;
    ResumeCheckpoint bottomUp = Main(3, 2, 2);
    bottomUp.machineStartJson = R"({"layerOrder":"bottom_up","uiSlot":1})";
    ResumeCheckpoint missing = Main(9, 1, 1);
    missing.layerEnd = 2;  // dropped with the checkpoint

    struct Case {
        const char* name;
        ResumeCheckpoint cp;
        int32_t start, region, end, endRegion;
        StartNotice notice;
        bool reset;
    };
    // Every slot has 4 regions in the folder.
    const Case cases[] = {
        {"none", ResumeCheckpoint{}, 1, 1, n, 4, StartNotice::None, false},
        {"inside the slot", Main(3, 2, 3), l3p2 + 1, 3, n, 4, StartNotice::None, false},
        {"behind the last region: next slot", Main(3, 2, 5), l3p2 + 2, 1, n, 4, StartNotice::None,
         false},
        {"clean", cleanCp, clean2 + 1, 2, n, 4, StartNotice::None, false},
        {"last slot finished", polishCp, n, 4, n, 4, StartNotice::AllDone, false},
        {"slot missing", missing, 1, 1, n, 4, StartNotice::SlotMissing, true},
        {"region beyond the slot", Main(3, 2, 6), 1, 1, n, 4, StartNotice::RegionMissing, true},
        {"region far beyond the slot", Main(1, 1, 9999), 1, 1, n, 4, StartNotice::RegionMissing,
         true},
        {"region beyond the last slot", polishBeyond, 1, 1, n, 4, StartNotice::RegionMissing, true},
        {"order mismatch", bottomUp, 1, 1, n, 4, StartNotice::OrderMismatch, true},
        {"zero pass is unusable", Main(3, 0, 2), 1, 1, n, 4, StartNotice::None, false},
    };
    for (const Case& c : cases) {
        StartPositionInput in;
        in.slots = &slots;
        in.checkpoint = c.cp;
        in.layerCount = 5;
        in.regionCountInFolder = [](int32_t) { return 4; };
        const StartPosition p = DecideStartPosition(in);
        EXPECT_EQ(p.startSlot, c.start) << c.name;
        EXPECT_EQ(p.startRegion, c.region) << c.name;
        EXPECT_EQ(p.endSlot, c.end) << c.name;
        EXPECT_EQ(p.endRegion, c.endRegion) << c.name;
        EXPECT_EQ(p.notice, c.notice) << c.name;
        EXPECT_EQ(p.resetCheckpoint, c.reset) << c.name;
    }

    // layerEnd 2 of 5: the last non-polish slot of layer 2 or below (the clean one).
    StartPositionInput in;
    in.slots = &slots;
    in.checkpoint = layerEnd2;
    in.layerCount = 5;
    in.regionCountInFolder = [](int32_t) { return 3; };
    StartPosition p = DecideStartPosition(in);
    EXPECT_EQ(p.endSlot, clean2 + 1);
    EXPECT_EQ(p.endRegion, 3);

    // The same order on both sides keeps the checkpoint.
    in.catalogBottomUp = true;
    in.checkpoint = bottomUp;
    p = DecideStartPosition(in);
    EXPECT_EQ(p.notice, StartNotice::None);
    EXPECT_EQ(p.startSlot, l3p2 + 1);
    EXPECT_EQ(p.startRegion, 2);

    // A top-down checkpoint on a bottom-up result names which order it had.
    in.checkpoint = Main(3, 2, 2);
    p = DecideStartPosition(in);
    EXPECT_EQ(p.notice, StartNotice::OrderMismatch);
    EXPECT_FALSE(p.checkpointBottomUp);

    // An empty play list starts at 1 whatever the checkpoint.
    const std::vector<PreviewSlot> none;
    in.slots = &none;
    in.catalogBottomUp = false;
    p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 1);
    EXPECT_EQ(p.endSlot, 1);
    EXPECT_EQ(p.endRegion, 1);
}

TEST(RunDialogLogic, StartPositionOfAMultiPartResume) {
    // Two parts of three main slots each.
    std::vector<PreviewSlot> slots(6);
    for (int32_t i = 0; i < 6; ++i) slots[i].layer = i % 3 + 1, slots[i].part = i / 3;
    StartPositionInput in;
    in.slots = &slots;
    in.multiPart = true;
    in.resumePart = 1;
    in.layerCount = 3;
    in.regionCountForSlot = [](int32_t, int32_t) { return 5; };
    in.checkpoint = Main(2, 1, 4);
    StartPosition p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 5);
    EXPECT_EQ(p.startRegion, 4);
    EXPECT_EQ(p.endSlot, 6);
    EXPECT_EQ(p.endRegion, 1);
    // One past the slot's last region: the next slot.
    in.checkpoint = Main(2, 1, 6);
    p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 6);
    EXPECT_EQ(p.startRegion, 1);
    EXPECT_EQ(p.notice, StartNotice::None);
    // Further is damage: the part's first slot, never a later one.
    in.checkpoint = Main(2, 1, 7);
    p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 4);
    EXPECT_EQ(p.startRegion, 1);
    EXPECT_EQ(p.notice, StartNotice::RegionMissing);
    EXPECT_TRUE(p.resetCheckpoint);
    // Unusable: the part's first slot.
    in.checkpoint = ResumeCheckpoint{};
    p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 4);
    EXPECT_EQ(p.startRegion, 1);
    // A place in a slot the part does not have (another part's or another
    // analysis's layer): the part's first slot from its first region, never
    // from the region the checkpoint counted in that other slot.
    in.checkpoint = Main(9, 1, 4);
    p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 4);
    EXPECT_EQ(p.startRegion, 1);
    EXPECT_EQ(p.notice, StartNotice::SlotMissing);
    EXPECT_TRUE(p.resetCheckpoint);
    // A part without slots leaves the start at 1.
    in.resumePart = 7;
    p = DecideStartPosition(in);
    EXPECT_EQ(p.startSlot, 1);
}

TEST(RunDialogLogic, LayerScriptKeepsSlotsOfThePlayList) {
    EXPECT_EQ(FilterLayerScript({7, 99, 2}, 10), (std::vector<int32_t>{7, 2}));
    EXPECT_EQ(FilterLayerScript({-1, 10}, 10), std::vector<int32_t>{});
}

TEST(RunDialogLogic, RelativeSlotNumbers) {
    // Parts of 4, 3 and 5 slots: first slots 1, 5, 8; 12 in all.
    const std::vector<int32_t> first = {1, 5, 8};
    EXPECT_EQ(PartSlotCount(first, 12, 0), 4);
    EXPECT_EQ(PartSlotCount(first, 12, 1), 3);
    EXPECT_EQ(PartSlotCount(first, 12, 2), 5);
    EXPECT_EQ(PartSlotCount(first, 12, 9), 12);
    struct Case {
        int32_t part;
        bool cont;
        int32_t shownStart, shownEnd, start, end;
    };
    const Case save[] = {
        {1, false, 2, 3, 6, 7},
        {1, true, 2, 1, 6, 12},   // continue: the end is the last slot of all
        {1, false, 0, 99, 5, 7},  // clamped to the part
        {9, false, 2, 3, 2, 3},   // an invalid part counts from slot 1 over all slots
    };
    for (const Case& c : save) {
        int32_t s = 0, e = 0;
        RelativeSlotsToGlobal(first, 12, c.part, c.cont, c.shownStart, c.shownEnd, s, e);
        EXPECT_EQ(s, c.start) << c.part << c.cont << c.shownStart;
        EXPECT_EQ(e, c.end) << c.part << c.cont << c.shownEnd;
    }
    const Case load[] = {
        {1, false, 2, 3, 6, 7},   {1, true, 2, 3, 6, 12},  // continue: the part's count
        {1, false, 1, 1, 2, 3},                            // start and end before the part
        {1, false, 3, 3, 11, 12},                          // behind the part: capped
        {2, false, 5, 5, 12, 12},
    };
    for (const Case& c : load) {
        int32_t s = 0, e = 0;
        GlobalSlotsToRelative(first, 12, c.part, c.cont, c.start, c.end, s, e);
        EXPECT_EQ(s, c.shownStart) << c.part << " " << c.start;
        EXPECT_EQ(e, c.shownEnd) << c.part << " " << c.end;
    }
    // A single part passes the numbers through.
    int32_t s = 0, e = 0;
    RelativeSlotsToGlobal({1}, 12, 0, true, 7, 9, s, e);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(e, 9);
    GlobalSlotsToRelative({}, 12, 0, true, 3, 11, s, e);
    EXPECT_EQ(s, 3);
    EXPECT_EQ(e, 11);
}

namespace {

// Plays the range with the given region counts per slot; what each step
// coloured, as "slot:region" ("slot:done" for the done colouring, "load N").
std::vector<std::string> Play(const std::vector<int32_t>& regions, PlaybackState s) {
    std::vector<std::string> seen;
    auto ready = [&] {
        PlaybackLayerReady(s, regions[s.currentSlot], 200, false);
        seen.push_back("load " + std::to_string(s.currentSlot + 1));
    };
    PlaybackToggle(s, s.playStartSlot + 1, s.playStartRegion, s.playEndRegion);
    ready();
    for (int guard = 0; guard < 100 && s.state == kPlayPlaying; ++guard) {
        const PlayStep step = PlaybackStep(s);
        switch (step.kind) {
            case PlayStep::ShowRegion:
                seen.push_back(std::to_string(s.currentSlot + 1) + ":" +
                               std::to_string(step.colourNumber));
                break;
            case PlayStep::ShowDone:
                seen.push_back(std::to_string(s.currentSlot + 1) + ":done<" +
                               std::to_string(step.colourNumber));
                break;
            case PlayStep::LoadNext:
                ready();
                break;
            case PlayStep::Stopped:
                seen.push_back("stop at " + std::to_string(s.currentSlot + 1));
                break;
            case PlayStep::Nothing:
                seen.push_back("nothing");
                break;
        }
    }
    return seen;
}

}  // namespace

TEST(RunDialogLogic, PlaybackSteps) {
    PlaybackState s;
    s.slotCount = 3;
    s.endSlot = 3;
    // Slots of 1, 4 and 1 regions: slot 1, regions 2..4 of slot 2 (region 1
    // is current when it loads), slot 3, stop.
    EXPECT_EQ(Play({1, 4, 1}, s), (std::vector<std::string>{"load 1", "load 2", "2:2", "2:3", "2:4",
                                                            "2:done<5", "load 3", "stop at 3"}));
    // An end region of 2 on an end slot of 5 regions: 1 and 2 done, stop.
    PlaybackState e = s;
    e.slotCount = 2;
    e.endSlot = 2;
    e.playEndRegion = 2;
    EXPECT_EQ(Play({1, 5}, e),
              (std::vector<std::string>{"load 1", "load 2", "2:2", "2:done<3", "stop at 2"}));
    // Starting on region 3 of the start slot.
    PlaybackState r = s;
    r.slotCount = 1;
    r.endSlot = 1;
    r.playStartRegion = 3;
    EXPECT_EQ(Play({4}, r), (std::vector<std::string>{"load 1", "1:4", "1:done<5", "stop at 1"}));

    // Not playing: a step does nothing; pausing keeps the place.
    PlaybackState p;
    p.slotCount = 2, p.endSlot = 2;
    EXPECT_EQ(PlaybackStep(p).kind, PlayStep::Nothing);
    EXPECT_FALSE(PlaybackToggle(p, 1, 1, 0));
    EXPECT_EQ(p.state, kPlayPlaying);
    EXPECT_FALSE(PlaybackToggle(p, 1, 1, 0));
    EXPECT_EQ(p.state, kPlayPaused);
    EXPECT_TRUE(PlaybackToggle(p, 2, 1, 0)) << "play from another start slot loads it";
    EXPECT_EQ(p.currentSlot, 1);

    // A stop remembers the region reached as the start region.
    PlaybackState stop;
    stop.state = kPlayPlaying, stop.slotCount = 1, stop.endSlot = 1, stop.playRegion = 3;
    EXPECT_EQ(PlaybackStep(stop).kind, PlayStep::Stopped);
    EXPECT_EQ(stop.startRegion, 3);
    EXPECT_EQ(stop.state, kPlayStopped);
}

TEST(RunDialogLogic, PlaybackFollowingARun) {
    PlaybackState s;
    s.state = kPlayPlaying, s.followRun = true, s.slotCount = 2, s.endSlot = 2;
    // A slot of one region starts the worker at once.
    PlayReady r = PlaybackLayerReady(s, 1, 300, false);
    EXPECT_TRUE(r.startWorker);
    EXPECT_EQ(s.playRegion, 1);
    // A slot of several regions: a short timer, and each step starts the worker.
    s.currentSlot = 1;
    r = PlaybackLayerReady(s, 3, 300, false);
    EXPECT_EQ(r.armMs, 50);
    EXPECT_EQ(s.playRegion, 0);
    PlayStep step = PlaybackStep(s);
    EXPECT_EQ(step.kind, PlayStep::ShowRegion);
    EXPECT_TRUE(step.startWorker);
    EXPECT_FALSE(step.armDwell);
    // An armed timer is left alone; a stopped dialog keeps its highlight.
    r = PlaybackLayerReady(s, 3, 300, true);
    EXPECT_EQ(r.armMs, 0);
    s.state = kPlayStopped;
    r = PlaybackLayerReady(s, 3, 300, false);
    EXPECT_TRUE(r.useHighlight);
    EXPECT_EQ(r.armMs, 0);
    EXPECT_EQ(DwellPeriodMs(15, true), 1500);
    EXPECT_EQ(DwellPeriodMs(0, true), 100);
    EXPECT_EQ(DwellPeriodMs(15, false), 200);
}

TEST(RunDialogLogic, EnableTable) {
    struct Case {
        const char* name;
        ControlStateInputs in;
        bool prev, next, play, start, startEdits, endEdits, parts, exitDwell, close;
    };
    ControlStateInputs idle;
    idle.currentSlot = 1, idle.slotCount = 3, idle.partCount = 1;
    ControlStateInputs first = idle;
    first.currentSlot = 0;
    ControlStateInputs last = idle;
    last.currentSlot = 2;
    ControlStateInputs playing = idle;
    playing.playState = kPlayPlaying;
    ControlStateInputs paused = idle;
    paused.playState = kPlayPaused;
    ControlStateInputs running = idle;
    running.running = true;
    ControlStateInputs batch = idle;
    batch.partCount = 2;
    ControlStateInputs batchOwnEnd = batch;
    batchOwnEnd.continueParts = false;
    ControlStateInputs everything = idle;
    everything.fromFirstSlot = true;
    const Case cases[] = {
        {"idle", idle, true, true, true, true, true, true, true, true, true},
        {"first slot", first, false, true, true, true, true, true, true, true, true},
        {"last slot", last, true, false, true, true, true, true, true, true, true},
        {"playing", playing, false, false, true, false, false, false, false, true, false},
        {"paused", paused, true, true, true, true, true, true, true, true, true},
        {"running", running, false, false, false, true, false, false, false, false, false},
        {"continued batch", batch, true, true, true, true, true, false, true, true, true},
        {"batch without continue", batchOwnEnd, true, true, true, true, true, true, true, true,
         true},
        {"from the first slot", everything, true, true, true, true, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        const ControlStates s = ComputeControlStates(c.in);
        EXPECT_EQ(s.prev, c.prev) << c.name;
        EXPECT_EQ(s.next, c.next) << c.name;
        EXPECT_EQ(s.play, c.play) << c.name;
        EXPECT_EQ(s.start, c.start) << c.name;
        EXPECT_EQ(s.startEdits, c.startEdits) << c.name;
        EXPECT_EQ(s.endEdits, c.endEdits) << c.name;
        EXPECT_EQ(s.partControls, c.parts) << c.name;
        EXPECT_EQ(s.exitAndDwell, c.exitDwell) << c.name;
        EXPECT_EQ(s.closeAllowed, c.close) << c.name;
    }
}
