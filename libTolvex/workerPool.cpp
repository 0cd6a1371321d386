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
    // Written by run() while this worker is idle (m_mutex held) or not yet
    // started; read by the worker once it sees Given.
    Work work;
    std::condition_variable wake;  // waited on with the pool's m_mutex
    Clock::time_point idleSince{}; // m_mutex
};

WorkerPool::WorkerPool() noexcept : WorkerPool(Limits{}) {}

WorkerPool::WorkerPool(Limits limits) noexcept
    : m_limits(limits),
      m_spinNanos(std::chrono::duration_cast<std::chrono::nanoseconds>(limits.spin).count()) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    m_spinner.store(nullptr, std::memory_order_relaxed);
    for (Worker* w : m_idle) {
        w->wake.notify_one();
    }
    m_ended.wait(lock, [&] { return m_alive == 0; });
}

bool WorkerPool::run(Work work) noexcept {
    Worker* worker = nullptr;
    {
        std::unique_lock lock(m_mutex);
        if (m_stopping || !work) {
            return false;
        }
        if (!m_idle.empty()) {
            // The most recently idle worker: the one that may still be spinning.
            worker = m_idle.back();
            m_idle.pop_back();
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
            if (m_free.empty()) {
                // Room for every record in every list first, so that neither
                // a worker going idle nor one ending ever allocates.
                const std::size_t n = m_records.size() + 1;
                m_records.reserve(n);
                m_free.reserve(n);
                m_idle.reserve(n);
                m_records.push_back(std::make_unique<Worker>(this));
                worker = m_records.back().get();
            } else {
                worker = m_free.back();
                m_free.pop_back();
            }
        } catch (...) {
            return false;
        }
        worker->work = std::move(work);
        worker->state.store(Worker::Given, std::memory_order_relaxed);
        ++m_alive;
        ++m_started;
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
        std::lock_guard lock(m_mutex);
        unused = std::move(worker->work);
        worker->state.store(Worker::Running, std::memory_order_relaxed);
        m_free.push_back(worker);
        --m_alive;
        --m_started;
        if (m_alive == 0) {
            m_ended.notify_all();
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
        std::lock_guard lock(m_mutex);
        if (m_stopping) {
            --m_alive;
            m_free.push_back(&self);
            if (m_alive == 0) {
                m_ended.notify_all();
            }
            return false;
        }
        self.idleSince = Clock::now();
        self.state.store(Worker::Spinning, std::memory_order_relaxed);
        m_idle.push_back(&self); // capacity reserved in run()
        m_spinner.store(&self, std::memory_order_relaxed);
    }
    return spinForWork(self) || sleepForWork(self);
}

bool WorkerPool::spinForWork(Worker& self) noexcept {
    const std::int64_t spin = m_spinNanos.load(std::memory_order_relaxed);
    const auto end = Clock::now() + std::chrono::nanoseconds(spin);
    bool given = false;
    while (spin > 0 && m_spinner.load(std::memory_order_relaxed) == &self) {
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
    m_spinner.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
    return given;
}

bool WorkerPool::sleepForWork(Worker& self) noexcept {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (self.state.load(std::memory_order_acquire) == Worker::Given) {
            return true;
        }
        const bool surplus = m_idle.size() > m_limits.keepIdle;
        const auto end = self.idleSince + m_limits.idleEnd;
        if (m_stopping || (surplus && Clock::now() >= end)) {
            removeIdle(self);
            --m_alive;
            m_free.push_back(&self);
            if (m_alive == 0) {
                m_ended.notify_all();
            }
            return false;
        }
        self.state.store(Worker::Sleeping, std::memory_order_relaxed);
        if (surplus) {
            self.wake.wait_until(lock, end);
        } else {
            self.wake.wait(lock);
        }
    }
}

void WorkerPool::removeIdle(Worker& self) {
    auto it = std::find(m_idle.begin(), m_idle.end(), &self);
    if (it != m_idle.end()) {
        m_idle.erase(it);
    }
}

void WorkerPool::setLimits(const Limits& limits) noexcept {
    std::lock_guard lock(m_mutex);
    m_limits = limits;
    m_spinNanos.store(std::chrono::duration_cast<std::chrono::nanoseconds>(limits.spin).count(),
                      std::memory_order_relaxed);
    for (Worker* w : m_idle) {
        w->wake.notify_one(); // re-reads the limits
    }
}

WorkerPool::Limits WorkerPool::limits() const noexcept {
    std::lock_guard lock(m_mutex);
    return m_limits;
}

WorkerPool::Counts WorkerPool::counts() const noexcept {
    std::lock_guard lock(m_mutex);
    return {m_started, m_alive, m_idle.size()};
}
