// A mutex with priority inheritance, for locks that a real-time PLC task shares
// with threads of lower priority.
#pragma once

#include "base/threadSafety.h"

#include <pthread.h>

// While a thread of higher priority waits for the lock, the holder runs at that
// priority, so a preempted holder cannot hold the waiter up behind threads of
// middling priority. Meets BasicLockable; hold it with PiLock so that the
// thread-safety analysis sees the lock. Falls back to an ordinary mutex where
// the system offers no inheritance.
class CAPABILITY("mutex") PiMutex {
public:
    PiMutex() noexcept {
        pthread_mutexattr_t attr;
        ::pthread_mutexattr_init(&attr);
        ::pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        if (::pthread_mutex_init(&mutex_, &attr) != 0) {
            ::pthread_mutex_init(&mutex_, nullptr);
        }
        ::pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { ::pthread_mutex_destroy(&mutex_); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() noexcept ACQUIRE() { ::pthread_mutex_lock(&mutex_); }
    void unlock() noexcept RELEASE() { ::pthread_mutex_unlock(&mutex_); }
    // Tells the analysis that the caller holds this lock, where it cannot see
    // that for itself (the lock was reached by another path). Checks nothing at
    // run time.
    void assertHeld() const noexcept ASSERT_CAPABILITY(this) {}

private:
    pthread_mutex_t mutex_;
};

// Holds a PiMutex for its lifetime.
class SCOPED_CAPABILITY PiLock {
public:
    explicit PiLock(PiMutex& mutex) noexcept ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~PiLock() RELEASE() { mutex_.unlock(); }
    PiLock(const PiLock&) = delete;
    PiLock& operator=(const PiLock&) = delete;

private:
    PiMutex& mutex_;
};
