// fb_socketstatus through the entry functions of the built component: in the
// call itself, the state of the socket a handle names, its peer, its byte
// counts and the last system error, as the operations on it left them.
#include "blockFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace plc;
using namespace testutil;

namespace {

// Expected values of udiState. A connection can end in three ways that stay distinct here: 3 when
// the peer closed it, 4 when the peer reset it and 6 when the program closed it. The fixed
// underlying type lets a State stand directly in a std::uint32_t field.
enum State : std::uint32_t {
    kUnknown = 0,
    kListening = 1,
    kConnected = 2,
    kClosedByPeer = 3,
    kReset = 4,
    kDead = 5,
    kClosed = 6,
};

// A copy of the block's outputs, so an answer can be compared after the call. The case table fills
// it by position, so the field order matters: state, peer address, peer port, sent, received, last
// error.
struct Seen {
    std::uint32_t state;
    std::string remoteIp;
    std::uint32_t remotePort;
    std::uint64_t sent;
    std::uint64_t received;
    std::int32_t lastError;
};

class SocketStatus : public BlockFixture {
protected:
    // One call with xEnable TRUE on the server task: the answer is there at its return.
    Seen status(const tagST_HSOCKET& h) {
        auto& b = make<StatusBlock>();
        // The fill makes an output the call fails to write show up as a wrong value instead of a
        // plausible zero. It has to come before the inputs are set, since it overwrites them too.
        std::memset(&b.inst, 0x5A, sizeof b.inst); // outputs left from nothing
        b.inst.pRuntimeHeader = nullptr;
        b.inst.xEnable = 1;
        b.inst.hSocket = h;
        serverTask.once([&] { b.call(e); });
        EXPECT_EQ(b.inst.xValid, 1);
        EXPECT_EQ(b.inst.xError, 0);
        EXPECT_EQ(b.inst.udiErrorID, 0u);
        // The fill holds no zero byte, so an address left unwritten would have no end; strnlen
        // stops after 16 characters.
        return {
            b.inst.udiState,         std::string(b.inst.sRemoteIP, ::strnlen(b.inst.sRemoteIP, 16)),
            b.inst.udiRemotePort,    b.inst.uliBytesSent,
            b.inst.uliBytesReceived, b.inst.diLastError};
    }
};

} // namespace

// The client sends 5 bytes and gets 2 back, so its counts are 5 and 2 and those of the accepted
// end are 2 and 5.
TEST_F(SocketStatus, StatesAsTheOperationsLeftThem) {
    Link l = link();
    ASSERT_EQ(send(clientTask, l.client, "hello").inst.xError, 0);
    std::vector<unsigned char> buffer(64);
    ASSERT_EQ(receive(serverTask, l.accepted, buffer).inst.xError, 0);
    ASSERT_EQ(send(serverTask, l.accepted, "hi").inst.xError, 0);
    ASSERT_EQ(receive(clientTask, l.client, buffer).inst.xError, 0);

    // A connection the peer closes, seen by a receive.
    Link peerCloses = link();
    ASSERT_EQ(close(serverTask, peerCloses.accepted).inst.xError, 0);
    // Close and reset both give the receive error 3; only the status tells them apart, as state 3
    // with last error 0 or state 4 with ECONNRESET.
    ASSERT_EQ(receive(clientTask, peerCloses.client, buffer).inst.udiErrorID, 3u);

    // A connection the peer resets, seen by a receive.
    const std::uint16_t plainPort = freePort();
    stcp::UniqueFd plainServer = listenOn("127.0.0.1", plainPort);
    const tagST_HSOCKET resetClient = connect(plainPort).inst.hSocket;
    {
        // Leaving this scope closes the descriptor, which must happen before the receive below so
        // that it meets the reset.
        stcp::UniqueFd peer = acceptOne(plainServer.get());
        ASSERT_TRUE(peer);
        setResetOnClose(peer.get());
    }
    ASSERT_EQ(receive(clientTask, resetClient, buffer).inst.udiErrorID, 3u);

    // A client connection the program closed.
    Link programCloses = link();
    ASSERT_EQ(close(clientTask, programCloses.client).inst.xError, 0);

    tagST_HSOCKET unknown = l.client;
    // XOR with a nonzero value always changes the port, so this handle differs from the client's
    // in that one field.
    unknown.udiRemotePort ^= 0x4444;
    const std::string local = "127.0.0.1";
    struct Case {
        const char* name;
        tagST_HSOCKET handle;
        Seen expected;
    } cases[] = {
        {"unknown handle", unknown, {kUnknown, "", 0, 0, 0, 0}},
        {"listening server", l.listen, {kListening, "", 0, 0, 0, 0}},
        {"client connection", l.client, {kConnected, local, l.port, 5, 2, 0}},
        {"accepted connection", l.accepted, {kConnected, local, l.client.udiLocalPort, 2, 5, 0}},
        {"closed by the peer", peerCloses.client, {kClosedByPeer, local, peerCloses.port, 0, 0, 0}},
        {"reset by the peer", resetClient, {kReset, local, plainPort, 0, 0, ECONNRESET}},
        {"closed by the program",
         programCloses.client,
         {kClosed, local, programCloses.port, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Seen s = status(c.handle);
        EXPECT_EQ(s.state, c.expected.state);
        EXPECT_EQ(s.remoteIp, c.expected.remoteIp);
        EXPECT_EQ(s.remotePort, c.expected.remotePort);
        EXPECT_EQ(s.sent, c.expected.sent);
        EXPECT_EQ(s.received, c.expected.received);
        EXPECT_EQ(s.lastError, c.expected.lastError);
    }
}

TEST_F(SocketStatus, AStoppedServerIsUnknownAndItsConnectionStaysConnected) {
    Link l = link();
    auto& stop = make<StopServerBlock>();
    stop.inst.hListenSocket = l.listen;
    execute(serverTask, e, stop);
    ASSERT_EQ(stop.inst.xError, 0);
    EXPECT_EQ(status(l.listen).state, kUnknown);
    EXPECT_EQ(status(l.accepted).state, kConnected);
}

// The same instance is called twice: the enabled call must first fill the outputs, or finding them
// empty after the second call would prove nothing.
TEST_F(SocketStatus, DisabledClearsEveryOutput) {
    Link l = link();
    auto& b = make<StatusBlock>();
    b.inst.xEnable = 1;
    b.inst.hSocket = l.client;
    serverTask.once([&] { b.call(e); });
    ASSERT_EQ(b.inst.udiState, kConnected);
    b.inst.xEnable = 0;
    serverTask.once([&] { b.call(e); });
    EXPECT_EQ(b.inst.xValid, 0);
    EXPECT_EQ(b.inst.xError, 0);
    EXPECT_EQ(b.inst.udiState, kUnknown);
    EXPECT_EQ(b.inst.sRemoteIP[0], '\0');
    EXPECT_EQ(b.inst.udiRemotePort, 0u);
    EXPECT_EQ(b.inst.uliBytesSent, 0u);
}
