#include "engine/workerPool.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

struct WorkerPool::Worker {
    // Who may move the state: the worker itself from Running to Spinning, from
    // Spinning to Sleeping, from Sleeping to Ending, and from Given or
    // GivenDirect to Running; a hand-over (run() under mutex_, or
    // tryRunDirect without a lock) from Spinning or Sleeping to Claiming and
    // on to Given or GivenDirect. Every move away from Spinning or Sleeping is
    // a compare-and-swap, so a worker is handed one piece of work or ends,
    // never both.
    enum State : int {
        Running,     // running its work
        Spinning,    // idle, looking for work without sleeping
        Sleeping,    // idle, waiting on `wake`
        Claiming,    // being handed work; the worker waits for the next state
        Given,       // `work` handed over, not yet picked up
        GivenDirect, // `direct` handed over, not yet picked up
        Ending,      // idle too long or the pool stops: the thread ends
    };

    explicit Worker(WorkerPool* owner) : pool(owner) { ::sem_init(&wake, 0, 0); }
    ~Worker() { ::sem_destroy(&wake); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    WorkerPool* const pool;
    std::atomic<int> state{Running};
    // Written by run() while this worker is Claiming or not yet started; read
    // by the worker once it sees Given.
    Work work;
    // Written by tryRunDirect while this worker is Claiming; read by the
    // worker once it sees GivenDirect (release and acquire on `state`).
    Direct direct = nullptr;
    void* directContext = nullptr;
    void* directItem = nullptr;
    // Posted to wake the worker while it sleeps (a semaphore: a post needs no
    // lock, so a real-time thread may post it).
    sem_t wake;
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
        ::sem_post(&w->wake);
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
        while (!idle_.empty()) {
            // The most recently idle worker: the one that may still be spinning.
            worker = idle_.back();
            idle_.pop_back();
            bool sleeping = false;
            if (!claim(*worker, &sleeping)) {
                continue; // taken by tryRunDirect meanwhile, or ending
            }
            worker->work = std::move(work);
            lock.unlock();
            // Records live as long as the pool, so a late post can only wake a
            // worker spuriously, never touch freed memory.
            hand(*worker, Worker::Given, sleeping);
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
        if (self.state.load(std::memory_order_acquire) == Worker::GivenDirect) {
            const Direct direct = self.direct;
            void* const context = self.directContext;
            void* const item = self.directItem;
            {
                // Taken without the lock: it may still be listed as idle.
                MutexLock lock(mutex_);
                removeIdle(self);
            }
            self.state.store(Worker::Running, std::memory_order_relaxed);
            direct(context, item);
            continue;
        }
        self.state.store(Worker::Running, std::memory_order_relaxed);
        try {
            self.work();
        } catch (...) {
        }
        self.work = nullptr; // what the work holds goes before the worker idles
    } while (awaitWork(self));
}

bool WorkerPool::claim(Worker& worker, bool* sleeping) noexcept {
    int expected = Worker::Spinning;
    if (worker.state.compare_exchange_strong(expected, Worker::Claiming,
                                             std::memory_order_acquire)) {
        *sleeping = false;
        return true;
    }
    if (expected != Worker::Sleeping) {
        return false;
    }
    if (worker.state.compare_exchange_strong(expected, Worker::Claiming,
                                             std::memory_order_acquire)) {
        *sleeping = true;
        return true;
    }
    return false;
}

void WorkerPool::hand(Worker& worker, int given, bool sleeping) noexcept {
    worker.state.store(given, std::memory_order_release);
    if (sleeping) {
        ::sem_post(&worker.wake);
    }
}

bool WorkerPool::tryRunDirect(Direct direct, void* context, void* item) noexcept {
    Worker* worker = standby_.load(std::memory_order_acquire);
    bool sleeping = false;
    // A record is never freed while the pool lives; whatever thread it now
    // belongs to, a successful claim means that thread is idle.
    if (worker == nullptr || direct == nullptr || !claim(*worker, &sleeping)) {
        return false;
    }
    worker->direct = direct;
    worker->directContext = context;
    worker->directItem = item;
    hand(*worker, Worker::GivenDirect, sleeping);
    return true;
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
        // Release: a hand-over that claims this worker (acquire) writes the
        // work only after this worker's last read of the work before.
        self.state.store(Worker::Spinning, std::memory_order_release);
        idle_.push_back(&self); // capacity reserved in run()
        spinner_.store(&self, std::memory_order_relaxed);
        standby_.store(&self, std::memory_order_release);
    }
    return spinForWork(self) || sleepForWork(self);
}

namespace {

// After a claim the work follows within a few instructions of the claimer.
bool waitOutClaim(std::atomic<int>& state, int claiming) noexcept {
    while (state.load(std::memory_order_acquire) == claiming) {
        ::sched_yield();
    }
    return true;
}

} // namespace

bool WorkerPool::spinForWork(Worker& self) noexcept {
    const std::int64_t spin = spinNanos_.load(std::memory_order_relaxed);
    const auto end = Clock::now() + std::chrono::nanoseconds(spin);
    while (spin > 0 && spinner_.load(std::memory_order_relaxed) == &self) {
        if (self.state.load(std::memory_order_acquire) != Worker::Spinning) {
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
    int state = Worker::Spinning;
    if (self.state.compare_exchange_strong(state, Worker::Sleeping, std::memory_order_acq_rel)) {
        return false; // asleep from now on: sleepForWork waits
    }
    return state == Worker::Claiming ? waitOutClaim(self.state, Worker::Claiming) : true;
}

bool WorkerPool::sleepForWork(Worker& self) noexcept {
    for (;;) {
        bool surplus = false;
        Clock::time_point end;
        {
            MutexLock lock(mutex_);
            self.pool->mutex_.assertHeld(); // self.pool is this
            surplus = idle_.size() > limits_.keepIdle;
            end = self.idleSince + limits_.idleEnd;
            if (stopping_ || (surplus && Clock::now() >= end)) {
                int asleep = Worker::Sleeping;
                if (self.state.compare_exchange_strong(asleep, Worker::Ending,
                                                       std::memory_order_acq_rel)) {
                    removeIdle(self);
                    --alive_;
                    free_.push_back(&self);
                    if (alive_ == 0) {
                        ended_.notify_all();
                    }
                    return false;
                }
                // Handed work in the meantime: it runs first.
            }
        }
        const int state = self.state.load(std::memory_order_acquire);
        if (state == Worker::Claiming) {
            return waitOutClaim(self.state, Worker::Claiming);
        }
        if (state != Worker::Sleeping) {
            return true;
        }
        if (surplus) {
            // The semaphore waits on the wall clock; a jump of it only moves
            // the moment an idle worker ends.
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::max(end - Clock::now(), Clock::duration::zero()));
            timespec until{};
            ::clock_gettime(CLOCK_REALTIME, &until);
            const long long ns = until.tv_nsec + left.count() % 1000000000;
            until.tv_sec += static_cast<time_t>(left.count() / 1000000000 + ns / 1000000000);
            until.tv_nsec = static_cast<long>(ns % 1000000000);
            ::sem_timedwait(&self.wake, &until);
        } else {
            ::sem_wait(&self.wake);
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
        ::sem_post(&w->wake); // re-reads the limits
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
