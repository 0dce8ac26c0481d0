#include "app/Autosave.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>

#include "app/AppStartup.h"
#include "document/OrvoVuvezaDoc.h"
#include "log/ResString.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/WinFormat.h"

namespace fs = std::filesystem;

namespace {

const wchar_t* const kPathKey = L"path";

// A recorded original path that no file can have (a damaged index) is not
// taken: shown in the start-up question, megabytes of it held the program.
bool AutosaveRecordedPathUsable(const std::wstring& path) {
    return path.size() < PATH_MAX && path.find(L'\0') == std::wstring::npos &&
           plat::WideToUtf8(path).size() < PATH_MAX;
}

// The index is shared by every program of the session: its read-modify-write
// holds an flock on its folder, so no program's entry is lost to another's.
class IndexLock {
public:
    explicit IndexLock(const fs::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~IndexLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;

private:
    int fd_;
};

// The copy's name in the kernel's abstract socket namespace, bound while a
// program holds the copy. Unlike the lock file nobody can delete it by
// hand, and it goes with the process however it ends. Made from the
// folder's identity, so the same folder reached by another path (another
// HOME) gives the same name. Empty when the folder cannot be looked at.
std::string AutosaveLiveName(const fs::path& folder, const std::wstring& copyName) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return {};
    char head[64];
    std::snprintf(head, sizeof head, "orvo-autosave/%llx:%llx/",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string name(1, '\0');
    name += head;
    name += plat::WideToUtf8(copyName);
    return name.size() <= sizeof(sockaddr_un::sun_path) ? name : std::string();
}

// A socket bound to `name`, or -1 with errno (EADDRINUSE: a live program
// holds that name).
int BindAutosaveLiveName(const std::string& name) {
    if (name.empty()) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool AutosaveLiveNameBound(const std::string& name) {
    const int fd = BindAutosaveLiveName(name);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EADDRINUSE;
}

// Why a copy could not be written into `folder`: a small file written there
// in its place meets the same cause (read-only, no room, a file limit).
// 0 when it could be written.
int ProbeWrite(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return ec ? ec.value() : ENOTDIR;
    const fs::path probe = folder / (".autosave-probe-" + std::to_string(::getpid()));
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    static const char kBlock[65536] = {};
    int error = 0;
    for (int i = 0; i < 4 && error == 0; ++i) {
        errno = 0;
        if (::write(fd, kBlock, sizeof kBlock) != static_cast<ssize_t>(sizeof kBlock))
            error = errno != 0 ? errno : ENOSPC;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return error;
}

// The failure to write into `folder` for `error`. A file system out of
// inodes says ENOSPC as a full one does; the operator who frees disk space
// there would find plenty and nothing would change.
AutosaveManager::Failure AutosaveFailureIn(const fs::path& folder, int error) {
    AutosaveManager::Failure failure{plat::FromPath(folder), error};
    struct statvfs st {};
    if (error == ENOSPC && ::statvfs(folder.c_str(), &st) == 0 && st.f_files != 0 &&
        st.f_favail == 0)
        failure.noFreeFiles = true;
    return failure;
}

}  // namespace

AutosaveManager::AutosaveManager(fs::path folder, fs::path index)
    : folder_(std::move(folder)), index_(std::move(index)) {}

AutosaveManager::~AutosaveManager() {
    for (const auto& [name, fd] : locks_) ::close(fd);
    for (const auto& [name, fd] : liveNames_) ::close(fd);
}

fs::path AutosaveManager::LockPathOf(const fs::path& folder, const std::wstring& copyName) {
    return SceneCopyLockPath(folder / plat::ToPath(copyName));
}

bool AutosaveManager::IsHeld(const fs::path& folder, const std::wstring& copyName) {
    // Its lock file may have been deleted by hand: the live name still tells.
    if (AutosaveLiveNameBound(AutosaveLiveName(folder, copyName))) return true;
    const int fd = ::open(LockPathOf(folder, copyName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;  // no lock file: no program has claimed the copy
    // A shared probe keeps an exclusive holder out no longer than itself.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

int AutosaveManager::Lock(const std::wstring& copyName) {
    if (Holds(copyName)) return 0;
    const fs::path path = LockPathOf(folder_, copyName);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Read-only is enough for flock, and opens an existing lock file in a
        // folder that has become read-only.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return errno;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            return error == EINTR ? EWOULDBLOCK : error;
        }
        // Its last holder may have deleted the file between the open and the
        // lock: only a lock on the file at the path counts.
        struct stat held {};
        struct stat now {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
            held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
            const int live = BindAutosaveLiveName(AutosaveLiveName(folder_, copyName));
            if (live < 0 && errno == EADDRINUSE) {
                // A live program holds the copy although its lock file went.
                ::close(fd);
                return EWOULDBLOCK;
            }
            locks_[copyName] = fd;
            if (live >= 0) liveNames_[copyName] = live;
            return 0;
        }
        ::close(fd);
    }
    return EWOULDBLOCK;
}

void AutosaveManager::Unlock(const std::wstring& copyName, bool remove) {
    auto it = locks_.find(copyName);
    if (it == locks_.end()) return;
    // Deleted while held, so nobody takes a lock on a file about to go.
    if (remove) ::unlink(LockPathOf(folder_, copyName).c_str());
    ::close(it->second);
    locks_.erase(it);
    if (auto live = liveNames_.find(copyName); live != liveNames_.end()) {
        ::close(live->second);
        liveNames_.erase(live);
    }
}

bool AutosaveManager::LockInPlace(const std::wstring& copyName) const {
    auto it = locks_.find(copyName);
    if (it == locks_.end()) return false;
    struct stat held {};
    struct stat now {};
    if (::fstat(it->second, &held) != 0) return false;
    if (::stat(LockPathOf(folder_, copyName).c_str(), &now) == 0) {
        if (held.st_dev == now.st_dev && held.st_ino == now.st_ino) return true;
    } else if (errno != ENOENT) {
        // A file standing where the folder was, or a folder that cannot be
        // looked into, may yet give way to the folder held.
        return true;
    }
    // No lock file at the path, or another one. While the folder's live name
    // is bound this is the folder the copy was locked in (its lock file
    // deleted by hand), and the name keeps the copy this program's; a folder
    // made anew has a name nobody holds.
    return AutosaveLiveNameBound(AutosaveLiveName(folder_, copyName));
}

int AutosaveManager::Claim(const std::wstring& copyName) {
    if (Holds(copyName)) {
        if (LockInPlace(copyName)) return 0;
        // The folder was replaced under the program (a new one where the old
        // one stood) or the lock file deleted: the lock held is on a file no
        // other program sees, so a second program would take the copy for a
        // crash's. It is taken anew at its path, or the copy is given up for
        // one of its own when another program has it now.
        Unlock(copyName, false);
    }
    const int error = Lock(copyName);
    if (error == 0 || error == EWOULDBLOCK) return error;
    // No lock can be taken there (a folder that has become read-only): no
    // other program can take one either, so only a lock already held counts.
    return IsHeld(folder_, copyName) ? EWOULDBLOCK : 0;
}

int AutosaveManager::NewLockedName(std::wstring& name) {
    int error = EWOULDBLOCK;
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::wstring candidate = NewCopyName();
        std::error_code ec;
        // A name in use by any program, live or gone, is never taken over.
        if (fs::exists(folder_ / plat::ToPath(candidate), ec)) continue;
        error = Lock(candidate);
        if (error == 0) {
            name = candidate;
            return 0;
        }
        if (error != EWOULDBLOCK) return error;
    }
    return error;
}

std::wstring AutosaveManager::NewCopyName() {
    std::random_device rd;
    static const wchar_t* const kHex = L"0123456789abcdef";
    std::wstring name;
    for (int i = 0; i < 32; ++i) name += kHex[rd() & 0xF];
    return name + L".slc";
}

bool AutosaveManager::Record(const std::wstring& copyName, const std::wstring& originalPath) {
    std::error_code ec;
    fs::create_directories(index_.parent_path(), ec);
    IndexLock lock(index_.parent_path());
    plat::IniFile ini;
    ini.Load(index_);
    // A leading '=' keeps an empty (never saved) path distinguishable.
    const std::wstring value = L"=" + originalPath;
    if (ini.Get(copyName, kPathKey) == value) return true;
    ini.Set(copyName, kPathKey, value);
    return ini.Save(index_);
}

void AutosaveManager::Unrecord(const std::wstring& copyName) {
    IndexLock lock(index_.parent_path());
    plat::IniFile ini;
    if (!ini.Load(index_) || !ini.HasSection(copyName)) return;
    ini.RemoveSection(copyName);
    ini.Save(index_);
}

int AutosaveManager::SaveModified(const std::vector<COrvoVuvezaDoc*>& docs) {
    int written = 0;
    lastFailure_.reset();
    for (COrvoVuvezaDoc* doc : docs) {
        if (!doc || !doc->IsModified()) continue;
        std::error_code ec;
        fs::create_directories(folder_, ec);
        auto it = copies_.find(doc);
        if (it == copies_.end() || Claim(it->second) != 0) {
            // A copy of its own, named so that no live program holds it.
            std::wstring name;
            if (const int error = NewLockedName(name); error != 0) {
                lastFailure_ = AutosaveFailureIn(folder_, error);
                continue;
            }
            it = copies_.insert_or_assign(doc, name).first;
        }
        const std::wstring name = it->second;
        const bool recorded = Record(name, doc->GetPathName());
        saving_ = doc;
        savingPath_ = plat::FromPath(folder_ / plat::ToPath(name));
        const bool ok = doc->OnSaveDocument(savingPath_);
        saving_ = nullptr;
        savingPath_.clear();
        if (ok)
            ++written;
        else
            lastFailure_ = AutosaveFailureIn(folder_, ProbeWrite(folder_));
        // A copy the index does not list is never offered after a crash (an
        // index folder of another user, a file in its place): told as a copy
        // not written, naming the index's folder.
        if (ok && !recorded) {
            const fs::path indexFolder = index_.parent_path();
            lastFailure_ = AutosaveFailureIn(indexFolder, ProbeWrite(indexFolder));
        }
    }
    return written;
}

bool AutosaveManager::IsAutosaveCopy(const COrvoVuvezaDoc& doc, const std::wstring& path) const {
    return saving_ == &doc && path == savingPath_;
}

bool AutosaveManager::IsCopyPath(const std::wstring& path) const {
    const fs::path p = plat::ToPath(path);
    std::error_code ec;
    return IsTempSceneCopyName(p.filename().string()) &&
           fs::equivalent(p.parent_path(), folder_, ec);
}

std::wstring AutosaveManager::CopyPathOf(const COrvoVuvezaDoc& doc) const {
    auto it = copies_.find(&doc);
    if (it == copies_.end()) return std::wstring();
    return plat::FromPath(folder_ / plat::ToPath(it->second));
}

void AutosaveManager::Forget(const COrvoVuvezaDoc& doc) {
    auto it = copies_.find(&doc);
    if (it == copies_.end()) return;
    const std::wstring name = it->second;
    copies_.erase(it);
    // A copy another live program has taken over meanwhile is its own.
    if (Claim(name) != 0) return;
    std::error_code ec;
    fs::remove(folder_ / plat::ToPath(name), ec);
    Unrecord(name);
    Unlock(name, true);
}

void AutosaveManager::Keep(const COrvoVuvezaDoc& doc) {
    auto it = copies_.find(&doc);
    if (it == copies_.end()) return;
    // The copy stays, free for the next start to offer.
    Unlock(it->second, false);
    copies_.erase(it);
}

std::vector<AutosaveManager::Leftover> AutosaveManager::Leftovers() {
    std::vector<Leftover> out;
    plat::IniFile ini;
    {
        IndexLock lock(index_.parent_path());
        if (!ini.Load(index_)) return out;
    }
    for (const std::wstring& name : ini.Sections()) {
        if (name.empty() || !IsTempSceneCopyName(plat::WideToUtf8(name))) continue;
        bool own = false;
        for (const auto& [doc, copy] : copies_) own = own || copy == name;
        if (own) continue;
        const fs::path copy = folder_ / plat::ToPath(name);
        std::error_code ec;
        if (!fs::is_regular_file(copy, ec)) continue;
        // Held: the copy of a live program (this one's other documents, or
        // another program of the session), not a leftover.
        if (Claim(name) != 0) continue;
        std::wstring original = ini.Get(name, kPathKey).value_or(L"=");
        if (!original.empty() && original[0] == L'=') original.erase(0, 1);
        // Then the copy is offered under its own name and restored untitled.
        if (!AutosaveRecordedPathUsable(original)) original.clear();
        out.push_back({plat::FromPath(copy), original});
    }
    return out;
}

void AutosaveManager::Discard(const Leftover& leftover) {
    const std::wstring name = plat::FileNameOf(leftover.copyPath);
    if (Claim(name) != 0) return;  // a live program's copy
    std::error_code ec;
    fs::remove(plat::ToPath(leftover.copyPath), ec);
    Unrecord(name);
    Unlock(name, true);
}

void AutosaveManager::Adopt(const COrvoVuvezaDoc& doc, const Leftover& leftover) {
    const std::wstring name = plat::FileNameOf(leftover.copyPath);
    auto it = copies_.find(&doc);
    if (it != copies_.end() && it->second == name) return;
    // Another live program holds it: the document's next tick writes a copy
    // of its own, and that program's copy is left alone.
    if (Claim(name) != 0) return;
    // A copy the document had before is superseded by the adopted one.
    if (it != copies_.end()) {
        const std::wstring previous = it->second;
        if (Claim(previous) == 0) {
            std::error_code ec;
            fs::remove(folder_ / plat::ToPath(previous), ec);
            Unrecord(previous);
            Unlock(previous, true);
        }
    }
    copies_[&doc] = name;
}

std::wstring AutosaveFailureNotice(const AutosaveManager::Failure& failure) {
    std::wstring reason;
    switch (failure.error) {
        case ENOSPC:
        case EDQUOT:
            reason = LoadResString(failure.noFreeFiles ? 46580 : 61711);
            break;
        case EROFS:
            reason = LoadResString(61712);
            break;
        case EACCES:
        case EPERM:
            reason = LoadResString(61713);
            break;
        case EFBIG:
            reason = LoadResString(61714);
            break;
        case ENOTDIR:
        case ENOENT:
        case EEXIST:  // a file stands where the folder should be made
            reason = LoadResString(61715);
            break;
        case 0:
            reason = LoadResString(61716);
            break;
        default:
            reason = plat::FormatWin(LoadResString(61717), failure.error,
                                     plat::Utf8ToWide(std::strerror(failure.error)).c_str());
            break;
    }
    return plat::FormatWin(LoadResString(46340), failure.folder.c_str(), reason.c_str());
}
