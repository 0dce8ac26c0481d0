#include "app/ChildFrame.h"

#include <wx/aui/auibook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "document/OrvoVuvezaDoc.h"

namespace {

class PlaceholderView : public IDocView {
public:
    PlaceholderView(wxWindow* parent, COrvoVuvezaDoc& doc) : doc_(doc) {
        panel_ = new wxPanel(parent, wxID_ANY);
        panel_->SetBackgroundColour(wxColour(58, 62, 72));
        label_ = new wxStaticText(panel_, wxID_ANY, wxString(doc.GetTitle()), wxDefaultPosition,
                                  wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
        label_->SetForegroundColour(*wxWHITE);
        wxFont font = label_->GetFont();
        font.SetPointSize(font.GetPointSize() + 6);
        label_->SetFont(font);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->AddStretchSpacer();
        sizer->Add(label_, 0, wxALIGN_CENTRE | wxALL, 12);
        sizer->AddStretchSpacer();
        panel_->SetSizer(sizer);
    }
    wxWindow* Window() override { return panel_; }
    void OnUpdate() override { OnTitleChanged(); }
    void OnTitleChanged() override {
        const wxString title(doc_.GetTitle());
        if (label_->GetLabel() != title) {
            label_->SetLabel(title);
            panel_->Layout();
        }
    }

private:
    COrvoVuvezaDoc& doc_;
    wxPanel* panel_ = nullptr;
    wxStaticText* label_ = nullptr;
};

}  // namespace

std::unique_ptr<IDocView> MakePlaceholderView(wxWindow* parent, COrvoVuvezaDoc& doc,
                                              IViewFrame& /*frame*/) {
    return std::make_unique<PlaceholderView>(parent, doc);
}

CChildFrame::CChildFrame(wxWindow* parent, COrvoVuvezaDoc& doc, const ViewFactory& factory,
                         IViewFrame& frame)
    : wxPanel(parent, wxID_ANY), doc_(doc), frame_(frame) {
    view_ = factory ? factory(this, doc, frame) : nullptr;
    if (!view_) view_ = MakePlaceholderView(this, doc, frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(view_->Window(), 1, wxEXPAND);
    SetSizer(sizer);
}

CChildFrame::~CChildFrame() {
    // The view object goes before its window does (the window is a child
    // and is destroyed by wx afterwards).
    view_.reset();
}

std::wstring ChildFrameTitle(std::wstring title, bool modified) {
    // A title written with the mark already (once or more) gets exactly one.
    while (title.size() >= 2 && title.compare(title.size() - 2, 2, L" *") == 0)
        title.resize(title.size() - 2);
    if (modified) title += L" *";
    return title;
}

std::wstring CChildFrame::Title() const {
    return ChildFrameTitle(doc_.GetTitle(), doc_.IsModified());
}

void CChildFrame::OnUpdateFrameTitle() {
    auto* tabs = dynamic_cast<wxAuiNotebook*>(GetParent());
    if (!tabs) return;
    const int page = tabs->GetPageIndex(this);
    const wxString title(Title());
    if (page != wxNOT_FOUND && tabs->GetPageText(page) != title) tabs->SetPageText(page, title);
}

void CChildFrame::OnMDIActivate(bool activate, CChildFrame* activated) {
    if (activate) {
        // The analysis mode the ribbon and the engraving pane show is the
        // active document's.
        if (IEngravingPane* engraving = frame_.EngravingPane()) engraving->FollowDocument(doc_);
        frame_.RefreshFileView(&doc_);
        frame_.UpdateSelectionStatus(&doc_);
        frame_.RefreshPropertiesPane(&doc_);
        return;
    }
    // Another window's own activation refreshes the panes.
    if (activated) return;
    // The last document window is closing: nothing is left to show.
    frame_.ShowFileViewNoDocument();
    frame_.ClearProperties();
    frame_.ClearSelection();
    frame_.UpdateSelectionStatus(nullptr);
}
