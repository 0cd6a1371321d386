// An operation's time-out bounds the whole operation, also its wait for an
// earlier operation of the same kind on the same connection to finish.
// Through the entry functions of the built component, on loopback.
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kLongMs = 15000;
constexpr std::uint32_t kShortMs = 1000;

template <class B>
void setTransfer(B& b, const tagST_HSOCKET& h, std::vector<unsigned char>& bytes,
                 std::uint32_t timeout) {
    b.inst.hSocket = h;
    b.inst.udiLength = static_cast<std::uint32_t>(bytes.size());
    b.inst.udiTimeout = timeout;
    b.inst.udiErrorID = 99;
    if constexpr (std::is_same_v<B, SendBlock>) {
        b.inst.pData = bytes.data();
    } else {
        b.inst.pBuffer = bytes.data();
    }
}

// A long operation holds the connection's turn (a receive waiting for data
// that does not come, a send into a peer that does not read); a short one of
// the same kind behind it ends with 4 within its own time-out, and the long
// one is not disturbed.
template <class B> void queuedBehindALongOne(std::size_t bytesEach) {
    Entries e = componentEntries();
    Task task;
    const std::uint16_t port = freePort();
    stcp::UniqueFd server = listenOn("127.0.0.1", port);
    ConnectBlock connect;
    setText(connect.inst.sIPAddress, "127.0.0.1");
    connect.inst.udiPort = port;
    connect.inst.udiTimeout = 2000;
    execute(task, e, connect);
    ASSERT_EQ(connect.inst.xError, 0);
    stcp::UniqueFd peer = acceptOne(server.get());
    ASSERT_TRUE(peer);

    std::vector<unsigned char> longBytes(bytesEach, 'a'), shortBytes(bytesEach, 'b');
    B longOne, shortOne;
    setTransfer(longOne, connect.inst.hSocket, longBytes, kLongMs);
    setTransfer(shortOne, connect.inst.hSocket, shortBytes, kShortMs);
    const std::size_t pollingBefore = threadsWaitingInPoll();
    auto longRun = start(task, e, longOne);
    // The long operation holds the connection's turn once its worker waits on
    // the socket (for data, or for room once the buffers are full). Until
    // then the short one may take the turn first: the short send's bytes
    // would then count against what the peer reads of the long one.
    ASSERT_TRUE(waitUntil([&] { return threadsWaitingInPoll() > pollingBefore; }))
        << "the long operation never waited on its socket";
    ASSERT_TRUE(longOne.busy());

    const auto t0 = Clock::now();
    auto shortRun = start(task, e, shortOne);
    finish(shortRun);
    const auto took = Clock::now() - t0;
    EXPECT_EQ(shortOne.inst.xError, 1);
    EXPECT_EQ(shortOne.inst.udiErrorID, 4u);
    EXPECT_LT(took, std::chrono::milliseconds(kShortMs) + 1s)
        << "the wait for the long operation counts against the short one's time-out";
    EXPECT_TRUE(longOne.busy()) << "the long operation still runs";

    // The long one ends on its own terms: a receive with the peer's bytes, a
    // send once the peer reads.
    if constexpr (std::is_same_v<B, SendBlock>) {
        EXPECT_EQ(readBytes(peer.get(), bytesEach, 10s).size(), bytesEach);
    } else {
        ASSERT_TRUE(sendText(peer.get(), "late"));
    }
    finish(longRun);
    EXPECT_EQ(longOne.inst.xError, 0);
}

TEST(OperationTimeouts, AReceiveQueuedBehindALongReceiveEndsWithinItsOwnTimeout) {
    queuedBehindALongOne<ReceiveBlock>(64);
}

TEST(OperationTimeouts, ASendQueuedBehindALongSendEndsWithinItsOwnTimeout) {
    // More than the system buffers on both ends, so that the first send waits.
    queuedBehindALongOne<SendBlock>(16u << 20);
}

} // namespace
