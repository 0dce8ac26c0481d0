#pragma once
// The wx half of the replay host: keeps the interface alive while a replayed
// analysis runs on the UI thread, and asks the operator for a missing file
// with the path remap dialog. The application's host derives from it and
// adds the frame, its documents, the view and the run dialog.
#include <string>

#include "replay/ReplayHost.h"

class wxWindow;

class ReplayWxHost : public IReplayHost {
public:
    // Dispatches the pending events. A yield that is already running (a
    // progress call made from inside an event handler) is not entered again.
    void PumpMessages() override;
    // CPathRemapDlg owned by the top window; Cancel during an unattended run.
    bool AskPathRemap(const std::wstring& recorded, std::wstring& replacement) override;

protected:
    // The owner of the dialogs; the application's top window by default.
    virtual wxWindow* DialogParent();

private:
    bool pumping_ = false;
};
