// How the engine runs block operations on its worker threads: every operation
// starts at once however many wait on the network, finished workers take the
// next operations, and workers never run with a PLC task's real-time
// scheduling. Driven through the engine of the core library, whose worker
// counts and start probe a test can reach.
#include "engine/fbtcp.h"
#include "engine/fbtcpTesting.h"
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

using namespace plc;
using namespace testutil;

namespace {

// What the start probe saw: how many operations started, and the scheduling of
// the worker that ran the latest one.
std::atomic<int> g_starts{0};
std::atomic<int> g_policy{-1};
std::atomic<int> g_priority{-1};

// Holds the worker of one instance's operation in a probe until let go.
struct Hold {
    std::atomic<const void*> held{nullptr};
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};

    void arm(const void* instance) {
        entered = false;
        release = false;
        held = instance;
    }
    void letGo() {
        held = nullptr;
        release = true;
    }
    // Called by the probe, on the worker.
    void at(const void* instance) noexcept {
        if (instance != nullptr && instance == held.load()) {
            entered = true;
            while (!release.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
};

// The start probe holds this instance's operation before its first step; the
// finish probe holds it after xBusy was cleared, before the worker lets go of
// the instance.
Hold g_atStart;
Hold g_atFinish;

void holdOnFinish(const void* instance) noexcept {
    g_atFinish.at(instance);
}

void probe(const void* instance) noexcept {
    g_atStart.at(instance);
    int policy = -1;
    sched_param param{};
    if (::pthread_getschedparam(::pthread_self(), &policy, &param) == 0) {
        g_policy = policy;
        g_priority = param.sched_priority;
    }
    g_starts.fetch_add(1);
}

class BlockWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        engine = fb_tcp::instance();
        ASSERT_NE(engine, nullptr);
        saved = fb_tcp_testing::workers(*engine).limits();
        g_starts = 0;
        fb_tcp_testing::setStartProbe(probe);
    }
    void TearDown() override {
        g_atStart.letGo();
        g_atFinish.letGo();
        fb_tcp_testing::setStartProbe(nullptr);
        fb_tcp_testing::setFinishProbe(nullptr);
        if (engine != nullptr) {
            fb_tcp_testing::workers(*engine).setLimits(saved);
        }
    }

    // Lets every idle worker end, so that the next operation needs a new thread.
    void noIdleWorkers() {
        WorkerPool::Limits l = saved;
        l.keepIdle = 0;
        l.idleEnd = std::chrono::milliseconds(1);
        fb_tcp_testing::workers(*engine).setLimits(l);
        ASSERT_TRUE(
            waitUntil([&] { return fb_tcp_testing::workers(*engine).counts().alive == 0; }));
    }

    // Runs one operation of `block` whose inputs the program changes, on its
    // task, after the rising edge and before the operation has started: as an
    // IEC call that passes its inputs on every cycle would while the block is busy.
    template <class Inst, class Change>
    Outcome changedAfterTheEdge(Block<Inst>& block, Change change) {
        g_atStart.arm(&block.inst);
        auto running = start(task, e, block);
        EXPECT_TRUE(waitUntil([] { return g_atStart.entered.load(); }));
        task.once([&] { change(block.inst); });
        g_atStart.letGo();
        return finish(running);
    }

    fb_tcp* engine = nullptr;
    WorkerPool::Limits saved;
    Entries e = coreEntries();
    Task task;
};

} // namespace

TEST_F(BlockWorkers, ThirtyTwoReceivesWaitAtOnceAndEachGetsItsData) {
    constexpr int kConnections = 32;
    const std::uint16_t port = freePort();
    ListenBlock lb;
    setText(lb.inst.sIPAddress, "127.0.0.1");
    lb.inst.udiPort = port;
    execute(task, e, lb);
    ASSERT_EQ(lb.inst.xError, 0);
    std::vector<stcp::UniqueFd> peers;
    std::vector<tagST_HSOCKET> accepted;
    for (int i = 0; i < kConnections; ++i) {
        peers.push_back(connectTo("127.0.0.1", port));
        ASSERT_TRUE(peers.back());
        AcceptBlock ab;
        ab.inst.hListenSocket = lb.inst.hSocket;
        ab.inst.udiTimeout = 5000;
        execute(task, e, ab);
        ASSERT_EQ(ab.inst.xDone, 1);
        accepted.push_back(ab.inst.hSocket);
    }

    // 32 receives with 10 s time-outs, raised in the same cycle.
    std::vector<std::unique_ptr<ReceiveBlock>> receives;
    std::vector<std::vector<unsigned char>> buffers(kConnections,
                                                    std::vector<unsigned char>(16, 0));
    std::vector<std::future<Outcome>> pending;
    g_starts = 0;
    for (int i = 0; i < kConnections; ++i) {
        auto r = std::make_unique<ReceiveBlock>();
        r->inst.hSocket = accepted[i];
        r->inst.pBuffer = buffers[i].data();
        r->inst.udiLength = 16;
        r->inst.udiTimeout = 10000;
        pending.push_back(start(task, e, *r));
        receives.push_back(std::move(r));
    }
    // Every one of them has started before any data is there: none waits for another.
    EXPECT_TRUE(waitUntil([&] { return g_starts.load() == kConnections; }));
    EXPECT_GE(fb_tcp_testing::workers(*engine).counts().alive, std::size_t{kConnections});
    edgesTaken(task);

    // Data for the last one first; each receive completes on its own.
    for (int i = kConnections - 1; i >= 0; --i) {
        const std::string message = "to " + std::to_string(i);
        ASSERT_TRUE(sendText(peers[i].get(), message));
        const Outcome o = finish(pending[i]);
        EXPECT_TRUE(o.busyAtEdge);
        EXPECT_EQ(receives[i]->inst.xError, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffers[i].data()), message.size()), message);
        if (i > 0) {
            EXPECT_TRUE(receives[i - 1]->busy()); // still waiting for its own data
        }
    }
    fb_tcp::instance()->Cleanup();
}

TEST_F(BlockWorkers, InputsAreTakenAtTheRisingEdge) {
    // Listen: the address and port at the edge.
    const std::uint16_t port = freePort();
    ListenBlock lb;
    setText(lb.inst.sIPAddress, "127.0.0.1");
    lb.inst.udiPort = port;
    changedAfterTheEdge(lb, [](tagfb_socketlisten_struct& in) {
        setText(in.sIPAddress, "not an address");
        in.udiPort = 1;
    });
    ASSERT_EQ(lb.inst.xError, 0);
    EXPECT_EQ(lb.inst.hSocket.udiLocalPort, port);
    EXPECT_STREQ(lb.inst.hSocket.sLocalIP, "127.0.0.1");

    // Accept: the listen handle and time-out at the edge.
    AcceptBlock ab;
    ab.inst.hListenSocket = lb.inst.hSocket;
    ab.inst.udiTimeout = 5000;
    stcp::UniqueFd peer;
    changedAfterTheEdge(ab, [&](tagfb_socketaccept_struct& in) {
        in.hListenSocket = tagST_HSOCKET{};
        in.udiTimeout = 0;
        peer = connectTo("127.0.0.1", port);
    });
    ASSERT_TRUE(peer);
    EXPECT_EQ(ab.inst.xDone, 1);
    EXPECT_EQ(ab.inst.xError, 0);
    EXPECT_EQ(ab.inst.hSocket.udiLocalPort, port);

    // Send: the handle, data and length at the edge (the data themselves stay untouched).
    const std::string atTheEdge = "taken at the edge", later = "changed later";
    SendBlock sb;
    sb.inst.hSocket = ab.inst.hSocket;
    sb.inst.pData = const_cast<char*>(atTheEdge.data());
    sb.inst.udiLength = static_cast<std::uint32_t>(atTheEdge.size());
    sb.inst.udiTimeout = 2000;
    changedAfterTheEdge(sb, [&](tagfb_socketsend_struct& in) {
        in.hSocket = tagST_HSOCKET{};
        in.pData = const_cast<char*>(later.data());
        in.udiLength = 4;
    });
    EXPECT_EQ(sb.inst.xError, 0);
    EXPECT_EQ(readBytes(peer.get(), atTheEdge.size()), atTheEdge);
    fb_tcp::instance()->Cleanup();
}

TEST_F(BlockWorkers, FinishedWorkersRunTheNextOperations) {
    noIdleWorkers();
    fb_tcp_testing::workers(*engine).setLimits(saved);
    const std::size_t before = fb_tcp_testing::workers(*engine).counts().started;
    constexpr int kOperations = 30;
    for (int i = 0; i < kOperations; ++i) {
        // Once the worker of the last operation is idle again, it takes the next.
        ASSERT_TRUE(waitUntil(
            [&] { return i == 0 || fb_tcp_testing::workers(*engine).counts().idle == 1; }));
        CloseBlock cb; // an all-zero handle names nothing: the close fails at once
        execute(task, e, cb);
        EXPECT_EQ(cb.inst.xError, 1);
        EXPECT_EQ(cb.inst.udiErrorID, 1u);
    }
    EXPECT_EQ(g_starts.load(), kOperations);
    EXPECT_EQ(fb_tcp_testing::workers(*engine).counts().started - before, 1u);
}

TEST_F(BlockWorkers, AnEdgeRightAfterBusyFallsStartsTheNextOperation) {
    // The program sees xBusy fall and gives the next edge (FALSE, then TRUE
    // for one call only) while the worker of the last operation has not yet
    // let go of the instance: that edge is taken in its call (xBusy TRUE) and
    // its operation runs once the worker lets go.
    CloseBlock cb; // an all-zero handle names nothing: the close fails at once
    g_atFinish.arm(&cb.inst);
    fb_tcp_testing::setFinishProbe(holdOnFinish);
    task.once([&] {
        cb.inst.xExecute = 1;
        cb.call(e);
    });
    const bool held = waitUntil([] { return g_atFinish.entered.load(); });
    bool busyAtEdge = false;
    task.once([&] {
        EXPECT_FALSE(cb.busy()); // done, as the program sees it
        cb.inst.udiErrorID = 99;
        cb.inst.xExecute = 0;
        cb.call(e);
        cb.inst.xExecute = 1;
        cb.call(e); // the next edge
        busyAtEdge = cb.busy();
        cb.inst.xExecute = 0;
    });
    EXPECT_TRUE(busyAtEdge) << "the edge given right after xBusy fell was not taken";
    g_atFinish.letGo();
    ASSERT_TRUE(held);
    // The program calls once per cycle with xExecute FALSE.
    const bool second = waitUntil([&] {
        task.once([&] { cb.call(e); });
        return g_starts.load() == 2;
    });
    EXPECT_TRUE(second) << "the edge given right after xBusy fell was lost";
    // The second operation ends as the first did, and only one more ran.
    EXPECT_TRUE(waitUntil([&] {
        task.once([&] { cb.call(e); });
        return !cb.busy();
    }));
    EXPECT_EQ(cb.inst.xError, 1);
    EXPECT_EQ(cb.inst.udiErrorID, 1u);
    EXPECT_EQ(g_starts.load(), 2);
}

namespace {

// What a task with the given scheduling saw when it started an operation that
// needed a new worker thread.
struct TaskStart {
    int setError = 0;         // of setting the task's scheduling; nothing ran if not 0
    int inheritedPolicy = -1; // of a plain thread the task starts
    bool done = false;
    std::uint32_t errorID = 0;
};

TaskStart startFromATaskWith(const Entries& e, int policy, int priority) {
    g_policy = -1;
    g_priority = -1;
    TaskStart seen;
    CloseBlock cb;
    std::thread task([&] {
        sched_param param{};
        param.sched_priority = priority;
        seen.setError = ::pthread_setschedparam(::pthread_self(), policy, &param);
        if (seen.setError != 0) {
            return;
        }
        std::thread([&] {
            sched_param p{};
            ::pthread_getschedparam(::pthread_self(), &seen.inheritedPolicy, &p);
        }).join();
        cb.inst.xExecute = 1;
        cb.call(e);
        for (int i = 0; i < 20000 && cb.busy(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cb.call(e);
        }
        cb.inst.xExecute = 0;
        cb.call(e);
        seen.done = !cb.busy();
    });
    task.join();
    seen.errorID = cb.inst.udiErrorID;
    return seen;
}

} // namespace

TEST_F(BlockWorkers, WorkersStartedByARealTimeTaskRunWithOrdinaryScheduling) {
    noIdleWorkers();
    // A PLC task with real-time scheduling starts an operation; the engine has
    // to start a thread for it.
    const TaskStart seen = startFromATaskWith(e, SCHED_FIFO, 1);
    if (seen.setError != 0) {
        GTEST_SKIP() << "this machine refuses SCHED_FIFO for a test thread (error " << seen.setError
                     << "); the batch-scheduled task of the next test covers the same code";
    }
    ASSERT_TRUE(seen.done);
    EXPECT_EQ(seen.inheritedPolicy, SCHED_FIFO); // what a thread started plainly would get
    EXPECT_EQ(g_starts.load(), 1);
    EXPECT_EQ(g_policy.load(), SCHED_OTHER);
    EXPECT_EQ(g_priority.load(), 0);
    EXPECT_EQ(seen.errorID, 1u);
}

TEST_F(BlockWorkers, WorkersStartedByABatchScheduledTaskRunWithOrdinaryScheduling) {
    // The same explicit scheduling of a new worker, from a task whose policy
    // needs no privilege: a plain thread would inherit SCHED_BATCH.
    noIdleWorkers();
    const TaskStart seen = startFromATaskWith(e, SCHED_BATCH, 0);
    ASSERT_EQ(seen.setError, 0);
    ASSERT_TRUE(seen.done);
    EXPECT_EQ(seen.inheritedPolicy, SCHED_BATCH);
    EXPECT_EQ(g_starts.load(), 1);
    EXPECT_EQ(g_policy.load(), SCHED_OTHER);
    EXPECT_EQ(g_priority.load(), 0);
    EXPECT_EQ(seen.errorID, 1u);
}
