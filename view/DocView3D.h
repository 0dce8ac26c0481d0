#pragma once
// The 3D view as a document window's view: the frame creates it through the
// factory and reaches it through IDocView. The window (COrvoVuvezaView) is a
// child of the document window and goes with it; this object only forwards.
#include <memory>

#include "document/ui/ViewFrame.h"

class COrvoVuvezaView;

class DocView3D : public IDocView {
public:
    explicit DocView3D(COrvoVuvezaView* view) : view_(view) {}

    wxWindow* Window() override;
    void OnUpdate() override;
    void RedisplayNode(int32_t nodeId) override;
    void UpdateSelectionHighlight() override;
    void OnDocumentChanged() override;
    void OnActivateView(bool active) override;
    bool ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params,
                          bool redisplay) override;
    // The view's commands: presets, origin axes, texture and analysis
    // commands. Printing (57607 to 57609) is not handled, so it stays
    // disabled on the route.
    bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override;
    bool OnCommand(uint32_t id) override;
    void MarkOutputFolderStale() override;
    bool CheckUnfinishedJob() override;

    COrvoVuvezaView* View() const { return view_; }

private:
    COrvoVuvezaView* view_;
};

// Makes the 3D view of a document, with its viewer created once the window
// is shown.
ViewFactory Make3DViewFactory();
