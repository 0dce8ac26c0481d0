// The document's framework side: state, new/open/save/close hooks, undo and
// redo, and the command dispatch. The edit commands live in
// DocEditCommands.cpp.
#include "document/OrvoVuvezaDoc.h"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "document/DocumentHost.h"
#include "document/ShapeBoxCache.h"
#include "document/SlcFile.h"
#include "log/JsonText.h"
#include "log/OrvoLogService.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"

namespace {

const DocCommandEntry* FindCommand(uint32_t id) {
    for (const auto table : {EditCommandEntries(), CreateShapeCommandEntries()})
        for (const DocCommandEntry& entry : table)
            if (entry.id == id) return &entry;
    return nullptr;
}

// The project beside a model file: the file name's extension replaced by
// ".slc" (appended when the name has none, or only a leading dot). Only the
// file name is looked at, so a dot in a folder name never counts.
std::wstring SiblingProjectPath(const std::wstring& path) {
    const std::wstring name = plat::FileNameOf(path);
    const std::wstring folderPart = path.substr(0, path.size() - name.size());
    const size_t dot = name.rfind(L'.');
    const std::wstring stem = (dot == std::wstring::npos || dot == 0) ? name : name.substr(0, dot);
    return folderPart + stem + L".slc";
}

}  // namespace

COrvoVuvezaDoc::COrvoVuvezaDoc() : undo_(std::make_unique<UndoStore>()) {}

COrvoVuvezaDoc::~COrvoVuvezaDoc() {
    if (!pathName_.empty()) {
        const std::string params =
            "{\"path\":\"" + JsonEscapeText(plat::WideToUtf8(pathName_)) + "\"}";
        OrvoLogService::Instance().Op("File", "Close", true, LoadResString(45241), params.c_str());
    }
    scene_.reset();
    undo_.reset();
    std::lock_guard<std::mutex> lock(ShapeBoxCache::Mutex());
    ShapeBoxCache::Prune();
}

IDocumentHost& COrvoVuvezaDoc::Host() const {
    return GetDocumentHost();
}

void COrvoVuvezaDoc::SetPathName(const std::wstring& path, bool addToRecentFiles) {
    pathName_ = path;
    title_ = plat::FileNameOf(path);
    if (addToRecentFiles && !path.empty()) Host().AddToRecentFiles(path);
    Host().UpdateFrameTitles(*this);
    Host().DocumentChanged(*this);
}

void COrvoVuvezaDoc::SetTitle(const std::wstring& title) {
    if (title == title_) return;
    title_ = title;
    Host().DocumentChanged(*this);
}

void COrvoVuvezaDoc::SetModifiedFlag(bool modified) {
    const bool was = modified_;
    modified_ = modified;
    if (modified && scene_) ++scene_->revision;
    if (was != modified) Host().UpdateFrameTitles(*this);
    if (modified || was != modified) Host().DocumentChanged(*this);
}

void COrvoVuvezaDoc::UpdateAllViews() {
    Host().UpdateAllViews(*this);
    Host().DocumentChanged(*this);
}

SceneModel& COrvoVuvezaDoc::EnsureScene() {
    if (!scene_) scene_ = std::make_unique<SceneModel>();
    return *scene_;
}

void COrvoVuvezaDoc::FinishEdit() {
    SetModifiedFlag(true);
    UpdateAllViews();
    RefreshMainFramePanes();
}

// --- Framework hooks ---------------------------------------------------------

bool COrvoVuvezaDoc::OnNewDocument() {
    // The framework's part: a new document has no path and no changes.
    pathName_.clear();
    SetModifiedFlag(false);

    SceneModel& scene = EnsureScene();
    scene.Clear();
    RecipeRecord recipe;
    recipe.name = L"default";
    scene.recipes.Store(recipe, /*overwrite=*/true);

    ClearUndoHistory();
    RefreshMainFramePanes();
    return true;
}

bool COrvoVuvezaDoc::OnOpenDocument(const std::wstring& path) {
    std::wstring project = path;
    if (plat::ExtensionOf(path) != L"slc") {
        // A model file (open command, recent files, a drop): open the project
        // of the same name when there is one; models come in through import.
        project = SiblingProjectPath(path);
        std::error_code ec;
        if (!std::filesystem::is_regular_file(plat::ToPath(project), ec)) {
            plat::MessageBox(LoadResString(45242), plat::MB_OK | plat::MB_ICONINFORMATION);
            return false;
        }
    }
    const bool ok = LoadSlcFile(*this, project);
    if (ok) SetModifiedFlag(false);
    return ok;
}

bool COrvoVuvezaDoc::OnSaveDocument(const std::wstring& path) {
    return SaveSlcFile(*this, path);
}

void COrvoVuvezaDoc::OnCloseDocument() {
    IDocumentHost& host = Host();
    if (host.HasMainFrame()) host.OnDocumentClosed(*this);
    host.CloseDocumentViews(*this);
}

// --- Undo and redo -----------------------------------------------------------

void COrvoVuvezaDoc::PushUndo() {
    if (!undo_) return;
    UndoStore::Append(undo_->undo, scene_ ? MakeUndoSnapshot(*scene_) : SceneModel());
    undo_->redo.clear();
}

void COrvoVuvezaDoc::ClearUndoHistory() {
    if (undo_) undo_->Clear();
}

bool COrvoVuvezaDoc::CanUndo() const {
    return undo_ && !undo_->undo.empty();
}
bool COrvoVuvezaDoc::CanRedo() const {
    return undo_ && !undo_->redo.empty();
}

void COrvoVuvezaDoc::RestoreSnapshot(std::deque<SceneModel>& from) {
    // The snapshot carries the revision it was taken at, which the scene has
    // long passed: the revision goes on from where the scene stands, so no
    // value ever comes back and whatever keyed a cache or a pane on it sees
    // the change (together with SetModifiedFlag, +2).
    const int64_t revision = scene_->revision;
    *scene_ = std::move(from.back());
    from.pop_back();
    scene_->revision = revision + 1;
}

void COrvoVuvezaDoc::OnEditUndo() {
    if (!scene_ || !CanUndo()) return;
    UndoStore::Append(undo_->redo, MakeUndoSnapshot(*scene_));
    RestoreSnapshot(undo_->undo);
    FinishEdit();
    OrvoLogService::Instance().Op("Model", "Undo", true, LoadResString(41002), "{}");
}

void COrvoVuvezaDoc::OnEditRedo() {
    if (!scene_ || !CanRedo()) return;
    UndoStore::Append(undo_->undo, MakeUndoSnapshot(*scene_));
    RestoreSnapshot(undo_->redo);
    FinishEdit();
    OrvoLogService::Instance().Op("Model", "Redo", true, LoadResString(41003), "{}");
}

// --- Command dispatch --------------------------------------------------------

std::optional<bool> COrvoVuvezaDoc::OnUpdateCommand(uint32_t id) const {
    const DocCommandEntry* entry = FindCommand(id);
    if (!entry) return std::nullopt;
    return entry->enabled ? entry->enabled(*this) : true;
}

bool COrvoVuvezaDoc::OnCommand(uint32_t id) {
    const DocCommandEntry* entry = FindCommand(id);
    if (!entry || !entry->run) return false;
    entry->run(*this);
    return true;
}
