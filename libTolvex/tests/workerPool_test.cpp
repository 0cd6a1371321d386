// The worker pool on its own: work never waits for other work, finished workers
// are reused, surplus idle workers end, and a thread that cannot start is
// reported to the caller.
#include "engine/workerPool.h"
#include "netTestUtil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testutil::waitUntil;

namespace {

// Pieces of work that hold their worker until released.
class Gate {
public:
    // Waits (at most 20 s) until open; returns how many pieces had arrived by then.
    int pass() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait_for(lock, 20s, [&] { return open_ || arrived_ >= openAt_; });
        return arrived_;
    }
    // Opens by itself once `n` pieces have arrived.
    void openAt(int n) {
        std::lock_guard lock(mutex_);
        openAt_ = n;
        cv_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool awaitArrivals(int n) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 20s, [&] { return arrived_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int arrived_ = 0;
    int openAt_ = 1 << 30;
    bool open_ = false;
};

// Restores the process's default thread attributes when it goes.
class ThreadsCannotStart {
public:
    ThreadsCannotStart() {
        ok_ = ::pthread_getattr_default_np(&old_) == 0;
        pthread_attr_t huge;
        ::pthread_attr_init(&huge);
        // No system can map a default stack of 64 TiB: every new thread fails.
        ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);
        ok_ = ok_ && ::pthread_setattr_default_np(&huge) == 0;
        ::pthread_attr_destroy(&huge);
    }
    ~ThreadsCannotStart() {
        ::pthread_setattr_default_np(&old_);
        ::pthread_attr_destroy(&old_);
    }
    bool ok() const { return ok_; }

private:
    pthread_attr_t old_;
    bool ok_ = false;
};

WorkerPool::Limits limits(std::size_t keepIdle, std::chrono::milliseconds idleEnd,
                          std::chrono::microseconds spin = 20us) {
    WorkerPool::Limits l;
    l.keepIdle = keepIdle;
    l.idleEnd = idleEnd;
    l.spin = spin;
    return l;
}

// How many of these threads of this process still exist.
std::size_t threadsAlive(const std::vector<pid_t>& threads) {
    std::size_t alive = 0;
    for (pid_t tid : threads) {
        alive += std::filesystem::exists("/proc/self/task/" + std::to_string(tid));
    }
    return alive;
}

} // namespace

TEST(WorkerPool, EveryPieceStartsAtOnceWhileOthersWait) {
    // 32 pieces that each wait for all 32: one queued behind another would
    // never see them all.
    constexpr int kPieces = 32;
    WorkerPool pool;
    Gate gate;
    gate.openAt(kPieces);
    std::mutex mutex;
    std::vector<int> seen;
    for (int i = 0; i < kPieces; ++i) {
        ASSERT_TRUE(pool.run([&] {
            const int n = gate.pass();
            std::lock_guard lock(mutex);
            seen.push_back(n);
        }));
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() == kPieces;
    }));
    for (int n : seen) {
        EXPECT_EQ(n, kPieces);
    }
    EXPECT_EQ(pool.counts().started, std::size_t{kPieces});
}

TEST(WorkerPool, AFinishedWorkerTakesTheNextPiece) {
    struct Case {
        const char* name;
        std::chrono::microseconds spin;
        std::chrono::microseconds pause; // between one piece's end and the next
    };
    const Case cases[] = {
        {"handed over while it spins", 20ms, 0us},
        {"woken from its sleep", 0us, 2ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(limits(4, 10s, c.spin));
        std::set<std::thread::id> threads;
        for (int i = 0; i < 20; ++i) {
            // Once the worker is back among the idle ones, no new thread is needed.
            ASSERT_TRUE(waitUntil([&] {
                const WorkerPool::Counts n = pool.counts();
                return n.alive == n.idle;
            }));
            std::this_thread::sleep_for(c.pause);
            std::promise<std::thread::id> ran;
            auto id = ran.get_future();
            ASSERT_TRUE(pool.run([&] { ran.set_value(std::this_thread::get_id()); }));
            ASSERT_EQ(id.wait_for(20s), std::future_status::ready);
            threads.insert(id.get());
        }
        EXPECT_EQ(threads.size(), 1u);
        EXPECT_EQ(pool.counts().started, 1u);
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

TEST(WorkerPool, IdleWorkersBeyondTheKeptNumberEnd) {
    struct Case {
        const char* name;
        std::size_t keepIdle;
    };
    const Case cases[] = {{"keep none", 0}, {"keep two", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(limits(c.keepIdle, 50ms));
        Gate gate;
        std::mutex mutex;
        std::vector<pid_t> workerThreads;
        for (int i = 0; i < 8; ++i) {
            ASSERT_TRUE(pool.run([&] {
                {
                    std::lock_guard lock(mutex);
                    workerThreads.push_back(::gettid());
                }
                gate.pass();
            }));
        }
        ASSERT_TRUE(gate.awaitArrivals(8));
        EXPECT_EQ(pool.counts().alive, 8u);
        EXPECT_EQ(threadsAlive(workerThreads), 8u);
        gate.open();
        EXPECT_TRUE(waitUntil([&] { return pool.counts().alive == c.keepIdle; }));
        // The threads themselves end, not only the pool's count of them.
        EXPECT_TRUE(waitUntil([&] { return threadsAlive(workerThreads) == c.keepIdle; }));
        std::this_thread::sleep_for(200ms); // the kept ones stay
        const WorkerPool::Counts after = pool.counts();
        EXPECT_EQ(after.alive, c.keepIdle);
        EXPECT_EQ(after.idle, c.keepIdle);
        EXPECT_EQ(threadsAlive(workerThreads), c.keepIdle);
        // The pool still works, on a kept worker when there is one.
        std::promise<void> ran;
        ASSERT_TRUE(pool.run([&] { ran.set_value(); }));
        EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
        EXPECT_EQ(pool.counts().started, c.keepIdle > 0 ? 8u : 9u);
    }
}

TEST(WorkerPool, NewLimitsReachWorkersThatAreIdleAlready) {
    WorkerPool pool(limits(4, 3600s));
    Gate gate;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.run([&] { gate.pass(); }));
    }
    ASSERT_TRUE(gate.awaitArrivals(3));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return pool.counts().idle == 3; }));
    pool.setLimits(limits(1, 10ms));
    EXPECT_TRUE(waitUntil([&] { return pool.counts().alive == 1; }));
    EXPECT_EQ(pool.limits().keepIdle, 1u);
}

TEST(WorkerPool, AThreadThatCannotStartIsReportedAndTheWorkDropped) {
    WorkerPool pool(limits(1, 10s));
    // One worker exists and is idle.
    std::promise<void> first;
    ASSERT_TRUE(pool.run([&] { first.set_value(); }));
    ASSERT_EQ(first.get_future().wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(waitUntil([&] { return pool.counts().idle == 1; }));

    Gate gate;
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    std::atomic<bool> ranAnyway{false};
    {
        ThreadsCannotStart noThreads;
        ASSERT_TRUE(noThreads.ok());
        // The idle worker needs no new thread; the next piece does.
        EXPECT_TRUE(pool.run([&] { gate.pass(); }));
        ASSERT_TRUE(gate.awaitArrivals(1));
        EXPECT_FALSE(pool.run([&ranAnyway, token] { ranAnyway = true; }));
        token.reset();
        EXPECT_TRUE(watch.expired()); // the refused work is gone, nothing kept
        const WorkerPool::Counts counts = pool.counts();
        EXPECT_EQ(counts.started, 1u);
        EXPECT_EQ(counts.alive, 1u);
    }
    gate.open();
    // With threads back, a second worker starts while the first is busy.
    Gate again;
    again.openAt(2);
    ASSERT_TRUE(waitUntil([&] { return pool.counts().idle == 1; }));
    EXPECT_TRUE(pool.run([&] { again.pass(); }));
    EXPECT_TRUE(pool.run([&] { again.pass(); }));
    EXPECT_TRUE(again.awaitArrivals(2));
    EXPECT_EQ(pool.counts().started, 2u);
    EXPECT_FALSE(ranAnyway);
}

TEST(WorkerPool, EveryPieceRunsOnceWhenManyThreadsHandWorkIn) {
    // Hand-overs to spinning, sleeping and new workers, from several threads at
    // once, with pieces of different lengths and pauses between them.
    WorkerPool pool(limits(2, 5ms, 10us));
    constexpr int kThreads = 4;
    constexpr int kPieces = 400;
    std::atomic<int> ran{0};
    std::vector<std::thread> feeders;
    for (int t = 0; t < kThreads; ++t) {
        feeders.emplace_back([&, t] {
            for (int i = 0; i < kPieces; ++i) {
                const int kind = (i + t) % 4;
                EXPECT_TRUE(pool.run([&ran, kind] {
                    if (kind == 3) {
                        std::this_thread::sleep_for(200us);
                    }
                    ran.fetch_add(1);
                }));
                if (kind == 2) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 5)));
                }
            }
        });
    }
    for (auto& f : feeders) {
        f.join();
    }
    EXPECT_TRUE(waitUntil([&] { return ran.load() == kThreads * kPieces; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), kThreads * kPieces);
}

TEST(WorkerPool, DestructionWaitsForRunningWorkAndEndsIdleWorkers) {
    std::atomic<bool> finished{false};
    {
        WorkerPool pool;
        for (int i = 0; i < 3; ++i) {
            std::promise<void> done;
            ASSERT_TRUE(pool.run([&] { done.set_value(); }));
            done.get_future().wait();
        }
        ASSERT_TRUE(pool.run([&] {
            std::this_thread::sleep_for(100ms);
            finished = true;
        }));
    }
    EXPECT_TRUE(finished);
}
