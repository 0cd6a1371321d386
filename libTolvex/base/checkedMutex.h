// The standard mutexes as locks that clang's thread-safety analysis knows
// (threadSafety.h), with scoped holders. They add no cost: every call is the
// standard one.
#pragma once

#include "base/threadSafety.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

// std::mutex as a capability.
class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { native_.lock(); }
    void unlock() RELEASE() { native_.unlock(); }
    // Tells the analysis that the caller holds this lock, where it cannot see
    // that for itself (the lock was reached by another path). Checks nothing at
    // run time.
    void assertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    std::mutex native_;
};

// Holds a Mutex from construction until destruction or unlock(). A condition
// variable waits on waitable(), which gives the lock back while it sleeps and
// holds it again when it returns, as the analysis assumes.
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void unlock() RELEASE() { lock_.unlock(); }
    std::unique_lock<std::mutex>& waitable() noexcept { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// std::timed_mutex as a capability, for a wait on the lock that must end by a
// deadline (an operation's time-out covers its wait for its turn).
class CAPABILITY("mutex") TimedMutex {
public:
    TimedMutex() = default;
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    // False when the deadline passed before the lock was free.
    bool tryLockUntil(std::chrono::steady_clock::time_point deadline) TRY_ACQUIRE(true) {
        std::unique_lock<std::mutex> lock(state_);
        if (!freed_.wait_until(lock, deadline, [this] { return !held_; })) {
            return false;
        }
        held_ = true;
        return true;
    }
    // Tells the analysis that the caller holds this lock, where it took the
    // lock in a way the analysis cannot follow (a holder that may fail to
    // take it). Checks nothing at run time.
    void assertHeld() const ASSERT_CAPABILITY(this) {}
    void unlock() RELEASE() {
        {
            std::lock_guard<std::mutex> lock(state_);
            held_ = false;
        }
        freed_.notify_one();
    }

private:
    // A flag under a plain mutex and a condition variable rather than
    // std::timed_mutex: the sanitizers know these waits.
    std::mutex state_;
    std::condition_variable freed_;
    bool held_ = false;
};

// Holds a TimedMutex for one turn if it came free by the deadline. For locks
// that only order operations taking turns and guard nothing, so the analysis
// is not told about the hold.
class TimedTurn {
public:
    TimedTurn(TimedMutex& mutex,
              std::chrono::steady_clock::time_point deadline) NO_THREAD_SAFETY_ANALYSIS
        : mutex_(mutex),
          held_(mutex.tryLockUntil(deadline)) {}
    ~TimedTurn() NO_THREAD_SAFETY_ANALYSIS {
        if (held_) {
            mutex_.unlock();
        }
    }
    TimedTurn(const TimedTurn&) = delete;
    TimedTurn& operator=(const TimedTurn&) = delete;
    bool held() const noexcept { return held_; }

private:
    TimedMutex& mutex_;
    const bool held_;
};

// std::shared_mutex as a capability: exclusive and shared holders.
class CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { native_.lock(); }
    void unlock() RELEASE() { native_.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { native_.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { native_.unlock_shared(); }

private:
    std::shared_mutex native_;
};

class SCOPED_CAPABILITY ExclusiveLock {
public:
    explicit ExclusiveLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~ExclusiveLock() RELEASE() { mutex_.unlock(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    SharedMutex& mutex_;
};

class SCOPED_CAPABILITY SharedLock {
public:
    explicit SharedLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
        mutex_.lock_shared();
    }
    ~SharedLock() RELEASE() { mutex_.unlock_shared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    SharedMutex& mutex_;
};
