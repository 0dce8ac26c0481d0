/*
 * Works out the run dialog's choices from plain values and hands the answers back; the caller
 * loads slots, arms timers and starts workers. A pending checkpoint is matched against the slot
 * list to give the range of a run, and slot numbers are converted between the whole list and one
 * part. The playback functions share a PlaybackState kept by the caller: PlaybackToggle starts or
 * pauses it, PlaybackLayerReady takes in the region count of a loaded slot, and PlaybackStep then
 * advances by a region or a slot. List indices are 0-based, while the slot numbers of a range are
 * 1-based.
 */
#include "job/RunDialogLogic.h"

#include <algorithm>

// ---------------------------------------------------------------- start position

bool CheckpointUsable(const ResumeCheckpoint& c) {
    // A polish pass counts from 0, so 0 is a valid place here while a layer or pass of 0 is not.
    if (c.slotType == "polish") return c.polishPi >= 0 && c.nextRegion > 0;
    if (c.slotType == "clean") return c.layer1 >= 1 && c.nextRegion > 0;
    // Any other slot type, such as "main" or "dot", needs both a layer and a pass.
    return c.layer1 > 0 && c.pass1 > 0 && c.nextRegion > 0;
}

bool CheckpointBottomUp(const ResumeCheckpoint& c) {
    // This is a plain text search, so the key and value must stand in the record without a space
    // between them. A checkpoint without a start record reads as top-down.
    return c.machineStartJson.find("\"layerOrder\":\"bottom_up\"") != std::string::npos;
}

namespace {

// The run writes "next region" as the finished one plus one, so at most one
// past the slot's last region; anything further is damage or another
// analysis, and moving on to the next slot would skip regions never marked.
bool RegionBeyondSlot(int32_t nextRegion, int32_t regionCount) {
    // With 5 regions, 6 means the slot is finished and is accepted, while 7 is beyond it.
    return nextRegion > regionCount + 1;
}

// Polish slots are told apart by their pass and clean slots by their layer alone. Main and dot
// checkpoints share the last test, because a slot carries no dot flag and layer plus pass identify
// it.
bool SlotMatches(const ResumeCheckpoint& c, const PreviewSlot& s) {
    if (c.slotType == "polish") return s.polish && !s.clean && s.polishPass == c.polishPi;
    if (c.slotType == "clean") return s.clean && !s.polish && s.layer == c.layer1;
    return !s.clean && !s.polish && s.layer == c.layer1 && s.pass == c.pass1;
}

}  // namespace

// Drops the checkpoint in stages (wrong order, missing slot, impossible region), and each drop
// sets a notice and resetCheckpoint so that the caller can tell the operator and forget it. What
// remains places the start; the end is worked out last because it depends on the start.
StartPosition DecideStartPosition(const StartPositionInput& in) {
    static const std::vector<PreviewSlot> kNone;
    const std::vector<PreviewSlot>& slots = in.slots ? *in.slots : kNone;
    const int32_t n = static_cast<int32_t>(slots.size());
    auto inFolder = [&](int32_t i) {
        // A count of 0 means unknown, and the checks below skip themselves then instead of
        // rejecting the checkpoint.
        return i >= 0 && i < n && in.regionCountInFolder ? in.regionCountInFolder(i) : 0;
    };
    auto forSlot = [&](int32_t part, int32_t i) {
        return in.regionCountForSlot ? in.regionCountForSlot(part, i) : inFolder(i);
    };
    StartPosition out;
    const ResumeCheckpoint& c = in.checkpoint;
    bool usable = CheckpointUsable(c);
    // A checkpoint of the other layer order names other files: dropped.
    if (usable && CheckpointBottomUp(c) != in.catalogBottomUp) {
        out.notice = StartNotice::OrderMismatch;
        out.checkpointBottomUp = CheckpointBottomUp(c);
        out.resetCheckpoint = true;
        usable = false;
    }
    // The end is the last slot of the whole list unless the checkpoint's layer limit shortens it
    // below. An empty list still gives 1.
    out.endSlot = std::max(1, n);

    if (in.multiPart && in.resumePart >= 0) {
        const int32_t part = in.resumePart;
        int32_t found = -1;
        // The part must match as well, because the same layer and pass can occur in several parts.
        for (int32_t i = 0; usable && i < n && found < 0; ++i)
            if (slots[i].part == part && SlotMatches(c, slots[i])) found = i;
        // A place in a slot the part does not have counts regions in other
        // files: the part begins at its first slot's first region.
        if (usable && found < 0) {
            out.notice = StartNotice::SlotMissing;
            out.resetCheckpoint = true;
            usable = false;
        }
        // Reached with nothing found when there is no usable checkpoint: the part then starts at
        // its first slot.
        for (int32_t i = 0; found < 0 && i < n; ++i)
            if (slots[i].part == part) found = i;
        if (found >= 0) {
            out.startSlot = found + 1;
            out.startRegion = usable && c.nextRegion >= 1 ? c.nextRegion : 1;
            const int32_t count = forSlot(part, found);
            // For a slot of 4 regions, a next region of 5 moves on to the following slot, while 7
            // sends the part back to its first slot.
            if (usable && count > 0 && RegionBeyondSlot(c.nextRegion, count)) {
                // The part's own first slot, never a guess past the damage.
                for (int32_t i = 0; i < n; ++i)
                    if (slots[i].part == part) {
                        out.startSlot = i + 1;
                        break;
                    }
                out.startRegion = 1;
                out.notice = StartNotice::RegionMissing;
                out.resetCheckpoint = true;
            } else if (count > 0 && count < out.startRegion && found + 1 < n) {
                // Past the last region of the slot: begin at the next slot.
                out.startSlot = found + 2;
                out.startRegion = 1;
            }
        }
        // Only a placeholder of 1 is given here, although the end slot is the last of the whole
        // list.
        out.endRegion = 1;
        return out;
    }

    if (!usable) {
        // A fresh run covers the list from slot 1, region 1 to the last region of the last slot,
        // asked for in the part that holds that slot.
        out.endRegion = n > 0 ? std::max(1, forSlot(slots.back().part, n - 1)) : 1;
        return out;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < n && found < 0; ++i)
        if (SlotMatches(c, slots[i])) found = i;
    if (found < 0) {
        out.notice = StartNotice::SlotMissing;
        out.resetCheckpoint = true;
    } else if (const int32_t count = inFolder(found);
               count > 0 && RegionBeyondSlot(c.nextRegion, count)) {
        out.notice = StartNotice::RegionMissing;
        out.resetCheckpoint = true;
    } else {
        out.startSlot = found + 1;
        out.startRegion = std::max(1, c.nextRegion);
        // With 4 regions and a next region of 5, the start moves to region 1 of the next slot. In
        // the last slot there is nothing to move to, so it stays on region 4 with the AllDone
        // notice.
        if (count > 0 && count < out.startRegion) {
            if (found + 1 < n) {
                out.startSlot = found + 2;
                out.startRegion = 1;
            } else {
                out.notice = StartNotice::AllDone;
                out.startRegion = count;
            }
        }
    }
    // The layer limit belongs to the checkpoint, so a dropped checkpoint loses it too.
    const int32_t layerEnd = out.resetCheckpoint ? 0 : c.layerEnd;
    // A limit at or above the layer count shortens nothing. Otherwise the search from the back
    // takes the last slot that is not polish and whose layer is within the limit.
    if (layerEnd >= 1 && n > 0 && layerEnd < in.layerCount) {
        for (int32_t i = n - 1; i >= 0; --i)
            if (!slots[i].polish && slots[i].layer <= layerEnd) {
                out.endSlot = i + 1;
                break;
            }
    }
    // The layer limit may lie before the start slot, so the end is raised to the start. The end
    // region is read only afterwards, since it belongs to the final end slot.
    out.endSlot = std::max(out.endSlot, out.startSlot);
    out.endRegion = std::max(1, inFolder(out.endSlot - 1));
    return out;
}

ResumeCheckpoint CheckpointForSlot(const PreviewSlot& slot, int32_t region, int32_t dotLayerStart) {
    ResumeCheckpoint c;
    // With dotLayerStart 4, layer 4 is still "main" and layer 5 is "dot"; 0 means there are no dot
    // layers.
    c.slotType = slot.polish                                       ? "polish"
                 : slot.clean                                      ? "clean"
                 : dotLayerStart > 0 && slot.layer > dotLayerStart ? "dot"
                                                                   : "main";
    c.layer1 = c.nextLayer = slot.layer;
    c.pass1 = c.nextPass = slot.pass;
    c.polishPi = slot.polish ? slot.polishPass : -1;
    c.nextRegion = region;
    return c;
}

std::vector<int32_t> FilterLayerScript(const std::vector<int32_t>& script, int32_t slotCount) {
    std::vector<int32_t> kept;
    for (int32_t v : script)
        if (v >= 0 && v < slotCount) kept.push_back(v);
    return kept;
}

// ---------------------------------------------------------------- relative slot numbers

int32_t PartSlotCount(const std::vector<int32_t>& first, int32_t total, int32_t part) {
    // The first-slot numbers are 1-based and ascending. With {1, 6} and 9 slots in total, part 0
    // has 6 - 1 = 5 slots and part 1 has 9 - 6 + 1 = 4.
    const int32_t parts = static_cast<int32_t>(first.size());
    if (parts < 2 || part < 0 || part >= parts) return std::max(1, total);
    if (part + 1 < parts) return std::max(1, first[part + 1] - first[part]);
    return std::max(1, total - first[part] + 1);
}

namespace {

int32_t FirstSlotOf(const std::vector<int32_t>& first, int32_t part) {
    return part >= 0 && part < static_cast<int32_t>(first.size()) ? first[part] : 1;
}

}  // namespace

void ClampStartSelection(int32_t slotCount, int32_t& startSlot, int32_t& endSlot,
                         int32_t& startRegion) {
    const int32_t n = std::max(1, slotCount);
    startSlot = std::clamp(startSlot, 1, n);
    // The end is clamped first and then raised to the start: with 5 slots, a start of 9 and an end
    // of -3 both become 5.
    endSlot = std::max(std::clamp(endSlot, 1, n), startSlot);
    startRegion = std::max(1, startRegion);
}

void RelativeSlotsToGlobal(const std::vector<int32_t>& first, int32_t total, int32_t part,
                           bool continueParts, int32_t shownStart, int32_t shownEnd, int32_t& start,
                           int32_t& end) {
    if (first.size() < 2) {
        start = shownStart;
        end = shownEnd;
        return;
    }
    const int32_t count = PartSlotCount(first, total, part);
    const int32_t base = FirstSlotOf(first, part);
    // With first slots {1, 6}, 9 slots in total and part 1 selected, the shown range 2 to 3
    // becomes 7 to 8. When the parts continue, the end is 9 whatever the edit shows.
    start = base + std::clamp(shownStart, 1, count) - 1;
    end = continueParts ? total : base + std::clamp(shownEnd, 1, count) - 1;
}

void GlobalSlotsToRelative(const std::vector<int32_t>& first, int32_t total, int32_t part,
                           bool continueParts, int32_t start, int32_t end, int32_t& shownStart,
                           int32_t& shownEnd) {
    if (first.size() < 2) {
        shownStart = start;
        shownEnd = end;
        return;
    }
    const int32_t count = PartSlotCount(first, total, part);
    const int32_t base = FirstSlotOf(first, part);
    shownStart = start < base ? 1 : std::min(count, start - base + 1);
    // An end before the part shows as its first slot, never as 0.
    shownEnd = continueParts ? count : std::clamp(end - base + 1, 1, count);
}

// ---------------------------------------------------------------- playback

int32_t DwellPeriodMs(int32_t sliderPos, bool hasSlider) {
    return hasSlider ? std::max(1, sliderPos) * 100 : 200;
}

// Regions are stepped only in slots with more than one. A slot with one region or none goes
// straight on to the next slot.
PlayStep PlaybackStep(PlaybackState& s) {
    PlayStep step;
    if (s.state != kPlayPlaying) return step;
    const int32_t r = s.regionCount, p = s.playRegion;
    // In a run the worker sets the pace, so it is started and no dwell is armed; a plain preview
    // arms the dwell.
    auto regionStep = [&](int32_t region) {
        step.kind = PlayStep::ShowRegion;
        step.colourNumber = region;
        step.startWorker = s.followRun;
        step.armDwell = !s.followRun;
    };
    if (r > 1 && p == 0) {
        int32_t first = 1;
        if (s.currentSlot == s.playStartSlot && s.playStartRegion > 1)
            first = std::min(s.playStartRegion, r);
        s.playRegion = first;
        regionStep(first);
        return step;
    }
    if (r > 1 && p > 0) {
        int32_t last = r;
        // currentSlot is 0-based and endSlot 1-based, hence the - 1. The end region cuts short
        // only the last slot of the range, and 0 means no cut.
        if (s.currentSlot == s.endSlot - 1 && s.playEndRegion > 0 && s.playEndRegion < r)
            last = s.playEndRegion;
        s.playRegion = p + 1;
        if (s.playRegion > last) {
            step.kind = PlayStep::ShowDone;
            step.colourNumber = last + 1;
            step.armDwell = true;
            // Clearing both values makes the next step fall through to the slot change below.
            s.regionCount = 0;
            s.playRegion = 0;
            return step;
        }
        regionStep(s.playRegion);
        return step;
    }
    s.endSlot = std::clamp(s.endSlot, 1, std::max(1, s.slotCount));
    ++s.currentSlot;
    s.regionCount = 0;
    if (s.currentSlot > s.endSlot - 1) {
        // The index has run past the range, so it goes back to the end slot, which stays the one
        // shown.
        s.currentSlot = s.endSlot - 1;
        s.state = kPlayStopped;
        if (s.playRegion > 0) s.startRegion = s.playRegion;
        s.playRegion = 0;
        step.kind = PlayStep::Stopped;
        return step;
    }
    step.kind = PlayStep::LoadNext;
    return step;
}

PlayReady PlaybackLayerReady(PlaybackState& s, int32_t regions, int32_t dwellMs, bool timerArmed) {
    PlayReady out;
    s.regionCount = regions;
    if (s.state == kPlayPlaying && regions > 1) {
        int32_t d = 1;
        if (s.currentSlot == s.playStartSlot) d = std::clamp(s.playStartRegion, 1, regions);
        out.currentIndex = d - 1;
        out.currentNumber = d;
        out.useHighlight = false;
        // A preview already shows region d here, so the next step goes to d + 1. In a run the 0
        // makes PlaybackStep begin with the first region itself and start the worker for it.
        s.playRegion = s.followRun ? 0 : d;
    } else {
        s.playRegion = 0;
    }
    if (s.state == kPlayPlaying && !timerArmed) {
        if (s.followRun) {
            // PlaybackStep would pass over a slot with a single region, so its worker has to be
            // started from here.
            if (regions <= 1) {
                s.playRegion = 1;
                out.startWorker = true;
            } else {
                out.armMs = 50;
            }
        } else {
            out.armMs = dwellMs;
        }
    }
    return out;
}

bool PlaybackToggle(PlaybackState& s, int32_t startSlot, int32_t startRegion, int32_t endRegion) {
    if (s.state == kPlayPlaying) {
        s.state = kPlayPaused;
        return false;
    }
    s.playStartSlot = std::max(0, startSlot - 1);
    s.playStartRegion = std::max(1, startRegion);
    s.playEndRegion = std::max(0, endRegion);
    // Resuming in the same slot keeps the region count and position, so a paused playback
    // continues where it stood. A different slot clears both until its load reports back.
    const bool moved = s.currentSlot != s.playStartSlot;
    if (moved) {
        s.regionCount = 0;
        s.playRegion = 0;
        s.currentSlot = s.playStartSlot;
    }
    s.state = kPlayPlaying;
    return moved;
}

// ---------------------------------------------------------------- enable table

ControlStates ComputeControlStates(const ControlStateInputs& in) {
    const bool playing = in.playState == kPlayPlaying;
    const bool busy = playing || in.running;
    ControlStates s;
    s.prev = !busy && in.currentSlot > 0;
    s.next = !busy && in.currentSlot < in.slotCount - 1;
    s.play = !in.running;
    // START is blocked only while a preview plays without a run; during a run it stays enabled.
    s.start = !(playing && !in.running);
    s.startEdits = !busy;
    // The end is fixed, and so not editable, when several parts run on to the last one or when the
    // run is set to begin at the first slot.
    s.endEdits = !busy && !(in.partCount >= 2 && in.continueParts) && !in.fromFirstSlot;
    s.partControls = !busy;
    s.exitAndDwell = !in.running;
    s.closeAllowed = !busy;
    return s;
}
