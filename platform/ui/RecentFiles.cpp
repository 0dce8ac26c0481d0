/*
 * Keeps a wxFileHistory in step with numbered profile keys: Load rebuilds the list from them,
 * while Add and Remove change it and write it back through Save. Command ids map to list positions
 * by their distance from the base id. Load must come before the first Add or Remove, since Save
 * deletes the keys past the current count and would drop entries not yet loaded.
 */
#include "platform/ui/RecentFiles.h"

#include <wx/filehistory.h>

#include "platform/Profile.h"

namespace plat {

namespace {
const wchar_t* const kSection = L"Recent File List";
}

RecentFiles::RecentFiles(size_t maxFiles, int baseId)
    : history_(std::make_unique<wxFileHistory>(maxFiles, baseId)), baseId_(baseId) {}

RecentFiles::~RecentFiles() = default;

void RecentFiles::Load() {
    // wxFileHistory adds at the front: read the oldest first.
    while (history_->GetCount() > 0) history_->RemoveFileFromHistory(0);
    for (size_t i = history_->GetMaxFiles(); i >= 1; --i) {
        const std::wstring path =
            Profile::Instance().GetString(kSection, L"File" + std::to_wstring(i));
        // Gaps close up: File1 and File3 alone load as indexes 0 and 1.
        if (!path.empty()) history_->AddFileToHistory(wxString(path));
    }
}

void RecentFiles::Save() const {
    Profile& profile = Profile::Instance();
    for (size_t i = 0; i < static_cast<size_t>(history_->GetMaxFiles()); ++i) {
        const std::wstring key = L"File" + std::to_wstring(i + 1);
        if (i < history_->GetCount())
            profile.WriteString(kSection, key, history_->GetHistoryFile(i).ToStdWstring());
        else
            profile.DeleteKey(kSection, key);
    }
}

void RecentFiles::Add(const std::wstring& path) {
    if (path.empty()) return;
    history_->AddFileToHistory(wxString(path));
    Save();
}

void RecentFiles::Remove(size_t index) {
    if (index >= history_->GetCount()) return;
    history_->RemoveFileFromHistory(index);
    Save();
}

size_t RecentFiles::Count() const {
    return history_->GetCount();
}

std::wstring RecentFiles::At(size_t index) const {
    if (index >= history_->GetCount()) return std::wstring();
    return history_->GetHistoryFile(index).ToStdWstring();
}

int RecentFiles::IndexOfCommand(int id) const {
    const int index = id - baseId_;
    // With base id 57616 and three files, 57618 gives 2 and 57619 gives -1.
    if (index < 0 || static_cast<size_t>(index) >= history_->GetCount()) return -1;
    return index;
}

}  // namespace plat
