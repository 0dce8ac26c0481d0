#pragma once
// The system settings pane without its window: the marking controller's
// connection (RemoteOrvo) and the galvo field (GalvoSpec) as grid rows. Every
// confirmed edit is checked and then all rows are written to the profile.
//
// The port and the time-outs are stored as 32-bit integers, so a text whose
// number lies beyond that range is refused rather than stored as garbage.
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
