#include "replay/state/ReplayEngine.h"

#include <stdlib.h>

#include <cwctype>

#include <filesystem>
#include <system_error>

#include "platform/Number.h"
#include "platform/Paths.h"

ReplayEngine& ReplayEngine::Instance() {
    struct Process : ReplayEngine {};
    static Process engine;
    return engine;
}

void ReplayEngine::AddPathRemap(const std::wstring& recorded, const std::wstring& replacement) {
    std::lock_guard<std::mutex> lock(mutex_);
    remap_[recorded] = replacement;
}

std::wstring ReplayEngine::RemapPath(const std::wstring& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = remap_.find(path);
    return it == remap_.end() ? path : it->second;
}

std::map<std::wstring, std::wstring> ReplayEngine::PathRemaps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return remap_;
}

namespace {

// The last name of a recorded folder, Windows or POSIX, as a plain file
// name: it keeps the replay's folders recognisable.
std::wstring LeafName(const std::wstring& path) {
    size_t end = path.find_last_not_of(L"/\\");
    if (end == std::wstring::npos) return L"job";
    const size_t sep = path.find_last_of(L"/\\", end);
    std::wstring leaf = path.substr(sep == std::wstring::npos ? 0 : sep + 1,
                                    end - (sep == std::wstring::npos ? 0 : sep + 1) + 1);
    for (wchar_t& c : leaf)
        if (!(std::iswalnum(c) || c == L'-' || c == L'_' || c == L'.')) c = L'_';
    if (leaf.empty() || leaf == L"." || leaf == L"..") leaf = L"job";
    return leaf.substr(0, 64);
}

// Trailing separators do not make another folder.
std::wstring FolderKey(const std::wstring& path) {
    const size_t end = path.find_last_not_of(L"/\\");
    return end == std::wstring::npos ? path : path.substr(0, end + 1);
}

}  // namespace

std::wstring ReplayEngine::WorkFolderLocked() {
    if (!workFolder_.empty()) return workFolder_;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    std::string pattern = (base / "orvo-replay-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    workFolder_ = plat::FromPath(std::filesystem::path(pattern));
    return workFolder_;
}

std::wstring ReplayEngine::WorkFolder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return WorkFolderLocked();
}

std::wstring ReplayEngine::JobFolderFor(const std::wstring& recorded, bool* fresh) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::wstring key = FolderKey(recorded);
    const auto it = jobFolders_.find(key);
    if (fresh) *fresh = it == jobFolders_.end();
    if (it != jobFolders_.end()) return it->second;
    const std::wstring root = WorkFolderLocked();
    if (root.empty()) return {};
    const std::wstring folder =
        plat::CFormatW(L"%ls/%02d-%ls", root.c_str(), static_cast<int>(jobFolders_.size() + 1),
                       LeafName(key).c_str());
    jobFolders_[key] = folder;
    return folder;
}

std::map<std::wstring, std::wstring> ReplayEngine::JobFolders() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobFolders_;
}

void ReplayEngine::ResetWorkFolders() {
    std::lock_guard<std::mutex> lock(mutex_);
    workFolder_.clear();
    jobFolders_.clear();
}
