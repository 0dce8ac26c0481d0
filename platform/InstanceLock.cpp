#include "platform/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Paths.h"

namespace plat {

namespace {

int OpenLockFile(const std::string& name) {
    const fs::path dir = RuntimeDir() / "OrvoVuveza";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return open((dir / (name + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

bool InstanceLock::TryAcquire(const std::string& name) {
    Release();
    const int fd = OpenLockFile(name);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
    fd_ = -1;
}

bool InstanceLock::IsHeld(const std::string& name) {
    const int fd = OpenLockFile(name);
    if (fd < 0) return false;
    // A shared probe never keeps out an exclusive holder for longer than the
    // probe itself.
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

}  // namespace plat
