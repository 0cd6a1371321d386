// Connections that a PLC program keeps for months: reconnecting with the same
// instance, sending while a receive waits, closing under waiting operations,
// accepts side by side. Through the entry functions of the built component.
#include "allocationProbe.h"
#include "blockFixture.h"
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

class LiveConnections : public BlockFixture {
protected:
    Task thirdTask;

public:
    // The four faults a long-running program met in the classic behaviour.
    void reconnectClosesTheConnectionBefore();
    void sendDoesNotWaitBehindAReceive();
    void closeEndsAWaitingReceive();
    void acceptsWaitSideBySide();
};

// A program whose peer went away connects again with the same instance, without
// closing first: the connection that instance made before is closed.
void LiveConnections::reconnectClosesTheConnectionBefore() {
    const std::uint16_t port = freePort();
    stcp::UniqueFd server = listenOn("127.0.0.1", port);
    ConnectBlock& block = connect(port);
    stcp::UniqueFd first = acceptOne(server.get());
    const tagST_HSOCKET firstHandle = block.inst.hSocket;
    connect(port, &block);
    stcp::UniqueFd second = acceptOne(server.get());
    ASSERT_TRUE(second);
    EXPECT_TRUE(seesClose(first.get(), 3s));
    // The old handle names nothing any more; the new one works.
    auto& s = sendBlock(firstHandle, "old", 1000);
    execute(clientTask, e, s);
    EXPECT_EQ(s.inst.udiErrorID, 3u);
    auto& s2 = sendBlock(block.inst.hSocket, "new", 1000);
    execute(clientTask, e, s2);
    EXPECT_EQ(s2.inst.xError, 0);
    EXPECT_EQ(readBytes(second.get(), 3), "new");
}

// A receive waits with a long time-out; a request sent meanwhile on the same
// connection goes out at once and its answer reaches the waiting receive.
void LiveConnections::sendDoesNotWaitBehindAReceive() {
    const Link l = link();
    for (const auto& [from, to] : {std::pair{l.client, l.accepted}, {l.accepted, l.client}}) {
        std::vector<unsigned char> buffer(16, 0);
        auto& r = receiveBlock(from, buffer, 10000);
        auto receiving = start(serverTask, e, r, Hold::Pulse);
        edgesTaken(serverTask);
        ASSERT_TRUE(r.busy());
        const auto t0 = Clock::now();
        auto& s = sendBlock(from, "ping", 500);
        execute(clientTask, e, s);
        EXPECT_LT(Clock::now() - t0, 4s); // behind the receive it would take 10 s
        EXPECT_EQ(s.inst.xError, 0);
        std::vector<unsigned char> request(16, 0);
        auto& peer = receiveBlock(to, request, 2000);
        execute(thirdTask, e, peer);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(request.data())), "ping");
        auto& answer = sendBlock(to, "pong", 2000);
        execute(thirdTask, e, answer);
        finish(receiving);
        EXPECT_EQ(r.inst.xError, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data())), "pong");
    }
}

// A close on a connection with a receive waiting ends that receive at once with
// error 3, returns promptly, and the peer sees the close.
void LiveConnections::closeEndsAWaitingReceive() {
    for (const bool clientSide : {true, false}) {
        SCOPED_TRACE(clientSide ? "client connection" : "accepted connection");
        const Link l = link();
        const tagST_HSOCKET mine = clientSide ? l.client : l.accepted;
        const tagST_HSOCKET peers = clientSide ? l.accepted : l.client;
        std::vector<unsigned char> buffer(16, 0xEE);
        auto& r = receiveBlock(mine, buffer, 10000);
        auto receiving = start(serverTask, e, r, Hold::Pulse);
        edgesTaken(serverTask);
        ASSERT_TRUE(r.busy());
        const auto t0 = Clock::now();
        auto& c = closeBlock(mine);
        execute(clientTask, e, c);
        EXPECT_EQ(c.inst.xError, 0);
        finish(receiving);
        EXPECT_LT(Clock::now() - t0, 4s); // the receive had 10 s left
        EXPECT_EQ(r.inst.xError, 1);
        EXPECT_EQ(r.inst.udiErrorID, 3u);
        EXPECT_EQ(buffer[0], 0xEE);
        // The peer sees the close: its receive reports the connection ended.
        std::vector<unsigned char> peerBuffer(16);
        auto& p = receiveBlock(peers, peerBuffer, 3000);
        execute(thirdTask, e, p);
        EXPECT_EQ(p.inst.udiErrorID, 3u);
    }
}

// Two accepts on one server each wait on their own and end at their own
// time-out; a connection that arrives is taken by exactly one of them.
void LiveConnections::acceptsWaitSideBySide() {
    const std::uint16_t port = freePort();
    const tagST_HSOCKET server = listen(port).inst.hSocket;
    auto& a = acceptBlock(server, 2000);
    auto& b = acceptBlock(server, 2000);
    const auto t0 = Clock::now();
    auto first = start(serverTask, e, a);
    auto second = start(thirdTask, e, b);
    finish(first);
    finish(second);
    EXPECT_LT(Clock::now() - t0, 3500ms); // one after the other: 4 s
    EXPECT_EQ(a.inst.udiErrorID, 4u);
    EXPECT_EQ(b.inst.udiErrorID, 4u);

    auto& c = acceptBlock(server, 3000);
    auto& d = acceptBlock(server, 3000);
    first = start(serverTask, e, c);
    second = start(thirdTask, e, d);
    edgesTaken(serverTask);
    edgesTaken(thirdTask);
    stcp::UniqueFd peer = connectTo("127.0.0.1", port);
    ASSERT_TRUE(peer);
    finish(first);
    finish(second);
    EXPECT_EQ(c.inst.xDone + d.inst.xDone, 1);
    EXPECT_EQ(c.inst.xError + d.inst.xError, 1);
}

struct FaultCase {
    const char* name;
    void (LiveConnections::*check)();
};

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class ClassicFault : public LiveConnections, public ::testing::WithParamInterface<FaultCase> {};

const FaultCase kFaults[] = {
    {"ReconnectClosesTheConnectionBefore", &LiveConnections::reconnectClosesTheConnectionBefore},
    {"SendDoesNotWaitBehindAReceive", &LiveConnections::sendDoesNotWaitBehindAReceive},
    {"CloseEndsAWaitingReceive", &LiveConnections::closeEndsAWaitingReceive},
    {"AcceptsWaitSideBySide", &LiveConnections::acceptsWaitSideBySide},
};

} // namespace

TEST_P(ClassicFault, IsGone) {
    (this->*GetParam().check)();
}

INSTANTIATE_TEST_SUITE_P(LongRunningProgram, ClassicFault, ::testing::ValuesIn(kFaults),
                         [](const auto& fault) { return std::string(fault.param.name); });

// A program that reconnects with one instance for a long time holds one
// connection, not one per reconnect.
TEST_F(LiveConnections, AReconnectLoopKeepsTheDescriptorCountFlat) {
    const std::uint16_t port = freePort();
    stcp::UniqueFd server = listenOn("127.0.0.1", port, 128);
    Task fast(50us);
    ConnectBlock& block = make<ConnectBlock>();
    setText(block.inst.sIPAddress, "127.0.0.1");
    block.inst.udiPort = port;
    block.inst.udiTimeout = 2000;
    std::vector<unsigned char> buffer(16);
    auto& r = make<ReceiveBlock>();
    r.inst.pBuffer = buffer.data();
    r.inst.udiLength = 16;
    r.inst.udiTimeout = 2000;
    std::size_t before = 0;
    constexpr int kReconnects = 2000;
    for (int i = 0; i < kReconnects; ++i) {
        execute(fast, e, block);
        ASSERT_EQ(block.inst.xError, 0) << "reconnect " << i;
        // The peer goes away; the program's receive reports it (3) and the
        // program connects again without closing.
        acceptOne(server.get()).reset();
        r.inst.hSocket = block.inst.hSocket;
        execute(fast, e, r);
        ASSERT_EQ(r.inst.udiErrorID, 3u) << "reconnect " << i;
        if (i == 0) {
            before = openDescriptorCount();
        }
    }
    EXPECT_LE(openDescriptorCount(), before + 2);
}

// Separate instances hold separate connections at once: a reconnect by A
// closes A's earlier connection only.
TEST_F(LiveConnections, AConnectByOneInstanceLeavesAnothersConnection) {
    const std::uint16_t port = freePort();
    stcp::UniqueFd server = listenOn("127.0.0.1", port);
    ConnectBlock& a = connect(port);
    stcp::UniqueFd aFirst = acceptOne(server.get());
    ConnectBlock& b = connect(port);
    stcp::UniqueFd bPeer = acceptOne(server.get());
    connect(port, &a);
    stcp::UniqueFd aSecond = acceptOne(server.get());
    EXPECT_TRUE(seesClose(aFirst.get(), 3s));
    auto& s = sendBlock(b.inst.hSocket, "still B", 1000);
    execute(clientTask, e, s);
    EXPECT_EQ(s.inst.xError, 0);
    EXPECT_EQ(readBytes(bPeer.get(), 7), "still B");
    EXPECT_FALSE(seesClose(bPeer.get(), 100ms));
}

// A close and a send started in the same cycle on one connection, many times,
// on client and accepted connections: the close succeeds, the send ends with a
// result (never hangs), and nothing is left open.
TEST_F(LiveConnections, ACloseRacingASend) {
    const std::string bulk(64 * 1024 * 1024, 'x'); // more than the socket buffers take
    std::size_t before = 0; // after the first round: the engine's own descriptors exist then
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const Link l = link();
        const bool clientSide = i % 2 == 0;
        const tagST_HSOCKET h = clientSide ? l.client : l.accepted;
        auto& s = sendBlock(h, "", 10000);
        s.inst.pData = const_cast<char*>(bulk.data()); // one buffer for every round
        s.inst.udiLength = static_cast<std::uint32_t>(bulk.size());
        auto& c = closeBlock(h);
        const auto t0 = Clock::now();
        auto sending = start(thirdTask, e, s);
        auto closing = start(serverTask, e, c);
        finish(closing);
        finish(sending);
        EXPECT_LT(Clock::now() - t0, 5s); // the send had 10 s per wait
        EXPECT_EQ(c.inst.xError, 0);
        EXPECT_EQ(s.inst.xError, 1); // the peer never reads all of it
        EXPECT_EQ(s.inst.udiErrorID, 3u);
        auto& other = closeBlock(clientSide ? l.accepted : l.client);
        execute(serverTask, e, other);
        if (i == 0) {
            before = openDescriptorCount();
        }
    }
    // What stays open is the listening servers of the 19 other rounds.
    EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= before + 19; }))
        << openDescriptorCount() << " open, " << before << " before";
}

// A PLC task runs at real-time priority: once its instances have been seen, its
// entry calls allocate nothing, rising edges included (an allocation can wait
// for a lock inside the allocator that a thread of lower priority holds).
TEST_F(LiveConnections, EntryCallsAllocateNothingOnceAnInstanceWasSeen) {
    const Link l = link();
    std::vector<unsigned char> buffer(16);
    auto& s = sendBlock(l.client, "x", 1000);
    auto& r = receiveBlock(l.accepted, buffer, 1000);
    auto& c = closeBlock(tagST_HSOCKET{}); // names nothing: fails at once
    const std::size_t allocations = clientTask.once([&] {
        s.call(e);
        r.call(e);
        c.call(e);
        const std::size_t before = allocationsOnThisThread();
        for (int i = 0; i < 200; ++i) {
            // Raise each xExecute once its block is idle, lower it the cycle after.
            for (auto* x : {&s.inst.xExecute, &r.inst.xExecute, &c.inst.xExecute}) {
                *x = *x ? 0 : 1;
            }
            s.inst.xExecute &= !s.busy();
            r.inst.xExecute &= !r.busy();
            c.inst.xExecute &= !c.busy();
            s.call(e);
            r.call(e);
            c.call(e);
            std::this_thread::sleep_for(200us);
        }
        const std::size_t made = allocationsOnThisThread() - before;
        // Every instance ends with a call with xExecute FALSE, as the harness's do.
        s.inst.xExecute = r.inst.xExecute = c.inst.xExecute = 0;
        s.call(e);
        r.call(e);
        c.call(e);
        return made;
    });
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(waitUntil([&] { return !s.busy() && !r.busy() && !c.busy(); }));
    EXPECT_EQ(s.inst.xError, 0); // the sends went out
}

// Many accepts restarted all the time beside each other on one server while
// many peers arrive: every connection the server takes reaches the program
// through exactly one accept's handle.
TEST_F(LiveConnections, AcceptsSideBySideAccountForEveryPeer) {
    const std::uint16_t port = freePort();
    const tagST_HSOCKET server = listen(port).inst.hSocket;
    constexpr int kAccepts = 8;
    constexpr int kPeers = 64;
    // What the tasks share with the test. Kept by the fixture, so that it
    // outlives the tasks also when the test gives up early.
    struct Shared {
        std::vector<AcceptBlock*> accepts;
        std::mutex mutex;
        std::vector<std::uint32_t> reported; // the peers' ports, as the handles name them
        std::atomic<bool> stop{false};
        std::atomic<int> running{2};
    };
    Shared& s = make<Shared>();
    for (int i = 0; i < kAccepts; ++i) {
        s.accepts.push_back(&acceptBlock(server, i % 2 == 0 ? 0 : 3));
    }
    for (int t = 0; t < 2; ++t) {
        Task& task = t == 0 ? serverTask : thirdTask;
        task.run([&s, entries = e, t] {
            // Once told to stop, the task gives no new edge: each accept ends
            // the operation it runs (time-outs 0 and 3 ms), gets its call with
            // xExecute FALSE, and the task is done when all of its own have.
            const bool stopping = s.stop.load();
            bool idle = true;
            for (int i = t; i < kAccepts; i += 2) {
                AcceptBlock& a = *s.accepts[i];
                if (a.inst.xExecute == 0) {
                    a.inst.xExecute = stopping ? 0 : 1; // the next operation's edge
                } else if (!a.busy()) {
                    if (a.inst.xDone != 0 && a.inst.xError == 0) {
                        std::lock_guard lock(s.mutex);
                        s.reported.push_back(a.inst.hSocket.udiRemotePort);
                    }
                    // The instance's last call has xExecute FALSE, as the
                    // harness's do: the engine keeps an instance's edge state
                    // by its address, and a block of a later test may be made
                    // at the same address.
                    a.inst.xExecute = 0;
                }
                a.call(entries);
                idle = idle && a.inst.xExecute == 0;
            }
            if (stopping && idle) {
                --s.running;
                return true;
            }
            return false;
        });
    }
    std::vector<stcp::UniqueFd> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(connectTo("127.0.0.1", port));
        EXPECT_TRUE(peers.back());
    }
    std::set<std::uint32_t> expected;
    for (const auto& p : peers) {
        expected.insert(localPortOf(p.get()));
    }
    waitUntil([&] {
        std::lock_guard lock(s.mutex);
        return s.reported.size() >= expected.size();
    });
    s.stop = true;
    ASSERT_TRUE(waitUntil([&] { return s.running.load() == 0; }))
        << "an accept with a time-out of 0 or 3 ms did not end";
    std::lock_guard lock(s.mutex);
    EXPECT_EQ(std::set<std::uint32_t>(s.reported.begin(), s.reported.end()), expected)
        << "a peer taken by an accept that reported failure";
    EXPECT_EQ(s.reported.size(), expected.size()) << "a peer reported twice";
}
