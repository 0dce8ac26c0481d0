#pragma once
// The galvo range warnings both analysis drivers log once per run: the depth
// of the layer stack against the galvo's Z stroke, the Z range of the DXF
// vertices against the stroke's ends, and the band scan field (or the whole
// part) against the galvo's XY field. Warnings only; they never stop a run.
#include <cstdint>
#include <string>

struct EngravingParams;

// The string-table text of `id` formatted with the four values.
std::wstring FormatWarningText(uint32_t id, double a, double b, double c, double d);

// What the drivers measured.
struct GalvoCheckInput {
    double stackDepth = 0.0;    // mm engraved from the top down (41124)
    bool checkZAbs = true;      // compare the DXF Z range with the stroke (43330)
    double dxfZMin = 0.0;       // mm
    double dxfZMax = 0.0;       // mm
    bool checkPartFit = false;  // 41138: the part itself against the XY field
    double partW = 0.0;         // mm
    double partH = 0.0;         // mm
};

// Logs OP "Polish"/"GalvoRangeWarn" (41124), "Analysis"/"GalvoZAbsWarn"
// (43330) and "Analysis"/"GalvoXYWarn" (41137, else 41138) as they apply.
// Returns the number of warnings logged.
int32_t LogGalvoRangeWarnings(const EngravingParams& params, const GalvoCheckInput& in);
