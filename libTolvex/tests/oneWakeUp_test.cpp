// A rising edge while a worker is idle wakes that worker alone: the engine's
// dispatcher thread stays asleep. Through the engine of the core library,
// whose worker counts the test can read; the threads are observed in
// /proc/self/task.
#include "engine/fbtcp.h"
#include "engine/fbtcpTesting.h"
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/syscall.h>

using namespace plc;
using namespace testutil;

namespace {

std::set<std::string> threadIds() {
    std::set<std::string> ids;
    DIR* dir = ::opendir("/proc/self/task");
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        if (entry->d_name[0] != '.') {
            ids.insert(entry->d_name);
        }
    }
    if (dir) {
        ::closedir(dir);
    }
    return ids;
}

// How often the thread has been switched out, voluntarily or not: each wake-up
// of a sleeping thread adds at least one.
long switchesOf(const std::string& tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    long total = 0;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
            total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

TEST(OneWakeUp, AnEdgeWhileAWorkerIsIdleLeavesTheDispatcherAsleep) {
    Entries e = coreEntries();
    Task task;
    CloseBlock close; // an all-zero handle: the operation ends at once

    // The first call (no edge) creates the engine, whose only thread then is
    // the dispatcher.
    const auto before = threadIds();
    task.once([&] { close.call(e); });
    std::set<std::string> started;
    for (const auto& id : threadIds()) {
        if (!before.count(id)) {
            started.insert(id);
        }
    }
    ASSERT_EQ(started.size(), 1u) << "the engine starts one thread, its dispatcher";
    const std::string dispatcher = *started.begin();
    fb_tcp* engine = fb_tcp::instance();
    ASSERT_NE(engine, nullptr);
    WorkerPool& workers = fb_tcp_testing::workers(*engine);

    // The first operation needs a worker, which the dispatcher starts. From
    // then on the worker is idle at every edge: the test waits for that, and
    // for the dispatcher to be back in its wait, whatever the machine's speed.
    execute(task, e, close);
    const auto workerIdle = [&] { return workers.counts().idle == 1; };
    ASSERT_TRUE(waitUntil(workerIdle));
    ASSERT_TRUE(waitUntil([&] { return blockedInSyscall(dispatcher) == SYS_futex; }))
        << "the dispatcher did not go back to its wait";
    const long switches = switchesOf(dispatcher);
    constexpr int kOperations = 50;
    for (int i = 0; i < kOperations; ++i) {
        ASSERT_TRUE(waitUntil(workerIdle));
        execute(task, e, close);
        EXPECT_EQ(close.inst.udiErrorID, 1u);
    }
    EXPECT_EQ(workers.counts().started, 1u);
    EXPECT_EQ(switchesOf(dispatcher) - switches, 0)
        << "the dispatcher was woken for operations an idle worker could take";
}

} // namespace
