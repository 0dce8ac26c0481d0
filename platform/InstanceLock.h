#pragma once
// Single-instance lock: flock(LOCK_EX|LOCK_NB) on a lock file in
// RuntimeDir()/OrvoVuveza/. The kernel drops it when the process dies, so a
// crashed holder never keeps the next instance out. Probing the same name
// answers "is that program running".
#include <string>

namespace plat {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // True when this process now holds the lock `name`.
    bool TryAcquire(const std::string& name);
    void Release();
    bool Held() const { return fd_ >= 0; }

    // True when some process holds the lock `name` (a short probe).
    static bool IsHeld(const std::string& name);

private:
    int fd_ = -1;
};

}  // namespace plat
