/*
 * Gives grid rows integer keys in three blocks, starting at 1, 100 and 200, so that one int tells
 * a row apart whichever tab or pane it belongs to. A key serves as a GridRow's id, and a group's
 * key also as the parent of the rows under it.
 */
#pragma once
// Row keys of the engraving pane's two tabs and the system pane, and the
// helpers that make rows from string-table labels.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include <cstdint>
#include <initializer_list>
#include <string>

#include "settings/GridRow.h"

namespace settings {

// Keys without a number count on from the one before: the blocks run 1 to 33, 100 to 120 and 200
// to 212. A key inserted in the middle shifts those after it in its block, and a block must end
// before the next one starts, or two rows share a key.
enum RowId : int {
    // Slicing tab.
    kGroupShape = 1,
    kShapeName,
    kGroupLayers,
    kAnalysisMode,
    kLayers,
    kLayerHeight,
    kZMode,
    kOrder,
    kGrayMode,
    kZStart,
    kZEnd,
    kEstimatedLayers,
    kMachiningMode,
    kStockPad,
    kContourOffset,
    kGroupHatch,
    kHatchAngle,
    kHatchCount,
    kHatchSpacing,
    kHatchDirection,
    kHatchIncAngle,
    kHatchMinLen,
    kHatchStep,
    kGroupPartition,
    kScanWidth,
    kScanHeight,
    kPartition,
    kSort,
    kShiftX,
    kShiftY,
    kOverlap,
    kJitter,
    kEdgePolicy,
    // Plan tab.
    kGroupMain = 100,
    kMainPen,
    kGroupClean,
    kCleanEnabled,
    kCleanInterval,
    kCleanZOffset,
    kCleanLastLayer,
    kCleanPen,
    kGroupFinish,
    kFinishMode,
    kPolishZMode,
    kPolishZ,
    kFinishPen,
    kFinishCount,
    kDotDensity,
    kPolishSpacing,
    kPolishAngle,
    kPolishAngleStep,
    kPolishBidirectional,
    kPolishStep,
    kPolishJitter,
    // System pane.
    kGroupConnection = 200,
    kIp,
    kPort,
    kKqmPath,
    kTimeout,
    kMoveTimeout,
    kGroupGalvo,
    kGalvoX,
    kGalvoY,
    kGalvoZMin,
    kGalvoZMax,
    kGroupMultiPart,
    kPartSafeZ,
};

// The string-table text of an id.
std::wstring Str(uint32_t id);

GridRow MakeGroup(int id, uint32_t label);
GridRow MakeText(int id, int parent, uint32_t label, std::wstring value, uint32_t desc);
// The order of the options matters to readers of the row, since GetPropOptionIndex returns a
// position in it.
GridRow MakeChoice(int id, int parent, uint32_t label, uint32_t chosen,
                   std::initializer_list<uint32_t> options, uint32_t desc);
GridRow MakeBool(int id, int parent, uint32_t label, bool value, uint32_t desc);

}  // namespace settings
