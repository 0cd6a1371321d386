// fb_socketstopserver through the entry functions of the built component: the
// listening socket closes and waiting accepts end, the accepted connections
// stay, the port is free again; handles that name no server are refused.
#include "blockFixture.h"

#include <gtest/gtest.h>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

class StopServer : public BlockFixture {
protected:
    StopServerBlock& stop(const tagST_HSOCKET& h) {
        auto& b = make<StopServerBlock>();
        b.inst.hListenSocket = h;
        b.inst.udiErrorID = 99;
        execute(serverTask, e, b);
        return b;
    }
    void expectDelivery(const tagST_HSOCKET& from, Task& fromTask, const tagST_HSOCKET& to,
                        Task& toTask, const std::string& data) {
        ASSERT_EQ(send(fromTask, from, data).inst.xError, 0);
        std::vector<unsigned char> buffer(64, 0);
        auto& r = receive(toTask, to, buffer);
        ASSERT_EQ(r.inst.xError, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), data.size()), data);
    }
};

} // namespace

TEST_F(StopServer, EndsWaitingAcceptsAndLeavesTheAcceptedConnectionsOpen) {
    Link l = link();
    auto& waiting = acceptBlock(l.listen, 20000);
    auto accepting = start(serverTask, e, waiting);
    edgesTaken(serverTask);
    ASSERT_TRUE(waitUntil([&] { return waiting.busy(); }));

    const auto t0 = Clock::now();
    auto& s = stop(l.listen);
    EXPECT_EQ(s.inst.xError, 0);
    EXPECT_EQ(s.inst.udiErrorID, 99u) << "success leaves udiErrorID as it was";
    finish(accepting);
    EXPECT_LT(Clock::now() - t0, 10s) << "the accept waited for its time-out";
    EXPECT_EQ(waiting.inst.xDone, 0);
    EXPECT_EQ(waiting.inst.xError, 1);
    EXPECT_EQ(waiting.inst.udiErrorID, 4u);

    // The connection accepted before works both ways, through the same handles.
    expectDelivery(l.client, clientTask, l.accepted, serverTask, "still here");
    expectDelivery(l.accepted, serverTask, l.client, clientTask, "and back");

    // Nothing listens any more: a new accept on the old handle fails at once,
    // and the port can be listened on again while the old connection lives.
    auto& late = acceptBlock(l.listen, 0);
    execute(serverTask, e, late);
    EXPECT_EQ(late.inst.udiErrorID, 4u);
    const tagST_HSOCKET again = listen(l.port).inst.hSocket;
    ConnectBlock* second = nullptr;
    const tagST_HSOCKET accepted2 = acceptFrom(again, [&] { second = &connect(l.port); });
    ASSERT_NE(second, nullptr);
    expectDelivery(second->inst.hSocket, clientTask, accepted2, serverTask, "new server");
    expectDelivery(l.client, clientTask, l.accepted, serverTask, "old connection");

    // The old connection closes through its handle, once.
    EXPECT_EQ(close(serverTask, l.accepted).inst.xError, 0);
    EXPECT_EQ(close(serverTask, l.accepted).inst.udiErrorID, 1u);
    std::vector<unsigned char> buffer(8);
    EXPECT_EQ(receive(clientTask, l.client, buffer).inst.udiErrorID, 3u)
        << "the peer saw the close";
}

TEST_F(StopServer, HandlesThatNameNoServer) {
    Link l = link();
    const std::uint16_t other = freePort();
    tagST_HSOCKET neverListened = l.listen;
    neverListened.udiLocalPort = other;
    Link stopped = link();
    ASSERT_EQ(stop(stopped.listen).inst.xError, 0);

    struct Case {
        const char* name;
        tagST_HSOCKET handle;
        std::uint32_t error;
    } cases[] = {
        {"never listened", neverListened, 1},
        {"stopped before", stopped.listen, 1},
        {"a client connection", l.client, 2},
        {"an accepted connection", l.accepted, 2},
        {"a stopped server's accepted connection", stopped.accepted, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& s = stop(c.handle);
        EXPECT_EQ(s.inst.xError, 1);
        EXPECT_EQ(s.inst.udiErrorID, c.error);
    }
    // None of the refused stops touched the live server or its connection.
    const tagST_HSOCKET more = acceptFrom(l.listen, [&] { connect(l.port); });
    EXPECT_EQ(more.udiLocalPort, l.port);
    ASSERT_EQ(send(clientTask, l.client, "x").inst.xError, 0);
}
