#pragma once
// The one record that describes an engraving analysis: layers, hatching, band
// tiling, Voronoi partition, dot, clean and polish passes, pen numbers, galvo
// range, and what was engraved (`source`). The record does no validation; its
// owner (the analysis runner) fills and checks it.
//
// Two serialised forms:
//  - ToJson/FromJson: one-line flat JSON, the parameter object of the
//    "Engraving"/"Generate" log record that replay reads back;
//  - MakeKey: the 64-bit fingerprint (params_hash) of the 48 engraving fields
//    and the pen texts, used to tell whether an output folder still matches.
// Lengths are millimetres, angles degrees.
#include <cstdint>
#include <string>
#include <string_view>

#include "engraving/toolkit/SourceIdentity.h"

struct EngravingParams {
    int32_t layers = 16;               // number of layers
    float layerH = 0.05f;              // mm, layer height (the only single-precision field)
    int32_t machineMode = 0;           // 0 additive, any other value subtractive
    bool zByLayer = true;              // true: Z stage per layer ("Z_STAGE"); false: galvo Z
    bool reverseOrder = false;         // true: layers bottom-up
    int32_t hatchCount = 1;            // hatch passes per layer
    double hatchAngle = 0.0;           // degrees, base hatch angle
    double hatchSpacing = 0.02;        // mm between hatch lines
    double hatchMinLen = 0.1;          // mm, shortest hatch segment kept
    double hatchStep = 0.3;            // mm
    double hatchIncAng = 33.0;         // degrees added from one hatch pass to the next
    std::wstring folder;               // output folder of the analysis
    double bandScanW = 100.0;          // mm, galvo field (band cell) width
    double bandScanH = 100.0;          // mm, galvo field height
    double bandShiftX = 0.35;          // per-pass grid shift in X, fraction of a cell
    double bandShiftY = 0.35;          // the same in Y
    double bandOverlap = 0.04;         // mm, overlap of neighbouring cells
    double bandJitter = 5.0;           // mm, cell-edge jitter amplitude
    int32_t bandEdge = 0;              // 0 EXPAND, any other value EXTRA
    bool voronoiEnabled = false;       // Voronoi regions instead of band cells
    int32_t voronoiNRegions = 0;       // number of regions; 0 automatic
    int32_t voronoiLloydIter = 30;     // Lloyd iterations
    uint32_t voronoiSeed = 42;         // partition seed
    int32_t voronoiSort = 0;           // travel order: 1 row bands, other nearest neighbour
    int32_t hatchDir = 1;              // 1 bidirectional, other unidirectional
    int32_t sliceMode = 0;             // 0 texture analysis, 1 3D forming
    double zTop = 0.0;                 // mm, top Z of the part
    double zBottom = 0.0;              // mm, bottom Z of the part
    double stockPadMm = 5.0;           // mm, stock outline padding around the part
    double contourOffsetMm = 0.0;      // mm, part contour offset
    bool dotEnabled = false;           // dot layers on
    int32_t dotLayers = 16;            // number of dot layers
    double dotDensity = 1.0;           // dots per mm^2; <= 1e-9 means use dotCount
    int32_t dotCount = 0;              // dots per dot layer when dotDensity is not used
    double dotRmin = 0.0;              // mm, smallest dot distance; 0 automatic
    bool cleanEnabled = false;         // clean layers on
    int32_t cleanInterval = 5;         // a clean layer every this many layers
    double cleanZOffset = 0.0;         // mm, Z offset of clean layers
    bool cleanLastLayer = true;        // force a clean layer after the last layer
    std::string strMainPenNo = "1";    // pen-number list of the main passes; UTF-8
    std::string strCleanPenNo = "2";   // pen-number list of the clean passes; UTF-8
    std::string strFinishPenNo = "3";  // pen-number list of the finishing passes; UTF-8
    bool polishEnabled = false;        // polish passes on
    int32_t polishZModeInt = 0;        // 1: polish at polishZ; other: derived from last layer
    double polishZ = 0.0;              // mm
    int32_t polishPasses = 1;          // number of polish passes
    double polishSpacing = 0.005;      // mm, polish line spacing
    double polishAngle = 45.0;         // degrees, first polish angle
    double polishAngleStep = 90.0;     // degrees added per polish pass
    bool polishBidirectional = true;   // bidirectional polish lines
    double polishStep = 0.5;           // mm
    double polishJitter = 0.0;         // mm
    double galvoRangeX = 150.0;        // mm, galvo field size in X
    double galvoRangeY = 150.0;        // mm, galvo field size in Y
    double galvoRangeZMin = -5.0;      // mm, lower end of the galvo's Z travel
    double galvoRangeZMax = 5.0;       // mm, upper end of the galvo's Z travel
    SourceIdentity source;             // what was engraved; in neither serialised form

    EngravingParams() = default;
    EngravingParams(const EngravingParams&) = default;
    EngravingParams& operator=(const EngravingParams&) = default;
    // Hands the record on (e.g. into the analysis task): scalars and `folder`
    // are copied, the pen texts and `source` are moved (the source record is
    // left with empty pen texts and an empty identity).
    EngravingParams(EngravingParams&& other) noexcept;
    EngravingParams& operator=(EngravingParams&& other) noexcept;
    ~EngravingParams() = default;

    // One-line JSON with a fixed key order and fixed number formats; nodeName
    // (empty: omitted) becomes the leading "node_name" member. UTF-8.
    std::string ToJson(std::wstring_view nodeName = {}) const;
    // Tolerant key scanner (not a JSON parser): updates the fields whose keys
    // it finds, leaves the others. Reads the legacy key "invertGray". Never
    // reads "node_name" or the source. Returns layers > 0 && layerH > 0.
    bool FromJson(std::string_view text);
    // 16 lower-case hex digits: FNV-1a 64 of the fingerprint text
    // ("v3|" + 48 fields + pen texts). Not covered: folder, galvo ranges, source.
    std::string MakeKey() const;
};

// Appends "key":"value", with '"' and '\' in value escaped by a backslash.
void AppendJsonStringField(std::string& text, std::string_view key, std::string_view value);
