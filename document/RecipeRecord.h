#pragma once
// An engraving recipe: a named set of slicing settings (layers, hatch, bands,
// partition) and plan settings (pens, clean, finish and polish passes), with
// its one-line JSON form. The JSON text enters the geometry hash of the
// source identity, so the writer's output must never change: fixed key
// order, no blanks, doubles with the stream's default 6 significant digits,
// texts written as their bytes (nothing escaped).
//
// Readers start from the defaults and look each key up with small scanners;
// a key that is absent or unreadable keeps its default. Nothing here fails.
// Lengths in millimetres, angles in degrees. No OCCT here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SlicingParams {
    int32_t layers = 16;
    float layerH = 0.05f;          // mm per layer
    bool darkModeAdditive = true;  // dark-mode flag, true = additive
    bool machAdditive = false;     // machine-mode flag, true = additive
    double stockPadMm = 5;         // mm
    double contourOffsetMm = 0;    // mm
    bool zByLayer = false;
    bool reverseOrder = false;
    double hatchAngle = 0;  // degrees
    int32_t hatchCount = 1;
    double hatchSpacing = 0.02;  // mm
    bool hatchBidirectional = true;
    double hatchIncAng = 1.8;  // degrees per hatch pass
    double hatchMinLen = 0.1;  // mm
    double hatchStep = 0.3;    // mm
    double dotDensity = 1;
    double bandScanW = 100;     // mm
    double bandScanH = 100;     // mm
    double bandShiftX = 0.35;   // mm
    double bandShiftY = 0.35;   // mm
    double bandOverlap = 0.04;  // mm
    double bandJitter = 5;
    int32_t bandEdge = 0;
    bool voronoiEnabled = false;
    int32_t voronoiSort = 0;
};

struct PlanParams {
    std::string strMainPenNo = "1";  // pen-number list (ParsePenNumberList), UTF-8
    bool cleanEnabled = false;
    int32_t cleanInterval = 5;
    double cleanZOffset = 0;  // mm
    bool cleanLastLayer = true;
    std::string strCleanPenNo = "2";
    int32_t finishMode = 0;
    std::string strFinishPenNo = "3";
    int32_t finishCount = 1;
    int32_t polishZMode = 0;
    double polishZ = 0;            // mm
    double polishSpacing = 0.005;  // mm
    double polishAngle = 45;       // degrees
    double polishAngleStep = 90;   // degrees
    bool polishBidirectional = true;
    double polishStep = 0.5;  // mm
    double polishJitter = 0;
};

struct RecipeRecord {
    std::wstring name;  // the recipe's key in its collection
    SlicingParams slicing{};
    PlanParams plan{};
};

// One JSON object each, UTF-8, one line.
std::string SlicingParamsToJson(const SlicingParams& slicing);
std::string PlanParamsToJson(const PlanParams& plan);
// {"slicing":S,"plan":P}; the name is not written.
std::string RecipeToJson(const RecipeRecord& recipe);

SlicingParams SlicingParamsFromJson(std::string_view text);
PlanParams PlanParamsFromJson(std::string_view text);
// A record with an empty name; the caller sets the name.
RecipeRecord RecipeFromJson(std::string_view text);

// Recipe names and the three pen texts are written into recipe JSON and .mfg
// files as their bytes, without escapes. A text holding a double quote, a
// backslash, a brace or a control character (below 0x20, or 0x7F) would make
// the stored file unreadable, so the panes refuse such texts where they are
// entered; this is the rule they apply. Empty texts pass.
bool RecipeTextIsStorable(std::string_view utf8);
bool RecipeTextIsStorable(std::wstring_view text);

// A pen-number text ("1, 2;3") to pen numbers, each clamped to 1..256, in
// text order, duplicates kept. Tab, space, comma and semicolon separate;
// a character that starts no number is skipped. Never empty: when no number
// is found the list holds defaultPen (lowered to 256 when larger).
std::vector<int32_t> ParsePenNumberList(std::string_view text, int32_t defaultPen);
