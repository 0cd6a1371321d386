// Broadcast and multicast through the UDP blocks, over a veth pair whose far
// end sits in a second network namespace where a plain peer lives; both
// namespaces are this program's own, so nothing leaves them. Through the
// stand-in runtime with the real component.
//
// Where a test shows that a datagram did not arrive, a marker follows it on
// the same path (or the peer answers it): a receive that gets the marker
// first proves the datagram was not delivered, without waiting for a clock.
#include "testNamespace.h"
#include "udpFixture.h"
#include "udpPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace udpfixture;
using testns::inPeerNamespace;

namespace {

constexpr const char* kOwnAddress = "10.78.0.1";
constexpr const char* kPeerAddress = "10.78.0.2";
constexpr const char* kNetworkBroadcast = "10.78.0.255";

// The peer's plain socket, made, used and closed on threads of its namespace.
class PeerSide {
public:
    explicit PeerSide(std::uint16_t port) {
        inPeerNamespace([&] { peer_ = std::make_unique<udppeer::Peer>("0.0.0.0", port); });
    }
    ~PeerSide() {
        inPeerNamespace([&] { peer_.reset(); });
    }
    bool sendTo(const char* ip, std::uint16_t port, const std::string& bytes) {
        bool sent = false;
        inPeerNamespace([&] { sent = peer_->sendTo(ip, port, bytes); });
        return sent;
    }
    std::optional<udppeer::Datagram> receive(std::chrono::milliseconds limit = 5s) {
        return peer_->receive(limit); // a socket made there works from any thread
    }
    bool join(const char* group) {
        bool joined = false;
        inPeerNamespace([&] { joined = peer_->join(group, kPeerAddress); });
        return joined;
    }

private:
    std::unique_ptr<udppeer::Peer> peer_;
};

class UdpBroadcast : public UdpFixture {
protected:
    // A block socket on all addresses at `port`.
    tagST_HSOCKET anySocket(std::uint32_t port) {
        auto* c = create("0.0.0.0", port);
        EXPECT_EQ(errorOf(c), 0u);
        return c->hSocket;
    }
    std::string next(const tagST_HSOCKET& h) {
        auto* r = receive(h, 128, 5000);
        EXPECT_EQ(errorOf(r), 0u);
        return received(r);
    }
};

} // namespace

// A broadcast from a block reaches the peer and the host's own socket on that
// port; the peer's broadcasts reach the block.
TEST_F(UdpBroadcast, BroadcastsGoOutAndComeIn) {
    for (const char* address : {kNetworkBroadcast, "255.255.255.255"}) {
        SCOPED_TRACE(address);
        const std::uint16_t port = freeUdpPort();
        const tagST_HSOCKET listener = anySocket(port);
        const tagST_HSOCKET sender = anySocket(0);
        PeerSide peer(port);

        auto* s = sendToBlock(sender, address, port, "to all");
        run(s);
        ASSERT_EQ(errorOf(s), 0u);
        const auto there = peer.receive();
        ASSERT_TRUE(there) << "the peer did not hear it";
        EXPECT_EQ(there->bytes, "to all");
        EXPECT_EQ(there->fromIp, kOwnAddress);
        EXPECT_EQ(there->fromPort, sender.udiLocalPort);
        EXPECT_EQ(next(listener), "to all") << "the host's own socket on the port";

        ASSERT_TRUE(peer.sendTo(address, port, "from the peer"));
        auto* r = receive(listener, 64, 5000);
        EXPECT_EQ(errorOf(r), 0u);
        EXPECT_EQ(received(r), "from the peer");
        EXPECT_EQ(text(r->sRemoteIP), kPeerAddress);
    }
}

// Memberships are per interface, named by its address or left to the system;
// a socket may be a member of several groups, hears only its own groups, and
// stops hearing a group it left.
TEST_F(UdpBroadcast, GroupsAreJoinedAndLeftPerInterface) {
    const std::uint16_t port = freeUdpPort();
    const tagST_HSOCKET h = anySocket(port);
    PeerSide peer(0);
    const auto heard = [&](const char* group) {
        EXPECT_TRUE(peer.sendTo(group, port, group));
        EXPECT_TRUE(peer.sendTo(kOwnAddress, port, "marker"));
        const std::string first = next(h);
        if (first == group) {
            EXPECT_EQ(next(h), "marker");
            return true;
        }
        EXPECT_EQ(first, "marker");
        return false;
    };

    EXPECT_EQ(membership(h, "239.1.1.1", kOwnAddress), 0u);
    EXPECT_TRUE(heard("239.1.1.1")) << "joined on the interface the peer is on";
    EXPECT_EQ(membership(h, "239.1.1.2", "127.0.0.1"), 0u);
    EXPECT_FALSE(heard("239.1.1.2")) << "joined on loopback only";
    EXPECT_EQ(membership(h, "239.1.1.3", ""), 0u);
    EXPECT_TRUE(heard("239.1.1.3")) << "the system's choice: the route of the groups";
    EXPECT_TRUE(heard("239.1.1.1")) << "several groups on one socket";
    EXPECT_EQ(membership(h, "239.1.1.1", kOwnAddress), 0u) << "joined already: nothing changes";
    EXPECT_TRUE(heard("239.1.1.1"));

    // Another socket of the host is a member of a group; this one is not and
    // hears nothing of it, although it has the port.
    udppeer::Peer other("0.0.0.0", 0);
    ASSERT_TRUE(other.join("239.1.1.9", kOwnAddress));
    EXPECT_FALSE(heard("239.1.1.9"));

    EXPECT_EQ(membership(h, "239.1.1.1", kOwnAddress, false), 0u);
    EXPECT_FALSE(heard("239.1.1.1")) << "left";
    EXPECT_TRUE(heard("239.1.1.3")) << "the other group stays";
    EXPECT_EQ(membership(h, "239.1.1.1", kOwnAddress, false), 6u) << "not a member any more";
    EXPECT_EQ(membership(h, "239.1.1.4", "", false), 6u) << "never a member";
}

// A socket bound to a group's address hears that group, and nothing sent to
// the host's own address.
TEST_F(UdpBroadcast, ASocketBoundToAGroupHearsOnlyTheGroup) {
    const char* group = "239.1.1.5";
    const std::uint16_t port = freeUdpPort();
    auto* c = create(group, port);
    ASSERT_EQ(errorOf(c), 0u);
    EXPECT_EQ(text(c->hSocket.sLocalIP), group);
    ASSERT_EQ(membership(c->hSocket, group, kOwnAddress), 0u);
    PeerSide peer(0);
    ASSERT_TRUE(peer.sendTo(kOwnAddress, port, "to the host"));
    ASSERT_TRUE(peer.sendTo(group, port, "to the group"));
    EXPECT_EQ(next(c->hSocket), "to the group");
}

TEST_F(UdpBroadcast, MembershipsRefuseWhatTheyCannotDo) {
    const tagST_HSOCKET h = anySocket(0);
    struct Case {
        const char* what;
        std::string group, interface;
        std::uint32_t error;
    } cases[] = {
        {"not a group's address", "10.78.0.7", "", 2},
        {"an empty group", "", "", 2},
        {"an interface that is no address", "239.1.1.1", "eth0", 2},
        {"no interface with that address", "239.1.1.1", "10.9.9.9", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(membership(h, c.group, c.interface), c.error);
    }
    tagST_HSOCKET unknown = h;
    unknown.udiLocalPort ^= 0x77;
    EXPECT_EQ(membership(unknown, "239.1.1.1", ""), 1u);
    bool logged = false;
    for (const auto& line : runtime.logEntries())
        logged |= line.info == 5 && line.text.find("joining group 239.1.1.1 on 10.9.9.9 "
                                                   "refused by the system") == 0;
    EXPECT_TRUE(logged);
}

// The time-to-live, the host's own members and the interface of the multicast
// datagrams a block sends; the defaults, and a refused value changing nothing.
TEST_F(UdpBroadcast, MulticastOptionsShapeWhatIsSent) {
    const char* group = "239.2.2.2";
    const std::uint16_t port = freeUdpPort();
    const tagST_HSOCKET member = anySocket(port); // a member on this host
    ASSERT_EQ(membership(member, group, kOwnAddress), 0u);
    PeerSide peer(port);
    ASSERT_TRUE(peer.join(group));
    const tagST_HSOCKET sender = anySocket(0);

    // Sends one datagram to the group; the peer answers what it hears with a
    // marker to the host's member. What the peer heard (its time-to-live, or
    // -1 when it heard nothing), and whether the member got the datagram
    // before the marker.
    struct Seen {
        int peerTtl = -1;
        bool memberHeard = false;
    };
    int round = 0;
    const auto sendOne = [&] {
        const std::string bytes = "round " + std::to_string(++round);
        auto* s = sendToBlock(sender, group, port, bytes);
        run(s);
        EXPECT_EQ(errorOf(s), 0u);
        Seen seen;
        // A datagram that leaves by loopback never reaches the peer; the
        // sender's own marker over the veth tells.
        auto* marker = sendToBlock(sender, kPeerAddress, port, "marker");
        run(marker);
        auto got = peer.receive();
        if (got && got->bytes == bytes) {
            seen.peerTtl = got->ttl;
            got = peer.receive();
        }
        EXPECT_TRUE(got && got->bytes == "marker");
        EXPECT_TRUE(peer.sendTo(kOwnAddress, port, "answer"));
        const std::string first = next(member);
        seen.memberHeard = first == bytes;
        if (seen.memberHeard) {
            EXPECT_EQ(next(member), "answer");
        } else {
            EXPECT_EQ(first, "answer");
        }
        return seen;
    };

    Seen seen = sendOne();
    EXPECT_EQ(seen.peerTtl, 1) << "the default: the datagram stays on its network";
    EXPECT_TRUE(seen.memberHeard) << "the default: the host's members hear it too";

    ASSERT_EQ(multicastOptions(sender, 5, true, ""), 0u);
    seen = sendOne();
    EXPECT_EQ(seen.peerTtl, 5);
    EXPECT_FALSE(seen.memberHeard) << "loop-back off";

    ASSERT_EQ(multicastOptions(sender, 0, false, kOwnAddress), 0u);
    seen = sendOne();
    EXPECT_EQ(seen.peerTtl, 1) << "0 sets the default again";
    EXPECT_TRUE(seen.memberHeard);

    ASSERT_EQ(multicastOptions(sender, 9, false, "127.0.0.1"), 0u);
    seen = sendOne();
    EXPECT_EQ(seen.peerTtl, -1) << "sent by loopback, not to the peer's network";

    ASSERT_EQ(multicastOptions(sender, 3, true, kOwnAddress), 0u);
    struct Refused {
        const char* what;
        std::uint32_t ttl;
        const char* interface;
        std::uint32_t error;
    } refused[] = {
        {"a time-to-live above 255", 256, "", 2},
        {"an interface that is no address", 7, "v0", 2},
        {"no interface with that address", 7, "10.9.9.9", 3},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(multicastOptions(sender, r.ttl, false, r.interface), r.error);
        seen = sendOne();
        EXPECT_EQ(seen.peerTtl, 3) << "the refused call changed nothing";
        EXPECT_FALSE(seen.memberHeard) << "the refused call changed nothing";
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testns::enterWithPeer(std::string(kOwnAddress) + "/24", std::string(kPeerAddress) + "/24"))
        return 1;
    // Both sides route the groups and the limited broadcast over the pair.
    if (!testns::shell("ip route add 224.0.0.0/4 dev v0 && ip route add default dev v0"))
        return 1;
    bool peerRoutes = false;
    inPeerNamespace([&] {
        peerRoutes =
            testns::shell("ip route add 224.0.0.0/4 dev v1 && ip route add default dev v1");
    });
    if (!peerRoutes)
        return 1;
    return RUN_ALL_TESTS();
}
