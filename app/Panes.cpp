/*
 * Builds the frame's panes and its document view from ready-made factories. The engraving pane
 * alone gets extra wiring, so that its preview request opens the run dialog.
 */
#include "app/Panes.h"

#include "app/FileView.h"
#include "app/PropertiesWnd.h"
#include "app/RunDialogOpeners.h"

#include "settings/ui/EngravingPropPane.h"
#include "settings/ui/SystemPane.h"
#include "view/DocView3D.h"

FramePaneFactories DefaultPaneFactories() {
    FramePaneFactories f;
    f.fileView = MakeFileViewPane;
    f.properties = MakePropertiesPane;
    f.engraving = [](wxWindow* parent, IViewFrame& frame) {
        FramePaneParts<IEngravingPane> parts = settings::ui::MakeEngravingPane(parent, frame);
        // The analysis runner hands its result to the run dialog.
        if (auto* pane = dynamic_cast<settings::ui::CEngravingPropPane*>(parts.window))
            pane->RunnerHost().openPreview = [parent,
                                              &frame](const settings::LayerPreviewRequest& r) {
                // The active document is looked up when the preview is asked for, not when the
                // pane is built. The frame is held by reference and has to outlive this handler.
                OpenRunDialog(wxGetTopLevelParent(parent), RunInitFromPreview(r),
                              frame.ActiveDocument());
            };
        return parts;
    };
    f.system = settings::ui::MakeSystemPane;
    return f;
}

ViewFactory DefaultViewFactory() {
    return Make3DViewFactory();
}
