// Locks that clang's thread-safety analysis (-Wthread-safety) knows: which
// lock guards which member, which functions need it held. Under clang the
// attributes are checked at compile time (the workbench's clang builds warn;
// see docs/developers.md); other compilers see nothing of them. Mutex and
// MutexLock are std::mutex and std::unique_lock with the attributes added,
// at no cost.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SB_TSA(x) __attribute__((x))
#else
#define SB_TSA(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) SB_TSA(capability(name))
// An object that holds a lock for its lifetime (RAII).
#define SCOPED_CAPABILITY SB_TSA(scoped_lockable)
// A member read or written only with `lock` held.
#define GUARDED_BY(lock) SB_TSA(guarded_by(lock))
// The caller holds the locks.
#define REQUIRES(...) SB_TSA(requires_capability(__VA_ARGS__))
// The function takes the locks and returns holding them.
#define ACQUIRE(...) SB_TSA(acquire_capability(__VA_ARGS__))
// The function gives back locks the caller held.
#define RELEASE(...) SB_TSA(release_capability(__VA_ARGS__))
// The caller must not hold the locks (the function takes them itself).
#define EXCLUDES(...) SB_TSA(locks_excluded(__VA_ARGS__))

namespace platform {

// std::mutex as a lock the analysis knows.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { native_.lock(); }
    void unlock() RELEASE() { native_.unlock(); }

private:
    friend class MutexLock;
    std::mutex native_;
};

// Holds a Mutex from construction until destruction. A condition variable
// waits on Waitable(), which gives the lock back while it sleeps and holds it
// again when it returns, as the analysis assumes.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    std::unique_lock<std::mutex>& Waitable() noexcept { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace platform
