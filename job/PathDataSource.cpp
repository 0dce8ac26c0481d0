#include "job/PathDataSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "job/ResumeCheckpoint.h"
#include "platform/Files.h"
#include "platform/Paths.h"

const char* SlcxStatusName(int status) {
    static const char* const kNames[] = {
        "Ok",         "OpenFail",     "ReadFail",  "WriteFail", "BadMagic",      "VersionTooNew",
        "BadHeader",  "BadSignature", "Truncated", "BadKey",    "ChunkNotFound", "CompressFail",
        "CryptoFail", "StateError",   "Cancelled"};
    if (status < 0 || status >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return "Unknown";
    return kNames[status];
}

std::wstring WithTrailingSeparator(std::wstring folder) {
    if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
    return folder;
}

bool ReadWholeFile(const std::wstring& path, std::string& out) {
    return plat::ReadFileBytes(plat::ToPath(path), out);
}

bool WriteFileAtomic(const std::wstring& path, std::string_view bytes) {
    return plat::WriteFileAtomic(plat::ToPath(path), bytes);
}

bool WriteCheckpointFile(const std::wstring& path, std::string_view bytes) {
    return plat::ReplaceFileThenSync(plat::ToPath(path), bytes);
}

bool StagedCheckpoint::Stage(const std::wstring& file, std::string_view text) {
    Discard();
    const std::filesystem::path target = plat::ToPath(file);
    const std::filesystem::path parent = target.parent_path();
    const int folder =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return false;
    name_ = target.filename().native();
    tmpName_ = name_ + ".tmp";
    // A replaced checkpoint keeps its permissions.
    mode_t mode = 0666;
    struct stat st {};
    exchange_ =
        ::fstatat(folder, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (exchange_) mode = st.st_mode & 07777;
    const int fd =
        ::openat(folder, tmpName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        ::close(folder);
        return false;
    }
    bool ok = true;
    for (size_t at = 0; ok && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) at += static_cast<size_t>(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fdatasync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlinkat(folder, tmpName_.c_str(), 0);
        ::close(folder);
        return false;
    }
    folder_ = folder;
    state_ = State::Staged;
    return true;
}

bool StagedCheckpoint::Commit() {
    if (state_ != State::Staged) return state_ == State::Placed;
    // Exchanged with the old checkpoint, which is removed afterwards: the
    // rename then frees no file of its own. The first checkpoint has none
    // to exchange with and is renamed; so is one whose place holds anything
    // but a file (a folder there makes the rename fail).
    const bool exchanged = exchange_ && ::renameat2(folder_, tmpName_.c_str(), folder_,
                                                    name_.c_str(), RENAME_EXCHANGE) == 0;
    if (!exchanged && ::renameat(folder_, tmpName_.c_str(), folder_, name_.c_str()) != 0) {
        ::unlinkat(folder_, tmpName_.c_str(), 0);
        CloseFolder();
        state_ = State::Failed;
        return false;
    }
    placedAt_ = std::chrono::steady_clock::now();
    state_ = State::Placed;
    // Only now, with the checkpoint in place: the old one goes, and the
    // rename is made durable.
    if (exchanged) ::unlinkat(folder_, tmpName_.c_str(), 0);
    ::fsync(folder_);
    CloseFolder();
    return true;
}

void StagedCheckpoint::CloseFolder() {
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
}

void StagedCheckpoint::Discard() {
    if (state_ == State::Staged) ::unlinkat(folder_, tmpName_.c_str(), 0);
    CloseFolder();
    state_ = State::Empty;
    placedAt_ = {};
}

bool IPathDataSource::StreamMeta(const std::function<bool(std::string_view)>& sink) {
    std::string text;
    return ReadMeta(text) && sink(text);
}

FolderPathSource::FolderPathSource(std::wstring folder)
    : folder_(WithTrailingSeparator(std::move(folder))) {}

bool FolderPathSource::ReadMeta(std::string& out) {
    return ReadWholeFile(folder_ + L"engraving_meta.json", out);
}

SlcxStatus FolderPathSource::ResolvePath(const PathKey& key, std::wstring& path, bool& isTemp) {
    const std::string name = PathKeyToFileName(key);
    if (name.empty()) return kSlcxChunkNotFound;
    path = folder_ + std::wstring(name.begin(), name.end());
    isTemp = false;
    // A folder that carries a DXF file's name is not that file.
    struct stat st {};
    const bool isFile = ::stat(plat::ToPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    return isFile ? kSlcxOk : kSlcxChunkNotFound;
}

bool FolderPathSource::ReadResume(std::string& out) {
    // A checkpoint is read as carefully wherever it is read: no pipe, no
    // device, nothing larger than a checkpoint can be.
    return ReadCheckpointBytes(folder_ + L"mfg_resume.json", out) == CheckpointRead::Ok;
}

bool FolderPathSource::WriteResume(const std::string& text) {
    return WriteCheckpointFile(folder_ + L"mfg_resume.json", text);
}

void FolderPathSource::DeleteResume() {
    ::unlink(plat::ToPath(folder_ + L"mfg_resume.json").c_str());
}
