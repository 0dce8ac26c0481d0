#pragma once
// The system settings pane without its window: the marking controller's
// connection (RemoteOrvo), the galvo field (GalvoSpec) and the safe height
// of a multi-part run (SystemPane/PartSafeZmm, which the run's START checks
// against the highest part top) as grid rows. Every confirmed edit is
// checked and then all rows are written to the profile.
//
// A numeric row takes only a text that is wholly a number of its kind within
// its range (job/SystemSettings.h holds the ranges, which the profile's
// readers apply as well), and then shows the value as stored.
#if defined(wxVERSION_NUMBER) && defined(ORVO_CORE_BUILD)
#error "settings is a core library: no wx here"
#endif

#include "settings/EngravingRows.h"
#include "settings/PropGridModel.h"

namespace settings {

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
