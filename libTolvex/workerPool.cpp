#include "workerPool.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct WorkerPool::Worker {
    enum State : int {
        Running,  // running its work
        Spinning, // idle, looking for work without sleeping
        Sleeping, // idle, waiting on `wake`
        Given,    // work handed over, not yet picked up
    };

    explicit Worker(WorkerPool* owner) : pool(owner) {}

    WorkerPool* const pool;
    std::atomic<int> state{Running};
    // Written by run() while this worker is idle (mutex_ held) or not yet
    // started; read by the worker once it sees Given.
    Work work;
    std::condition_variable wake; // waited on with the pool's mutex_
    Clock::time_point idleSince GUARDED_BY(pool->mutex_){};
};

WorkerPool::WorkerPool() noexcept : WorkerPool(Limits{}) {}

WorkerPool::WorkerPool(Limits limits) noexcept
    : limits_(limits),
      spinNanos_(std::chrono::duration_cast<std::chrono::nanoseconds>(limits.spin).count()) {}

WorkerPool::~WorkerPool() {
    MutexLock lock(mutex_);
    stopping_ = true;
    spinner_.store(nullptr, std::memory_order_relaxed);
    for (Worker* w : idle_) {
        w->wake.notify_one();
    }
    while (alive_ != 0) {
        ended_.wait(lock.waitable());
    }
}

bool WorkerPool::run(Work work) noexcept {
    Worker* worker = nullptr;
    {
        MutexLock lock(mutex_);
        if (stopping_ || !work) {
            return false;
        }
        if (!idle_.empty()) {
            // The most recently idle worker: the one that may still be spinning.
            worker = idle_.back();
            idle_.pop_back();
            worker->work = std::move(work);
            const bool sleeping = worker->state.exchange(
                                      Worker::Given, std::memory_order_acq_rel) == Worker::Sleeping;
            lock.unlock();
            // Records live as long as the pool, so a late notification can only
            // wake a worker spuriously, never touch freed memory.
            if (sleeping) {
                worker->wake.notify_one();
            }
            return true;
        }
        try {
            if (free_.empty()) {
                // Room for every record in every list first, so that neither
                // a worker going idle nor one ending ever allocates.
                const std::size_t n = records_.size() + 1;
                records_.reserve(n);
                free_.reserve(n);
                idle_.reserve(n);
                records_.push_back(std::make_unique<Worker>(this));
                worker = records_.back().get();
            } else {
                worker = free_.back();
                free_.pop_back();
            }
        } catch (...) {
            return false;
        }
        worker->work = std::move(work);
        worker->state.store(Worker::Given, std::memory_order_relaxed);
        ++alive_;
        ++started_;
    }

    // Explicit attributes, so that the new thread does not take over the
    // real-time scheduling of the PLC task that starts it.
    pthread_attr_t attr;
    bool started = ::pthread_attr_init(&attr) == 0;
    if (started) {
        sched_param param{};
        param.sched_priority = 0;
        started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                  ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                  ::pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0 &&
                  ::pthread_attr_setschedparam(&attr, &param) == 0;
        pthread_t thread;
        started = started && ::pthread_create(&thread, &attr, &WorkerPool::threadMain, worker) == 0;
        ::pthread_attr_destroy(&attr);
    }
    if (started) {
        return true;
    }

    Work unused;
    {
        MutexLock lock(mutex_);
        unused = std::move(worker->work);
        worker->state.store(Worker::Running, std::memory_order_relaxed);
        free_.push_back(worker);
        --alive_;
        --started_;
        if (alive_ == 0) {
            ended_.notify_all();
        }
    }
    return false; // `unused` is destroyed outside the lock
}

void* WorkerPool::threadMain(void* arg) noexcept {
    auto* worker = static_cast<Worker*>(arg);
    worker->pool->serve(*worker);
    return nullptr;
}

void WorkerPool::serve(Worker& self) noexcept {
    do {
        self.state.store(Worker::Running, std::memory_order_relaxed);
        try {
            self.work();
        } catch (...) {
        }
        self.work = nullptr; // what the work holds goes before the worker idles
    } while (awaitWork(self));
}

bool WorkerPool::awaitWork(Worker& self) noexcept {
    {
        MutexLock lock(mutex_);
        if (stopping_) {
            --alive_;
            free_.push_back(&self);
            if (alive_ == 0) {
                ended_.notify_all();
            }
            return false;
        }
        self.pool->mutex_.assertHeld(); // self.pool is this
        self.idleSince = Clock::now();
        self.state.store(Worker::Spinning, std::memory_order_relaxed);
        idle_.push_back(&self); // capacity reserved in run()
        spinner_.store(&self, std::memory_order_relaxed);
    }
    return spinForWork(self) || sleepForWork(self);
}

bool WorkerPool::spinForWork(Worker& self) noexcept {
    const std::int64_t spin = spinNanos_.load(std::memory_order_relaxed);
    const auto end = Clock::now() + std::chrono::nanoseconds(spin);
    bool given = false;
    while (spin > 0 && spinner_.load(std::memory_order_relaxed) == &self) {
        if (self.state.load(std::memory_order_acquire) == Worker::Given) {
            given = true;
            break;
        }
        if (Clock::now() >= end) {
            break;
        }
        // Yield rather than pause: on a busy machine the thread that is about
        // to hand over the next operation may be waiting for this very CPU.
        ::sched_yield();
    }
    Worker* expected = &self;
    spinner_.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
    return given;
}

bool WorkerPool::sleepForWork(Worker& self) noexcept {
    MutexLock lock(mutex_);
    self.pool->mutex_.assertHeld(); // self.pool is this
    for (;;) {
        if (self.state.load(std::memory_order_acquire) == Worker::Given) {
            return true;
        }
        const bool surplus = idle_.size() > limits_.keepIdle;
        const auto end = self.idleSince + limits_.idleEnd;
        if (stopping_ || (surplus && Clock::now() >= end)) {
            removeIdle(self);
            --alive_;
            free_.push_back(&self);
            if (alive_ == 0) {
                ended_.notify_all();
            }
            return false;
        }
        self.state.store(Worker::Sleeping, std::memory_order_relaxed);
        if (surplus) {
            self.wake.wait_until(lock.waitable(), end);
        } else {
            self.wake.wait(lock.waitable());
        }
    }
}

void WorkerPool::removeIdle(Worker& self) {
    auto it = std::find(idle_.begin(), idle_.end(), &self);
    if (it != idle_.end()) {
        idle_.erase(it);
    }
}

void WorkerPool::setLimits(const Limits& limits) noexcept {
    MutexLock lock(mutex_);
    limits_ = limits;
    spinNanos_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(limits.spin).count(),
                     std::memory_order_relaxed);
    for (Worker* w : idle_) {
        w->wake.notify_one(); // re-reads the limits
    }
}

WorkerPool::Limits WorkerPool::limits() const noexcept {
    MutexLock lock(mutex_);
    return limits_;
}

WorkerPool::Counts WorkerPool::counts() const noexcept {
    MutexLock lock(mutex_);
    return {started_, alive_, idle_.size()};
}
