#include "replay/ui/ReplayWxHost.h"

#include <wx/app.h>
#include <wx/window.h>

#include "document/ui/PathRemapDlg.h"

void ReplayWxHost::PumpMessages() {
    if (pumping_ || !wxTheApp) return;
    pumping_ = true;
    // onlyIfNeeded: a yield already in progress further up is left alone.
    wxTheApp->Yield(true);
    pumping_ = false;
}

bool ReplayWxHost::AskPathRemap(const std::wstring& recorded, std::wstring& replacement) {
    return RunPathRemapDialog(DialogParent(), recorded, replacement);
}

wxWindow* ReplayWxHost::DialogParent() {
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}
