#pragma once
// The output pane: the session log's short lines (first tab) and detailed
// lines (second tab) as the log posts them (WM_LOG_LINE, wParam 0 short,
// anything else detailed), plus an unused third list. Each list is a
// virtual list over its own LineStore, so a long session stays small.
#include <functional>
#include <memory>

#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include "app/LineStore.h"
#include "platform/ui/WxPlatform.h"

class COutputList : public wxListCtrl {
public:
    COutputList(wxWindow* parent, int id, size_t maxLines);

    // Appends one line; returns its row, -1 when refused.
    long AppendLine(const std::wstring& line);
    LineStore& Store() { return store_; }
    const LineStore& Store() const { return store_; }
    // Copies the selected rows (all when none) to the clipboard, retrying.
    bool CopyToClipboard();
    void ClearLines();
    std::function<void()> onHide;  // menu 182 "hide"
    SpawnFn spawn;                 // starts the journal's viewer

protected:
    wxString OnGetItemText(long item, long column) const override;
    wxListItemAttr* OnGetItemAttr(long item) const override;

private:
    void OnContextMenu(wxContextMenuEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnKey(wxKeyEvent& event);
    bool Following() const;

    LineStore store_;
    mutable wxListItemAttr grey_, red_;
};

class COutputWnd : public wxPanel, public plat::WindowMessageTarget {
public:
    explicit COutputWnd(wxWindow* parent);

    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override;

    COutputList* ShortList() const { return lists_[0]; }
    COutputList* DetailList() const { return lists_[1]; }
    COutputList* FindList() const { return lists_[2]; }
    // Set by the frame: hides the pane.
    void SetHideHandler(std::function<void()> hide);

private:
    wxNotebook* tabs_ = nullptr;
    COutputList* lists_[3] = {};
};
