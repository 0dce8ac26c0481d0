#pragma once
// The system settings pane without its window: the marking controller's
// connection (RemoteOrvo), the galvo field (GalvoSpec) and the safe height
// of a multi-part run (SystemPane/PartSafeZmm, which the run's START checks
// against the highest part top) as grid rows. Every confirmed edit is
// checked and then all rows are written to the profile.
//
// The port and the time-outs are stored as 32-bit integers, so a text whose
// number lies beyond that range is refused rather than stored as garbage.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include "settings/EngravingRows.h"
#include "settings/PropGridModel.h"

namespace settings {

// The safe height's range in mm: world Z = 0 is the table, so a height
// below it can never clear a part; the top is the scene's length limit.
inline constexpr double kPartSafeZMinMm = 0.0;
inline constexpr double kPartSafeZMaxMm = 100000.0;

class SystemPaneModel {
public:
    PropGridModel grid;

    // Reads the profile into the rows (migrating a legacy GalvoRangeZ first).
    void BuildGrid();
    // An edit of a row arrived (the row's value already holds the new value).
    void OnPropertyChanged(int rowId);
    void SaveSettings();
};

}  // namespace settings
