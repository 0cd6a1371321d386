// The client side of the socket layer against plain sockets on loopback.
#include "allocationProbe.h"
#include "netTestUtil.h"
#include "socket/cancelSignal.h"
#include "socket/sockops.h"
#include "socket/tcpClient.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace stcp;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

// For calls whose signature wants a key; ConnectsAndKnowsBothEnds shows that a client ignores even
// a filled one.
const std::string kNoKey;

// A client connected to a plain listener, and the listener's end of it.
struct ClientPair {
    stcp::UniqueFd listener;
    stcp::UniqueFd peer;
    std::unique_ptr<TcpClient> client;
    std::uint16_t port = 0;
};

// One thread is enough, as the kernel completes the handshake before acceptOne() takes the
// connection from the queue. The checks are EXPECT because ASSERT can't be used in a function that
// returns a value.
ClientPair connectedPair(std::shared_ptr<const CancelSignal> cancel = nullptr) {
    ClientPair p;
    p.port = freePort();
    p.listener = listenOn("127.0.0.1", p.port);
    p.client = std::make_unique<TcpClient>(std::move(cancel));
    EXPECT_EQ(p.client->connectTo("127.0.0.1", p.port, 2000), TcpState::Connected);
    p.peer = acceptOne(p.listener.get());
    EXPECT_TRUE(p.peer);
    return p;
}

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A listener whose accept queue is full, so further connection attempts hang.
struct Unanswering {
    stcp::UniqueFd listener;
    stcp::UniqueFd filler;
    std::uint16_t port = 0;
    // With a backlog of 0 the single filler connection, never accepted, occupies the queue. Both
    // descriptors must stay open as long as attempts are meant to hang.
    Unanswering() {
        port = freePort();
        listener = listenOn("127.0.0.1", port, 0);
        filler = connectTo("127.0.0.1", port);
    }
};

} // namespace

TEST(TcpClient, ConnectsAndKnowsBothEnds) {
    ClientPair p = connectedPair();
    EXPECT_EQ(p.client->state(), TcpState::Connected);
    EXPECT_EQ(ntohs(p.client->serverAddress().sin_port), p.port);
    char ip[16];
    sockops::dottedAddress(p.client->serverAddress(), ip);
    EXPECT_STREQ(ip, "127.0.0.1");

    sockaddr_in local{};
    ASSERT_TRUE(p.client->localAddress(&local));
    // The port the client reports for itself must be the one the peer sees at the other end.
    EXPECT_EQ(ntohs(local.sin_port), peerPortOf(p.peer.get()));

    // The key means nothing to a client.
    EXPECT_EQ(p.client->sendData("ping", 4, 1000, "10.9.9.9:1"), DataStatus::Ok);
    EXPECT_EQ(readBytes(p.peer.get(), 4), "ping");
}

TEST(TcpClient, RefusedConnectLeavesNothingOpen) {
    const std::size_t before = openDescriptorCount();
    TcpClient client;
    // Nobody listens on the free port, so the attempt is refused. That gives Disconnected, while
    // an unusable address gives SetupFailed.
    EXPECT_EQ(client.connectTo("127.0.0.1", freePort(), 1000), TcpState::Disconnected);
    EXPECT_EQ(openDescriptorCount(), before);
    DataStatus status = DataStatus::Ok;
    EXPECT_TRUE(client.receiveData(10, &status, 0, kNoKey).empty());
    // Without a connection the result is Error, not Timeout, even though the time-out is 0.
    EXPECT_EQ(status, DataStatus::Error);
    sockaddr_in local{};
    EXPECT_FALSE(client.localAddress(&local));
}

TEST(TcpClient, RejectsAddressTextThatIsNotDottedIpv4) {
    // A host name, a number above 255, an empty text, three parts only, a trailing space and an
    // IPv6 address. Each must fail before a descriptor is left open.
    for (const char* address : {"localhost", "256.1.1.1", "", "1.2.3", "127.0.0.1 ", "::1"}) {
        SCOPED_TRACE(address);
        const std::size_t before = openDescriptorCount();
        TcpClient client;
        EXPECT_EQ(client.connectTo(address, 80, 100), TcpState::SetupFailed);
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

TEST(TcpClient, ConnectGivesUpAfterItsTimeout) {
    Unanswering server;
    for (unsigned int timeout : {0u, 150u}) {
        SCOPED_TRACE(timeout);
        TcpClient client;
        const auto start = Clock::now();
        EXPECT_EQ(client.connectTo("127.0.0.1", server.port, timeout), TcpState::Disconnected);
        // Only the lower limit is checked, since a loaded machine may return late. With 0 it holds
        // trivially, and the result is what counts.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(timeout));
        EXPECT_FALSE(client.localAddress(nullptr)); // no socket held
    }
}

TEST(TcpClient, ReceiveReturnsWhatOneReadDelivers) {
    ClientPair p = connectedPair();
    DataStatus status = DataStatus::Error;

    // Nothing waiting: a time-out of 0 polls once.
    EXPECT_TRUE(p.client->receiveData(100, &status, 0, kNoKey).empty());
    EXPECT_EQ(status, DataStatus::Timeout);

    // 10 waiting, 100 asked: exactly those 10.
    ASSERT_TRUE(sendText(p.peer.get(), "0123456789"));
    EXPECT_EQ(text(p.client->receiveData(100, &status, 2000, kNoKey)), "0123456789");
    EXPECT_EQ(status, DataStatus::Ok);

    // 6 waiting, 4 asked: 4 now, the rest next time.
    ASSERT_TRUE(sendText(p.peer.get(), "abcdef"));
    // The two bytes not asked for must stay available: "abcdef" is delivered as "abcd" and then
    // "ef".
    EXPECT_EQ(text(p.client->receiveData(4, &status, 2000, kNoKey)), "abcd");
    EXPECT_EQ(text(p.client->receiveData(100, &status, 2000, kNoKey)), "ef");
}

TEST(TcpClient, ReceiveOfZeroBytesNeverSucceeds) {
    ClientPair p = connectedPair();
    DataStatus status = DataStatus::Ok;
    // With nothing waiting the call runs into its 50 ms. Once a byte waits, asking for none is an
    // Error, so Ok never comes with an empty result.
    EXPECT_TRUE(p.client->receiveData(0, &status, 50, kNoKey).empty());
    EXPECT_EQ(status, DataStatus::Timeout);
    ASSERT_TRUE(sendText(p.peer.get(), "x"));
    EXPECT_TRUE(p.client->receiveData(0, &status, 2000, kNoKey).empty());
    EXPECT_EQ(status, DataStatus::Error);
}

TEST(TcpClient, PeerCloseOrResetIsAnErrorAndTheSocketStaysHeld) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        ClientPair p = connectedPair();
        if (reset) {
            // Makes the close below send a reset instead of an orderly end.
            setResetOnClose(p.peer.get());
        }
        p.peer.reset();
        DataStatus status = DataStatus::Ok;
        // Asked twice because a socket reports a reset once and afterwards reads as closed; both
        // must come out as Error.
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(p.client->receiveData(10, &status, 2000, kNoKey).empty());
            EXPECT_EQ(status, DataStatus::Error);
        }
        sockaddr_in local{};
        // The client still has its socket after the peer is gone; the error alone does not close
        // it.
        EXPECT_TRUE(p.client->localAddress(&local));
    }
}

TEST(TcpClient, TransfersWithoutAConnectionFail) {
    TcpClient client;
    EXPECT_EQ(client.sendData("", 0, 0, kNoKey), DataStatus::Ok); // touches no socket
    EXPECT_EQ(client.sendData("x", 1, 0, kNoKey), DataStatus::Error);
    DataStatus status = DataStatus::Ok;
    EXPECT_TRUE(client.receiveData(1, &status, 0, kNoKey).empty());
    EXPECT_EQ(status, DataStatus::Error);
}

TEST(TcpClient, CloseConnectionClosesOnceAndAlwaysSucceeds) {
    ClientPair p = connectedPair();
    EXPECT_TRUE(p.client->closeConnection(kNoKey));
    // The peer notices at once, so the descriptor is really closed and not merely forgotten by the
    // client.
    EXPECT_TRUE(seesClose(p.peer.get()));
    EXPECT_EQ(p.client->sendData("x", 1, 0, kNoKey), DataStatus::Error);
    DataStatus status = DataStatus::Ok;
    EXPECT_TRUE(p.client->receiveData(1, &status, 0, kNoKey).empty());
    EXPECT_EQ(status, DataStatus::Error);
    EXPECT_TRUE(p.client->closeConnection(kNoKey));
}

TEST(TcpClient, SendToAResetPeerFailsWithoutASignal) {
    std::signal(SIGPIPE, SIG_DFL); // a raised SIGPIPE would end this process
    ClientPair p = connectedPair();
    setResetOnClose(p.peer.get());
    p.peer.reset();
    const std::vector<unsigned char> block(64 * 1024, 'x');
    DataStatus status = DataStatus::Ok;
    // A send can still succeed before the reset is noticed, so it is repeated until the first
    // failure, for at most 200 * 64 KiB = 12.5 MiB. A Timeout would end the loop too, but fail the
    // check below.
    for (int i = 0; i < 200 && status == DataStatus::Ok; ++i) {
        status = p.client->sendData(block.data(), block.size(), 1000, kNoKey);
    }
    EXPECT_EQ(status, DataStatus::Error);
}

TEST(TcpClient, SendWaitsAtMostItsTimeoutWhenThePeerStopsReading) {
    ClientPair p = connectedPair();
    // 64 MiB is meant to exceed what the socket buffers of both ends take, so the send gets partly
    // through and then has to wait.
    const std::vector<unsigned char> block(64 * 1024 * 1024, 'x');
    const auto start = Clock::now();
    EXPECT_EQ(p.client->sendData(block.data(), block.size(), 200, kNoKey), DataStatus::Timeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 200ms + 1s); // one wait of the time-out once the peer's buffers are full
}

TEST(TcpClient, ReceiveAllocatesABoundedBufferWhateverLengthIsAsked) {
    ClientPair p = connectedPair();
    ASSERT_TRUE(sendText(p.peer.get(), "ten bytes!"));
    DataStatus status = DataStatus::Error;
    // Armed after the test's own send and read right after the receive, so the largest allocation
    // is the one receiveData() made. The length asked for is just under 4 GiB.
    armAllocationProbe();
    const auto bytes = p.client->receiveData(0xFFFFFFFFul, &status, 2000, kNoKey);
    EXPECT_LE(largestAllocation(), sockops::kMaxReceiveChunk);
    EXPECT_EQ(status, DataStatus::Ok);
    EXPECT_EQ(text(bytes), "ten bytes!");
}

TEST(TcpClient, RaisedCancelSignalEndsEveryWaitAtOnce) {
    auto cancel = CancelSignal::create();
    ASSERT_TRUE(cancel);
    ClientPair p = connectedPair(cancel);
    Unanswering server;
    // Shares the signal with the pair's client, so one raise has to end a waiting receive and a
    // waiting connect.
    TcpClient connecting(cancel);

    // Both start with values the test does not expect, so a call that stores no result is noticed.
    // The threads write them, and they are read only after the joins.
    DataStatus status = DataStatus::Ok;
    TcpState connectResult = TcpState::Idle;
    std::thread receiver([&] { p.client->receiveData(10, &status, 10000, kNoKey); });
    std::thread connector(
        [&] { connectResult = connecting.connectTo("127.0.0.1", server.port, 10000); });
    // Gives both threads time to enter their waits. Should one be late, it finds the signal
    // already raised and the results are the same.
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    cancel->raise();
    receiver.join();
    connector.join();
    EXPECT_LT(Clock::now() - start, 5s); // far below the 10 s the waits were given
    EXPECT_EQ(status, DataStatus::Error);
    EXPECT_EQ(connectResult, TcpState::Disconnected);
    // It stays raised: later waits end at once too.
    EXPECT_TRUE(p.client->receiveData(10, &status, 10000, kNoKey).empty());
    EXPECT_EQ(status, DataStatus::Error);
}

// select() can't handle descriptors from 1024 up, so waits built on it would fail here.
TEST(TcpClient, WorksOnDescriptorsAbove1024) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit raised = old;
    // The maximum keeps a higher limit from being lowered. Raising the hard limit needs
    // privileges, and without them the test stops at the check of setrlimit.
    raised.rlim_cur = std::max<rlim_t>(old.rlim_cur, 4096);
    raised.rlim_max = std::max<rlim_t>(old.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<stcp::UniqueFd> fillers;
    // The system hands out the lowest free number, so once 1100 is reached the sockets opened
    // below get higher ones.
    while (fillers.empty() || fillers.back().get() < 1100) {
        fillers.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fillers.back());
    }
    {
        ClientPair p = connectedPair();
        sockaddr_in local{};
        ASSERT_TRUE(p.client->localAddress(&local));
        ASSERT_TRUE(sendText(p.peer.get(), "high"));
        DataStatus status = DataStatus::Error;
        EXPECT_EQ(text(p.client->receiveData(10, &status, 2000, kNoKey)), "high");
        EXPECT_TRUE(p.client->receiveData(10, &status, 20, kNoKey).empty());
        EXPECT_EQ(status, DataStatus::Timeout);
        EXPECT_EQ(p.client->sendData("back", 4, 1000, kNoKey), DataStatus::Ok);
        EXPECT_EQ(readBytes(p.peer.get(), 4), "back");
        // Make sure the client's socket really is one of the high ones.
        stcp::UniqueFd probe(::socket(AF_INET, SOCK_STREAM, 0));
        EXPECT_GT(probe.get(), 1024);
    }
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST(TcpClient, DestructionClosesTheSocket) {
    const std::uint16_t port = freePort();
    stcp::UniqueFd listener = listenOn("127.0.0.1", port);
    // Counted with the listener already open. The connection is never accepted and waits in the
    // queue without a descriptor, so the client's socket is the only one added.
    const std::size_t before = openDescriptorCount();
    {
        TcpClient client;
        ASSERT_EQ(client.connectTo("127.0.0.1", port, 2000), TcpState::Connected);
        EXPECT_EQ(openDescriptorCount(), before + 1);
    }
    EXPECT_EQ(openDescriptorCount(), before);
}
