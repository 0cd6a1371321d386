// The six blocks through the entry functions of the built component, called
// once per cycle by PLC tasks, against real sockets on loopback.
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <string>
#include <vector>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

std::string ipOf(const char (&field)[16]) {
    return std::string(field, ::strnlen(field, 16));
}

// Handles of one connection made through the blocks.
struct Link {
    tagST_HSOCKET listen{};
    tagST_HSOCKET accepted{};
    tagST_HSOCKET client{};
};

class Blocks : public ::testing::Test {
protected:
    Entries e = componentEntries();
    Task serverTask;
    Task clientTask;

    std::unique_ptr<ListenBlock> listen(const char* ip, std::uint32_t port) {
        auto b = std::make_unique<ListenBlock>();
        setText(b->inst.sIPAddress, ip);
        b->inst.udiPort = port;
        execute(serverTask, e, *b);
        return b;
    }

    std::unique_ptr<AcceptBlock> acceptBlock(const tagST_HSOCKET& listenHandle,
                                             std::uint32_t timeout) {
        auto b = std::make_unique<AcceptBlock>();
        b->inst.hListenSocket = listenHandle;
        b->inst.udiTimeout = timeout;
        return b;
    }

    // Each connect is made by an instance of its own that lives as long as the
    // test, as every fb_socketconnect of a PLC program does (a connect by the
    // same instance closes the connection it made before).
    ConnectBlock* connect(const char* ip, std::uint32_t port, std::uint32_t timeout = 2000) {
        auto* b = connects.emplace_back(std::make_unique<ConnectBlock>()).get();
        setText(b->inst.sIPAddress, ip);
        b->inst.udiPort = port;
        b->inst.udiTimeout = timeout;
        execute(clientTask, e, *b);
        return b;
    }
    std::vector<std::unique_ptr<ConnectBlock>> connects;

    std::unique_ptr<SendBlock> send(Task& task, const tagST_HSOCKET& h, const std::string& data,
                                    std::uint32_t timeout = 2000) {
        auto b = std::make_unique<SendBlock>();
        b->inst.hSocket = h;
        b->inst.pData = const_cast<char*>(data.data());
        b->inst.udiLength = static_cast<std::uint32_t>(data.size());
        b->inst.udiTimeout = timeout;
        execute(task, e, *b);
        return b;
    }

    std::unique_ptr<ReceiveBlock> receive(Task& task, const tagST_HSOCKET& h,
                                          std::vector<unsigned char>& buffer, std::uint32_t length,
                                          std::uint32_t timeout = 2000) {
        auto b = std::make_unique<ReceiveBlock>();
        b->inst.hSocket = h;
        b->inst.pBuffer = buffer.data();
        b->inst.udiLength = length;
        b->inst.udiTimeout = timeout;
        execute(task, e, *b);
        return b;
    }

    std::unique_ptr<CloseBlock> close(Task& task, const tagST_HSOCKET& h) {
        auto b = std::make_unique<CloseBlock>();
        b->inst.hSocket = h;
        execute(task, e, *b);
        return b;
    }

    // Listen (unless `listenHandle` is given), accept, connect.
    Link link(std::uint16_t port, const tagST_HSOCKET* listenHandle = nullptr) {
        Link l;
        if (listenHandle != nullptr) {
            l.listen = *listenHandle;
        } else {
            auto lb = listen("127.0.0.1", port);
            EXPECT_EQ(lb->inst.xError, 0);
            l.listen = lb->inst.hSocket;
        }
        auto ab = acceptBlock(l.listen, 5000);
        auto accepting = start(serverTask, e, *ab);
        EXPECT_TRUE(waitUntil([&] { return ab->busy(); })); // waiting before the peer comes
        auto cb = connect("127.0.0.1", port);
        EXPECT_EQ(cb->inst.xError, 0);
        finish(accepting);
        EXPECT_EQ(ab->inst.xDone, 1);
        EXPECT_EQ(ab->inst.xError, 0);
        l.accepted = ab->inst.hSocket;
        l.client = cb->inst.hSocket;
        return l;
    }

    // Sends `data` one way and checks it arrives whole.
    void expectDelivery(const tagST_HSOCKET& from, const tagST_HSOCKET& to,
                        const std::string& data) {
        auto s = send(clientTask, from, data);
        EXPECT_EQ(s->inst.xError, 0);
        std::vector<unsigned char> buffer(256, 0);
        auto r = receive(serverTask, to, buffer, 256);
        EXPECT_EQ(r->inst.xError, 0);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), data.size()), data);
    }
};

} // namespace

TEST_F(Blocks, MainPathThroughAllSixBlocks) {
    const std::uint16_t port = freePort();
    auto lb = listen("127.0.0.1", port);
    ASSERT_EQ(lb->inst.xError, 0);
    EXPECT_EQ(ipOf(lb->inst.hSocket.sLocalIP), "127.0.0.1");
    EXPECT_EQ(lb->inst.hSocket.udiLocalPort, port);
    EXPECT_EQ(ipOf(lb->inst.hSocket.sRemoteIP), "");
    EXPECT_EQ(lb->inst.hSocket.udiRemotePort, 0u);

    tagST_HSOCKET listenHandle = lb->inst.hSocket;
    listenHandle.dwReserved = 0xC0FFEE11; // carried to the accepted handle, never read
    auto ab = acceptBlock(listenHandle, 5000);
    ab->inst.hSocket.dwReserved = 7;
    auto accepting = start(serverTask, e, *ab);
    ASSERT_TRUE(waitUntil([&] { return ab->busy(); }));
    edgesTaken(serverTask);
    auto cb = connect("127.0.0.1", port);
    ASSERT_EQ(cb->inst.xError, 0);
    const Outcome acceptOutcome = finish(accepting);
    EXPECT_TRUE(acceptOutcome.busyAtEdge);
    ASSERT_EQ(ab->inst.xDone, 1);
    EXPECT_EQ(ab->inst.xError, 0);

    // The client's handle names its own connection by its real local address.
    const tagST_HSOCKET& client = cb->inst.hSocket;
    EXPECT_EQ(ipOf(client.sLocalIP), "127.0.0.1");
    EXPECT_NE(client.udiLocalPort, 0u);
    EXPECT_EQ(ipOf(client.sRemoteIP), "127.0.0.1");
    EXPECT_EQ(client.udiRemotePort, port);
    // The accepted handle: the server's local part, the client as its remote part.
    const tagST_HSOCKET& accepted = ab->inst.hSocket;
    EXPECT_EQ(accepted.dwReserved, 0xC0FFEE11u);
    EXPECT_EQ(ipOf(accepted.sLocalIP), "127.0.0.1");
    EXPECT_EQ(accepted.udiLocalPort, port);
    EXPECT_EQ(ipOf(accepted.sRemoteIP), "127.0.0.1");
    EXPECT_EQ(accepted.udiRemotePort, client.udiLocalPort);

    expectDelivery(client, accepted, "hello server");
    auto reply = send(serverTask, accepted, "hello client");
    EXPECT_EQ(reply->inst.xError, 0);
    std::vector<unsigned char> buffer(64, 0xAA);
    auto r = receive(clientTask, client, buffer, 64);
    EXPECT_EQ(r->inst.xError, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 12), "hello client");
    EXPECT_EQ(buffer[12], 0xAA); // nothing written beyond what arrived

    auto c1 = close(serverTask, accepted);
    EXPECT_EQ(c1->inst.xError, 0);
    auto c2 = close(serverTask, accepted);
    EXPECT_EQ(c2->inst.xError, 1);
    EXPECT_EQ(c2->inst.udiErrorID, 1u);
    // The client now sees its peer gone.
    auto gone = receive(clientTask, client, buffer, 64);
    EXPECT_EQ(gone->inst.xError, 1);
    EXPECT_EQ(gone->inst.udiErrorID, 3u);
}

TEST_F(Blocks, ListenFailuresReportZeroAndKeepTheHandle) {
    const std::uint16_t taken = freePort();
    auto first = listen("127.0.0.1", taken);
    ASSERT_EQ(first->inst.xError, 0);
    std::string tooLong(84, '1');

    struct Case {
        const char* name;
        const char* address;
        std::uint32_t port;
    };
    const Case cases[] = {
        {"empty address", "", freePort()},
        {"host name", "localhost", freePort()},
        {"not an address", "999.0.0.1", freePort()},
        {"no NUL in 84 bytes", tooLong.c_str(), freePort()},
        {"port taken", "127.0.0.1", taken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = std::make_unique<ListenBlock>();
        setText(b->inst.sIPAddress, c.address);
        b->inst.udiPort = c.port;
        b->inst.udiErrorID = 77;
        std::memset(&b->inst.hSocket, 0x5A, sizeof b->inst.hSocket);
        execute(serverTask, e, *b);
        EXPECT_EQ(b->inst.xError, 1);
        EXPECT_EQ(b->inst.udiErrorID, 0u);
        for (std::size_t i = 0; i < sizeof b->inst.hSocket; ++i) {
            ASSERT_EQ(reinterpret_cast<unsigned char*>(&b->inst.hSocket)[i], 0x5A);
        }
    }
    // The server that holds the port is still registered and accepting.
    Link l = link(taken, &first->inst.hSocket);
    expectDelivery(l.client, l.accepted, "first server");
}

TEST_F(Blocks, PortInputsAbove65535UseTheLow16Bits) {
    const std::uint16_t port = freePort();
    const std::uint32_t wide = (3u << 16) | port;
    auto lb = listen("0.0.0.0", wide);
    ASSERT_EQ(lb->inst.xError, 0);
    EXPECT_EQ(lb->inst.hSocket.udiLocalPort, wide); // all 32 bits kept in the handle
    EXPECT_EQ(ipOf(lb->inst.hSocket.sLocalIP), "0.0.0.0");

    auto ab = acceptBlock(lb->inst.hSocket, 5000);
    auto accepting = start(serverTask, e, *ab);
    auto cb = connect("127.0.0.1", (7u << 16) | port);
    ASSERT_EQ(cb->inst.xError, 0);
    EXPECT_EQ(cb->inst.hSocket.udiRemotePort, port); // the port actually used
    finish(accepting);
    EXPECT_EQ(ab->inst.xDone, 1); // the key of the wide handle found the server
    EXPECT_EQ(ab->inst.hSocket.udiLocalPort, wide);
    expectDelivery(cb->inst.hSocket, ab->inst.hSocket, "wide");
}

TEST_F(Blocks, ConnectFailuresReportZeroAndKeepTheEarlierConnection) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    // One instance connects, then fails: its handle and connection stay.
    auto cb = std::make_unique<ConnectBlock>();
    setText(cb->inst.sIPAddress, "127.0.0.1");
    cb->inst.udiPort = port;
    cb->inst.udiTimeout = 2000;
    auto ab = acceptBlock(l.listen, 5000);
    auto accepting = start(serverTask, e, *ab);
    execute(clientTask, e, *cb);
    finish(accepting);
    ASSERT_EQ(cb->inst.xError, 0);
    const tagST_HSOCKET good = cb->inst.hSocket;

    const std::uint16_t nobody = freePort();
    struct Case {
        const char* name;
        const char* address;
        std::uint32_t port;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", nobody},
        {"host name", "localhost", port},
        {"empty", "", port},
        {"five parts", "127.0.0.1.1", port},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setText(cb->inst.sIPAddress, c.address);
        cb->inst.udiPort = c.port;
        cb->inst.udiErrorID = 55;
        execute(clientTask, e, *cb);
        EXPECT_EQ(cb->inst.xError, 1);
        EXPECT_EQ(cb->inst.udiErrorID, 0u);
        EXPECT_EQ(std::memcmp(&cb->inst.hSocket, &good, sizeof good), 0);
    }
    expectDelivery(good, ab->inst.hSocket, "still connected");
}

TEST_F(Blocks, AcceptReportsFourWhenNothingCanBeAccepted) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    tagST_HSOCKET unknown = l.listen;
    unknown.udiLocalPort = freePort();
    const tagST_HSOCKET zero{};
    struct Case {
        const char* name;
        tagST_HSOCKET handle;
        std::uint32_t timeout;
    };
    const Case cases[] = {
        {"unregistered server", unknown, 0},
        {"client connection's handle", l.client, 0},
        {"all-zero handle", zero, 0},
        {"no peer within the time-out", l.listen, 0},
        {"no peer within 100 ms", l.listen, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ab = acceptBlock(c.handle, c.timeout);
        ab->inst.xDone = 1;
        execute(serverTask, e, *ab);
        EXPECT_EQ(ab->inst.xDone, 0);
        EXPECT_EQ(ab->inst.xError, 1);
        EXPECT_EQ(ab->inst.udiErrorID, 4u);
    }
    // Accepts that found nothing leave earlier connections working.
    expectDelivery(l.client, l.accepted, "after failed accepts");
}

TEST_F(Blocks, SendAndReceiveErrorCodes) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    tagST_HSOCKET unknown = l.client;
    unknown.udiLocalPort = 1;
    tagST_HSOCKET unknownPeer = l.accepted;
    unknownPeer.udiRemotePort = 1;
    const tagST_HSOCKET zero{};
    std::string payload = "data";
    std::vector<unsigned char> buffer(16);

    struct Case {
        const char* name;
        tagST_HSOCKET handle;
        bool nullPointer;
        std::uint32_t length;
        std::uint32_t timeout;
        std::uint32_t sendCode;    // 0: success
        std::uint32_t receiveCode; // 0: success
    };
    const Case cases[] = {
        {"unregistered local key", unknown, false, 4, 0, 3, 3},
        {"all-zero handle", zero, false, 4, 0, 3, 3},
        {"listen handle", l.listen, false, 4, 0, 3, 3},
        {"unknown peer of the server", unknownPeer, false, 4, 0, 3, 3},
        {"null data pointer", l.client, true, 4, 0, 3, 3},
        {"nothing arrives in time", l.client, false, 4, 50, 0, 4},
        {"zero length, nothing waiting", l.client, false, 0, 50, 0, 4},
        {"zero length, null pointer", l.client, true, 0, 0, 0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = std::make_unique<SendBlock>();
        s->inst.hSocket = c.handle;
        s->inst.pData = c.nullPointer ? nullptr : payload.data();
        s->inst.udiLength = c.length;
        s->inst.udiTimeout = c.timeout;
        s->inst.udiErrorID = 99;
        auto r = std::make_unique<ReceiveBlock>();
        r->inst.hSocket = c.handle;
        r->inst.pBuffer = c.nullPointer ? nullptr : buffer.data();
        r->inst.udiLength = c.length;
        r->inst.udiTimeout = c.timeout;
        r->inst.udiErrorID = 99;
        // Receive first: a send on the client would give the receive something.
        execute(clientTask, e, *r);
        execute(clientTask, e, *s);
        EXPECT_EQ(s->inst.xError, c.sendCode != 0);
        EXPECT_EQ(s->inst.udiErrorID, c.sendCode != 0 ? c.sendCode : 99u);
        EXPECT_EQ(r->inst.xError, c.receiveCode != 0);
        EXPECT_EQ(r->inst.udiErrorID, c.receiveCode != 0 ? c.receiveCode : 99u);
    }
    // Only the successful sends of four bytes went out.
    auto r = receive(serverTask, l.accepted, buffer, 16, 2000);
    EXPECT_EQ(r->inst.xError, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 4), "data");
    r = receive(serverTask, l.accepted, buffer, 16, 0);
    EXPECT_EQ(r->inst.udiErrorID, 4u);
}

TEST_F(Blocks, SendTimesOutWhenThePeerStopsReading) {
    const std::uint16_t port = freePort();
    stcp::UniqueFd server = listenOn("127.0.0.1", port);
    auto cb = connect("127.0.0.1", port);
    ASSERT_EQ(cb->inst.xError, 0);
    stcp::UniqueFd peer = acceptOne(server.get()); // never reads
    std::string bulk(64 * 1024 * 1024, 'b');
    auto s = send(clientTask, cb->inst.hSocket, bulk, 100);
    EXPECT_EQ(s->inst.xError, 1);
    EXPECT_EQ(s->inst.udiErrorID, 4u);
}

TEST_F(Blocks, ReceiveWritesAtMostItsLengthAndKeepsTheOldErrorCode) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    auto s = send(clientTask, l.client, "0123456789");
    ASSERT_EQ(s->inst.xError, 0);

    std::vector<unsigned char> buffer(32, 0xEE);
    auto r = std::make_unique<ReceiveBlock>();
    r->inst.hSocket = l.accepted;
    r->inst.pBuffer = buffer.data();
    r->inst.udiLength = 4;
    r->inst.udiTimeout = 2000;
    r->inst.udiErrorID = 4; // left over from an earlier failure
    r->inst.xError = 1;
    execute(serverTask, e, *r);
    EXPECT_EQ(r->inst.xError, 0);
    EXPECT_EQ(r->inst.udiErrorID, 4u); // unchanged on success
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 4), "0123");
    EXPECT_EQ(buffer[4], 0xEE);

    r->inst.udiLength = 100; // more than is waiting: what is there, nothing more
    execute(serverTask, e, *r);
    EXPECT_EQ(r->inst.xError, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 6), "456789");
    EXPECT_EQ(buffer[6], 0xEE);
}

TEST_F(Blocks, CloseResultsByHandle) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    tagST_HSOCKET unknown = l.listen;
    unknown.udiLocalPort = 1;

    auto c = close(clientTask, l.listen);
    EXPECT_EQ(c->inst.xError, 1); // a listening server is never closed by this block
    EXPECT_EQ(c->inst.udiErrorID, 1u);
    c = close(clientTask, unknown);
    EXPECT_EQ(c->inst.udiErrorID, 1u);
    c = close(clientTask, tagST_HSOCKET{});
    EXPECT_EQ(c->inst.udiErrorID, 1u);

    // The client connection closes, twice without complaint; its peer notices.
    for (int i = 0; i < 2; ++i) {
        c = close(clientTask, l.client);
        EXPECT_EQ(c->inst.xError, 0);
    }
    std::vector<unsigned char> buffer(16);
    auto r = receive(serverTask, l.accepted, buffer, 16);
    EXPECT_EQ(r->inst.udiErrorID, 3u);
    auto s = send(clientTask, l.client, "x");
    EXPECT_EQ(s->inst.udiErrorID, 3u);

    // After closing the accepted connection its handle names nothing.
    c = close(serverTask, l.accepted);
    EXPECT_EQ(c->inst.xError, 0);
    s = send(serverTask, l.accepted, "x");
    EXPECT_EQ(s->inst.udiErrorID, 3u);

    // The server still accepts.
    Link again = link(port, &l.listen);
    expectDelivery(again.client, again.accepted, "still listening");
}

TEST_F(Blocks, EachClientConnectionHasItsOwnHandle) {
    const std::uint16_t portA = freePort();
    const std::uint16_t portB = freePort();
    Link a = link(portA);
    Link b = link(portB);
    EXPECT_NE(a.client.udiLocalPort, b.client.udiLocalPort);
    // Both connections stay open, and each handle sends over its own.
    expectDelivery(a.client, a.accepted, "for server A");
    expectDelivery(b.client, b.accepted, "for server B");
    std::vector<unsigned char> buffer(16);
    auto r = receive(serverTask, a.accepted, buffer, 16, 0);
    EXPECT_EQ(r->inst.udiErrorID, 4u); // nothing of B's went to A

    // An all-zero handle names no client connection.
    const tagST_HSOCKET zero{};
    EXPECT_EQ(send(clientTask, zero, "x")->inst.udiErrorID, 3u);
    EXPECT_EQ(receive(clientTask, zero, buffer, 16, 0)->inst.udiErrorID, 3u);
    EXPECT_EQ(close(clientTask, zero)->inst.udiErrorID, 1u);
}

TEST_F(Blocks, EdgeRules) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    // Every phase below waits for what it needs to see; this only ends a run
    // whose engine never gets there.
    const auto deadline = Clock::now() + 20s;

    // The first call with xExecute TRUE is an edge; holding TRUE runs it once.
    auto r = std::make_unique<ReceiveBlock>();
    std::vector<unsigned char> buffer(16);
    r->inst.hSocket = l.accepted;
    r->inst.pBuffer = buffer.data();
    r->inst.udiLength = 16;
    r->inst.udiTimeout = 300;
    struct Held {
        int edges = 0; // calls that found xBusy newly TRUE
        bool ended = false;
    };
    auto held = std::make_shared<std::promise<Held>>();
    serverTask.run([&, held, seen = Held{}, wasBusy = false, callsAfterEnd = 0,
                    endedAt = Clock::time_point{}]() mutable {
        const auto now = Clock::now();
        r->inst.xExecute = 1;
        r->call(e);
        const bool busy = r->busy();
        seen.edges += busy && !wasBusy;
        wasBusy = busy;
        if (seen.edges > 0 && !busy && !seen.ended) {
            seen.ended = true;
            endedAt = now;
        }
        // Once the operation has ended, keep xExecute TRUE a while: a second
        // run would show as xBusy TRUE again.
        const bool heldLongEnough = seen.ended && ++callsAfterEnd >= 20 && now - endedAt >= 100ms;
        if (!heldLongEnough && now < deadline) {
            return false;
        }
        r->inst.xExecute = 0;
        r->call(e);
        held->set_value(seen);
        return true;
    });
    const Held first = held->get_future().get();
    ASSERT_TRUE(first.ended);
    EXPECT_EQ(first.edges, 1);
    EXPECT_EQ(r->inst.udiErrorID, 4u); // it timed out once, and only once ran

    // A falling edge cancels nothing, and a new rising edge while the operation
    // runs is ignored: no second worker writes into the instance later.
    constexpr auto kTimeout = 1000ms;
    r->inst.udiTimeout = static_cast<std::uint32_t>(kTimeout.count());
    r->inst.udiErrorID = 0;
    struct Seen {
        bool secondEdgeWhileBusy = false;
        bool ended = false;
        std::uint32_t codeAtEnd = 0;
        int busyAgain = 0;
        std::uint32_t codeAfterSentinel = 0;
    };
    auto toggled = std::make_shared<std::promise<Seen>>();
    serverTask.run(
        [&, toggled, seen = Seen{}, phase = 0, secondEdgeAt = Clock::time_point{}]() mutable {
            const auto now = Clock::now();
            switch (phase) {
            case 0: // rising edge
                r->inst.xExecute = 1;
                r->call(e);
                phase = 1;
                return false;
            case 1: // falling edge
                r->inst.xExecute = 0;
                r->call(e);
                phase = 2;
                return false;
            case 2: // a rising edge on the next call, while the receive still waits
                seen.secondEdgeWhileBusy = r->busy();
                r->inst.xExecute = 1;
                r->call(e);
                secondEdgeAt = now;
                phase = 3;
                return false;
            case 3: // wait for the end, then mark the outputs
                r->inst.xExecute = 0;
                r->call(e);
                if (!r->busy()) {
                    seen.ended = true;
                    seen.codeAtEnd = r->inst.udiErrorID;
                    r->inst.udiErrorID = 12345;
                    phase = 4;
                } else if (now >= deadline) {
                    break;
                }
                return false;
            default:
                // A worker started by the second edge would end one time-out after
                // it; watch well past that.
                r->call(e);
                seen.busyAgain += r->busy();
                if (now - secondEdgeAt < kTimeout + 1s) {
                    return false;
                }
                break;
            }
            seen.codeAfterSentinel = r->inst.udiErrorID;
            toggled->set_value(seen);
            return true;
        });
    const Seen seen = toggled->get_future().get();
    EXPECT_TRUE(seen.secondEdgeWhileBusy);
    ASSERT_TRUE(seen.ended);
    EXPECT_EQ(seen.codeAtEnd, 4u); // the falling edge did not cut the receive short
    EXPECT_EQ(seen.busyAgain, 0);
    EXPECT_EQ(seen.codeAfterSentinel, 12345u);
    EXPECT_EQ(r->inst.xError, 1);
}

TEST_F(Blocks, EntryCallsNeverWaitForTheNetwork) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    const std::uint16_t port2 = freePort();
    Link other = link(port2);

    // A receive that waits up to 5 s for data that never comes.
    auto waiting = std::make_unique<ReceiveBlock>();
    std::vector<unsigned char> buffer(16);
    waiting->inst.hSocket = l.accepted;
    waiting->inst.pBuffer = buffer.data();
    waiting->inst.udiLength = 16;
    waiting->inst.udiTimeout = 5000;
    auto pending = start(serverTask, e, *waiting);
    ASSERT_TRUE(waitUntil([&] { return waiting->busy(); }));
    edgesTaken(serverTask);

    // Meanwhile every entry call on another task returns at once...
    auto idle = std::make_unique<CloseBlock>();
    Clock::duration slowest{};
    for (int i = 0; i < 100; ++i) {
        slowest = std::max(slowest, clientTask.once([&] {
            const auto t0 = Clock::now();
            idle->call(e);
            return Clock::now() - t0;
        }));
    }
    EXPECT_LT(slowest, 1s); // a call that waited for the receive would take seconds

    // ...and operations on other sockets complete while the receive still waits.
    expectDelivery(other.client, other.accepted, "meanwhile");
    auto s = send(clientTask, l.client, "now");
    EXPECT_EQ(s->inst.xError, 0);
    const Outcome o = finish(pending);
    EXPECT_TRUE(o.busyAtEdge);
    EXPECT_EQ(waiting->inst.xError, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), 3), "now");
}

TEST_F(Blocks, ManyTasksDriveTheirOwnConnectionsAtOnce) {
    const std::uint16_t port = freePort();
    auto lb = listen("127.0.0.1", port);
    ASSERT_EQ(lb->inst.xError, 0);
    constexpr int kPeers = 6;
    std::vector<std::unique_ptr<Task>> tasks;
    std::vector<std::future<std::string>> results;
    for (int i = 0; i < kPeers; ++i) {
        tasks.push_back(std::make_unique<Task>());
    }
    // Each task: accept, then connect, send and receive its own message back.
    std::vector<tagST_HSOCKET> accepted(kPeers);
    for (int i = 0; i < kPeers; ++i) {
        auto ab = acceptBlock(lb->inst.hSocket, 5000);
        auto accepting = start(serverTask, e, *ab);
        auto cb = std::make_unique<ConnectBlock>();
        setText(cb->inst.sIPAddress, "127.0.0.1");
        cb->inst.udiPort = port;
        cb->inst.udiTimeout = 2000;
        execute(*tasks[i], e, *cb);
        finish(accepting);
        ASSERT_EQ(ab->inst.xDone, 1);
        accepted[i] = ab->inst.hSocket;
        connects.push_back(std::move(cb)); // each connection has its own instance
        results.push_back(
            std::async(std::launch::async, [&, i, client = connects.back()->inst.hSocket] {
                const std::string message = "peer " + std::to_string(i);
                auto s = send(*tasks[i], client, message);
                std::vector<unsigned char> buffer(32);
                auto r = receive(*tasks[i], client, buffer, 32, 5000);
                return r->inst.xError
                           ? std::string("error")
                           : std::string(reinterpret_cast<char*>(buffer.data()), message.size());
            }));
    }
    // The server echoes on every connection from its own task.
    for (int i = 0; i < kPeers; ++i) {
        std::vector<unsigned char> buffer(32, 0);
        auto r = receive(serverTask, accepted[i], buffer, 32, 5000);
        ASSERT_EQ(r->inst.xError, 0);
        auto s = send(serverTask, accepted[i], reinterpret_cast<char*>(buffer.data()));
        EXPECT_EQ(s->inst.xError, 0);
    }
    for (int i = 0; i < kPeers; ++i) {
        EXPECT_EQ(results[i].get(), "peer " + std::to_string(i));
    }
}

TEST_F(Blocks, AFailedThreadStartIsReportedAsTheBlocksFailure) {
    const std::uint16_t port = freePort();
    Link l = link(port);
    // A default stack no system can map makes every new thread fail to start.
    pthread_attr_t old;
    ASSERT_EQ(::pthread_getattr_default_np(&old), 0);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, std::size_t{1} << 46);

    auto lb = std::make_unique<ListenBlock>();
    setText(lb->inst.sIPAddress, "127.0.0.1");
    lb->inst.udiPort = freePort();
    lb->inst.udiErrorID = 9;
    auto ab = acceptBlock(l.listen, 0);
    auto cb = std::make_unique<ConnectBlock>();
    setText(cb->inst.sIPAddress, "127.0.0.1");
    cb->inst.udiPort = port;
    cb->inst.udiTimeout = 2000;
    cb->inst.udiErrorID = 9;
    std::string data = "x";
    auto sb = std::make_unique<SendBlock>();
    sb->inst.hSocket = l.client;
    sb->inst.pData = data.data();
    sb->inst.udiLength = 1;
    std::vector<unsigned char> buffer(4);
    auto rb = std::make_unique<ReceiveBlock>();
    rb->inst.hSocket = l.client;
    rb->inst.pBuffer = buffer.data();
    rb->inst.udiLength = 4;
    auto clb = std::make_unique<CloseBlock>();
    clb->inst.hSocket = l.client;

    // Idle workers take operations without a new thread. Keep every one of them
    // busy with a connect that hangs, until an edge finds neither an idle
    // worker nor a thread to start. The entry call never starts a thread
    // itself: the failure shows once the hand-off has found no worker, while a
    // connect that got one stays busy.
    const std::uint16_t silentPort = freePort();
    stcp::UniqueFd silent = listenOn("127.0.0.1", silentPort, 0);
    stcp::UniqueFd filler = connectTo("127.0.0.1", silentPort); // the accept queue is full
    std::vector<std::unique_ptr<ConnectBlock>> hanging;
    auto occupyEveryWorker = [&] {
        for (int i = 0; i < 1000; ++i) {
            auto h = std::make_unique<ConnectBlock>();
            setText(h->inst.sIPAddress, "127.0.0.1");
            h->inst.udiPort = silentPort;
            h->inst.udiTimeout = 30000;
            h->inst.xExecute = 1;
            h->call(e);
            h->inst.xExecute = 0;
            h->call(e);
            const bool failed = waitUntil([&] { return !h->busy(); }, 100ms);
            hanging.push_back(std::move(h));
            if (failed) {
                return;
            }
        }
    };

    // Everything runs on the task thread, which exists already.
    struct Seen {
        bool busy;
        std::uint8_t error;
        std::uint32_t code;
    };
    auto edge = [&](auto& block) {
        block.inst.xExecute = 1;
        block.call(e);
        block.inst.xExecute = 0;
        block.call(e);
    };
    auto seenOf = [&](auto& block) {
        waitUntil([&] { return !block.busy(); });
        block.call(e);
        return Seen{block.busy(), block.inst.xError, block.inst.udiErrorID};
    };
    const auto seen = clientTask.once([&] {
        ::pthread_setattr_default_np(&huge);
        occupyEveryWorker();
        edge(*lb), edge(*ab), edge(*cb), edge(*sb), edge(*rb), edge(*clb);
        std::vector<Seen> v = {seenOf(*lb), seenOf(*ab), seenOf(*cb),
                               seenOf(*sb), seenOf(*rb), seenOf(*clb)};
        ::pthread_setattr_default_np(&old);
        return v;
    });
    ::pthread_attr_destroy(&huge);
    ::pthread_attr_destroy(&old);
    const std::uint32_t codes[] = {0, 4, 0, 3, 3, 1};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen[i].busy);
        EXPECT_EQ(seen[i].error, 1);
        EXPECT_EQ(seen[i].code, codes[i]);
    }
    EXPECT_EQ(ab->inst.xDone, 0);
    silent.reset(); // the hanging connects are refused at their next attempt
    for (auto& h : hanging) {
        ASSERT_TRUE(waitUntil([&] { return !h->busy(); }));
    }
    // With threads back, the same instances work again.
    execute(clientTask, e, *clb);
    EXPECT_EQ(clb->inst.xError, 0);
}
