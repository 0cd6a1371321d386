// Client connections to different servers may share one local address and
// port: the system hands the same ephemeral port to connections whose
// destinations differ. This program runs in a network namespace of its own
// whose ephemeral range holds a single port, so that every connection it makes
// gets that port, and checks that each connection's handle still names that
// connection alone.
#include "netTestUtil.h"
#include "plcHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace plc;
using namespace testutil;

namespace {

constexpr std::uint16_t kOnlyEphemeralPort = 40000;

// A namespace with only loopback, up, and one ephemeral port. Runs before any
// thread starts, so every thread of the test lives in it.
bool enterOnePortNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        std::perror("unshare(CLONE_NEWNET)");
        return false;
    }
    stcp::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    if (!s || ::ioctl(s.get(), SIOCGIFFLAGS, &request) != 0) {
        std::perror("SIOCGIFFLAGS lo");
        return false;
    }
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(s.get(), SIOCSIFFLAGS, &request) != 0) {
        std::perror("SIOCSIFFLAGS lo");
        return false;
    }
    stcp::UniqueFd range(::open("/proc/sys/net/ipv4/ip_local_port_range", O_WRONLY | O_CLOEXEC));
    const std::string text =
        std::to_string(kOnlyEphemeralPort) + " " + std::to_string(kOnlyEphemeralPort) + "\n";
    if (!range ||
        ::write(range.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::perror("ip_local_port_range");
        return false;
    }
    return true;
}

class SharedLocalPort : public ::testing::Test {
protected:
    Entries e = componentEntries();
    Task task;

    std::unique_ptr<ConnectBlock> connect(std::uint16_t port) {
        auto b = std::make_unique<ConnectBlock>();
        setText(b->inst.sIPAddress, "127.0.0.1");
        b->inst.udiPort = port;
        b->inst.udiTimeout = 2000;
        execute(task, e, *b);
        return b;
    }

    std::uint32_t send(const tagST_HSOCKET& h, const std::string& data) {
        SendBlock b;
        b.inst.hSocket = h;
        b.inst.pData = const_cast<char*>(data.data());
        b.inst.udiLength = static_cast<std::uint32_t>(data.size());
        b.inst.udiTimeout = 2000;
        execute(task, e, b);
        return b.inst.xError ? b.inst.udiErrorID : 0u;
    }

    std::string receive(const tagST_HSOCKET& h) {
        std::vector<char> buffer(64, 0);
        ReceiveBlock b;
        b.inst.hSocket = h;
        b.inst.pBuffer = buffer.data();
        b.inst.udiLength = static_cast<std::uint32_t>(buffer.size() - 1);
        b.inst.udiTimeout = 2000;
        execute(task, e, b);
        return b.inst.xError ? "error " + std::to_string(b.inst.udiErrorID) : buffer.data();
    }

    std::uint32_t close(const tagST_HSOCKET& h) {
        CloseBlock b;
        b.inst.hSocket = h;
        execute(task, e, b);
        return b.inst.xError ? b.inst.udiErrorID : 0u;
    }
};

} // namespace

TEST_F(SharedLocalPort, EachConnectionKeepsItsOwnHandle) {
    const std::uint16_t portA = freePort();
    const std::uint16_t portB = freePort();
    stcp::UniqueFd serverA = listenOn("127.0.0.1", portA);
    stcp::UniqueFd serverB = listenOn("127.0.0.1", portB);
    ASSERT_TRUE(serverA && serverB);

    auto a = connect(portA);
    auto b = connect(portB);
    ASSERT_EQ(a->inst.xError, 0);
    ASSERT_EQ(b->inst.xError, 0);
    stcp::UniqueFd peerA = acceptOne(serverA.get());
    stcp::UniqueFd peerB = acceptOne(serverB.get());
    ASSERT_TRUE(peerA && peerB);
    // The situation under test: both connections have the same local part.
    ASSERT_EQ(a->inst.hSocket.udiLocalPort, kOnlyEphemeralPort);
    ASSERT_EQ(b->inst.hSocket.udiLocalPort, kOnlyEphemeralPort);

    EXPECT_EQ(send(a->inst.hSocket, "to A"), 0u);
    EXPECT_EQ(send(b->inst.hSocket, "to B"), 0u);
    EXPECT_EQ(readBytes(peerA.get(), 4), "to A");
    EXPECT_EQ(readBytes(peerB.get(), 4), "to B");

    ASSERT_TRUE(sendText(peerA.get(), "from A"));
    ASSERT_TRUE(sendText(peerB.get(), "from B"));
    EXPECT_EQ(receive(b->inst.hSocket), "from B");
    EXPECT_EQ(receive(a->inst.hSocket), "from A");

    // Closing one leaves the other open and working.
    EXPECT_EQ(close(a->inst.hSocket), 0u);
    EXPECT_TRUE(seesClose(peerA.get()));
    EXPECT_EQ(send(b->inst.hSocket, "B still"), 0u);
    EXPECT_EQ(readBytes(peerB.get(), 7), "B still");
    EXPECT_EQ(close(b->inst.hSocket), 0u);
    EXPECT_TRUE(seesClose(peerB.get()));
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!enterOnePortNamespace())
        return 1;
    return RUN_ALL_TESTS();
}
