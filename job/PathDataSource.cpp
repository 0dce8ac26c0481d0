#include "job/PathDataSource.h"

#include <sys/stat.h>
#include <unistd.h>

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
