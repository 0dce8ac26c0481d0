#pragma once
// The program's main window: the ribbon with its tab-row toolbar, the
// centre notebook of document windows, five docking panes (file view,
// engraving settings and system settings share the left notebook with the
// file view in front; output at the bottom; properties at the right) and
// the status bar. It routes every command through one CommandRouter
// (focused pane, active view, active document, frame, application), routes
// the scene selection to the panes, owns the open documents and serves the
// document (IDocumentHost) and the views (IViewFrame).
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/aui/aui.h>
#include <wx/aui/auibook.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include "app/AppCommands.h"
#include "app/Autosave.h"
#include "app/CommandLine.h"
#include "app/DocManager.h"
#include "app/Seams.h"
#include "document/DocumentHost.h"
#include "document/ui/FramePanes.h"
#include "document/ui/ViewFrame.h"
#include "platform/ui/AutosaveTimer.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/RecentFiles.h"
#include "platform/ui/WxPlatform.h"

class wxRibbonBar;
class wxRibbonButtonBar;
class wxRibbonButtonBarEvent;
class wxAuiNotebookEvent;
class wxToolBar;
class wxInfoBar;
class CChildFrame;
class COutputWnd;
class SceneModel;

inline constexpr int kAutosaveIntervalMs = 5 * 60 * 1000;

struct FrameOptions {
    FramePaneFactories panes;  // an empty factory gives a placeholder pane
    ViewFactory view;          // empty: the placeholder view (document name)
    AppSeams seams;
    ProgramCommandLine commandLine;
    int autosaveIntervalMs = kAutosaveIntervalMs;  // 0 = no autosave
    std::filesystem::path autosaveFolder;          // empty = plat::LocalDataDir()
    // Starts the program anew (language switch); true when it started.
    std::function<bool()> restartProgram;
    void* languageModule = nullptr;  // the language library, or null
};

class CMainFrame : public wxFrame,
                   public IViewFrame,
                   public IDocWindows,
                   public plat::ICommandTarget,
                   public plat::WindowMessageTarget {
public:
    explicit CMainFrame(FrameOptions options);
    ~CMainFrame() override;

    // --- Selection routing (called after every change of selection) --------
    void OnSelectionChanged() override;
    void UpdateSelectionStatus(COrvoVuvezaDoc* doc) override;
    void SelectNode(COrvoVuvezaDoc& doc, int32_t nodeId, bool toggle);
    void RefreshNodeTexture(COrvoVuvezaDoc& doc, int32_t nodeId);
    // The properties pane shows the part's texture settings.
    void ShowNodeTexture(COrvoVuvezaDoc& doc, int32_t nodeId);
    void RefreshPropertiesPane(COrvoVuvezaDoc* doc) override;
    void RefreshFileView(COrvoVuvezaDoc* doc) override;
    // A document changed (its host says so after every edit, undo, redo,
    // replayed step, path or title change): once the running command is
    // over, its view rebuilds its aids and, when it is the active one, every
    // pane shows it as it now is. The UI timer catches changes nobody
    // reported by the active document's revision, path and title.
    void NoteDocumentChanged(COrvoVuvezaDoc& doc);

    // --- IViewFrame ------------------------------------------------------------
    void SetStatusText(int pane, const std::wstring& text) override;
    void ShowContextMenu(uint32_t menuId, wxWindow* window, int x, int y) override;
    bool SendCommand(uint32_t id) override;
    IEngravingPane* EngravingPane() override { return engraving_.pane; }
    std::wstring EngravingOutputFolder() override;
    int32_t EngravingSliceMode() override;
    int32_t EngravingAnalysisMode() override;
    EngravingLastResult EngravingLastAnalysis() override;
    bool CollectParams(EngravingParams& out, int32_t sliceMode, bool quiet) override;
    void OpenMultiPartRun(bool resume) override;
    void OpenRunDialog(const ViewRunRequest& request, const ResumeCheckpoint& start) override;
    // The view's dialogs and analyses (the engraving pane's runner).
    bool OpenTextureMappingDialog(wxWindow* parent, COrvoVuvezaDoc& doc, int32_t nodeId) override;
    bool OpenEngravingAnalysisDialog(wxWindow* parent, COrvoVuvezaDoc& doc, int32_t nodeId,
                                     bool presetSwitch, int32_t presetMode) override;
    void SetSliceMode(int32_t mode, bool notify) override;
    void ClearSelection() override;
    void RunTextureAnalysis(COrvoVuvezaDoc* doc, int32_t nodeId) override;
    void Run3DForming(COrvoVuvezaDoc* doc, int32_t nodeId) override;
    void RunPartsBatch(const std::vector<int32_t>& partIds, COrvoVuvezaDoc* doc) override;
    void ClearProperties() override;
    void ShowFileViewNoDocument() override;

    // --- Layout and language ----------------------------------------------------
    void ResetLayout();
    bool IsPaneVisible(uint32_t paneId) const;
    void TogglePane(uint32_t paneId);
    // Shows a pane (docking it back when hidden) and brings it to the front.
    void ShowPane(uint32_t paneId);
    // Saves (asking), then restarts the program in `code`. False when the
    // operator cancelled or the restart failed (the program stays).
    bool SwitchLanguage(const std::wstring& code);
    void OnApplicationLook(uint32_t id);
    std::wstring FrameTitle() const;

    // --- Commands ---------------------------------------------------------------
    bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override;
    bool OnCommand(uint32_t id) override;
    // Runs a command as the ribbon, a menu or an accelerator would.
    bool Execute(uint32_t id) { return router_.Execute(id); }
    plat::CommandState Query(uint32_t id) { return router_.Query(id); }
    const plat::CommandRouter& Router() const { return router_; }
    // Brings the ribbon's enable, check and caption states up to date.
    void UpdateRibbonState();
    // The keystroke filter (wxEVT_CHAR_HOOK); answers whether it took the key.
    bool FilterKeystroke(int key, bool ctrl, bool alt, wxWindow* focus);

    // --- Documents --------------------------------------------------------------
    DocManager& Docs() { return docs_; }
    AppCommands& App() { return app_; }
    COrvoVuvezaDoc* ActiveDocument() override;
    CChildFrame* ActiveChild() const;
    CChildFrame* ChildOf(const COrvoVuvezaDoc& doc) const;
    void OpenWindow(COrvoVuvezaDoc& doc) override;
    void ActivateWindow(COrvoVuvezaDoc& doc) override;
    wxAuiNotebook* DocumentTabs() const { return tabs_; }
    plat::RecentFiles& Recent() { return recent_; }
    AutosaveManager& Autosave() { return autosave_; }
    // One autosave tick (what the timer runs). A copy that cannot be written
    // is told once, naming the folder and the cause, and again only when
    // the cause changes; the notice is a bar above the documents that holds
    // nothing up, so the ticks go on trying under it, and it goes once the
    // copies are written again.
    int AutosaveNow();
    // The autosave notice's text while it is shown; empty otherwise.
    std::wstring AutosaveNoticeShown() const;
    // The notice as the bar shows it: broken into lines that fit the frame.
    std::wstring AutosaveNoticeLines() const;
    // The bar that shows it (the operator's close button is on it).
    wxInfoBar* AutosaveNoticeBar() const { return autosaveBar_; }
    // The session ends (a logout, SIGTERM or SIGHUP, a close nobody may
    // refuse): every modified document's copy is written now, even under a
    // dialog, and kept when the documents close, so the next start offers
    // it. Nothing is asked. The caller then closes the frame or ends the
    // process.
    void EndSession();
    // Offers the copies of an unclean exit: Yes opens each modified under its
    // original path, No deletes it.
    void OfferAutosaveRecovery();
    // The start-up's questions and dialogs, in the order they are asked: the
    // unfinished job is looked for once the offered copies are open, and the
    // about box and a package named on the command line come last.
    enum class StartQuestion {
        DroppedArgument,
        CrashRecord,
        AutosaveCopies,
        UnfinishedJob,
        About,
        Package
    };
    // Asks `question` once the frame shows on the screen (a box asked before
    // has no window to be centred on, and the window manager puts it in a
    // corner) and once the questions before it in the order above have been
    // answered: their boxes run the event loop, in which the next would
    // otherwise come up beside the first.
    void AskAtStart(StartQuestion kind, std::function<void()> question);
    // The unfinished-job question of the view, queued as StartQuestion::
    // UnfinishedJob and asked on the view that is active when its turn
    // comes (the offered copy may have replaced the view that queued it).
    bool QueueUnfinishedJobCheck() override;

    // --- Panes --------------------------------------------------------------------
    COutputWnd* OutputPane() const { return output_; }
    wxAuiManager& Aui() { return aui_; }
    wxRibbonBar* Ribbon() const { return ribbon_; }
    wxToolBar* TabRowBar() const { return tabRow_; }
    wxWindow* PaneWindow(uint32_t paneId) const;
    IFileViewPane* FileViewPane() const { return fileView_.pane; }
    IPropertiesPane* PropertiesPane() const { return properties_.pane; }
    AppSeams& Seams() { return options_.seams; }
    const ProgramCommandLine& CommandLine() const { return options_.commandLine; }

    // Posted frame messages (WM_USER+100/101/103).
    void OnMessage(uint32_t msg, uintptr_t wParam,
                   std::unique_ptr<plat::MessagePayload> payload) override;
    // Saves the pane layout into the profile.
    void SaveLayout();

private:
    class Host;
    // What the panes were last brought up to date with.
    struct PaneStamp {
        const COrvoVuvezaDoc* doc = nullptr;
        const SceneModel* scene = nullptr;
        int64_t revision = 0;
        std::wstring path;
        std::wstring title;
        bool operator==(const PaneStamp&) const = default;
    };
    // The active document on the command route.
    class DocumentTarget : public plat::ICommandTarget {
    public:
        explicit DocumentTarget(CMainFrame& frame) : f_(frame) {}
        bool OnUpdateCommand(uint32_t id, plat::CommandState& state) override;
        bool OnCommand(uint32_t id) override;

    private:
        CMainFrame& f_;
    };
    struct LeftPage {
        uint32_t id;
        uint32_t caption;
        wxWindow* window;
    };

    void CreateDockingWindows();
    void BuildRibbon();
    void BuildStatusBar();
    void BuildAccelerators();
    void DockDefault();
    void LoadLayout();
    void ApplyCaptions();
    void ShowLeftPage(uint32_t id, bool show, bool activate);
    bool IsLeftPageShown(uint32_t id) const;
    plat::ICommandTarget* FocusedPaneTarget() const;
    void CyclePane(bool forward);
    void ShowWindowManager();
    void UpdateKeyIndicators();
    std::wstring PaneCaption(uint32_t stringId) const;

    void OnClose(wxCloseEvent& event);
    void OnMenu(wxCommandEvent& event);
    void OnRibbonClick(wxRibbonButtonBarEvent& event);
    void OnRibbonDropdown(wxRibbonButtonBarEvent& event);
    void OnPageClose(wxAuiNotebookEvent& event);
    void OnPageChanged(wxAuiNotebookEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnDropFiles(wxDropFilesEvent& event);
    void OnIdle(wxIdleEvent& event);
    void OnUiTimer(wxTimerEvent& event);
    static PaneStamp StampOf(COrvoVuvezaDoc* doc);
    void SyncWithChangedDocuments();
    // Every pane and the view's aids from `doc` (the active document).
    void RefreshPanesFrom(COrvoVuvezaDoc* doc);

    FrameOptions options_;
    std::unique_ptr<Host> host_;
    DocManager docs_;
    AppCommands app_;
    plat::CommandRouter router_;
    DocumentTarget documentTarget_{*this};
    plat::RecentFiles recent_;
    AutosaveManager autosave_;
    // The copy OfferAutosaveRecovery is opening (null otherwise): the loader
    // names it as its project, not by the copy's file name.
    const AutosaveManager::Leftover* restoring_ = nullptr;
    plat::AutosaveTimer autosaveTimer_;
    // The autosave failure last told to the operator (none since a tick
    // wrote every copy).
    std::optional<AutosaveManager::Failure> autosaveNoticed_;
    void NoticeAutosaveFailure();
    // Shows `text` in the autosave bar, replacing what it showed; empty
    // takes the bar away.
    void ShowAutosaveNotice(const std::wstring& text);
    // Shows the notice's text in lines that fit the frame's width.
    void LayOutAutosaveNotice();
    wxInfoBar* autosaveBar_ = nullptr;
    std::wstring autosaveBarText_;
    std::wstring autosaveBarLines_;
    wxTimer uiTimer_;

    wxPanel* body_ = nullptr;  // the AUI-managed area below the ribbon
    wxAuiManager aui_;
    wxRibbonBar* ribbon_ = nullptr;
    wxToolBar* tabRow_ = nullptr;
    wxAuiNotebook* tabs_ = nullptr;
    wxAuiNotebook* left_ = nullptr;
    std::vector<LeftPage> leftPages_;
    COutputWnd* output_ = nullptr;
    FramePaneParts<IFileViewPane> fileView_;
    FramePaneParts<IPropertiesPane> properties_;
    FramePaneParts<IEngravingPane> engraving_;
    FramePaneParts<ISystemPane> system_;

    // Ribbon buttons by command id (a command may sit on several bars).
    std::multimap<uint32_t, wxRibbonButtonBar*> ribbonButtons_;
    std::map<uint32_t, std::vector<uint32_t>> dropdownItems_;  // menu or hybrid button -> items
    std::map<uint32_t, std::wstring> ribbonLabels_;            // captions set by update-UI
    std::wstring currentLanguage_;
    uint32_t appLook_ = 215;
    bool closing_ = false;
    bool sessionEnding_ = false;  // see EndSession
    // A start question that answers false when it cannot be asked yet: it
    // stays in front and is tried again a moment later.
    void AskAtStartWhenReady(StartQuestion kind, std::function<bool()> question);
    void AskStartQuestions();
    // Waiting or being asked (the front one), in order; see AskAtStart.
    std::deque<std::pair<StartQuestion, std::function<bool()>>> startQuestions_;
    bool askingAtStart_ = false;
    bool activatedOnce_ = false;   // the window manager has given the frame the focus
    wxTimer startQuestionsTimer_;  // looks again until the frame shows
    std::chrono::steady_clock::time_point startQuestionsSince_;  // first seen shown
    std::chrono::steady_clock::time_point placedSince_;          // first seen laid out
    bool relaidOutAtStart_ = false;
    std::vector<COrvoVuvezaDoc*> changedDocs_;  // reported, not yet shown
    bool syncPosted_ = false;
    PaneStamp panesShow_;
    std::chrono::steady_clock::time_point lastCrashPathRefresh_ = std::chrono::steady_clock::now();
};
