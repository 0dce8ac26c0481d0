#include "app/Panes.h"

#include "app/FileView.h"
#include "app/PropertiesWnd.h"
#include "app/RunDialogOpeners.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/SystemPane.h"
#include "view/DocView3D.h"

namespace {

// A placeholder pane: the window owns its (do-nothing) interface.
template <typename Pane>
class PlaceholderPane : public wxPanel, public Pane {
public:
    PlaceholderPane(wxWindow* parent, const wchar_t* note) : wxPanel(parent, wxID_ANY) {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* text = new wxStaticText(this, wxID_ANY, wxString(note));
        text->SetForegroundColour(wxColour(110, 110, 110));
        sizer->Add(text, 0, wxALL, 8);
        SetSizer(sizer);
    }
};

template <typename Pane>
FramePaneParts<Pane> Placeholder(wxWindow* parent, const wchar_t* note) {
    auto* pane = new PlaceholderPane<Pane>(parent, note);
    return {pane, pane, nullptr};
}

}  // namespace

wxWindow* MakePlaceholderPaneWindow(wxWindow* parent, const wchar_t* note) {
    return new PlaceholderPane<ISystemPane>(parent, note);
}

FramePaneFactories DefaultPaneFactories() {
    FramePaneFactories f;
    // Each of these is replaced when its pane lands.
    f.fileView = MakeFileViewPane;
    f.properties = MakePropertiesPane;
    f.engraving = [](wxWindow* parent, IViewFrame& frame) {
        FramePaneParts<IEngravingPane> parts = settings::ui::MakeEngravingPane(parent, frame);
        // The analysis runner hands its result to the run dialog.
        if (auto* pane = dynamic_cast<settings::ui::CEngravingPropPane*>(parts.window))
            pane->RunnerHost().openPreview = [parent, &frame](const settings::LayerPreviewRequest& r) {
                OpenRunDialog(wxGetTopLevelParent(parent), RunInitFromPreview(r), frame.ActiveDocument());
            };
        return parts;
    };
    f.system = settings::ui::MakeSystemPane;
    return f;
}

ViewFactory DefaultViewFactory() {
    return Make3DViewFactory();
}
