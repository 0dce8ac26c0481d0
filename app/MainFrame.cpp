// The main frame's construction, panes, layout, documents and the document
// host. The ribbon and the status bar are in MainFrameRibbon.cpp, the
// commands, the keystroke filter and the selection routing in
// MainFrameCommands.cpp.
#include "app/MainFrame.h"

#include <wx/display.h>
#include <wx/infobar.h>
#include <wx/ribbon/bar.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <map>

#include "app/AppStartup.h"
#include "app/ChildFrame.h"
#include "app/CommandTable.h"
#include "app/NoticeLines.h"
#include "app/OutputWnd.h"
#include "app/Panes.h"
#include "document/OrvoVuvezaDoc.h"
#include "document/ui/CreateShapeDlg.h"
#include "document/ui/PathRemapDlg.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

const wchar_t* const kWorkspace = L"Workspace";
const wchar_t* const kPerspectiveKey = L"Perspective";
const wchar_t* const kLeftPagesKey = L"LeftPages";
// The title of a restored document that was never saved.
const wchar_t* const kRestoredUntitledTitle = L"OrvoVuveza";

std::filesystem::path AutosaveFolderOf(const FrameOptions& o) {
    return o.autosaveFolder.empty() ? plat::LocalDataDir() : o.autosaveFolder;
}

}  // namespace

// --- The document's host ------------------------------------------------------

class CMainFrame::Host : public IDocumentHost {
public:
    explicit Host(CMainFrame& frame) : f_(frame) {}

    void UpdateAllViews(COrvoVuvezaDoc& doc) override {
        if (CChildFrame* child = f_.ChildOf(doc)) child->View()->OnUpdate();
    }
    void RedisplayNode(COrvoVuvezaDoc& doc, int32_t nodeId) override {
        CChildFrame* child = f_.ActiveChild();
        if (child && &child->Document() == &doc) child->View()->RedisplayNode(nodeId);
    }
    void DocumentChanged(COrvoVuvezaDoc& doc) override { f_.NoteDocumentChanged(doc); }
    void UpdateFrameTitles(COrvoVuvezaDoc& doc) override {
        CChildFrame* child = f_.ChildOf(doc);
        if (!child) return;
        child->OnUpdateFrameTitle();
        child->View()->OnTitleChanged();
    }
    void CloseDocumentViews(COrvoVuvezaDoc& doc) override {
        CChildFrame* child = f_.ChildOf(doc);
        if (!child) return;
        const int page = f_.tabs_->GetPageIndex(child);
        const bool last = f_.tabs_->GetPageCount() == 1;
        // Out of the notebook first (another page, if any, becomes active
        // and refreshes the panes), so the panes no longer find it.
        if (page != wxNOT_FOUND) f_.tabs_->RemovePage(page);
        if (last && !f_.closing_) child->OnMDIActivate(false, nullptr);
        child->Destroy();
        // The document's last view is gone: the engraving pane lets go of it.
        if (f_.engraving_.pane) f_.engraving_.pane->ClearSelection();
        if (!f_.closing_) f_.RefreshPropertiesPane(nullptr);
    }
    bool HasMainFrame() override { return true; }
    void RefreshMainFramePanes() override {
        COrvoVuvezaDoc* doc = f_.ActiveDocument();
        f_.RefreshFileView(doc);
        f_.UpdateSelectionStatus(doc);
        f_.RefreshPropertiesPane(doc);
        f_.OnSelectionChanged();
    }
    void RefreshPropertiesPane(COrvoVuvezaDoc* doc) override { f_.RefreshPropertiesPane(doc); }
    void OnSelectionChanged() override { f_.OnSelectionChanged(); }
    int32_t EngravingPaneMode() override {
        return f_.engraving_.pane ? f_.engraving_.pane->SliceMode() : -1;
    }
    const COrvoVuvezaDoc* EngravingPaneDocument() override {
        return f_.engraving_.pane ? f_.engraving_.pane->SliceModeDocument() : nullptr;
    }
    void ApplySliceModeFromFile(int32_t mode) override {
        if (f_.engraving_.pane) f_.engraving_.pane->ApplySliceModeFromFile(mode);
    }
    void OnDocumentClosed(COrvoVuvezaDoc& doc) override {
        if (f_.engraving_.pane) f_.engraving_.pane->OnDocumentClosed(doc);
    }
    void AddToRecentFiles(const std::wstring& path) override {
        // Packages and the autosave's own copies never enter the list.
        if (f_.app_.suppressRecent || IsSlcxPath(path) || f_.autosave_.IsCopyPath(path)) return;
        f_.recent_.Add(path);
    }
    bool IsAutosaveCopy(const COrvoVuvezaDoc& doc, const std::wstring& path) override {
        return f_.autosave_.IsAutosaveCopy(doc, path);
    }
    std::wstring RestoredNameOf(const std::wstring& path) override {
        const AutosaveManager::Leftover* left = f_.restoring_;
        if (!left || path != left->copyPath) return {};
        return left->originalPath.empty() ? std::wstring(kRestoredUntitledTitle)
                                          : plat::FileNameOf(left->originalPath);
    }
    NumberDialogResult RunNumberDialog(const NumberDialogRequest& request) override {
        return RunCreateShapeDialog(&f_, request);
    }
    bool AskPathRemap(const std::wstring& recorded, std::wstring& replacement) override {
        return RunPathRemapDialog(&f_, recorded, replacement);
    }

private:
    CMainFrame& f_;
};

// --- Construction -------------------------------------------------------------

namespace {

// A window manager may map the frame at a few pixels first and give it its
// size a moment later. Laid out at that size, the panes and bars would be
// given negative sizes (GTK's criticals on standard error), and a box
// centred on the frame then would land in the screen's corner.
bool IsTransientlyTiny(const wxSize& size) {
    constexpr int kSmallestLaidOut = 100;  // pixels
    return size.x < kSmallestLaidOut || size.y < kSmallestLaidOut;
}

// How soon a start question that could not be asked yet is tried again.
constexpr int kStartQuestionRetryMs = 200;

// 1400 x 900, or the screen's work area where that is smaller (a 1280 x 800
// screen): the frame never starts with its borders off the screen.
wxSize StartSize() {
    const wxRect area = wxDisplay(0u).GetClientArea();
    return wxSize(std::min(1400, area.width), std::min(900, area.height));
}

}  // namespace

CMainFrame::CMainFrame(FrameOptions options)
    : wxFrame(nullptr, wxID_ANY, wxEmptyString, wxDefaultPosition, StartSize()),
      options_(std::move(options)),
      host_(std::make_unique<Host>(*this)),
      docs_(*this),
      app_(*this),
      recent_(4, cmd::RecentFirst),
      autosave_(AutosaveFolderOf(options_), plat::LocalDataDir() / "OrvoVuveza" / "autosave.ini"),
      // Not while a modal dialog or the load dialog holds the program: an
      // import may be half-way through the scene then.
      autosaveTimer_([this] {
          if (IsEnabled()) AutosaveNow();
      }),
      uiTimer_(this),
      startQuestionsTimer_(this) {
    SetDocumentHost(host_.get());
    appLook_ = static_cast<uint32_t>(
        plat::Profile::Instance().GetInt(kWorkspace, L"ApplicationLook", 215));
    SetTitle(FrameTitle());
    recent_.Load();

    router_.SetStage(plat::RouteStage::Pane, [this] { return FocusedPaneTarget(); });
    router_.SetStage(plat::RouteStage::View, [this]() -> plat::ICommandTarget* {
        CChildFrame* child = ActiveChild();
        return child ? child->View() : nullptr;
    });
    router_.SetStage(plat::RouteStage::Document, [this]() -> plat::ICommandTarget* {
        return ActiveDocument() ? &documentTarget_ : nullptr;
    });
    router_.SetStage(plat::RouteStage::Frame, [this] { return this; });
    router_.SetStage(plat::RouteStage::Application, [this] { return &app_; });
    router_.SetAlwaysEnabled({cmd::MenuWindows, cmd::MenuLook, cmd::MenuLanguage});
    docs_.onClosing = [this](COrvoVuvezaDoc& doc) {
        // As the session ends, a modified document's copy is its only record.
        if (sessionEnding_ && doc.IsModified())
            autosave_.Keep(doc);
        else
            autosave_.Forget(doc);
    };
    docs_.onSaved = [this](COrvoVuvezaDoc& doc) { autosave_.Forget(doc); };

    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* ribbonRow = new wxBoxSizer(wxHORIZONTAL);
    BuildRibbon();
    ribbonRow->Add(ribbon_, 1, wxEXPAND);
    ribbonRow->Add(tabRow_, 0, wxALIGN_TOP);
    top->Add(ribbonRow, 0, wxEXPAND);
    // Hidden until an autosave copy cannot be written.
    autosaveBar_ = new wxInfoBar(this);
    // The operator's way to close it, in the program's own words.
    autosaveBar_->AddButton(wxID_CLOSE, wxString(LoadResString(44159)));
    top->Add(autosaveBar_, 0, wxEXPAND);
    body_ = new wxPanel(this, wxID_ANY);
    top->Add(body_, 1, wxEXPAND);
    SetSizer(top);
    BuildStatusBar();

    aui_.SetManagedWindow(body_);
    tabs_ = new wxAuiNotebook(body_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxAUI_NB_TOP | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS |
                                  wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxAUI_NB_WINDOWLIST_BUTTON);
    aui_.AddPane(tabs_, wxAuiPaneInfo().Name("documents").CenterPane().PaneBorder(false));
    CreateDockingWindows();
    DockDefault();
    LoadLayout();
    OnApplicationLook(appLook_);
    BuildAccelerators();

    // The log shows its lines in the output pane from now on.
    OrvoLogService::Instance().SetOutputWindow(output_->MessageHandle());
    currentLanguage_ = plat::Profile::Instance().GetString(L"Settings", L"Language", L"CHT");
    if (currentLanguage_.empty()) currentLanguage_ = L"CHT";

    DragAcceptFiles(true);
    Bind(wxEVT_CLOSE_WINDOW, &CMainFrame::OnClose, this);
    Bind(wxEVT_MENU, &CMainFrame::OnMenu, this);
    Bind(wxEVT_CHAR_HOOK, &CMainFrame::OnCharHook, this);
    Bind(wxEVT_DROP_FILES, &CMainFrame::OnDropFiles, this);
    Bind(wxEVT_IDLE, &CMainFrame::OnIdle, this);
    Bind(wxEVT_TIMER, &CMainFrame::OnUiTimer, this, uiTimer_.GetId());
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { AskStartQuestions(); }, startQuestionsTimer_.GetId());
    // The layout waits for the frame's real size (see IsTransientlyTiny).
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        if (IsTransientlyTiny(e.GetSize())) return;
        e.Skip();
        // The notice's lines follow the frame's width.
        if (autosaveBar_ && autosaveBar_->IsShown())
            CallAfter([this] {
                if (autosaveBar_ && autosaveBar_->IsShown()) LayOutAutosaveNotice();
            });
    });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& e) {
        if (e.GetActive() && IsShownOnScreen()) activatedOnce_ = true;
        e.Skip();
    });
    tabs_->Bind(wxEVT_AUINOTEBOOK_PAGE_CLOSE, &CMainFrame::OnPageClose, this);
    tabs_->Bind(wxEVT_AUINOTEBOOK_PAGE_CHANGED, &CMainFrame::OnPageChanged, this);
    uiTimer_.Start(250);
    if (options_.autosaveIntervalMs > 0) autosaveTimer_.Start(options_.autosaveIntervalMs);
}

CMainFrame::~CMainFrame() {
    uiTimer_.Stop();
    autosaveTimer_.Stop();
    startQuestionsTimer_.Stop();
    closing_ = true;
    docs_.CloseAll();
    aui_.UnInit();
    // Another frame may have been made since (wx destroys frames late).
    if (&GetDocumentHost() == host_.get()) SetDocumentHost(nullptr);
}

std::wstring CMainFrame::PaneCaption(uint32_t stringId) const {
    return LoadResString(stringId);
}

void CMainFrame::CreateDockingWindows() {
    const FramePaneFactories defaults = DefaultPaneFactories();
    const FramePaneFactories& f = options_.panes;
    left_ = new wxAuiNotebook(
        body_, wxID_ANY, wxDefaultPosition, wxSize(280, 400),
        wxAUI_NB_TOP | wxAUI_NB_TAB_SPLIT | wxAUI_NB_TAB_MOVE | wxAUI_NB_SCROLL_BUTTONS);
    // A factory that is missing, or gives no window, leaves the placeholder.
    auto make = [this](const auto& factory, const auto& fallback, wxWindow* parent) {
        auto parts = factory ? factory(parent, *this) : fallback(parent, *this);
        return parts.window ? parts : fallback(parent, *this);
    };
    fileView_ = make(f.fileView, defaults.fileView, left_);
    output_ = new COutputWnd(body_);
    output_->SetHideHandler([this] {
        SetFocus();
        aui_.GetPane("output").Hide();
        aui_.Update();
    });
    properties_ = make(f.properties, defaults.properties, body_);
    engraving_ = make(f.engraving, defaults.engraving, left_);
    system_ = make(f.system, defaults.system, left_);
    leftPages_ = {{cmd::PaneFileView, 155, fileView_.window},
                  {cmd::PaneEngraving, 42101, engraving_.window},
                  {cmd::PaneSystem, 42102, system_.window}};
    for (const LeftPage& page : leftPages_)
        left_->AddPage(page.window, wxString(PaneCaption(page.caption)));
    left_->SetSelection(0);

    aui_.AddPane(left_, wxAuiPaneInfo()
                            .Name("left")
                            .Caption(wxString(PaneCaption(155)))
                            .Left()
                            .BestSize(280, 400)
                            .MinSize(240, 100));
    aui_.AddPane(output_, wxAuiPaneInfo()
                              .Name("output")
                              .Caption(wxString(PaneCaption(157)))
                              .Bottom()
                              .BestSize(600, 150)
                              .MinSize(100, 150));
    aui_.AddPane(properties_.window, wxAuiPaneInfo()
                                         .Name("properties")
                                         .Caption(wxString(PaneCaption(158)))
                                         .Right()
                                         .BestSize(280, 400)
                                         .MinSize(240, 100));
}

void CMainFrame::ApplyCaptions() {
    aui_.GetPane("left").Caption(wxString(PaneCaption(155)));
    aui_.GetPane("output").Caption(wxString(PaneCaption(157)));
    aui_.GetPane("properties").Caption(wxString(PaneCaption(158)));
    for (const LeftPage& page : leftPages_) {
        const int index = left_->GetPageIndex(page.window);
        if (index != wxNOT_FOUND) left_->SetPageText(index, wxString(PaneCaption(page.caption)));
    }
}

void CMainFrame::DockDefault() {
    for (const LeftPage& page : leftPages_) ShowLeftPage(page.id, true, false);
    left_->SetSelection(left_->GetPageIndex(fileView_.window));
    aui_.GetPane("left").Dock().Left().Layer(0).Row(0).Position(0).BestSize(280, 400).Show();
    aui_.GetPane("output").Dock().Bottom().Layer(0).Row(0).Position(0).BestSize(600, 150).Show();
    aui_.GetPane("properties").Dock().Right().Layer(0).Row(0).Position(0).BestSize(280, 400).Show();
    aui_.Update();
}

void CMainFrame::LoadLayout() {
    plat::Profile& profile = plat::Profile::Instance();
    const std::wstring perspective = profile.GetString(kWorkspace, kPerspectiveKey);
    if (!perspective.empty()) aui_.LoadPerspective(wxString(perspective), false);
    const std::wstring pages = profile.GetString(kWorkspace, kLeftPagesKey);
    if (!pages.empty())
        for (const LeftPage& page : leftPages_)
            ShowLeftPage(page.id, pages.find(std::to_wstring(page.id)) != std::wstring::npos,
                         false);
    // A saved layout carries the captions of the language it was saved in.
    ApplyCaptions();
    aui_.Update();
}

void CMainFrame::SaveLayout() {
    plat::Profile& profile = plat::Profile::Instance();
    profile.WriteString(kWorkspace, kPerspectiveKey, aui_.SavePerspective().ToStdWstring());
    std::wstring pages;
    for (const LeftPage& page : leftPages_)
        if (IsLeftPageShown(page.id)) pages += std::to_wstring(page.id) + L",";
    profile.WriteString(kWorkspace, kLeftPagesKey, pages.empty() ? L"-" : pages);
}

bool CMainFrame::IsLeftPageShown(uint32_t id) const {
    for (const LeftPage& page : leftPages_)
        if (page.id == id) return left_->GetPageIndex(page.window) != wxNOT_FOUND;
    return false;
}

void CMainFrame::ShowLeftPage(uint32_t id, bool show, bool activate) {
    for (size_t i = 0; i < leftPages_.size(); ++i) {
        const LeftPage& page = leftPages_[i];
        if (page.id != id) continue;
        int index = left_->GetPageIndex(page.window);
        if (show && index == wxNOT_FOUND) {
            // Keep the pages in their fixed order.
            size_t at = 0;
            for (size_t j = 0; j < i; ++j)
                if (left_->GetPageIndex(leftPages_[j].window) != wxNOT_FOUND) ++at;
            left_->InsertPage(at, page.window, wxString(PaneCaption(page.caption)));
            index = static_cast<int>(at);
        } else if (!show && index != wxNOT_FOUND) {
            left_->RemovePage(index);
            page.window->Hide();
        }
        if (show && activate) left_->SetSelection(index);
    }
    wxAuiPaneInfo& pane = aui_.GetPane("left");
    if (left_->GetPageCount() == 0 && pane.IsShown()) pane.Hide();
    if (show && !pane.IsShown()) pane.Show();
}

wxWindow* CMainFrame::PaneWindow(uint32_t paneId) const {
    switch (paneId) {
        case cmd::PaneFileView:
            return fileView_.window;
        case cmd::PaneOutput:
            return output_;
        case cmd::PaneProperties:
            return properties_.window;
        case cmd::PaneEngraving:
            return engraving_.window;
        case cmd::PaneSystem:
            return system_.window;
        default:
            return nullptr;
    }
}

bool CMainFrame::IsPaneVisible(uint32_t paneId) const {
    auto& aui = const_cast<wxAuiManager&>(aui_);
    switch (paneId) {
        case cmd::PaneOutput:
            return aui.GetPane("output").IsShown();
        case cmd::PaneProperties:
            return aui.GetPane("properties").IsShown();
        case cmd::PaneFileView:
        case cmd::PaneEngraving:
        case cmd::PaneSystem:
            return aui.GetPane("left").IsShown() && IsLeftPageShown(paneId);
        default:
            return false;
    }
}

void CMainFrame::TogglePane(uint32_t paneId) {
    const bool show = !IsPaneVisible(paneId);
    if (paneId == cmd::PaneOutput || paneId == cmd::PaneProperties) {
        aui_.GetPane(paneId == cmd::PaneOutput ? "output" : "properties").Show(show);
    } else {
        ShowLeftPage(paneId, show, true);
        if (show) aui_.GetPane("left").Show();
    }
    aui_.Update();
    if (show)
        if (wxWindow* w = PaneWindow(paneId)) w->SetFocus();
}

void CMainFrame::ShowPane(uint32_t paneId) {
    if (paneId == cmd::PaneOutput || paneId == cmd::PaneProperties) {
        aui_.GetPane(paneId == cmd::PaneOutput ? "output" : "properties").Show();
    } else {
        ShowLeftPage(paneId, true, true);
        aui_.GetPane("left").Show();
    }
    aui_.Update();
}

void CMainFrame::ResetLayout() {
    Freeze();
    // Floating or hidden, every pane comes back docked in its default place.
    for (const char* name : {"left", "output", "properties"}) aui_.GetPane(name).Dock().Show();
    aui_.GetPane("left").BestSize(280, 400).FloatingPosition(wxDefaultPosition);
    aui_.GetPane("output").BestSize(600, 150);
    aui_.GetPane("properties").BestSize(280, 400);
    DockDefault();
    ApplyCaptions();
    Thaw();
    Refresh(true);
    Update();
}

// --- Documents ----------------------------------------------------------------

CChildFrame* CMainFrame::ActiveChild() const {
    const int page = tabs_->GetSelection();
    if (page == wxNOT_FOUND) return nullptr;
    return dynamic_cast<CChildFrame*>(tabs_->GetPage(page));
}

COrvoVuvezaDoc* CMainFrame::ActiveDocument() {
    CChildFrame* child = ActiveChild();
    return child ? &child->Document() : nullptr;
}

CChildFrame* CMainFrame::ChildOf(const COrvoVuvezaDoc& doc) const {
    for (size_t i = 0; i < tabs_->GetPageCount(); ++i) {
        auto* child = dynamic_cast<CChildFrame*>(tabs_->GetPage(i));
        if (child && &child->Document() == &doc) return child;
    }
    return nullptr;
}

void CMainFrame::OpenWindow(COrvoVuvezaDoc& doc) {
    auto* child = new CChildFrame(tabs_, doc, options_.view, *this);
    tabs_->AddPage(child, wxString(child->Title()), true);
    // The new tab and its 3D view get their place and size from the toolkit
    // (see RelayoutAtPresentSize).
    plat::RelayoutAtPresentSize(*this);
    // Activation of a document window: the panes show the new document.
    child->OnMDIActivate(true, child);
    OnSelectionChanged();
}

void CMainFrame::ActivateWindow(COrvoVuvezaDoc& doc) {
    if (CChildFrame* child = ChildOf(doc)) tabs_->SetSelection(tabs_->GetPageIndex(child));
}

void CMainFrame::OnPageClose(wxAuiNotebookEvent& event) {
    // The document decides (it may ask to save); it removes the page itself.
    event.Veto();
    auto* child = dynamic_cast<CChildFrame*>(tabs_->GetPage(event.GetSelection()));
    if (child)
        CallAfter([this, doc = &child->Document()] {
            if (docs_.Contains(doc)) docs_.CloseDocument(*doc);
        });
}

void CMainFrame::OnPageChanged(wxAuiNotebookEvent& event) {
    event.Skip();
    for (size_t i = 0; i < tabs_->GetPageCount(); ++i)
        if (auto* child = dynamic_cast<CChildFrame*>(tabs_->GetPage(i)))
            child->View()->OnActivateView(static_cast<int>(i) == tabs_->GetSelection());
    CChildFrame* active = ActiveChild();
    const int old = event.GetOldSelection();
    if (old != wxNOT_FOUND && old < static_cast<int>(tabs_->GetPageCount()))
        if (auto* previous = dynamic_cast<CChildFrame*>(tabs_->GetPage(old));
            previous && previous != active)
            previous->OnMDIActivate(false, active);
    if (!active) return;
    active->OnMDIActivate(true, active);
    OnSelectionChanged();
}

int CMainFrame::AutosaveNow() {
    std::vector<COrvoVuvezaDoc*> docs;
    for (const auto& d : docs_.Documents()) docs.push_back(d.get());
    const int written = autosave_.SaveModified(docs);
    // As the session ends nobody is there to read a notice, and the end must
    // not wait for one.
    if (!sessionEnding_) NoticeAutosaveFailure();
    return written;
}

void CMainFrame::NoticeAutosaveFailure() {
    const std::optional<AutosaveManager::Failure>& failure = autosave_.LastFailure();
    if (!failure) {
        // Written again: the notice goes, and a later failure is news.
        autosaveNoticed_.reset();
        ShowAutosaveNotice(std::wstring());
        return;
    }
    const bool news = autosaveNoticed_ != failure;
    const std::wstring text = AutosaveFailureNotice(*failure);
    // The bar shows a folder of any length within a few lines; the journal
    // keeps the whole path.
    AutosaveManager::Failure shown = *failure;
    shown.folder = noticelayout::ShortenedMiddle(shown.folder, noticelayout::kLongestFolderShown);
    const std::string params =
        "{\"folder\":\"" +
        JsonEscapeText(plat::WideToUtf8(failure->folder), JsonEscapeRule::Common) +
        "\",\"errno\":" + std::to_string(failure->error) +
        ",\"notice\":" + (news ? "true" : "false") + "}";
    OrvoLogService::Instance().Debug("App", "AutosaveFailed", text.c_str(), params.c_str());
    if (!news) return;
    // Told once per cause: the ticks go on trying without a word, also
    // after the operator closed the notice.
    autosaveNoticed_ = failure;
    ShowAutosaveNotice(AutosaveFailureNotice(shown));
}

void CMainFrame::ShowAutosaveNotice(const std::wstring& text) {
    if (!autosaveBar_) return;
    autosaveBarText_ = text;
    // Never a message box: a modal would hold the ticks (see the timer) and
    // the operator until it is answered.
    if (!text.empty())
        LayOutAutosaveNotice();
    else if (autosaveBar_->IsShown())
        autosaveBar_->Dismiss();
}

void CMainFrame::LayOutAutosaveNotice() {
    // The bar is as tall as its label asks for without wrapping, while the
    // label wraps a long line at the frame's edge: a long folder path then
    // pushed the last lines out of the bar. Broken here into lines that fit
    // the width the label gets, it is as tall as all of its lines.
    const int button = autosaveBar_->GetTextExtent(wxString(LoadResString(44159))).x;
    const int width = std::max(GetClientSize().x - button - noticelayout::kBarChromePx,
                               noticelayout::kNarrowestLinePx);
    const wxFont font = autosaveBar_->GetFont();
    std::map<wchar_t, int> widths;
    const std::wstring lines = noticelayout::BrokenToWidth(autosaveBarText_, width, [&](wchar_t c) {
        auto [at, added] = widths.try_emplace(c, 0);
        if (added) {
            int x = 0, y = 0;
            autosaveBar_->GetTextExtent(wxString(c), &x, &y, nullptr, nullptr, &font);
            at->second = x;
        }
        return at->second;
    });
    if (autosaveBar_->IsShown() && lines == autosaveBarLines_) return;
    autosaveBarLines_ = lines;
    autosaveBar_->ShowMessage(lines, wxICON_WARNING);
    // A bar already shown keeps the height it had for its old lines.
    autosaveBar_->InvalidateBestSize();
    Layout();
}

std::wstring CMainFrame::AutosaveNoticeLines() const {
    return autosaveBar_ && autosaveBar_->IsShown() ? autosaveBarLines_ : std::wstring();
}

std::wstring CMainFrame::AutosaveNoticeShown() const {
    return autosaveBar_ && autosaveBar_->IsShown() ? autosaveBarText_ : std::wstring();
}

void CMainFrame::AskAtStart(StartQuestion kind, std::function<void()> question) {
    AskAtStartWhenReady(kind, [question = std::move(question)] {
        question();
        return true;
    });
}

void CMainFrame::AskAtStartWhenReady(StartQuestion kind, std::function<bool()> question) {
    // After the questions of its kind and the kinds before it; never before
    // the one being asked.
    auto at = startQuestions_.begin() + (askingAtStart_ ? 1 : 0);
    while (at != startQuestions_.end() && at->first <= kind) ++at;
    const bool first = startQuestions_.empty();
    startQuestions_.insert(at, {kind, std::move(question)});
    if (first) CallAfter([this] { AskStartQuestions(); });
}

bool CMainFrame::QueueUnfinishedJobCheck() {
    AskAtStartWhenReady(StartQuestion::UnfinishedJob, [this] {
        // Looked up now, never kept: Yes to the offer closes the untitled
        // document, and its view with it.
        CChildFrame* child = ActiveChild();
        return !child || child->View()->CheckUnfinishedJob();
    });
    return true;
}

void CMainFrame::AskStartQuestions() {
    if (askingAtStart_) return;
    // Until the window manager has placed the frame and given it the focus:
    // a box centred on a frame whose place the toolkit has not heard of yet
    // lands in the screen's corner. Without a window manager no focus comes;
    // a few seconds after the frame shows at its size are then enough. A
    // frame that never shows (no window system to speak of) holds the
    // questions five minutes at most: a machine busy enough can take over a
    // minute to place a frame, and a question asked before it is placed
    // comes up in the screen's corner over nothing.
    constexpr auto kWaitForFocus = std::chrono::seconds(2);
    constexpr auto kLongestWait = std::chrono::minutes(5);
    const auto now = std::chrono::steady_clock::now();
    if (IsShown() && startQuestionsSince_ == std::chrono::steady_clock::time_point{})
        startQuestionsSince_ = now;
    // Placed by the window manager: GTK lays the frame out at that size once
    // told it is the wanted one (RelayoutAtPresentSize), and a box is centred
    // on that layout.
    if (plat::IsPlacedOnScreen(*this) && !relaidOutAtStart_) {
        plat::RelayoutAtPresentSize(*this);
        relaidOutAtStart_ = true;
    }
    const bool placed = plat::IsLaidOutOnScreen(*this);
    if (placed && placedSince_ == std::chrono::steady_clock::time_point{}) placedSince_ = now;
    const bool ready = placed && (activatedOnce_ || now - placedSince_ >= kWaitForFocus);
    const bool givenUp = IsShown() && now - startQuestionsSince_ >= kLongestWait;
    if (!ready && !givenUp && !closing_) {
        startQuestionsTimer_.StartOnce(50);
        return;
    }
    // Placed: windows the panes add from now on get their size too.
    plat::RelayoutAtPresentSize(*this);
    // The front question stays queued while it is asked, so one added in the
    // meantime takes its place behind it.
    askingAtStart_ = true;
    while (!startQuestions_.empty() && !closing_) {
        const std::function<bool()> ask = startQuestions_.front().second;
        if (!ask()) {
            // Not yet (the view's viewer is still starting): the questions
            // behind it wait.
            askingAtStart_ = false;
            startQuestionsTimer_.StartOnce(kStartQuestionRetryMs);
            return;
        }
        startQuestions_.pop_front();
    }
    startQuestions_.clear();
    askingAtStart_ = false;
}

void CMainFrame::OfferAutosaveRecovery() {
    // Only copies whose program is gone: another program of the session
    // still writes its own.
    const std::vector<AutosaveManager::Leftover> leftovers = autosave_.Leftovers();
    OrvoLogService::Instance().Debug(
        "App", "AutosaveOffer", L"",
        ("{\"offered\":" + std::to_string(leftovers.size()) + "}").c_str());
    for (const AutosaveManager::Leftover& left : leftovers) {
        const std::wstring shown = left.originalPath.empty() ? left.copyPath : left.originalPath;
        const int answer = plat::MessageBox(plat::FormatWin(LoadResString(61700), shown.c_str()),
                                            plat::MB_YESNO | plat::MB_ICONQUESTION);
        if (answer != plat::IDYES) {
            autosave_.Discard(left);
            continue;
        }
        docs_.CloseUntouchedNewDocument();
        app_.suppressRecent = true;
        restoring_ = &left;
        COrvoVuvezaDoc* doc = docs_.OpenDocument(left.copyPath);
        restoring_ = nullptr;
        app_.suppressRecent = false;
        if (!doc) {
            // Unreadable (the loader has said why): offering it at every
            // start would help nobody.
            autosave_.Discard(left);
            continue;
        }
        if (!left.originalPath.empty()) {
            doc->SetPathName(left.originalPath, false);
        } else {
            doc->SetPathName(L"", false);
            doc->SetTitle(kRestoredUntitledTitle);
            host_->UpdateFrameTitles(*doc);
        }
        doc->SetModifiedFlag(true);
        // The copy stays until the document is saved or closed: a crash in
        // between offers it again.
        autosave_.Adopt(*doc, left);
    }
}

void CMainFrame::EndSession() {
    sessionEnding_ = true;
    autosaveTimer_.Stop();
    AutosaveNow();
}

void CMainFrame::OnClose(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        // A close nobody may refuse comes as the session ends: there is no
        // one to ask, and the documents must not be lost with their copies.
        if (!sessionEnding_) EndSession();
    } else if (!docs_.SaveAllModified()) {
        event.Veto();
        return;
    }
    SaveLayout();
    recent_.Save();
    closing_ = true;
    uiTimer_.Stop();
    autosaveTimer_.Stop();
    docs_.CloseAll();
    OrvoLogService::Instance().SetOutputWindow(0);
    Destroy();
}

void CMainFrame::OnDropFiles(wxDropFilesEvent& event) {
    for (int i = 0; i < event.GetNumberOfFiles(); ++i)
        app_.OpenDocumentFile(event.GetFiles()[i].ToStdWstring());
}

void CMainFrame::OnMessage(uint32_t msg, uintptr_t, std::unique_ptr<plat::MessagePayload>) {
    AppSeams& s = options_.seams;
    switch (msg) {
        case WM_CRASH_RECOVERY:
            if (s.crashRecovery)
                AskAtStart(StartQuestion::CrashRecord,
                           [this] { options_.seams.crashRecovery(*this); });
            break;
        case WM_OPEN_PACKAGE:
            if (s.openPackage && !options_.commandLine.pendingPackagePath.empty()) {
                // A copy: the opener's message boxes run the event loop, in
                // which the frame (and the command line it keeps) may be
                // closed and deleted before the opener records the path.
                // Its boxes and its run dialog come after the start-up's
                // questions.
                AskAtStart(StartQuestion::Package,
                           [this, path = options_.commandLine.pendingPackagePath] {
                               if (options_.seams.openPackage)
                                   options_.seams.openPackage(*this, path);
                           });
            }
            break;
        case WM_RUN_REPLAY:
            if (s.runCommandLineReplay) s.runCommandLineReplay(*this);
            break;
        default:
            break;
    }
}
