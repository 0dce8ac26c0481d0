#pragma once
// The output pane: two lists of log lines that the session log posts as
// WM_LOG_LINE (wParam 0 short lines, anything else detailed lines).
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include "platform/ui/WxPlatform.h"

class COutputWnd : public wxPanel, public plat::WindowMessageTarget {
public:
    explicit COutputWnd(wxWindow* parent);

    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override;

    wxListBox* ShortList() const { return shortList_; }
    wxListBox* DetailList() const { return detailList_; }

private:
    void Append(wxListBox* list, const std::wstring& line);
    wxNotebook* tabs_ = nullptr;
    wxListBox* shortList_ = nullptr;
    wxListBox* detailList_ = nullptr;
};
