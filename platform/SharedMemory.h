#pragma once
// Named shared memory and named mutexes between processes of one user.
// A Windows-style name such as "KVTracerMutex" becomes the POSIX object
// "/orvo<tag>-<uid>-<name>" (mode 0600), so two users never share a block.
// ORVO_SHM_TAG, when set, goes into every name: tests use it to keep their
// objects apart from a running program's.
//
// A named mutex is a robust, process-shared pthread mutex living in a small
// named segment of its own: when its holder dies, the next waiter gets it
// (EOWNERDEAD is made consistent), so a killed process blocks nobody.
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// "/orvo<tag>-<uid>-<name>"; '/' in `name` becomes '_'.
std::string SharedObjectName(const std::string& name);
// Removes every shared object of this user carrying the current ORVO_SHM_TAG
// (tests clean up with it). The tag must be non-empty.
void UnlinkTaggedSharedObjects();

class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { Close(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates (zero-filled) or opens the block of `size` bytes and maps it
    // read/write. False on failure; `error` then holds errno.
    bool Open(const std::string& name, size_t size);
    void Close();
    void* View() const { return view_; }
    size_t Size() const { return size_; }
    bool Created() const { return created_; }  // this Open made the block
    int Error() const { return error_; }

private:
    void* view_ = nullptr;
    size_t size_ = 0;
    bool created_ = false;
    int error_ = 0;
};

class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex() { Close(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the mutex. A recursive mutex may be locked again by
    // its holder (each lock needs its unlock). Every opener must agree on
    // `recursive`: the creator decides.
    bool Open(const std::string& name, bool recursive = false);
    bool IsOpen() const { return shared_ != nullptr; }
    void Close();

    // timeoutMs < 0 waits for ever. True when the mutex is now held (also
    // after its previous holder died while holding it).
    bool Lock(int timeoutMs = -1);
    void Unlock();

private:
    struct Shared;
    Shared* shared_ = nullptr;
};

// Holds a NamedMutex for a scope; `Held()` says whether the lock was taken.
class NamedLock {
public:
    explicit NamedLock(NamedMutex& m, int timeoutMs = -1) : m_(m), held_(m.Lock(timeoutMs)) {}
    ~NamedLock() {
        if (held_) m_.Unlock();
    }
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;
    bool Held() const { return held_; }

private:
    NamedMutex& m_;
    bool held_;
};

}  // namespace plat
