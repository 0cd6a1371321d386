// Worker threads for the block operations, kept for reuse so that starting an
// operation costs a hand-over instead of a thread creation.
#pragma once

#include "base/checkedMutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Runs each piece of work at once on a thread of its own: an idle worker takes
// it, or a new worker starts when none is idle. Work is never queued behind
// other work, so any number of pieces may wait on the network at the same time.
//
// A worker that has finished looks for the next piece for a short while
// (`Limits::spin`, yielding the processor between looks; only the most recently
// finished worker does) and then sleeps: a piece handed to it while it looks
// starts within a microsecond or two, one that has to wake it takes several.
// Up to `Limits::keepIdle` idle workers wait indefinitely; idle workers beyond
// that end after `Limits::idleEnd`, so an idle process keeps few threads.
//
// One idle worker, the most recently idle, is the standby: tryRunDirect hands
// it a piece of work without a lock and wakes it with one semaphore post, so
// that an operation started while the pool is idle costs one wake-up.
//
// Workers are started with explicit scheduling attributes: ordinary time-sharing
// (SCHED_OTHER, priority 0), whatever the scheduling of the thread that caused
// their start. The thread that calls run() is usually a PLC task with real-time
// scheduling; workers only wait on the network and move bytes, and must never
// compete with the PLC tasks at their priority. Stack size and CPU affinity are
// the process's defaults and the starting thread's, as for any other thread.
//
// Thread-safety: every method may be called from any thread, except that the
// destructor must not run while run() or setLimits() does.
class WorkerPool {
public:
    using Work = std::function<void()>;

    struct Limits {
        std::size_t keepIdle = 4;                 // idle workers that never end
        std::chrono::milliseconds idleEnd{10000}; // an idle worker beyond keepIdle ends after this
        std::chrono::microseconds spin{20};       // look for more work this long before sleeping
    };

    struct Counts {
        std::size_t started = 0; // worker threads started since the pool was made
        std::size_t alive = 0;   // worker threads that have not ended
        std::size_t idle = 0;    // of those, waiting for work
    };

    WorkerPool() noexcept;
    explicit WorkerPool(Limits limits) noexcept;
    // Ends every idle worker and waits until every worker has finished its work
    // and ended.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Starts `work` on an idle worker, or on a new worker when none is idle.
    // `work` must not throw. False when no worker could be started (no thread,
    // no memory) or the pool is being destroyed: `work` then does not run and is
    // destroyed before the call returns. Never throws.
    bool run(Work work) noexcept;

    // Work that needs no allocation to hand over: `run(context, item)`.
    using Direct = void (*)(void* context, void* item) noexcept;
    // Gives `run(context, item)` to the standby worker if it is idle: no
    // lock, no allocation, no thread start; at most one semaphore post. False
    // (nothing runs) when the standby is busy or there is none; the caller
    // then uses run(). Safe from real-time threads.
    bool tryRunDirect(Direct run, void* context, void* item) noexcept;

    // New limits apply at once, also to workers already idle. Never throws.
    void setLimits(const Limits& limits) noexcept;
    Limits limits() const noexcept;
    Counts counts() const noexcept;

private:
    struct Worker;

    static void* threadMain(void* worker) noexcept;
    void serve(Worker& self) noexcept;
    // Waits until `self` is given work (true) or should end (false).
    bool awaitWork(Worker& self) noexcept;
    bool spinForWork(Worker& self) noexcept;
    bool sleepForWork(Worker& self) noexcept;
    void removeIdle(Worker& self) REQUIRES(mutex_);
    // Claims an idle worker for a hand-over: false when it is not idle any more.
    static bool claim(Worker& worker, bool* sleeping) noexcept;
    // Ends a claim: the work is in place; wakes the worker if it sleeps.
    static void hand(Worker& worker, int given, bool sleeping) noexcept;

    mutable Mutex mutex_;
    Limits limits_ GUARDED_BY(mutex_);
    // one per thread ever alive at once
    std::vector<std::unique_ptr<Worker>> records_ GUARDED_BY(mutex_);
    std::vector<Worker*> free_ GUARDED_BY(mutex_); // records of ended threads, for new ones
    std::vector<Worker*> idle_ GUARDED_BY(mutex_); // the most recently idle last
    std::size_t started_ GUARDED_BY(mutex_) = 0;
    std::size_t alive_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::condition_variable ended_; // alive_ reached 0 while stopping; waited on with mutex_

    std::atomic<Worker*> spinner_{nullptr}; // the one idle worker allowed to spin
    std::atomic<Worker*> standby_{nullptr}; // the worker tryRunDirect tries
    std::atomic<std::int64_t> spinNanos_;   // Limits::spin, read without the lock
};
