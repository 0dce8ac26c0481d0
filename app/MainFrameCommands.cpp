// The frame's commands, the keystroke filter, the selection routing and the
// language switch.
#include <algorithm>

#include <wx/choicdlg.h>
#include <wx/menu.h>
#include <wx/propgrid/propgrid.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "app/ChildFrame.h"
#include "app/CommandTable.h"
#include "app/KeyFilter.h"
#include "app/MainFrame.h"
#include "app/OutputWnd.h"
#include "app/RunDialogOpeners.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"

namespace {

// Passing false makes the comparison ignore case, so a language code stored as "cht" still matches
// L"CHT".
bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
    return wxString(a).IsSameAs(wxString(b), false);
}

}  // namespace

// Date and time are fixed when this source file is compiled. A build that does not recompile it
// keeps the earlier stamp.
std::wstring CMainFrame::FrameTitle() const {
    // The build date as the compiler gives it: "Mmm dd yyyy", the day padded
    // with a blank.
    return std::wstring(L"Orvo Zezidi Beta 1.0.13 - ") + wxString(__DATE__).ToStdWstring() + L" " +
           wxString(__TIME__).ToStdWstring() + L" [Release]";
}

// --- The document on the route ------------------------------------------------

bool CMainFrame::DocumentTarget::OnUpdateCommand(uint32_t id, plat::CommandState& state) {
    COrvoVuvezaDoc* doc = f_.ActiveDocument();
    if (!doc) return false;
    // The optional carries two answers. No value means the document does not know the id, and the
    // method reports it as not handled. A value of false means the command is the document's own
    // but greyed.
    const std::optional<bool> enabled = doc->OnUpdateCommand(id);
    if (!enabled) return false;
    state.enabled = *enabled;
    return true;
}

bool CMainFrame::DocumentTarget::OnCommand(uint32_t id) {
    COrvoVuvezaDoc* doc = f_.ActiveDocument();
    if (!doc) return false;
    // Asks for the state again at the moment of running, because the document may have changed
    // since the button was last updated.
    const std::optional<bool> enabled = doc->OnUpdateCommand(id);
    if (!enabled) return false;
    // A disabled command is not run but is still claimed with true, so it does not count as
    // unhandled.
    if (*enabled) doc->OnCommand(id);
    return true;
}

// --- The frame's own commands -------------------------------------------------

bool CMainFrame::OnUpdateCommand(uint32_t id, plat::CommandState& state) {
    // The return value says whether the frame owns the command, while state says how it looks.
    // OnCommand uses the same answer as its gate, so an id added there needs an entry here too.
    const AppSeams& s = options_.seams;
    switch (id) {
        case cmd::WindowManager:
            state.enabled = tabs_->GetPageCount() > 0;
            return true;
        case cmd::PaneFileView:
        case cmd::PaneOutput:
        case cmd::PaneProperties:
        case cmd::PaneEngraving:
        case cmd::PaneSystem:
            state.checked = IsPaneVisible(id);
            return true;
        case cmd::LangCHT:
            // With no language set, CHT is the item shown as checked.
            state.checked = currentLanguage_.empty() || EqualsNoCase(currentLanguage_, L"CHT");
            return true;
        case cmd::LangCHS:
            state.checked = EqualsNoCase(currentLanguage_, L"CHS");
            return true;
        case cmd::LangENU:
            state.checked = EqualsNoCase(currentLanguage_, L"ENU");
            return true;
        case cmd::MenuWindows:
        case cmd::MenuLook:
        case cmd::MenuLanguage:
        case cmd::ResetLayout:
        case cmd::NextPane:
        case cmd::PrevPane:
            return true;
        case cmd::ReplayLog:
            // An unset seam makes the id unhandled rather than disabled. OnCommand relies on this:
            // it calls the function without testing it, and calling an empty std::function throws.
            return static_cast<bool>(s.replayDialog);
        case cmd::CleanTemp:
            return static_cast<bool>(s.cleanTemp);
        case cmd::OpenPackage:
            return static_cast<bool>(s.openPackageCommand);
        default:
            break;
    }
    if (id >= cmd::LookFirst && id <= cmd::LookLast) {
        // The look ids act as a radio group: the one equal to appLook_ is checked and the others
        // are explicitly unchecked.
        state.checked = id == appLook_;
        return true;
    }
    return false;
}

bool CMainFrame::OnCommand(uint32_t id) {
    plat::CommandState state;
    // Turns away unknown ids and commands whose seam is unset. It does not look at state.enabled,
    // so ShowWindowManager checks for itself that there is a tab to list.
    if (!OnUpdateCommand(id, state)) return false;
    AppSeams& s = options_.seams;
    switch (id) {
        case cmd::WindowManager:
            ShowWindowManager();
            return true;
        case cmd::PaneFileView:
        case cmd::PaneOutput:
        case cmd::PaneProperties:
        case cmd::PaneEngraving:
        case cmd::PaneSystem:
            TogglePane(id);
            return true;
        case cmd::LangCHT:
            SwitchLanguage(L"CHT");
            return true;
        case cmd::LangCHS:
            SwitchLanguage(L"CHS");
            return true;
        case cmd::LangENU:
            SwitchLanguage(L"ENU");
            return true;
        case cmd::ResetLayout:
            ResetLayout();
            return true;
        case cmd::NextPane:
        case cmd::PrevPane:
            CyclePane(id == cmd::NextPane);
            return true;
        case cmd::ReplayLog:
            s.replayDialog(*this);
            return true;
        case cmd::CleanTemp:
            s.cleanTemp(*this);
            return true;
        case cmd::OpenPackage:
            s.openPackageCommand(*this);
            return true;
        case cmd::MenuWindows:
        case cmd::MenuLook:
        case cmd::MenuLanguage:
            return true;  // they only open their lists
        default:
            break;
    }
    if (id >= cmd::LookFirst && id <= cmd::LookLast) {
        OnApplicationLook(id);
        return true;
    }
    return false;
}

void CMainFrame::OnMenu(wxCommandEvent& event) {
    // Skip lets an id nobody on the route handled travel on to other menu handlers.
    if (!router_.Execute(static_cast<uint32_t>(event.GetId()))) event.Skip();
}

bool CMainFrame::SendCommand(uint32_t id) {
    return router_.Execute(id, /*fromMainWindow=*/true);
}

plat::ICommandTarget* CMainFrame::FocusedPaneTarget() const {
    wxWindow* focus = wxWindow::FindFocus();
    // Climbs from the focused control to the frame, so focus in a control nested deep inside a
    // pane still finds that pane. Focus in the output pane, in a document view or nowhere gives
    // null.
    for (wxWindow* w = focus; w && w != this; w = w->GetParent()) {
        if (fileView_.window && w == fileView_.window) return fileView_.commands;
        if (properties_.window && w == properties_.window) return properties_.commands;
        if (engraving_.window && w == engraving_.window) return engraving_.commands;
        if (system_.window && w == system_.window) return system_.commands;
    }
    return nullptr;
}

void CMainFrame::CyclePane(bool forward) {
    // The active document window, then every visible pane, in a ring.
    std::vector<wxWindow*> ring;
    // The document goes in first, so it has index 0, where the cycle starts when the focus is
    // outside the ring.
    if (CChildFrame* child = ActiveChild()) ring.push_back(child->View()->Window());
    for (uint32_t id : {cmd::PaneFileView, cmd::PaneEngraving, cmd::PaneSystem, cmd::PaneOutput,
                        cmd::PaneProperties})
        if (IsPaneVisible(id) && PaneWindow(id)) ring.push_back(PaneWindow(id));
    if (ring.empty()) return;
    wxWindow* focus = wxWindow::FindFocus();
    int current = -1;
    // Looks for the nearest ancestor of the focus that is in the ring, since the focus usually
    // sits in a child control of a pane and not in the pane window itself.
    for (wxWindow* w = focus; w && current < 0 && w != this; w = w->GetParent())
        for (size_t i = 0; i < ring.size(); ++i)
            if (ring[i] == w) current = static_cast<int>(i);
    const int n = static_cast<int>(ring.size());
    // Going back adds n - 1 instead of subtracting 1, which keeps the left side of % from going
    // negative. With 4 windows, back from index 0 gives (0 + 3) % 4 = 3, and forward from 3 gives
    // 4 % 4 = 0.
    const int next = current < 0 ? 0 : (current + (forward ? 1 : n - 1)) % n;
    // A pane that is a page of left_ must be the selected page before it is given the focus, as a
    // hidden page cannot take it.
    for (const LeftPage& page : leftPages_)
        if (page.window == ring[next]) left_->SetSelection(left_->GetPageIndex(page.window));
    ring[next]->SetFocus();
}

void CMainFrame::ShowWindowManager() {
    wxArrayString names;
    // The names are added in page order, so the index chosen in the dialog is also the page index.
    for (size_t i = 0; i < tabs_->GetPageCount(); ++i) names.Add(tabs_->GetPageText(i));
    if (names.empty()) return;
    wxSingleChoiceDialog dlg(this, wxString(LoadResString(61701)), wxString(LoadResString(61702)),
                             names);
    // GetSelection gives -1 when no page is selected. The maximum turns that into the first entry.
    dlg.SetSelection(std::max(0, tabs_->GetSelection()));
    if (dlg.ShowModal() == wxID_OK) tabs_->SetSelection(dlg.GetSelection());
}

void CMainFrame::ShowContextMenu(uint32_t menuId, wxWindow* window, int x, int y) {
    if (menuId != 119 || !window) return;  // 174 belongs to the file view
    wxMenu menu;
    for (const MenuItem& item : EditContextMenu()) {
        // An item with id 0 stands for a separator and has no command to query.
        if (item.id == 0) {
            menu.AppendSeparator();
            continue;
        }
        // The enabled state is asked for while the menu is being built, so it fits the selection
        // at the moment of the click.
        menu.Append(static_cast<int>(item.id), wxString(item.text))
            ->Enable(router_.Query(item.id, true).enabled);
    }
    // This call waits until the menu closes and returns the chosen id instead of sending a menu
    // event, so the command runs once, through SendCommand. The position is in client coordinates
    // of the window. Dismissing the menu gives wxID_NONE.
    const int chosen = window->GetPopupMenuSelectionFromUser(menu, wxPoint(x, y));
    if (chosen != wxID_NONE) SendCommand(static_cast<uint32_t>(chosen));
}

// --- Keystrokes -----------------------------------------------------------------

bool CMainFrame::FilterKeystroke(int key, bool ctrl, bool alt, wxWindow* focus) {
    // A text control is recognised first and ends the search. The text editor inside a property
    // grid therefore counts as TextField, while other controls within the grid count as
    // PropertyGrid. A null focus stays Other.
    FocusKind kind = FocusKind::Other;
    if (dynamic_cast<wxTextCtrl*>(focus)) kind = FocusKind::TextField;
    for (wxWindow* w = focus; w && w != this && kind == FocusKind::Other; w = w->GetParent())
        if (dynamic_cast<wxPropertyGrid*>(w)) kind = FocusKind::PropertyGrid;
    const KeyDecision d = FilterKey(key, ctrl, alt, kind);
    // False tells OnCharHook to let the key go on to the focused window.
    if (d.toFocus || d.command == 0) return false;
    // Once FilterKey has named a command the key is used up, whatever Execute returns.
    router_.Execute(d.command);
    return true;
}

void CMainFrame::OnCharHook(wxKeyEvent& event) {
    // The char hook comes before normal key handling. Without Skip for the keys the filter leaves
    // alone, no control in the window would receive them.
    if (!FilterKeystroke(event.GetKeyCode(), event.ControlDown(), event.AltDown(),
                         wxWindow::FindFocus()))
        event.Skip();
}

// --- Selection routing ----------------------------------------------------------

void CMainFrame::OnSelectionChanged() {
    IEngravingPane* pane = engraving_.pane;
    // The pane is optional, so without it there is nothing to update.
    if (!pane) return;
    COrvoVuvezaDoc* doc = ActiveDocument();
    SceneModel* scene = doc ? doc->Scene() : nullptr;
    if (!scene) {
        pane->ClearSelection();
        return;
    }
    const std::vector<int32_t> ids = scene->CollectSelectedPartIds();
    // Two or more parts are shown as a recipe selection and exactly one as a single part. No part,
    // or an id the scene cannot find, empties the pane.
    if (ids.size() >= 2) {
        pane->RefreshRecipeSelection(ids, *doc);
    } else if (ids.size() == 1 && scene->FindNode(ids[0])) {
        SceneNode& node = *scene->FindNode(ids[0]);
        // The first argument tells the pane whether the part has a texture, judged by a texture
        // path that is not empty.
        pane->SetSelectedPart(!node.texture.texturePath.empty(), true, *doc, node);
    } else {
        pane->ClearSelection();
    }
}

void CMainFrame::UpdateSelectionStatus(COrvoVuvezaDoc* doc) {
    // A null document stands for the active one. If there is none either, the count stays 0 and
    // the field is emptied.
    if (!doc) doc = ActiveDocument();
    int count = 0;
    if (doc && doc->Scene())
        for (const SceneNode& node : doc->Scene()->nodes)
            if (node.selected) ++count;
    SetStatusText(1, count > 0 ? plat::FormatWin(LoadResString(45474), count) : std::wstring());
}

void CMainFrame::SelectNode(COrvoVuvezaDoc& doc, int32_t nodeId, bool toggle) {
    SceneModel* scene = doc.Scene();
    // An id that is not in the scene leaves the current selection as it is.
    if (!scene || !scene->FindNode(nodeId)) return;
    bool changed = false;
    if (toggle) {
        SceneNode* node = scene->FindNode(nodeId);
        node->selected = !node->selected;
        changed = true;
    } else {
        // A plain selection leaves exactly this node selected. The changed flag is raised only
        // when some node's flag really flips, so choosing the sole selected node again does not
        // redraw the highlight.
        for (SceneNode& node : scene->nodes) {
            const bool want = node.id == nodeId;
            if (node.selected != want) changed = true;
            node.selected = want;
        }
    }
    if (changed) {
        CChildFrame* child = ActiveChild();
        // The active child may show another document, whose view has nothing to do with this
        // selection.
        if (child && &child->Document() == &doc) child->View()->UpdateSelectionHighlight();
    }
    // The status text and the engraving pane are brought up to date even when no flag changed.
    UpdateSelectionStatus(&doc);
    OnSelectionChanged();
}

void CMainFrame::RefreshNodeTexture(COrvoVuvezaDoc& doc, int32_t nodeId) {
    CChildFrame* child = ActiveChild();
    // Only the active child's view is updated, and only if it shows this document.
    if (!child || &child->Document() != &doc || !doc.Scene()) return;
    SceneNode* node = doc.Scene()->FindNode(nodeId);
    if (node) child->View()->ApplyNodeTexture(nodeId, node->texture, true);
}

void CMainFrame::ShowNodeTexture(COrvoVuvezaDoc& doc, int32_t nodeId) {
    SceneNode* node = doc.Scene() ? doc.Scene()->FindNode(nodeId) : nullptr;
    if (node && properties_.pane) properties_.pane->ShowNodeTexture(*node, doc);
}

namespace {

// The node the properties pane shows: the first selected group, else the
// first selected node; null when nothing is selected.
SceneNode* PropertiesNodeOf(COrvoVuvezaDoc& doc) {
    SceneModel* scene = doc.Scene();
    if (!scene) return nullptr;
    // Two passes are needed, because a selected group wins even when it stands later in the list.
    // With a selected part at index 0 and a selected group at index 5, the group is returned.
    for (SceneNode& node : scene->nodes)
        if (node.selected && node.IsGroup()) return &node;
    for (SceneNode& node : scene->nodes)
        if (node.selected) return &node;
    return nullptr;
}

}  // namespace

void CMainFrame::RefreshPropertiesPane(COrvoVuvezaDoc* doc) {
    IPropertiesPane* props = properties_.pane;
    IEngravingPane* engraving = engraving_.pane;
    // A null document means the active one. If there is no active document, both panes and the
    // status field are emptied.
    if (!doc) {
        doc = ActiveDocument();
        if (!doc) {
            if (props) props->ClearProperties();
            if (engraving) engraving->ClearSelection();
            UpdateSelectionStatus(nullptr);
            return;
        }
    }
    if (SceneNode* shown = PropertiesNodeOf(*doc)) {
        if (props) props->ShowNode(*shown, *doc);
    } else {
        // With nothing selected both panes are emptied. When a node is shown, the engraving pane
        // is left alone here and is updated by OnSelectionChanged.
        if (props) props->ClearProperties();
        if (engraving) engraving->ClearSelection();
    }
    UpdateSelectionStatus(doc);
}

void CMainFrame::RefreshFileView(COrvoVuvezaDoc* doc) {
    if (fileView_.pane) fileView_.pane->RefreshFromScene(doc);
}

// --- Document changes -------------------------------------------------------------

void CMainFrame::NoteDocumentChanged(COrvoVuvezaDoc& doc) {
    if (closing_) return;
    // A document is queued once, however many changes it reports before the sync runs.
    if (std::find(changedDocs_.begin(), changedDocs_.end(), &doc) == changedDocs_.end())
        changedDocs_.push_back(&doc);
    // After the running command: it may change more, and a pane must not be
    // rebuilt under its own event handler.
    if (syncPosted_) return;
    // One posted call serves all reports until SyncWithChangedDocuments clears the flag.
    syncPosted_ = true;
    CallAfter([this] { SyncWithChangedDocuments(); });
}

CMainFrame::PaneStamp CMainFrame::StampOf(COrvoVuvezaDoc* doc) {
    // The stamp tells whether the panes still match the document. It compares unequal after a
    // switch of document or scene, a raised revision, or a new path or title. No document gives
    // the default stamp, and a document without a scene has revision 0.
    PaneStamp stamp;
    if (!doc) return stamp;
    stamp.doc = doc;
    stamp.scene = doc->Scene();
    stamp.revision = doc->Scene() ? doc->Scene()->revision : 0;
    stamp.path = doc->GetPathName();
    stamp.title = doc->GetTitle();
    return stamp;
}

void CMainFrame::SyncWithChangedDocuments() {
    // The flag is cleared and the list swapped out before any work. A change reported during the
    // refresh then goes into a fresh list and posts another sync, and the loop below does not run
    // over a growing vector.
    syncPosted_ = false;
    std::vector<COrvoVuvezaDoc*> changed;
    changed.swap(changedDocs_);
    if (closing_) return;
    COrvoVuvezaDoc* active = ActiveDocument();
    bool activeChanged = false;
    for (COrvoVuvezaDoc* doc : changed) {
        // A document may have closed since it reported.
        if (!docs_.Contains(doc)) continue;
        // An inactive document only needs its own view redrawn, since the panes show the active
        // one.
        if (doc == active) {
            activeChanged = true;
        } else if (CChildFrame* child = ChildOf(*doc)) {
            child->View()->OnDocumentChanged();
        }
    }
    // The stamp test also catches a switch to another document that did not report a change
    // itself.
    if (activeChanged || StampOf(active) != panesShow_) RefreshPanesFrom(active);
}

void CMainFrame::RefreshPanesFrom(COrvoVuvezaDoc* doc) {
    // Recorded before the panes are filled, so a revision raised meanwhile differs from it and is
    // noticed by the next comparison in OnUiTimer.
    panesShow_ = StampOf(doc);
    // Without a document the window activation has emptied the panes.
    if (!doc) return;
    if (CChildFrame* child = ChildOf(*doc)) child->View()->OnDocumentChanged();
    RefreshFileView(doc);
    UpdateSelectionStatus(doc);
    if (IPropertiesPane* props = properties_.pane) {
        if (SceneNode* shown = PropertiesNodeOf(*doc))
            props->DocumentChanged(*shown, *doc);
        else
            props->ClearProperties();
    }
    if (IEngravingPane* pane = engraving_.pane) {
        // If the engraving pane already shows these parts it only takes in the change. Otherwise
        // OnSelectionChanged chooses its content anew.
        const std::vector<int32_t> ids =
            doc->Scene() ? doc->Scene()->CollectSelectedPartIds() : std::vector<int32_t>();
        if (pane->ShowsParts(*doc, ids))
            pane->DocumentChanged(*doc);
        else
            OnSelectionChanged();
    }
}

void CMainFrame::ClearProperties() {
    if (properties_.pane) properties_.pane->ClearProperties();
}

void CMainFrame::ShowFileViewNoDocument() {
    if (fileView_.pane) fileView_.pane->ShowNoDocument();
}

void CMainFrame::SetStatusText(int pane, const std::wstring& text) {
    // A field number outside the bar is ignored, as is a call made while there is no status bar.
    if (wxStatusBar* bar = GetStatusBar())
        if (pane >= 0 && pane < bar->GetFieldsCount()) bar->SetStatusText(wxString(text), pane);
}

// --- Language -------------------------------------------------------------------

bool CMainFrame::SwitchLanguage(const std::wstring& code) {
    // Saving comes first, and a false result stops the switch before anything is stored or
    // restarted.
    if (!docs_.SaveAllModified()) return false;
    // Cleared so that the Close at the end finds no document marked as modified.
    for (const auto& doc : docs_.Documents()) doc->SetModifiedFlag(false);
    // Stored before the restart, so the newly started program can already read the code.
    plat::Profile::Instance().WriteString(L"Settings", L"Language", code);
    if (!options_.restartProgram || !options_.restartProgram()) return false;
    // This runs inside the handler of a menu or ribbon command. Closing is put off until that
    // handler has returned, so the frame is not taken down beneath it.
    CallAfter([this] { Close(); });
    return true;
}

// --- The view's output folder and run dialog ------------------------------------

std::wstring CMainFrame::EngravingOutputFolder() {
    return engraving_.pane ? engraving_.pane->OutputFolder() : std::wstring();
}

int32_t CMainFrame::EngravingSliceMode() {
    // A negative mode from the pane is raised to 0, so callers can count on a value of at least 0.
    return engraving_.pane ? std::max(0, engraving_.pane->SliceMode()) : 0;
}

int32_t CMainFrame::EngravingAnalysisMode() {
    return engraving_.pane ? engraving_.pane->AnalysisMode() : 0;
}

EngravingLastResult CMainFrame::EngravingLastAnalysis() {
    return engraving_.pane ? engraving_.pane->LastAnalysis() : EngravingLastResult{};
}

bool CMainFrame::CollectParams(EngravingParams& out, int32_t sliceMode, bool quiet) {
    // Without a pane the result is false and out is left untouched.
    return engraving_.pane && engraving_.pane->CollectParams(out, sliceMode, quiet);
}

void CMainFrame::OpenMultiPartRun(bool resume) {
    if (engraving_.pane) engraving_.pane->OpenMultiPartRun(resume);
}

// The leading :: is needed because this method hides the free function of the same name. Without
// it the call would look only at the member.
void CMainFrame::OpenRunDialog(const ViewRunRequest& request, const ResumeCheckpoint& start) {
    ::OpenRunDialog(this, RunInitFromView(request, start), ActiveDocument());
}
