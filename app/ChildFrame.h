#pragma once
// A document window: one tab of the frame's centre notebook, holding the
// document's view. The view comes from the installed ViewFactory; without
// one a placeholder shows the document's name.
//
// The tab's label is the window's title: the document's title with " *"
// while the document has unsaved changes. Activation (the notebook's page
// change) keeps the frame's panes on the active document; when the last
// document window goes, the panes are emptied.
#include <memory>
#include <string>

#include <wx/panel.h>

#include "document/ui/ViewFrame.h"

class COrvoVuvezaDoc;

// The title of a document window from the framework's title: every trailing
// " *" removed, then one " *" appended while `modified`.
std::wstring ChildFrameTitle(std::wstring title, bool modified);

class CChildFrame : public wxPanel {
public:
    CChildFrame(wxWindow* parent, COrvoVuvezaDoc& doc, const ViewFactory& factory,
                IViewFrame& frame);
    ~CChildFrame() override;

    COrvoVuvezaDoc& Document() const { return doc_; }
    IDocView* View() const { return view_.get(); }

    // The title as the tab shows it.
    std::wstring Title() const;
    // Writes the title into the window's tab (after a change of the
    // document's title or modified flag).
    void OnUpdateFrameTitle();
    // This window became active (`activate`), or stopped being active while
    // `activated` (null: none, the last document window is closing) takes
    // over.
    void OnMDIActivate(bool activate, CChildFrame* activated);

private:
    COrvoVuvezaDoc& doc_;
    IViewFrame& frame_;
    std::unique_ptr<IDocView> view_;
};

// The view that stands in without a view factory: the document's name in
// the middle of the window. It handles no commands.
std::unique_ptr<IDocView> MakePlaceholderView(wxWindow* parent, COrvoVuvezaDoc& doc,
                                              IViewFrame& frame);
