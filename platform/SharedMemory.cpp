/*
 * Gives the processes of one user shared blocks and mutexes that they find by name. Both Open
 * methods build the object name, let OpenObject settle which process is the creator, map the
 * object and close the descriptor, since the mapping stays valid without it. The creator sets the
 * size and, for a mutex, initialises it and then raises `ready`; openers poll for each step.
 * Closing either kind just unmaps it, so the named object outlives its users until it is unlinked.
 */
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace plat {

namespace {

std::string Tag() {
    const char* t = std::getenv("ORVO_SHM_TAG");
    return t ? std::string(t) : std::string();
}

// With tag "T1" and user id 1000 this gives "/orvoT1-1000-". The closing dash keeps user 100 from
// matching the objects of user 1000.
std::string Prefix() {
    return "/orvo" + Tag() + "-" + std::to_string(static_cast<unsigned>(getuid())) + "-";
}

// Opens or creates the object; `created` tells which. The size is set by the
// creator; an opener waits briefly for it so it never maps a short block.
int OpenObject(const std::string& shmName, size_t size, bool& created) {
    created = false;
    // O_EXCL lets exactly one process create the object; the others get EEXIST and go on to open
    // it.
    int fd = shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            // The callers report errno, which the clean-up calls below may overwrite.
            const int e = errno;
            close(fd);
            shm_unlink(shmName.c_str());
            errno = e;
            return -1;
        }
        created = true;
        return fd;
    }
    if (errno != EEXIST) return -1;
    fd = shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A new object has length 0 until its creator's ftruncate, so this polls for about one second
    // (200 waits of 5 ms).
    for (int i = 0; i < 200; ++i) {
        struct stat st {};
        if (fstat(fd, &st) != 0) break;
        if (static_cast<size_t>(st.st_size) >= size) return fd;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A block of another size under our name (an older layout): grow it
    // rather than map past its end.
    struct stat st {};
    if (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < size &&
        ftruncate(fd, static_cast<off_t>(size)) == 0)
        return fd;
    close(fd);
    errno = EINVAL;
    return -1;
}

}  // namespace

// "a/b" and "a_b" end up as the same object.
std::string SharedObjectName(const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '/') c = '_';
    return Prefix() + n;
}

void UnlinkTaggedSharedObjects() {
    // Without a tag the prefix would match the objects of an ordinary running program.
    if (Tag().empty()) return;
    const std::string prefix = Prefix().substr(1);  // names in /dev/shm lack the '/'
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
        const std::string n = e.path().filename().string();
        if (n.compare(0, prefix.size(), prefix) == 0) shm_unlink(("/" + n).c_str());
    }
}

// ---------------------------------------------------------------------------

bool SharedMemory::Open(const std::string& name, size_t size) {
    Close();
    const std::string shmName = SharedObjectName(name);
    const int fd = OpenObject(shmName, size, created_);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    void* v = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (v == MAP_FAILED) {
        // One more try after a short pause, as a busy system may refuse once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        v = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // Taken before close, which may change errno.
    error_ = v == MAP_FAILED ? errno : 0;
    close(fd);
    if (v == MAP_FAILED) return false;
    view_ = v;
    size_ = size;
    return true;
}

void SharedMemory::Close() {
    if (view_) munmap(view_, size_);
    view_ = nullptr;
    size_ = 0;
}

// ---------------------------------------------------------------------------

struct NamedMutex::Shared {
    std::atomic<uint32_t> ready;  // 1 once the creator initialised the mutex
    uint32_t recursive;
    pthread_mutex_t mutex;
};

bool NamedMutex::Open(const std::string& name, bool recursive) {
    Close();
    // "mtx-" keeps a mutex apart from a SharedMemory block of the same name.
    const std::string shmName = SharedObjectName("mtx-" + name);
    bool created = false;
    const int fd = OpenObject(shmName, sizeof(Shared), created);
    if (fd < 0) return false;
    void* v = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (v == MAP_FAILED) return false;
    auto* s = static_cast<Shared*>(v);
    if (created) {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED);
        pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST);
        if (recursive) pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&s->mutex, &a);
        pthread_mutexattr_destroy(&a);
        s->recursive = recursive ? 1 : 0;
        // The release store pairs with the openers' acquire loads: whoever reads 1 also sees the
        // finished mutex.
        s->ready.store(1, std::memory_order_release);
    } else {
        // The creator initialises at once; wait for it a little.
        for (int i = 0; i < 400 && s->ready.load(std::memory_order_acquire) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Reached after about two seconds at most (400 waits of 5 ms).
        if (s->ready.load(std::memory_order_acquire) == 0) {
            munmap(v, sizeof(Shared));
            return false;
        }
    }
    shared_ = s;
    return true;
}

// The mutex is not destroyed, as other processes may still be using it.
void NamedMutex::Close() {
    if (shared_) munmap(shared_, sizeof(Shared));
    shared_ = nullptr;
}

bool NamedMutex::Lock(int timeoutMs) {
    if (!shared_) return false;
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(&shared_->mutex);
    } else {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        // pthread_mutex_timedlock takes an absolute time, not a duration. At 10.7 s with a timeout
        // of 2500 ms, the sums give 12 s and 1,200,000,000 ns, which the carry below turns into
        // 13.2 s.
        ts.tv_sec += timeoutMs / 1000;
        ts.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (ts.tv_nsec >= 1000000000L) {
            ts.tv_sec += 1;
            ts.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_timedlock(&shared_->mutex, &ts);
    }
    // EOWNERDEAD means this thread does hold the lock. Unlocking without marking it consistent
    // would make the mutex unusable for everyone.
    if (rc == EOWNERDEAD) {
        // The holder died inside: whatever it guarded is taken over as it is.
        pthread_mutex_consistent(&shared_->mutex);
        return true;
    }
    return rc == 0;
}

void NamedMutex::Unlock() {
    if (shared_) pthread_mutex_unlock(&shared_->mutex);
}

}  // namespace plat
