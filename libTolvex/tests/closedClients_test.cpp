// Client connections closed by the close block stay registered for a while (a
// repeated close still succeeds), but a program that connects and closes in a
// loop must not grow the engine's registry without end. Driven through the
// engine of the core library, whose limit a test can lower.
#include "engine/fbtcp.h"
#include "engine/fbtcpTesting.h"
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <vector>

using namespace plc;
using namespace testutil;

namespace {

class ClosedClients : public ::testing::Test {
protected:
    void SetUp() override {
        engine = fb_tcp::instance();
        ASSERT_NE(engine, nullptr);
        fb_tcp_testing::setClosedClientsKept(*engine, 3);
        port = freePort();
        listener = listenOn("127.0.0.1", port, 64);
        ASSERT_TRUE(listener);
    }
    void TearDown() override {
        if (engine != nullptr) {
            fb_tcp_testing::setClosedClientsKept(*engine, fb_tcp_testing::kClosedClientsKept);
            engine->Cleanup();
        }
    }

    // Every connection is made by an instance of its own (a connect by the same
    // instance would close the connection it made before).
    tagST_HSOCKET connect() {
        ConnectBlock& block = *connects.emplace_back(std::make_unique<ConnectBlock>());
        setText(block.inst.sIPAddress, "127.0.0.1");
        block.inst.udiPort = port;
        block.inst.udiTimeout = 2000;
        execute(task, entries, block);
        EXPECT_EQ(block.inst.xError, 0);
        return block.inst.hSocket;
    }
    // xError and udiErrorID of a close of `handle`.
    std::pair<int, std::uint32_t> close(const tagST_HSOCKET& handle) {
        CloseBlock block;
        block.inst.hSocket = handle;
        block.inst.udiErrorID = 99;
        execute(task, entries, block);
        return {block.inst.xError, block.inst.udiErrorID};
    }
    std::pair<int, std::uint32_t> send(const tagST_HSOCKET& handle) {
        static const char data[] = "ping";
        SendBlock block;
        block.inst.hSocket = handle;
        block.inst.pData = const_cast<char*>(data);
        block.inst.udiLength = 4;
        block.inst.udiTimeout = 1000;
        block.inst.udiErrorID = 99;
        execute(task, entries, block);
        return {block.inst.xError, block.inst.udiErrorID};
    }

    std::vector<std::unique_ptr<ConnectBlock>> connects;
    fb_tcp* engine = nullptr;
    Entries entries = coreEntries();
    Task task;
    std::uint16_t port = 0;
    stcp::UniqueFd listener;
};

using Result = std::pair<int, std::uint32_t>;

TEST_F(ClosedClients, OnlyTheLatestClosedClientsStayRegistered) {
    const tagST_HSOCKET open = connect(); // never closed: must never be forgotten
    std::vector<tagST_HSOCKET> closed;
    for (int i = 0; i < 6; ++i) {
        closed.push_back(connect());
        EXPECT_EQ(close(closed.back()), Result(0, 99)) << "first close of connection " << i;
    }

    // The three latest closes are remembered: closing again succeeds, a send
    // finds the connection closed.
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(close(closed[i]), Result(0, 99)) << "second close of connection " << i;
        EXPECT_EQ(send(closed[i]), Result(1, 3)) << "send on closed connection " << i;
    }
    // Older ones are gone from the registry: the handle names nothing any more.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(close(closed[i]), Result(1, 1)) << "close of forgotten connection " << i;
        EXPECT_EQ(send(closed[i]), Result(1, 3)) << "send on forgotten connection " << i;
    }
    // An open connection is never forgotten, however many others were closed.
    EXPECT_EQ(send(open), Result(0, 99));
    EXPECT_EQ(close(open), Result(0, 99));
}

} // namespace
