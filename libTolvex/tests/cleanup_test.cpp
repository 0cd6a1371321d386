// Cleanup with operations in flight, through the component's event callback
// (when the component has one) and through the engine of the core library.
#include "engine/fbtcp.h"
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

struct Driver {
    const char* name;
    Entries (*entries)();
    std::function<void()> (*cleanup)(); // empty when this driver has none
};

std::function<void()> coreCleanup() {
    return [] { fb_tcp::instance()->Cleanup(); };
}

std::function<void()> componentCleanup() {
    EventCallback callback = componentEventCallback();
    if (callback == nullptr) {
        return {};
    }
    return [callback] { callback(nullptr); };
}

const Driver kDrivers[] = {
    {"core", coreEntries, coreCleanup},
    {"component", componentEntries, componentCleanup},
};

class Cleanup : public ::testing::TestWithParam<Driver> {
protected:
    void SetUp() override {
        e = GetParam().entries();
        cleanup = GetParam().cleanup();
        if (!cleanup) {
            GTEST_SKIP() << "the component has no application-event callback in this build";
        }
    }

    Entries e;
    std::function<void()> cleanup;
    Task serverTask;
    Task clientTask;

    std::unique_ptr<ListenBlock> listen(std::uint16_t port) {
        auto b = std::make_unique<ListenBlock>();
        setText(b->inst.sIPAddress, "127.0.0.1");
        b->inst.udiPort = port;
        execute(serverTask, e, *b);
        return b;
    }

    // Listen, accept and connect; returns {accepted, client}.
    std::pair<tagST_HSOCKET, tagST_HSOCKET> link(const tagST_HSOCKET& listenHandle,
                                                 std::uint16_t port) {
        auto ab = std::make_unique<AcceptBlock>();
        ab->inst.hListenSocket = listenHandle;
        ab->inst.udiTimeout = 5000;
        auto accepting = start(serverTask, e, *ab);
        auto cb = std::make_unique<ConnectBlock>();
        setText(cb->inst.sIPAddress, "127.0.0.1");
        cb->inst.udiPort = port;
        cb->inst.udiTimeout = 2000;
        execute(clientTask, e, *cb);
        finish(accepting);
        EXPECT_EQ(ab->inst.xDone, 1);
        EXPECT_EQ(cb->inst.xError, 0);
        return {ab->inst.hSocket, cb->inst.hSocket};
    }
};

// A listener whose accept queue is full, so connection attempts hang.
struct Unanswering {
    std::uint16_t port = freePort();
    stcp::UniqueFd listener = listenOn("127.0.0.1", port, 0);
    stcp::UniqueFd filler = connectTo("127.0.0.1", port);
};

} // namespace

TEST_P(Cleanup, CutsWaitingOperationsShortAndFreesThePort) {
    const std::uint16_t port = freePort();
    auto lb = listen(port);
    ASSERT_EQ(lb->inst.xError, 0);
    auto [accepted, client] = link(lb->inst.hSocket, port);
    Unanswering silent;

    // A receive waiting 5 s, an accept waiting 10 s, a connect trying for 10 s.
    std::vector<unsigned char> buffer(16, 0xEE);
    auto rb = std::make_unique<ReceiveBlock>();
    rb->inst.hSocket = accepted;
    rb->inst.pBuffer = buffer.data();
    rb->inst.udiLength = 16;
    rb->inst.udiTimeout = 5000;
    auto ab = std::make_unique<AcceptBlock>();
    ab->inst.hListenSocket = lb->inst.hSocket;
    ab->inst.udiTimeout = 10000;
    auto cb = std::make_unique<ConnectBlock>();
    setText(cb->inst.sIPAddress, "127.0.0.1");
    cb->inst.udiPort = silent.port;
    cb->inst.udiTimeout = 10000;
    std::memset(&cb->inst.hSocket, 0x33, sizeof cb->inst.hSocket);
    auto receiving = start(serverTask, e, *rb, Hold::Pulse);
    auto accepting = start(serverTask, e, *ab, Hold::Pulse);
    auto connecting = start(clientTask, e, *cb, Hold::Pulse);
    ASSERT_TRUE(waitUntil([&] { return rb->busy() && ab->busy() && cb->busy(); }));
    std::this_thread::sleep_for(50ms); // let every worker reach its wait

    const auto t0 = Clock::now();
    cleanup();
    const auto took = Clock::now() - t0;
    EXPECT_LT(took, 2s); // the waits had 5 and 10 s left
    // Every operation it cut short has finished before it returned.
    EXPECT_FALSE(rb->busy());
    EXPECT_FALSE(ab->busy());
    EXPECT_FALSE(cb->busy());

    finish(receiving);
    finish(accepting);
    finish(connecting);
    EXPECT_EQ(rb->inst.xError, 1);
    EXPECT_EQ(rb->inst.udiErrorID, 3u);
    EXPECT_EQ(buffer[0], 0xEE);
    EXPECT_EQ(ab->inst.xDone, 0);
    EXPECT_EQ(ab->inst.udiErrorID, 4u);
    EXPECT_EQ(cb->inst.xError, 1);
    EXPECT_EQ(cb->inst.udiErrorID, 0u);
    EXPECT_EQ(reinterpret_cast<unsigned char*>(&cb->inst.hSocket)[0], 0x33);

    // The old server is closed: the same port can be listened on at once.
    auto again = listen(port);
    EXPECT_EQ(again->inst.xError, 0);
    // The old handles name nothing any more.
    auto sb = std::make_unique<SendBlock>();
    std::string data = "late";
    sb->inst.hSocket = client;
    sb->inst.pData = data.data();
    sb->inst.udiLength = 4;
    execute(clientTask, e, *sb);
    EXPECT_EQ(sb->inst.udiErrorID, 3u);
    cleanup();
}

TEST_P(Cleanup, ClosesConnectionsThatNothingUses) {
    const std::uint16_t port = freePort();
    auto lb = listen(port);
    ASSERT_EQ(lb->inst.xError, 0);
    // A plain peer on the server, and a block client on a plain server.
    stcp::UniqueFd peer = connectTo("127.0.0.1", port);
    auto ab = std::make_unique<AcceptBlock>();
    ab->inst.hListenSocket = lb->inst.hSocket;
    ab->inst.udiTimeout = 5000;
    execute(serverTask, e, *ab);
    ASSERT_EQ(ab->inst.xDone, 1);
    const std::uint16_t plainPort = freePort();
    stcp::UniqueFd plainServer = listenOn("127.0.0.1", plainPort);
    auto cb = std::make_unique<ConnectBlock>();
    setText(cb->inst.sIPAddress, "127.0.0.1");
    cb->inst.udiPort = plainPort;
    cb->inst.udiTimeout = 2000;
    execute(clientTask, e, *cb);
    ASSERT_EQ(cb->inst.xError, 0);
    stcp::UniqueFd accepted = acceptOne(plainServer.get());

    cleanup();
    EXPECT_TRUE(seesClose(peer.get()));
    EXPECT_TRUE(seesClose(accepted.get()));
    EXPECT_FALSE(connectTo("127.0.0.1", port)); // nothing listens there any more
}

TEST_P(Cleanup, AnInstanceThatHoldsExecuteRunsAgain) {
    const std::uint16_t port = freePort();
    // Shared with the task, which may still call it after a failed test has returned.
    auto lb = std::make_shared<ListenBlock>();
    setText(lb->inst.sIPAddress, "127.0.0.1");
    lb->inst.udiPort = port;
    // The program raises xExecute and keeps it TRUE. It counts a run each time it
    // finds xError FALSE, and then sets xError TRUE again as a marker.
    lb->inst.xError = 1;
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto stopped = std::make_shared<std::promise<void>>();
    serverTask.run([lb, entries = e, runs, stop, stopped]() mutable {
        lb->inst.xExecute = *stop ? 0 : 1;
        lb->call(entries);
        if (lb->busy()) {
            return false;
        }
        if (lb->inst.xError == 0) {
            ++*runs;
            lb->inst.xError = 1;
        }
        if (*stop) {
            stopped->set_value();
            return true;
        }
        return false;
    });
    ASSERT_TRUE(waitUntil([&] { return *runs == 1; }));
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(*runs, 1); // held TRUE: one run only
    cleanup();
    // The edge is forgotten: the next call starts the listen again, and it
    // succeeds because the first server was closed.
    EXPECT_TRUE(waitUntil([&] { return *runs == 2; }));
    *stop = true;
    ASSERT_EQ(stopped->get_future().wait_for(20s), std::future_status::ready);
    cleanup();
}

TEST_P(Cleanup, ReturnsAtOnceWhenNothingRuns) {
    // With no operation to wait for, a Cleanup must not sit out its safety
    // limit for running operations (a second): far less is allowed here.
    auto timed = [&] {
        const auto start = Clock::now();
        cleanup();
        return Clock::now() - start;
    };
    EXPECT_LT(timed(), 500ms);
    EXPECT_LT(timed(), 500ms);
    const std::uint16_t port = freePort();
    auto lb = listen(port);
    EXPECT_EQ(lb->inst.xError, 0);
    EXPECT_LT(timed(), 500ms); // closing an idle listener waits for nothing either
}

INSTANTIATE_TEST_SUITE_P(Drivers, Cleanup, ::testing::ValuesIn(kDrivers),
                         [](const auto& driver) { return std::string(driver.param.name); });

TEST(HandleKeys, AddressUpToItsNulOrSixteenBytesThenUnsignedPort) {
    struct Case {
        const char* name;
        const char* ip; // copied into all 16 bytes when 16 long (no NUL)
        std::uint32_t port;
        const char* key;
    };
    const Case cases[] = {
        {"all zero", "", 0, ":0"},
        {"server", "192.168.1.10", 502, "192.168.1.10:502"},
        {"full 32-bit port", "0.0.0.0", 4294967295u, "0.0.0.0:4294967295"},
        {"no NUL in the field", "1234567890123456", 1, "1234567890123456:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tagST_HSOCKET h;
        std::memset(&h, 0, sizeof h);
        std::memcpy(h.sLocalIP, c.ip, std::strlen(c.ip));
        std::memcpy(h.sRemoteIP, c.ip, std::strlen(c.ip));
        h.udiLocalPort = c.port;
        h.udiRemotePort = c.port;
        h.dwReserved = 0xFFFFFFFF; // never part of a key
        std::string key = "old contents";
        fb_tcp::getLocalKey(&key, h);
        EXPECT_EQ(key, c.key);
        fb_tcp::getRemoteKey(&key, h);
        EXPECT_EQ(key, c.key);
    }
}

TEST(HandleKeys, ConnectionKeyNamesBothEnds) {
    struct Case {
        const char* localIp;
        std::uint32_t localPort;
        const char* remoteIp;
        std::uint32_t remotePort;
        const char* key;
    };
    const Case cases[] = {
        {"127.0.0.1", 40000, "127.0.0.1", 502, "127.0.0.1:40000>127.0.0.1:502"},
        {"127.0.0.1", 40000, "127.0.0.2", 502, "127.0.0.1:40000>127.0.0.2:502"},
        {"", 0, "", 0, ":0>:0"},
    };
    for (const Case& c : cases) {
        tagST_HSOCKET h{};
        std::memcpy(h.sLocalIP, c.localIp, std::strlen(c.localIp));
        std::memcpy(h.sRemoteIP, c.remoteIp, std::strlen(c.remoteIp));
        h.udiLocalPort = c.localPort;
        h.udiRemotePort = c.remotePort;
        std::string key = "old contents";
        fb_tcp::getConnectionKey(&key, h);
        EXPECT_EQ(key, c.key);
    }
}
