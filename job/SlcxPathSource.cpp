#include "job/SlcxPathSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "job/ResumeCheckpoint.h"
#include "job/SlcxWriter.h"
#include "platform/Crypto.h"
#include "platform/Paths.h"
#include "replay/state/ReplayEngine.h"
#include "replay/state/ReplayState.h"

std::wstring LocalAppDataSubfolder(const std::wstring& name) {
    std::wstring base = plat::FromPath(plat::LocalDataDir());
    if (base.empty()) base = L".";
    const std::wstring path = WithTrailingSeparator(base) + L"OrvoVuveza/" + name + L"/";
    const std::string narrow = plat::ToPath(path).native();
    for (size_t i = 1; i < narrow.size(); ++i) {
        if (narrow[i] == '/') ::mkdir(narrow.substr(0, i).c_str(), 0700);
    }
    ::chmod(narrow.c_str(), 0700);  // extracted toolpaths stay the user's own
    return path;
}

SlcxStatus SlcxPathSource::Open(const std::wstring& path) {
    fileId_.clear();
    resumePath_.clear();
    const SlcxStatus s = package_.Open(path);
    if (s != kSlcxOk) return s;
    // The reader has already refused any id that is not a plain name.
    fileId_ = package_.Header().file_id;
    // A replayed session keeps its checkpoints in the replay's own folder: the
    // package's own may belong to a job paused on this machine.
    std::wstring folder;
    if (g_replaySessionRunning.load()) {
        const std::wstring work = ReplayEngine::Instance().WorkFolder();
        if (work.empty()) return kSlcxOk;  // no checkpoint rather than the job's
        folder = work + L"/player_resume/";
        ::mkdir(plat::ToPath(folder).c_str(), 0700);
    } else {
        folder = LocalAppDataSubfolder(L"player_resume");
    }
    resumePath_ = folder + std::wstring(fileId_.begin(), fileId_.end()) + L".json";
    return kSlcxOk;
}

bool SlcxPathSource::ReadMeta(std::string& out) {
    return package_.ReadChunk(0, out) == kSlcxOk;
}

bool SlcxPathSource::StreamMeta(const std::function<bool(std::string_view)>& sink) {
    const auto it = package_.Index().find(0);
    if (it == package_.Index().end() || it->second.rawSize > kSlcxMaxChunkInMemory) return false;
    return package_.StreamChunk(0, [&sink](const char* data, size_t size) {
        return sink(std::string_view(data, size));
    }) == kSlcxOk;
}

bool SlcxPathSource::HoldsFile(const PathKey& key) {
    return key.kind >= kPathKindMain && key.kind <= kPathKindPolish &&
           package_.Index().count(PathKeyChunkId(key)) != 0;
}

SlcxStatus SlcxPathSource::ResolvePath(const PathKey& key, std::wstring& path, bool& isTemp) {
    isTemp = false;
    const uint64_t id = PathKeyChunkId(key);
    // Not open, no key or no such chunk: the package's status, no file made.
    if (!package_.IsOpen() || !package_.HasKey() || package_.Index().count(id) == 0)
        return package_.StreamChunk(id, {});
    const std::string name = plat::NewUuidString();
    if (name.empty()) return kSlcxCryptoFail;
    // The chunk streams into a ".part" file that takes the returned name
    // only once every check of the chunk has passed.
    const std::wstring file =
        LocalAppDataSubfolder(L"player_temp") + std::wstring(name.begin(), name.end()) + L".dxf";
    const std::string native = plat::ToPath(file).native();
    const std::string part = native + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return kSlcxWriteFail;
    SlcxStatus s = package_.StreamChunk(
        id, [fd](const char* data, size_t size) { return SlcxWriteAll(fd, data, size); });
    if (::close(fd) != 0 && s == kSlcxOk) s = kSlcxWriteFail;
    if (s == kSlcxOk && ::rename(part.c_str(), native.c_str()) != 0) s = kSlcxWriteFail;
    if (s != kSlcxOk) {
        ::unlink(part.c_str());
        return s;
    }
    path = file;
    isTemp = true;
    return kSlcxOk;
}

void SlcxPathSource::ReleasePath(const std::wstring& path, bool isTemp) {
    if (isTemp && !path.empty()) ::unlink(plat::ToPath(path).c_str());
}

bool SlcxPathSource::ReadResume(std::string& out) {
    // The player's checkpoint is read as a folder's is: a regular file no
    // larger than a checkpoint can be, never a pipe, a device or a huge file.
    return !resumePath_.empty() && ReadCheckpointBytes(resumePath_, out) == CheckpointRead::Ok;
}

bool SlcxPathSource::WriteResume(const std::string& text) {
    return !resumePath_.empty() && WriteCheckpointFile(resumePath_, text);
}

void SlcxPathSource::DeleteResume() {
    if (!resumePath_.empty()) ::unlink(plat::ToPath(resumePath_).c_str());
}
