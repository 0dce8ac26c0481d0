/*
 * Forwards each call the frame makes through IDocView to the one COrvoVuvezaView behind it, and
 * holds no state beyond that pointer. The factory at the end builds the pair, so the pointer is
 * set before the frame sees the object.
 */
#include "view/DocView3D.h"

#include "view/OrvoVuvezaView.h"

wxWindow* DocView3D::Window() {
    return view_;
}

void DocView3D::OnUpdate() {
    view_->OnUpdate();
}

void DocView3D::RedisplayNode(int32_t nodeId) {
    view_->RedisplayNode(nodeId);
}

void DocView3D::UpdateSelectionHighlight() {
    view_->UpdateSelectionHighlight();
}

void DocView3D::OnDocumentChanged() {
    view_->OnDocumentChanged();
}

void DocView3D::OnActivateView(bool active) {
    view_->OnActivateView(active);
}

bool DocView3D::ApplyNodeTexture(int32_t nodeId, const TextureMappingParams& params,
                                 bool redisplay) {
    return view_->ApplyNodeTexture(nodeId, params, redisplay);
}

bool DocView3D::OnUpdateCommand(uint32_t id, plat::CommandState& state) {
    return view_->OnUpdateViewCommand(id, state);
}

bool DocView3D::OnCommand(uint32_t id) {
    return view_->OnViewCommand(id);
}

void DocView3D::MarkOutputFolderStale() {
    view_->MarkOutputFolderStale();
}

bool DocView3D::CheckUnfinishedJob() {
    return view_->CheckUnfinishedJob();
}

ViewFactory Make3DViewFactory() {
    return
        [](wxWindow* parent, COrvoVuvezaDoc& doc, IViewFrame& frame) -> std::unique_ptr<IDocView> {
            // The parent window deletes this child, as wx does, so the DocView3D made below must
            // not delete it and must not be called once the window is gone.
            auto* view = new COrvoVuvezaView(parent, &doc, &frame);
            view->OnInitialUpdate();
            return std::make_unique<DocView3D>(view);
        };
}
