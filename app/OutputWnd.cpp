#include "app/OutputWnd.h"

#include <wx/sizer.h>

#include "log/OrvoLogService.h"

namespace {
// Keeps the lists from growing without bound in a long session.
constexpr unsigned kMaxLines = 5000;
}  // namespace

COutputWnd::COutputWnd(wxWindow* parent) : wxPanel(parent, wxID_ANY) {
    tabs_ = new wxNotebook(this, wxID_ANY);
    shortList_ = new wxListBox(tabs_, wxID_ANY);
    detailList_ = new wxListBox(tabs_, wxID_ANY);
    tabs_->AddPage(shortList_, wxString::FromUTF8("輸出"));
    tabs_->AddPage(detailList_, wxString::FromUTF8("詳細"));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(tabs_, 1, wxEXPAND);
    SetSizer(sizer);
}

void COutputWnd::OnMessage(uint32_t msg, uintptr_t wParam,
                           std::unique_ptr<plat::MessagePayload> payload) {
    if (msg != WM_LOG_LINE || !payload) return;
    auto* text = dynamic_cast<plat::TextPayload*>(payload.get());
    if (!text) return;
    Append(wParam == 0 ? shortList_ : detailList_, text->text);
}

void COutputWnd::Append(wxListBox* list, const std::wstring& line) {
    if (list->GetCount() >= kMaxLines) list->Delete(0);
    list->Append(wxString(line));
    list->SetSelection(list->GetCount() - 1);
}
