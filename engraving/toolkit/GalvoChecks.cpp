/*
 * Compares the planned engraving with the galvo's Z travel and XY field and logs a warning for
 * each limit that is exceeded. The limits come from the parameter record, the measured depths and
 * part size from the check input. Nothing is changed or stopped; the caller only gets the number
 * of warnings.
 */
#include "engraving/toolkit/GalvoChecks.h"

#include "engraving/toolkit/EngravingParams.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/WinFormat.h"

std::wstring FormatWarningText(uint32_t id, double a, double b, double c, double d) {
    return plat::FormatWin(LoadResString(id), a, b, c, d);
}

int32_t LogGalvoRangeWarnings(const EngravingParams& P, const GalvoCheckInput& in) {
    OrvoLogService& log = OrvoLogService::Instance();
    int32_t n = 0;
    // The default travel of -5 to 5 gives 10, so a stack deeper than 8.5 mm warns. A zero or
    // inverted range skips both Z checks.
    const double g = P.galvoRangeZMax - P.galvoRangeZMin;
    if (g > 0) {
        if (in.stackDepth > 0.85 * g) {
            log.Op("Polish", "GalvoRangeWarn", false,
                   FormatWarningText(41124, in.stackDepth, g, P.galvoRangeZMin, P.galvoRangeZMax)
                       .c_str(),
                   "{}");
            ++n;
        }
        // Each end has its own limit, -4.25 and 4.25 by default, so a shallow stack placed
        // off-centre can still warn.
        if (in.checkZAbs &&
            (in.dxfZMin < 0.85 * P.galvoRangeZMin || in.dxfZMax > 0.85 * P.galvoRangeZMax)) {
            log.Op(
                "Analysis", "GalvoZAbsWarn", false,
                FormatWarningText(43330, in.dxfZMin, in.dxfZMax, P.galvoRangeZMin, P.galvoRangeZMax)
                    .c_str(),
                "{}");
            ++n;
        }
    }
    if (P.galvoRangeX > 0 && P.galvoRangeY > 0) {
        // No margin here: a field exactly as large as the galvo's passes.
        if (P.bandScanW > P.galvoRangeX || P.bandScanH > P.galvoRangeY) {
            log.Op("Analysis", "GalvoXYWarn", false,
                   FormatWarningText(41137, P.bandScanW, P.bandScanH, P.galvoRangeX, P.galvoRangeY)
                       .c_str(),
                   "{}");
            ++n;
        } else if (in.checkPartFit && (in.partW > P.galvoRangeX || in.partH > P.galvoRangeY) &&
                   P.bandScanW >= in.partW && P.bandScanH >= in.partH) {
            // Reached only when the scan field fits the galvo yet covers a
            // part larger than the galvo, which the first test excludes.
            log.Op(
                "Analysis", "GalvoXYWarn", false,
                FormatWarningText(41138, in.partW, in.partH, P.galvoRangeX, P.galvoRangeY).c_str(),
                "{}");
            ++n;
        }
    }
    return n;
}
