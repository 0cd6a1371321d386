// Framed receives on the socket layer's connections, against plain sockets on
// loopback: client and accepted connections, the bytes read past a message
// handed to the next receive of either kind, a close or the peer's end under
// a waiting framed receive, a send beside it.
#include "netTestUtil.h"
#include "socket/connection.h"
#include "socket/frameRule.h"
#include "socket/tcpClient.h"
#include "socket/tcpServer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

using namespace stcp;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kNoKey;

FrameRule lines(std::uint32_t limit = 64) {
    FrameRule rule;
    rule.mode = FrameMode::Delimiter;
    rule.delimiter = {'\n', 0, 0, 0};
    rule.delimiterLength = 1;
    rule.limit = limit;
    return rule;
}

std::string text(const std::vector<unsigned char>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// One connection of each kind, the plain socket at its other end, and how the
// socket layer names it.
struct Ends {
    const char* kind;
    std::shared_ptr<TcpBase> socket;
    std::string key;
    UniqueFd peer;
    UniqueFd listener;                 // the plain listener of a client
    std::shared_ptr<TcpServer> server; // the server of an accepted connection
};

Ends clientEnds() {
    Ends e{"client connection", nullptr, kNoKey, {}, {}, nullptr};
    const std::uint16_t port = freePort();
    e.listener = listenOn("127.0.0.1", port);
    auto client = std::make_shared<TcpClient>();
    EXPECT_EQ(client->connectTo("127.0.0.1", port, 2000), TcpState::Connected);
    e.socket = client;
    e.peer = acceptOne(e.listener.get());
    return e;
}

Ends acceptedEnds() {
    Ends e{"accepted connection", nullptr, {}, {}, {}, std::make_shared<TcpServer>()};
    const std::uint16_t port = freePort();
    EXPECT_EQ(e.server->listenTcp("127.0.0.1", port, 0), TcpState::Listening);
    e.peer = connectTo("127.0.0.1", port);
    char ip[16] = {};
    unsigned short peerPort = 0;
    EXPECT_EQ(e.server->accept(ip, peerPort, 5000), TcpState::Connected);
    e.key = std::string(ip) + ":" + std::to_string(peerPort);
    e.socket = e.server;
    return e;
}

// The same connection after its server stopped and handed it over.
Ends handedOverEnds() {
    Ends e = acceptedEnds();
    e.kind = "connection of a stopped server";
    auto handed = e.server->stopListening();
    EXPECT_EQ(handed.size(), 1u);
    e.socket = std::make_shared<AcceptedConnection>(handed.begin()->second);
    return e;
}

std::vector<Ends (*)()> everyKind() {
    return {&clientEnds, &acceptedEnds, &handedOverEnds};
}

} // namespace

// What a framed receive read past its message comes first, to a framed
// receive and to a plain one, and nothing is lost or doubled.
TEST(ConnectionFrames, BytesAfterAMessageGoToTheNextReceiveOfEitherKind) {
    for (auto make : everyKind()) {
        Ends e = make();
        SCOPED_TRACE(e.kind);
        ASSERT_TRUE(e.peer);
        ASSERT_TRUE(sendText(e.peer.get(), "one\ntwo\nrest of the stream"));
        std::vector<unsigned char> message;
        ASSERT_EQ(e.socket->receiveFrame(lines(), &message, 2000, e.key), FrameStatus::Ok);
        EXPECT_EQ(text(message), "one\n");
        ASSERT_EQ(e.socket->receiveFrame(lines(), &message, 2000, e.key), FrameStatus::Ok);
        EXPECT_EQ(text(message), "two\n");

        std::string plain;
        while (plain.size() < std::strlen("rest of the stream")) {
            DataStatus status = DataStatus::Error;
            const auto bytes = e.socket->receiveData(64, &status, 2000, e.key);
            ASSERT_EQ(status, DataStatus::Ok) << "after " << plain.size() << " bytes";
            plain += text(bytes);
        }
        EXPECT_EQ(plain, "rest of the stream");

        // Later bytes come from the socket again, for either kind of receive.
        ASSERT_TRUE(sendText(e.peer.get(), "three\n"));
        ASSERT_EQ(e.socket->receiveFrame(lines(), &message, 2000, e.key), FrameStatus::Ok);
        EXPECT_EQ(text(message), "three\n");
    }
}

// The bytes of a message that a time-out cut short are kept: the message is
// whole at the next framed receive, and a plain receive would get them first.
TEST(ConnectionFrames, ATimeoutMidMessageKeepsWhatArrived) {
    for (auto make : everyKind()) {
        Ends e = make();
        SCOPED_TRACE(e.kind);
        ASSERT_TRUE(sendText(e.peer.get(), "hel"));
        std::vector<unsigned char> message;
        EXPECT_EQ(e.socket->receiveFrame(lines(), &message, 100, e.key), FrameStatus::Timeout);
        EXPECT_TRUE(message.empty());
        ASSERT_TRUE(sendText(e.peer.get(), "lo\nhi"));
        ASSERT_EQ(e.socket->receiveFrame(lines(), &message, 2000, e.key), FrameStatus::Ok);
        EXPECT_EQ(text(message), "hello\n");
        EXPECT_EQ(e.socket->receiveFrame(lines(), &message, 50, e.key), FrameStatus::Timeout);
        DataStatus status = DataStatus::Error;
        EXPECT_EQ(text(e.socket->receiveData(64, &status, 2000, e.key)), "hi");
        EXPECT_EQ(status, DataStatus::Ok);
    }
}

// A framed receive waiting for the rest of a message ends at once with Error
// when the program closes the connection or the peer closes it, and a send
// goes out while it waits.
TEST(ConnectionFrames, AWaitingFramedReceiveIsFullDuplexAndEndsWithItsConnection) {
    for (const bool peerCloses : {false, true}) {
        for (auto make : everyKind()) {
            Ends e = make();
            SCOPED_TRACE(std::string(e.kind) +
                         (peerCloses ? ", the peer closes" : ", closed here"));
            ASSERT_TRUE(sendText(e.peer.get(), "part of a mess"));
            const auto started = Clock::now();
            auto waiting = std::async(std::launch::async, [&] {
                std::vector<unsigned char> message;
                const FrameStatus status = e.socket->receiveFrame(lines(), &message, 20000, e.key);
                return std::make_pair(status, text(message));
            });
            // Full duplex: the send does not wait for the receive.
            EXPECT_EQ(e.socket->sendData("ping", 4, 2000, e.key), DataStatus::Ok);
            EXPECT_EQ(readBytes(e.peer.get(), 4), "ping");
            ASSERT_TRUE(waitUntil([] { return threadsWaitingInPoll() >= 1; }))
                << "the framed receive never waited";
            if (peerCloses) {
                e.peer.reset();
            } else {
                e.socket->closeConnection(e.key);
            }
            ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
            const auto [status, message] = waiting.get();
            EXPECT_EQ(status, FrameStatus::Error);
            EXPECT_EQ(message, "");
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));
        }
    }
}
