#pragma once
// A document window: one tab of the frame's centre notebook, holding the
// document's view. The view comes from the installed ViewFactory; until the
// 3D view exists a placeholder shows the document's name.
#include <memory>

#include <wx/panel.h>

#include "document/ui/ViewFrame.h"

class COrvoVuvezaDoc;

class CChildFrame : public wxPanel {
public:
    CChildFrame(wxWindow* parent, COrvoVuvezaDoc& doc, const ViewFactory& factory,
                IViewFrame& frame);
    ~CChildFrame() override;

    COrvoVuvezaDoc& Document() const { return doc_; }
    IDocView* View() const { return view_.get(); }

private:
    COrvoVuvezaDoc& doc_;
    std::unique_ptr<IDocView> view_;
};

// The view that stands in until the 3D view exists: the document's name in
// the middle of the window. It handles no commands.
std::unique_ptr<IDocView> MakePlaceholderView(wxWindow* parent, COrvoVuvezaDoc& doc,
                                              IViewFrame& frame);
