// The server side of the socket layer against plain client sockets on loopback.
#include "netTestUtil.h"
#include "socket/tcpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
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

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A listening server and a way to hand it peers.
struct TcpServerConnections : ::testing::Test {
    // Chosen when the fixture is built. GoogleTest builds a new fixture for each test, so no test
    // meets another's server, connections or keys.
    std::uint16_t port = freePort();
    TcpServer server;

    void SetUp() override {
        ASSERT_EQ(server.listenTcp("127.0.0.1", port, 0), TcpState::Listening);
    }

    // Connects a plain client and accepts it; returns the client and its key.
    std::pair<stcp::UniqueFd, std::string> addPeer(const char* localIp = nullptr,
                                                   std::uint16_t localPort = 0,
                                                   const char* serverIp = "127.0.0.1") {
        // The kernel finishes the TCP handshake from the listening socket's queue, so the connect
        // returns before accept is called and one thread can play both sides.
        stcp::UniqueFd peer = connectTo(serverIp, port, localIp, localPort);
        EXPECT_TRUE(peer);
        char ip[16] = "unset";
        unsigned short peerPort = 0;
        EXPECT_EQ(server.accept(ip, peerPort, 2000), TcpState::Connected);
        EXPECT_EQ(peerPort, localPortOf(peer.get()));
        return {std::move(peer), std::string(ip) + ":" + std::to_string(peerPort)};
    }
};

} // namespace

TEST(TcpServerListen, ResultsByAddressAndPort) {
    const std::uint16_t taken = freePort();
    stcp::UniqueFd other = listenOn("127.0.0.1", taken);
    struct Case {
        const char* address;
        std::uint16_t port;
        TcpState expected;
    };
    const Case cases[] = {
        {nullptr, freePort(), TcpState::Listening},   // every local address
        {"0.0.0.0", freePort(), TcpState::Listening}, // likewise
        {"127.0.0.1", freePort(), TcpState::Listening},
        {"localhost", freePort(), TcpState::SocketFailed}, // no name resolution
        {"", freePort(), TcpState::SocketFailed},
        {"127.0.0.300", freePort(), TcpState::SocketFailed},
        {"127.0.0.1", taken, TcpState::BindFailed},
        {"0.0.0.0", taken, TcpState::BindFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address ? c.address : "(null)");
        const std::size_t before = openDescriptorCount();
        {
            TcpServer server;
            EXPECT_EQ(server.listenTcp(c.address, c.port, 0), c.expected);
            if (c.expected == TcpState::Listening) {
                // The client is a temporary and closes at the end of the statement; what is left
                // above the baseline is the server's own.
                EXPECT_TRUE(connectTo("127.0.0.1", c.port));
            } else {
                EXPECT_EQ(openDescriptorCount(), before); // failure keeps no socket
            }
        }
        EXPECT_EQ(openDescriptorCount(), before);
    }
}

TEST(TcpServerListen, ListeningAgainClosesEverythingFirst) {
    const std::uint16_t first = freePort();
    TcpServer server;
    ASSERT_EQ(server.listenTcp("127.0.0.1", first, 0), TcpState::Listening);
    stcp::UniqueFd peer = connectTo("127.0.0.1", first);
    char ip[16];
    unsigned short port = 0;
    ASSERT_EQ(server.accept(ip, port, 2000), TcpState::Connected);

    const std::uint16_t second = freePort();
    ASSERT_EQ(server.listenTcp("127.0.0.1", second, 0), TcpState::Listening);
    // The count alone would also fall to 0 if the entry were just dropped; the peer seeing the end
    // shows that the socket was closed.
    EXPECT_TRUE(seesClose(peer.get()));
    EXPECT_EQ(server.connectionCount(), 0u);
    EXPECT_FALSE(connectTo("127.0.0.1", first)); // the old listening socket is gone
    EXPECT_TRUE(connectTo("127.0.0.1", second));
}

TEST(TcpServerAccept, WithoutListeningFailsAtOnce) {
    TcpServer server;
    char ip[16] = "";
    unsigned short port = 0;
    const auto start = Clock::now();
    // The time-out of 5 s lies well above the 2 s limit below, so an accept that waited before it
    // failed would be noticed.
    EXPECT_EQ(server.accept(ip, port, 5000), TcpState::Disconnected);
    EXPECT_LT(Clock::now() - start, 2s);
}

TEST_F(TcpServerConnections, AcceptWithTimeoutZeroPollsOnce) {
    char ip[16] = "";
    unsigned short peerPort = 0;
    EXPECT_EQ(server.accept(ip, peerPort, 0), TcpState::Timeout);
    EXPECT_EQ(server.accept(ip, peerPort, 50), TcpState::Timeout);

    stcp::UniqueFd peer = connectTo("127.0.0.1", port); // handshake done when this returns
    // Each zero time-out is a single look that may come a moment too early, so the call is
    // repeated. Repeating stops at the first Connected, which leaves that peer's address and port
    // in the outputs.
    ASSERT_TRUE(waitUntil([&] { return server.accept(ip, peerPort, 0) == TcpState::Connected; }));
    EXPECT_STREQ(ip, "127.0.0.1");
    EXPECT_EQ(peerPort, localPortOf(peer.get()));
}

TEST_F(TcpServerConnections, PeersFromOneAddressAreToldApartByPort) {
    auto [a, keyA] = addPeer();
    auto [b, keyB] = addPeer();
    EXPECT_NE(keyA, keyB);
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(server.sendData("to a", 4, 1000, keyA), DataStatus::Ok);
    EXPECT_EQ(server.sendData("to b", 4, 1000, keyB), DataStatus::Ok);
    EXPECT_EQ(readBytes(a.get(), 4), "to a");
    EXPECT_EQ(readBytes(b.get(), 4), "to b");
    ASSERT_TRUE(sendText(b.get(), "from b"));
    DataStatus status = DataStatus::Error;
    EXPECT_EQ(text(server.receiveData(100, &status, 2000, keyB)), "from b");
    EXPECT_TRUE(server.receiveData(100, &status, 0, keyA).empty());
    EXPECT_EQ(status, DataStatus::Timeout);
}

TEST(TcpServerAccept, RefusesASecondConnectionFromTheSamePeerAddressAndPort) {
    // The server listens on every address; one peer socket address reaches it
    // once through 127.0.0.1 and once through 127.0.0.2.
    const std::uint16_t port = freePort();
    TcpServer server;
    ASSERT_EQ(server.listenTcp(nullptr, port, 0), TcpState::Listening);
    const std::uint16_t peerPort = freePort();
    stcp::UniqueFd first = connectTo("127.0.0.1", port, "127.0.0.1", peerPort);
    ASSERT_TRUE(first);
    char ip[16];
    unsigned short reported = 0;
    ASSERT_EQ(server.accept(ip, reported, 2000), TcpState::Connected);

    stcp::UniqueFd second = connectTo("127.0.0.2", port, "127.0.0.1", peerPort);
    ASSERT_TRUE(second);
    // Wipes what the first accept left, so the checks below pass only if the refusing accept wrote
    // the address, its terminator and the port itself.
    std::memset(ip, 'x', sizeof ip);
    reported = 0;
    EXPECT_EQ(server.accept(ip, reported, 2000), TcpState::Disconnected);
    EXPECT_STREQ(ip, "127.0.0.1"); // the refused peer is still described
    EXPECT_EQ(reported, peerPort);
    EXPECT_TRUE(seesClose(second.get()));
    EXPECT_EQ(server.connectionCount(), 1u);
    const std::string key = "127.0.0.1:" + std::to_string(peerPort);
    EXPECT_EQ(server.sendData("still here", 10, 1000, key), DataStatus::Ok);
    EXPECT_EQ(readBytes(first.get(), 10), "still here");
}

TEST_F(TcpServerConnections, TransfersDependOnlyOnTheirOwnConnection) {
    auto [peer, key] = addPeer();
    char ip[16];
    unsigned short peerPort = 0;
    // Accepts that time out or fail do not touch connections accepted before.
    ASSERT_EQ(server.accept(ip, peerPort, 0), TcpState::Timeout);
    EXPECT_EQ(server.sendData("after timeout", 13, 1000, key), DataStatus::Ok);
    EXPECT_EQ(readBytes(peer.get(), 13), "after timeout");
    ASSERT_TRUE(sendText(peer.get(), "reply"));
    DataStatus status = DataStatus::Error;
    EXPECT_EQ(text(server.receiveData(100, &status, 2000, key)), "reply");
}

TEST_F(TcpServerConnections, UnknownKeysAndClosedConnections) {
    auto [peer, key] = addPeer();
    DataStatus status = DataStatus::Ok;
    for (const std::string& unknown : {std::string(":0"), std::string("127.0.0.1:1"), key + "0"}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(server.sendData("x", 1, 0, unknown), DataStatus::Error);
        EXPECT_EQ(server.sendData("", 0, 0, unknown), DataStatus::Error); // needs a connection
        EXPECT_TRUE(server.receiveData(1, &status, 0, unknown).empty());
        EXPECT_EQ(status, DataStatus::Error);
        EXPECT_FALSE(server.closeConnection(unknown));
    }
    // The same empty send succeeds with the real key, so the Error above came from the lookup and
    // not from the length or the zero time-out.
    EXPECT_EQ(server.sendData("", 0, 0, key), DataStatus::Ok);

    EXPECT_TRUE(server.closeConnection(key));
    EXPECT_TRUE(seesClose(peer.get()));
    EXPECT_FALSE(server.closeConnection(key));
    EXPECT_EQ(server.sendData("x", 1, 0, key), DataStatus::Error);
}

TEST_F(TcpServerConnections, PeerCloseIsAnErrorAndTheEntryStays) {
    auto [peer, key] = addPeer();
    peer.reset();
    DataStatus status = DataStatus::Ok;
    EXPECT_TRUE(server.receiveData(10, &status, 2000, key).empty());
    EXPECT_EQ(status, DataStatus::Error);
    // A receive that finds the peer gone does not remove the entry. The program has to call
    // closeConnection, which therefore still returns true.
    EXPECT_EQ(server.connectionCount(), 1u);
    EXPECT_TRUE(server.closeConnection(key));
}

TEST_F(TcpServerConnections, SendToAResetPeerFailsWithoutASignal) {
    // The default action of SIGPIPE ends the process, so a send that raised it would take the
    // whole test program down instead of returning Error.
    std::signal(SIGPIPE, SIG_DFL);
    auto [peer, key] = addPeer();
    setResetOnClose(peer.get());
    peer.reset();
    const std::vector<unsigned char> block(64 * 1024, 'x');
    DataStatus status = DataStatus::Ok;
    // A send may still be taken into the kernel's buffer before the reset is noticed, so Ok is
    // allowed for a while: at most 200 blocks of 64 KiB, 12.5 MiB. A Timeout ends the loop too but
    // then fails the check.
    for (int i = 0; i < 200 && status == DataStatus::Ok; ++i) {
        status = server.sendData(block.data(), block.size(), 1000, key);
    }
    EXPECT_EQ(status, DataStatus::Error);
}

TEST_F(TcpServerConnections, SendOnAnAcceptedConnectionWaitsAtMostItsTimeout) {
    auto [peer, key] = addPeer();
    // The peer never reads, and 64 MiB is meant to be more than the socket buffers take, so the
    // send stalls with part of the block sent.
    const std::vector<unsigned char> block(64 * 1024 * 1024, 'x');
    const auto start = Clock::now();
    EXPECT_EQ(server.sendData(block.data(), block.size(), 200, key), DataStatus::Timeout);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 200ms + 1s); // one wait of the time-out once the peer's buffers are full
}

TEST_F(TcpServerConnections, ConnectionsAndAcceptDoNotWaitForEachOther) {
    auto [a, keyA] = addPeer();
    auto [b, keyB] = addPeer();
    std::atomic<bool> receiveDone{false};
    DataStatus status = DataStatus::Ok;
    // A structured binding cannot be captured by name before C++20, hence the copy into key. The 8
    // s time-out leaves room for everything below to finish while this receive still waits.
    std::thread waiting([&, key = keyA] {
        server.receiveData(10, &status, 8000, key);
        receiveDone = true;
    });
    std::this_thread::sleep_for(50ms);
    // While the receive on a waits, b and the accept go ahead.
    EXPECT_EQ(server.sendData("b", 1, 1000, keyB), DataStatus::Ok);
    EXPECT_EQ(readBytes(b.get(), 1), "b");
    stcp::UniqueFd c = connectTo("127.0.0.1", port);
    char ip[16];
    unsigned short peerPort = 0;
    EXPECT_EQ(server.accept(ip, peerPort, 2000), TcpState::Connected);
    // Proves the overlap: had either call been held up until the receive ended, the flag would be
    // set by now.
    EXPECT_FALSE(receiveDone);
    ASSERT_TRUE(sendText(a.get(), "a"));
    // status is a plain variable written by the other thread; only the join makes it right to
    // read.
    waiting.join();
    EXPECT_EQ(status, DataStatus::Ok);
}

TEST(TcpServer, WorksOnDescriptorsAbove1024) {
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit raised = old;
    // select's fd_set ends at 1024 descriptors, so a server that waited with it would fail here.
    // Both limits are raised to at least 4096 and never lowered; raising the hard one needs
    // privileges, without which setrlimit fails and the test stops.
    raised.rlim_cur = std::max<rlim_t>(old.rlim_cur, 4096);
    raised.rlim_max = std::max<rlim_t>(old.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    std::vector<stcp::UniqueFd> fillers;
    // open returns the lowest free number, so once a filler has reached 1100 the numbers below it
    // are taken and the sockets that follow land above. The empty test comes first because back
    // needs an element.
    while (fillers.empty() || fillers.back().get() < 1100) {
        fillers.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fillers.back());
    }
    {
        const std::uint16_t port = freePort();
        TcpServer server;
        ASSERT_EQ(server.listenTcp("127.0.0.1", port, 0), TcpState::Listening);
        char ip[16];
        unsigned short peerPort = 0;
        EXPECT_EQ(server.accept(ip, peerPort, 20), TcpState::Timeout);
        stcp::UniqueFd peer = connectTo("127.0.0.1", port);
        ASSERT_EQ(server.accept(ip, peerPort, 2000), TcpState::Connected);
        const std::string key = std::string(ip) + ":" + std::to_string(peerPort);
        ASSERT_TRUE(sendText(peer.get(), "high"));
        DataStatus status = DataStatus::Error;
        EXPECT_EQ(text(server.receiveData(10, &status, 2000, key)), "high");
        EXPECT_EQ(server.sendData("back", 4, 1000, key), DataStatus::Ok);
        EXPECT_EQ(readBytes(peer.get(), 4), "back");
        // Shows that the fillers did their work. The accepted socket was opened after this one, so
        // it is above 1024 as well.
        EXPECT_GT(peer.get(), 1024);
    }
    fillers.clear();
    ::setrlimit(RLIMIT_NOFILE, &old);
}

TEST(TcpServer, DestructionClosesEveryDescriptor) {
    const std::uint16_t port = freePort();
    std::vector<stcp::UniqueFd> peers;
    const std::size_t before = openDescriptorCount();
    {
        TcpServer server;
        ASSERT_EQ(server.listenTcp("127.0.0.1", port, 0), TcpState::Listening);
        for (int i = 0; i < 3; ++i) {
            peers.push_back(connectTo("127.0.0.1", port));
            char ip[16];
            unsigned short peerPort = 0;
            ASSERT_EQ(server.accept(ip, peerPort, 2000), TcpState::Connected);
        }
        // One listening socket, three peers and three accepted connections: 7 above the baseline.
        // The destructor must bring that down by 4.
        EXPECT_EQ(openDescriptorCount(), before + 1 + 3 + 3);
    }
    EXPECT_EQ(openDescriptorCount(), before + 3); // only the test's own peers are left
    for (auto& peer : peers) {
        EXPECT_TRUE(seesClose(peer.get()));
    }
}

// Accepts that start and end all the time beside each other: every connection
// the server records is reported by exactly the accept that took it, so the
// program learns every handle. (The window in which one accept's result could
// be overwritten by another's is a few instructions wide: many rounds.)
TEST(TcpServerAccept, ConcurrentAcceptsReportEveryConnectionTheyRecord) {
    const std::uint16_t port = freePort();
    TcpServer server;
    ASSERT_EQ(server.listenTcp("127.0.0.1", port, 0), TcpState::Listening);
    constexpr int kRounds = 100;
    constexpr int kPeers = 100; // within the backlog: no peer waits for a second SYN
    constexpr int kAccepters = 6;
    // Counts the accepts that returned Connected, while recorded below adds up the server's own
    // entries. A connection stored by one accept but reported by none leaves this count behind.
    std::atomic<int> reported{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> accepters;
    for (int i = 0; i < kAccepters; ++i) {
        accepters.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
                char ip[16] = {};
                unsigned short peerPort = 0;
                // A zero time-out: accepts begin and end all the time.
                if (server.accept(ip, peerPort, 0) == TcpState::Connected) {
                    reported.fetch_add(1);
                }
            }
        });
    }
    int recorded = 0;
    for (int round = 0; round < kRounds && !::testing::Test::HasFailure(); ++round) {
        std::vector<stcp::UniqueFd> peers;
        for (int i = 0; i < kPeers; ++i) {
            peers.push_back(connectTo("127.0.0.1", port));
            EXPECT_TRUE(peers.back());
        }
        EXPECT_TRUE(waitUntil([&] { return server.connectionCount() == kPeers; }));
        // The actual count, not kPeers, so a round that fell short does not add connections the
        // server never had. In good rounds the sum goes 100, 200 and so on to 10000.
        recorded += static_cast<int>(server.connectionCount());
        // Every accept that took one of this round's peers has reported by now:
        // the server no longer has a peer waiting.
        EXPECT_TRUE(waitUntil([&] { return reported.load() >= recorded; }, 2s))
            << "round " << round << ": connections recorded that no accept reported";
        // Drops the accepted connections but keeps listening. The count has to start from 0 again
        // for the next round's wait for exactly 100.
        server.closeClientSocket();
    }
    stop = true;
    for (auto& t : accepters) {
        t.join();
    }
    // Equality, where the loop asked only for at least: an accept that reported a connection the
    // server had not recorded would show here.
    EXPECT_EQ(reported.load(), recorded) << "connections recorded that no accept reported";
}
