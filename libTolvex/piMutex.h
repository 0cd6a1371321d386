// A mutex with priority inheritance, for locks that a real-time PLC task shares
// with threads of lower priority.
#pragma once

#include <pthread.h>

// While a thread of higher priority waits for the lock, the holder runs at that
// priority, so a preempted holder cannot hold the waiter up behind threads of
// middling priority. Meets BasicLockable (std::lock_guard, std::unique_lock).
// Falls back to an ordinary mutex where the system offers no inheritance.
class PiMutex {
public:
    PiMutex() noexcept {
        pthread_mutexattr_t attr;
        ::pthread_mutexattr_init(&attr);
        ::pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        if (::pthread_mutex_init(&m_mutex, &attr) != 0) {
            ::pthread_mutex_init(&m_mutex, nullptr);
        }
        ::pthread_mutexattr_destroy(&attr);
    }
    ~PiMutex() { ::pthread_mutex_destroy(&m_mutex); }
    PiMutex(const PiMutex&) = delete;
    PiMutex& operator=(const PiMutex&) = delete;

    void lock() noexcept { ::pthread_mutex_lock(&m_mutex); }
    void unlock() noexcept { ::pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};
