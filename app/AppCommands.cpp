#include "app/AppCommands.h"

#include <wx/utils.h>

#include "app/CommandTable.h"
#include "app/MainFrame.h"
#include "document/LoadProgress.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/WinFormat.h"

bool AppCommands::OnUpdateCommand(uint32_t id, plat::CommandState& state) {
    const AppSeams& seams = frame_.Seams();
    switch (id) {
        case cmd::FileNew:
        case cmd::FileOpen:
        case cmd::Import:
        case cmd::AppExit:
            return true;
        case cmd::FileSave:
        case cmd::FileSaveAs:
            state.enabled = frame_.ActiveDocument() != nullptr;
            return true;
        case cmd::AppAbout:
            return static_cast<bool>(seams.about);
        case cmd::ExportDebugPackage:
            return static_cast<bool>(seams.buildDebugPackage);
        default:
            break;
    }
    if (id >= cmd::RecentFirst && id <= cmd::RecentLast)
        return frame_.Recent().IndexOfCommand(static_cast<int>(id)) >= 0;
    return false;
}

bool AppCommands::OnCommand(uint32_t id) {
    plat::CommandState state;
    if (!OnUpdateCommand(id, state) || !state.enabled) return false;
    switch (id) {
        case cmd::FileNew:
            frame_.Docs().NewDocument();
            return true;
        case cmd::FileOpen:
            OnFileOpen();
            return true;
        case cmd::Import:
            OnImportModel();
            return true;
        case cmd::FileSave:
            frame_.Docs().Save(*frame_.ActiveDocument());
            return true;
        case cmd::FileSaveAs:
            frame_.Docs().SaveAs(*frame_.ActiveDocument());
            return true;
        case cmd::AppExit:
            frame_.Close();
            return true;
        case cmd::AppAbout:
            frame_.Seams().about(frame_);
            return true;
        case cmd::ExportDebugPackage:
            OnExportDebugPackage();
            return true;
        default:
            break;
    }
    OnRecentFile(frame_.Recent().IndexOfCommand(static_cast<int>(id)));
    return true;
}

COrvoVuvezaDoc* AppCommands::OpenDocumentFile(const std::wstring& path, bool addToRecentFiles) {
    if (IsSlcxPath(path)) {
        if (frame_.Seams().openPackage) frame_.Seams().openPackage(frame_, path);
        return nullptr;
    }
    const bool was = suppressRecent;
    suppressRecent = !addToRecentFiles;
    COrvoVuvezaDoc* doc = frame_.Docs().OpenDocument(path);
    suppressRecent = was;
    return doc;
}

void AppCommands::OnFileOpen() {
    plat::FileDialogRequest request;
    request.title = LoadResString(45820);
    request.filter = kOpenFilter;
    // Opens beside the document at hand; the dialog falls back on its own.
    if (COrvoVuvezaDoc* doc = frame_.ActiveDocument())
        request.defaultPath = plat::FolderOf(doc->GetPathName());
    const std::optional<std::wstring> path = plat::ShowFileDialog(request);
    if (!path || path->empty()) return;
    // The untouched start-up document gives way to the opened one.
    if (!IsSlcxPath(*path)) frame_.Docs().CloseUntouchedNewDocument();
    OpenDocumentFile(*path);
}

void AppCommands::OnRecentFile(int index) {
    const std::wstring path = frame_.Recent().At(static_cast<size_t>(index < 0 ? 0 : index));
    if (index < 0 || path.empty()) return;
    frame_.Docs().CloseUntouchedNewDocument();
    // A file that is gone leaves the list, as the framework's list does.
    if (!OpenDocumentFile(path) && !IsSlcxPath(path)) {
        std::error_code ec;
        if (!std::filesystem::exists(plat::ToPath(path), ec)) frame_.Recent().Remove(index);
    }
}

void AppCommands::OnImportModel() {
    COrvoVuvezaDoc* doc = frame_.ActiveDocument();
    if (!doc) {
        plat::MessageBox(LoadResString(44150), plat::MB_OK | plat::MB_ICONINFORMATION);
        return;
    }
    // Asks for the file, imports it and, on success, marks the document
    // modified and refreshes the file view and the selection count.
    doc->OnImportModel();
}

void AppCommands::OnExportDebugPackage() {
    // After a long job the package takes seconds to build: the load dialog
    // shows each step, and a cancel before the archive is written leaves
    // nothing behind. The dialog keeps the frame disabled meanwhile, so a
    // second click cannot start a second build.
    std::wstring path;
    bool cancelled = false;
    {
        LoadProgress progress({}, L"要取消匯出偵錯包嗎？\n不會產生任何檔案。");
        progress.SetTitle(LoadResString(42112));
        wxBusyCursor busy;
        progress.Open();
        path = frame_.Seams().buildDebugPackage(frame_.ActiveDocument(), progress);
        cancelled = path.empty() && progress.Cancelled();
    }
    if (cancelled) return;
    if (!path.empty())
        plat::MessageBox(plat::FormatWin(LoadResString(45240), path.c_str()),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
    else
        plat::MessageBox(LoadResString(45239), plat::MB_OK | plat::MB_ICONERROR);
}
