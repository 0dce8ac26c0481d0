#pragma once
// The run dialog's decisions without a window: where a pending checkpoint
// lets the run start, the slot numbers the range edits show in a multi-part
// dialog, the stepping of the preview playback, and which controls are
// enabled. The dialog applies what these return.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "job is a core library: no wx here"
#endif

#include <cstdint>
#include <functional>
#include <vector>

#include "job/ResumeCheckpoint.h"
#include "job/RunSlots.h"

// ---------------------------------------------------------------- start position

// A checkpoint that names a place the run can start from.
bool CheckpointUsable(const ResumeCheckpoint& c);
// The checkpoint was written by a bottom-up run (its start record says so).
bool CheckpointBottomUp(const ResumeCheckpoint& c);

struct StartPositionInput {
    const std::vector<PreviewSlot>* slots = nullptr;
    ResumeCheckpoint checkpoint;
    int32_t layerCount = 0;
    bool catalogBottomUp = false;
    bool multiPart = false;
    int32_t resumePart = -1;  // part of the checkpoint in a multi-part run
    // Region count of a slot in the loaded folder (0 unknown).
    std::function<int32_t(int32_t slotIndex)> regionCountInFolder;
    // Region count of a slot in the part that holds it (multi-part; 0 unknown).
    std::function<int32_t(int32_t part, int32_t slotIndex)> regionCountForSlot;
};

enum class StartNotice {
    None,
    OrderMismatch,  // the checkpoint ran the other layer order: dropped
    SlotMissing,    // its slot is not in the play list: dropped (44000)
    AllDone,        // it lies behind the last region of the last slot (44001)
    RegionMissing,  // its region lies beyond its slot's regions: dropped (46300)
};

struct StartPosition {
    int32_t startSlot = 1, startRegion = 1, endSlot = 1, endRegion = 1;  // 1-based
    bool resetCheckpoint = false;
    StartNotice notice = StartNotice::None;
    bool checkpointBottomUp = false;  // for the mismatch message
};

StartPosition DecideStartPosition(const StartPositionInput& in);

// The checkpoint naming `slot` and `region` (1-based) the way the run names
// the slot it engraves: how a start position reads in messages. Layers above
// `dotLayerStart` (> 0) are dot layers.
ResumeCheckpoint CheckpointForSlot(const PreviewSlot& slot, int32_t region, int32_t dotLayerStart);

// A replay's layer script without the slot indices outside 0..slotCount-1.
std::vector<int32_t> FilterLayerScript(const std::vector<int32_t>& script, int32_t slotCount);

// ---------------------------------------------------------------- relative slot numbers

// Slots of part `part` (at least 1); the whole list outside a multi-part run.
int32_t PartSlotCount(const std::vector<int32_t>& partFirstSlot, int32_t totalSlots, int32_t part);

// The selection a START uses, as the run itself clamps it: slots within
// 1..slotCount (1 when there are none), the end slot not before the start
// slot, and a start region of at least 1. START shows it in the fields first,
// so that a typed -3 is not left standing while slot 1 is engraved.
void ClampStartSelection(int32_t slotCount, int32_t& startSlot, int32_t& endSlot,
                         int32_t& startRegion);

// From the edits' numbers (relative to the selected part) to global ones.
// Outside a multi-part run (fewer than two parts) the numbers pass as they are.
void RelativeSlotsToGlobal(const std::vector<int32_t>& partFirstSlot, int32_t totalSlots,
                           int32_t selectedPart, bool continueParts, int32_t shownStart,
                           int32_t shownEnd, int32_t& start, int32_t& end);
// From global numbers to what the edits show.
void GlobalSlotsToRelative(const std::vector<int32_t>& partFirstSlot, int32_t totalSlots,
                           int32_t selectedPart, bool continueParts, int32_t start, int32_t end,
                           int32_t& shownStart, int32_t& shownEnd);

// ---------------------------------------------------------------- playback

enum PlayStateValue : int32_t { kPlayStopped = 0, kPlayPlaying = 1, kPlayPaused = 2 };

// What the playback stepping reads and changes.
struct PlaybackState {
    int32_t state = kPlayStopped;
    int32_t currentSlot = 0;  // 0-based
    int32_t slotCount = 0;
    int32_t regionCount = 0;  // of the shown slot; 0 while it loads
    int32_t playRegion = 0;   // 1-based; 0 none
    int32_t playStartSlot = 0, playStartRegion = 1, playEndRegion = 0;
    int32_t endSlot = 1;  // 1-based
    int32_t startRegion = 1;
    bool followRun = false;
};

// What one dwell step asks of the dialog.
struct PlayStep {
    enum Kind {
        Nothing,     // not playing
        ShowRegion,  // colour region `colourNumber`, move the start to it, next period
        ShowDone,    // colour up to `colourNumber - 1` as done; next period moves on
        LoadNext,    // the current slot moved on: load it (the load arms the next step)
        Stopped,     // the range ended: playback stopped, the end slot reloads
    } kind = Nothing;
    int32_t colourNumber = 0;
    bool startWorker = false;  // a run: the worker engraves the region
    bool armDwell = false;     // arm the play timer with the dwell period
};
PlayStep PlaybackStep(PlaybackState& s);

// What the layer-ready handler does to the playback for a slot of `regions`.
struct PlayReady {
    int32_t currentIndex = -1, currentNumber = 0;  // display's current region; -1 / 0 none
    bool useHighlight = true;                      // not playing: the display keeps the highlight
    bool startWorker = false;                      // a run with a slot of at most one region
    int32_t armMs = 0;  // arm the play timer: 50 (run) or the dwell; 0 not
};
PlayReady PlaybackLayerReady(PlaybackState& s, int32_t regions, int32_t dwellMs, bool timerArmed);

// ▶ pressed: pause while playing, else play the range from the start slot.
// Answers true when the current slot changed (its load must start).
bool PlaybackToggle(PlaybackState& s, int32_t startSlot, int32_t startRegion, int32_t endRegion);

// Dwell period of a slider position (x 100 ms; below 1 as 1; 200 ms without one).
int32_t DwellPeriodMs(int32_t sliderPos, bool hasSlider);

// ---------------------------------------------------------------- enable table

struct ControlStateInputs {
    int32_t playState = kPlayStopped;
    bool running = false;
    int32_t currentSlot = 0, slotCount = 0;
    int32_t partCount = 0;
    bool continueParts = true;
    bool fromFirstSlot = false;  // radio 1615
};

struct ControlStates {
    bool prev = false, next = false, play = false, start = false;
    bool startEdits = false;    // 1310, 1312 and their spins
    bool endEdits = false;      // 1320, 1314, 1336, 1317
    bool partControls = false;  // 1344, 1346
    bool exitAndDwell = false;  // EXIT (2) and slider 1343
    bool closeAllowed = false;  // the close box and Esc
};
ControlStates ComputeControlStates(const ControlStateInputs& in);
