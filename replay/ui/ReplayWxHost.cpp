#include "replay/ui/ReplayWxHost.h"

#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include "document/ui/PathRemapDlg.h"
#include "settings/ui/EngravingProgressDlg.h"

namespace {

// The pushed-mode progress dialog behind the replay's interface: the replayed
// generation updates it and pumps the messages itself.
class ReplayProgressDialog : public IReplayProgressDialog {
public:
    explicit ReplayProgressDialog(wxWindow* parent)
        : dlg_(new settings::ui::CEngravingProgressDlg(parent)) {
        dlg_->Show();
    }
    ~ReplayProgressDialog() override { dlg_->Destroy(); }
    void SetStatus(const std::wstring& text) override { dlg_->PhaseText()->SetLabel(text); }
    void UpdateProgress(int layer, int layerCount, int pass, int passCount, int percent, int region,
                        int regionCount) override {
        dlg_->UpdateProgress(layer, layerCount, pass, passCount, percent, region, regionCount);
    }
    bool Cancelled() const override { return dlg_->CancelRequested(); }

private:
    settings::ui::CEngravingProgressDlg* dlg_;
};

}  // namespace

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

std::unique_ptr<IReplayProgressDialog> ReplayWxHost::CreateProgressDialog() {
    if (!wxTheApp || !wxTheApp->IsGUI()) return nullptr;
    return std::make_unique<ReplayProgressDialog>(DialogParent());
}

wxWindow* ReplayWxHost::DialogParent() {
    return wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
}
