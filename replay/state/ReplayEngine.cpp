#include "replay/state/ReplayEngine.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

constexpr char kReplayWorkPrefix[] = "orvo-replay-";
// Left in a work folder whose run ended: its output is the replay's result.
constexpr char kReplayWorkEnded[] = ".ended";
// Ended runs' folders (tens of megabytes each) that no live replay holds
// stay for whoever looks into a report or a failed run; beyond this many,
// the oldest go.
constexpr size_t kReplayEndedFoldersKept = 4;

// Whether the folder's run ended, and when (its end mark's time); a mark is
// never followed through a link. A mark that is there but cannot be looked
// at still says the run ended; only a folder with none is a killed run's.
bool ReplayWorkEndedAt(const std::string& folder, struct timespec& when) {
    const std::string mark = folder + "/" + kReplayWorkEnded;
    struct stat st {};
    if (::fstatat(AT_FDCWD, mark.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
    if (S_ISREG(st.st_mode)) when = st.st_mtim;
    return true;
}

// The folder open and locked for this process (the lock goes with the
// process, however it ends); -1 when it is another's or no folder any more.
int LockReplayWorkFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat held {
    }, named{};
    // Locked first, then checked: a sweep that removed the folder in between
    // leaves this descriptor on a folder with no name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 || held.st_nlink == 0 ||
        ::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
        named.st_ino != held.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the work folders under `base` that nobody needs: ours, not held
// by a live process, and never ended (a replay killed half-way) or older
// than the newest few that ended.
void SweepReplayWorkFolders(const std::filesystem::path& base) {
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    std::vector<std::string> stale;
    std::vector<std::pair<struct timespec, std::string>> ended;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(kReplayWorkPrefix, 0) != 0) continue;
        const std::string path = (base / name).string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd = LockReplayWorkFolder(path);
        if (fd < 0) continue;  // a live replay's
        struct timespec when = st.st_mtim;
        if (ReplayWorkEndedAt(path, when))
            ended.emplace_back(when, path);
        else
            stale.push_back(path);
        ::close(fd);
    }
    ::closedir(dir);
    if (ended.size() > kReplayEndedFoldersKept) {
        std::sort(ended.begin(), ended.end(), [](const auto& a, const auto& b) {
            if (a.first.tv_sec != b.first.tv_sec) return a.first.tv_sec > b.first.tv_sec;
            if (a.first.tv_nsec != b.first.tv_nsec) return a.first.tv_nsec > b.first.tv_nsec;
            return a.second > b.second;
        });
        for (size_t i = kReplayEndedFoldersKept; i < ended.size(); ++i)
            stale.push_back(ended[i].second);
    }
    for (const std::string& path : stale) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

}  // namespace

ReplayEngine::~ReplayEngine() {
    for (const int fd : workFolderLocks_) ::close(fd);
}

std::wstring ReplayEngine::WorkFolderLocked() {
    if (!workFolder_.empty()) return workFolder_;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec || base.empty()) base = "/tmp";
    SweepReplayWorkFolders(base);
    // A folder a sweep of another replay took between its making and its
    // lock is made again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string pattern = (base / (std::string(kReplayWorkPrefix) + "XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) return {};
        const int fd = LockReplayWorkFolder(pattern);
        if (fd < 0) continue;
        workFolderLocks_.push_back(fd);
        workFolderLock_ = fd;
        workFolder_ = plat::FromPath(std::filesystem::path(pattern));
        return workFolder_;
    }
    return {};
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

void ReplayEngine::ResetWorkFolders(bool passed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!workFolder_.empty()) {
        const std::string folder = plat::ToPath(workFolder_).string();
        const std::string mark = folder + "/" + kReplayWorkEnded;
        const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        if (passed) passedFolders_.emplace_back(folder, workFolderLock_);
    }
    workFolder_.clear();
    workFolderLock_ = -1;
    jobFolders_.clear();
}

void ReplayEngine::RemovePassedWorkFolders() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [folder, fd] : passedFolders_) {
        // Still the folder this process made and holds (not one put in its
        // place under the same name): removed, then its lock let go.
        struct stat held {
        }, named{};
        if (fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
            S_ISDIR(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        }
        const auto it = std::find(workFolderLocks_.begin(), workFolderLocks_.end(), fd);
        if (it != workFolderLocks_.end()) {
            ::close(fd);
            workFolderLocks_.erase(it);
        }
    }
    passedFolders_.clear();
}
