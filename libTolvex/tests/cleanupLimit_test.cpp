// Cleanup's safety limit: an operation held on its worker past it is fenced
// off. It must read and write nothing of its instance afterwards, and its block
// must not stay busy for ever in an instance that survives the Cleanup (an
// online change keeps instance memory where it was). Driven through the engine
// of the core library, whose limit and start probe a test can set.
#include "base/runtimeLog.h"
#include "engine/fbtcp.h"
#include "engine/fbtcpTesting.h"
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<const void*> g_held{nullptr};
std::atomic<bool> g_entered{false};
std::atomic<bool> g_release{false};

// What reached the runtime's log, and from which thread.
std::mutex g_logMutex;
std::vector<std::pair<std::string, std::thread::id>> g_log;
void recordLine(stcp::runtimelog::Kind kind, const char* text) noexcept {
    if (kind == stcp::runtimelog::Kind::CleanupLimit) {
        std::lock_guard lock(g_logMutex);
        g_log.emplace_back(text, std::this_thread::get_id());
    }
}

// Holds the operation of instance g_held on its worker until released.
void holdOnStart(const void* instance) noexcept {
    if (instance != g_held.load()) {
        return;
    }
    g_entered = true;
    while (!g_release.load()) {
        ::usleep(1000);
    }
}

// One block instance alone in a page, so the page can be made inaccessible:
// any later read or write of it by the engine ends the test with SIGSEGV.
template <class B> class PageBlock {
public:
    PageBlock() {
        page_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ != MAP_FAILED) {
            block_ = new (page_) B{};
        }
    }
    ~PageBlock() {
        if (page_ != MAP_FAILED) {
            ::mprotect(page_, size_, PROT_READ | PROT_WRITE);
            ::munmap(page_, size_);
        }
    }
    B* get() const { return block_; }
    bool lock() { return ::mprotect(page_, size_, PROT_NONE) == 0; }
    bool unlock() { return ::mprotect(page_, size_, PROT_READ | PROT_WRITE) == 0; }

private:
    std::size_t size_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* page_ = MAP_FAILED;
    B* block_ = nullptr;
};

} // namespace

TEST(CleanupSafetyLimit, AFencedOffOperationTouchesNothingAndItsBlockEnds) {
    fb_tcp* engine = fb_tcp::instance();
    ASSERT_NE(engine, nullptr);
    fb_tcp_testing::setCleanupWaitLimit(*engine, 200ms);
    fb_tcp_testing::setStartProbe(holdOnStart);
    const Entries e = coreEntries();
    Task task;

    // A receive on a connection of a plain server: held before it reads its inputs.
    const std::uint16_t port = freePort();
    stcp::UniqueFd server = listenOn("127.0.0.1", port);
    ConnectBlock connect;
    setText(connect.inst.sIPAddress, "127.0.0.1");
    connect.inst.udiPort = port;
    connect.inst.udiTimeout = 2000;
    execute(task, e, connect);
    ASSERT_EQ(connect.inst.xError, 0);
    std::vector<unsigned char> buffer(16, 0xEE);
    PageBlock<ReceiveBlock> page;
    ReceiveBlock* r = page.get();
    ASSERT_NE(r, nullptr);
    r->inst.hSocket = connect.inst.hSocket;
    r->inst.pBuffer = buffer.data();
    r->inst.udiLength = 16;
    r->inst.udiTimeout = 5000;
    g_held = &r->inst;
    task.once([&] {
        r->inst.xExecute = 1;
        r->call(e);
        r->inst.xExecute = 0;
    });
    ASSERT_TRUE(waitUntil([] { return g_entered.load(); }));

    stcp::runtimelog::setSink(recordLine);
    const auto t0 = Clock::now();
    engine->Cleanup();
    EXPECT_LT(Clock::now() - t0, 5s); // it waited 200 ms, then fenced the receive off
    EXPECT_TRUE(r->busy());
    stcp::runtimelog::setSink(nullptr);
    {
        // The engineer learns from the runtime's log that the limit was reached,
        // on the thread that ran the Cleanup (the runtime's event thread).
        std::lock_guard lock(g_logMutex);
        ASSERT_EQ(g_log.size(), 1u);
        EXPECT_EQ(g_log[0].first, "1 operation(s) still ran 200 ms after the application event; "
                                  "fenced off, their blocks end with their error at their next "
                                  "call");
        EXPECT_EQ(g_log[0].second, std::this_thread::get_id());
    }

    // From now on the instance's memory is out of the engine's reach: the
    // application may reuse it. Fill it with a pattern and trap every access.
    std::memset(&r->inst, 0x5A, sizeof r->inst);
    ASSERT_TRUE(page.lock());
    WorkerPool& workers = fb_tcp_testing::workers(*engine);
    g_release = true;
    EXPECT_TRUE(waitUntil([&] {
        const auto c = workers.counts();
        return c.idle == c.alive;
    }));
    ASSERT_TRUE(page.unlock());
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r->inst);
    for (std::size_t i = 0; i < sizeof r->inst; ++i) {
        ASSERT_EQ(bytes[i], 0x5A) << "byte " << i << " written after the fence";
    }
    EXPECT_EQ(buffer[0], 0xEE);

    // The instance survived: at its next call its block ends with the
    // receive's failure and is idle.
    r->inst.xExecute = 0;
    task.once([&] { r->call(e); });
    EXPECT_FALSE(r->busy());
    EXPECT_EQ(r->inst.xError, 1);
    EXPECT_EQ(r->inst.udiErrorID, 3u);

    fb_tcp_testing::setStartProbe(nullptr);
    fb_tcp_testing::setCleanupWaitLimit(*engine, 1000ms);
}
