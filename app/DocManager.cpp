/*
 * Owns the open documents and runs new, open, save and close on them. New and newly read documents
 * pass through Adopt, which stores them and then opens their window; a path that is already open
 * is activated instead. Save falls through to SaveAs when there is no path yet. Closing with a
 * question goes through SaveModified, so a cancelled dialog or a failed save keeps the document
 * open.
 */
#include "app/DocManager.h"

#include <algorithm>
#include <system_error>

#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace {

// An empty path matches nothing, so untitled documents are never taken for one another.
// equivalent() reports an error for files that do not exist; the exact, case-sensitive text
// comparison then decides.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    if (std::filesystem::equivalent(plat::ToPath(a), plat::ToPath(b), ec)) return true;
    return a == b;
}

}  // namespace

DocManager::DocManager(IDocWindows& windows) : windows_(windows) {}

DocManager::~DocManager() = default;

bool DocManager::Contains(const COrvoVuvezaDoc* doc) const {
    return std::any_of(docs_.begin(), docs_.end(), [&](const auto& d) { return d.get() == doc; });
}

COrvoVuvezaDoc* DocManager::Adopt(std::unique_ptr<COrvoVuvezaDoc> doc) {
    COrvoVuvezaDoc* raw = doc.get();
    // Listed before its window opens, so Contains() already holds inside OpenWindow. The raw
    // pointer survives growth of the vector, since only the unique_ptr is moved.
    docs_.push_back(std::move(doc));
    windows_.OpenWindow(*raw);
    return raw;
}

COrvoVuvezaDoc* DocManager::NewDocument() {
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    if (!doc->OnNewDocument()) return nullptr;
    // Counted after OnNewDocument succeeds, so a refused document uses up no number.
    doc->SetTitle(L"OrvoVuveza" + std::to_wstring(++untitledCount_));
    return Adopt(std::move(doc));
}

COrvoVuvezaDoc* DocManager::OpenDocument(const std::wstring& path) {
    for (const auto& d : docs_) {
        if (SamePath(d->GetPathName(), path)) {
            windows_.ActivateWindow(*d);
            return d.get();
        }
    }
    auto doc = std::make_unique<COrvoVuvezaDoc>();
    if (!doc->OnOpenDocument(path)) return nullptr;
    return Adopt(std::move(doc));
}

bool DocManager::Save(COrvoVuvezaDoc& doc) {
    if (doc.GetPathName().empty()) return SaveAs(doc);
    if (!doc.OnSaveDocument(doc.GetPathName())) return false;
    if (onSaved) onSaved(doc);
    return true;
}

bool DocManager::SaveAs(COrvoVuvezaDoc& doc) {
    plat::FileDialogRequest request;
    request.save = true;
    request.title = LoadResString(45821);
    request.filter = kSlcSaveFilter;
    request.defaultPath = doc.GetPathName().empty() ? doc.GetTitle() + L".slc" : doc.GetPathName();
    const std::optional<std::wstring> chosen = plat::ShowFileDialog(request);
    if (!chosen || chosen->empty()) return false;
    std::wstring path = *chosen;
    // "part" becomes "part.slc", while "part.txt" stays as typed.
    if (plat::ExtensionOf(path).empty()) path += L".slc";
    if (!doc.OnSaveDocument(path)) return false;
    // Set after the write, so a failed save leaves the document under its old path.
    doc.SetPathName(path);
    if (onSaved) onSaved(doc);
    return true;
}

bool DocManager::SaveModified(COrvoVuvezaDoc& doc) {
    if (!doc.IsModified()) return true;
    const std::wstring name = doc.GetPathName().empty() ? doc.GetTitle() : doc.GetPathName();
    switch (plat::MessageBox(plat::FormatWin(LoadResString(61442), name.c_str()),
                             plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION)) {
        case plat::IDYES:
            return Save(doc);
        case plat::IDNO:
            return true;
        default:
            return false;
    }
}

bool DocManager::SaveAllModified() {
    for (const auto& d : docs_)
        if (!SaveModified(*d)) return false;
    return true;
}

bool DocManager::CloseDocument(COrvoVuvezaDoc& doc, bool ask) {
    if (ask && !SaveModified(doc)) return false;
    auto it =
        std::find_if(docs_.begin(), docs_.end(), [&](const auto& d) { return d.get() == &doc; });
    if (it == docs_.end()) return false;
    if (onClosing) onClosing(doc);
    doc.OnCloseDocument();  // the pane forgets it, the window goes
    // Keeps the object alive past the erase; it is destroyed on return, and the caller's reference
    // is dead from then on.
    std::unique_ptr<COrvoVuvezaDoc> owned = std::move(*it);
    docs_.erase(it);
    return true;
}

// Closes from the back; each pass shortens docs_, which ends the loop.
void DocManager::CloseAll() {
    while (!docs_.empty()) CloseDocument(*docs_.back(), false);
}

void DocManager::CloseUntouchedNewDocument() {
    if (docs_.size() != 1) return;
    COrvoVuvezaDoc& doc = *docs_.front();
    if (doc.IsModified() || !doc.GetPathName().empty()) return;
    CloseDocument(doc, false);
}
