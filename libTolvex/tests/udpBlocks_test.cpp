// The UDP blocks through the stand-in runtime with the real component, on
// loopback in a network namespace of this program's own: creating sockets,
// datagrams of every size, datagrams larger than the buffer, the order in
// which receives take them, the error numbers, closing, TCP and UDP handles on
// the same address and port, the status blocks, an application event, and
// receives side by side that lose no datagram.
#include "records/fbrecords.h"
#include "testNamespace.h"
#include "udpFixture.h"
#include "udpPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <map>
#include <netinet/in.h>
#include <random>
#include <set>
#include <sys/socket.h>

using namespace standintest;
using testing::HasSubstr;
using Clock = std::chrono::steady_clock;

namespace {

using namespace udpfixture;
using UdpBlocks = UdpFixture;

} // namespace

TEST_F(UdpBlocks, CreateBindsAnAddressOfThisMachineOrFailsWithItsNumber) {
    udppeer::Peer taken;                                                  // a UDP socket on a port
    stcp::UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); // a TCP one on another
    const std::uint16_t tcpPort = freeUdpPort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcpPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(tcp.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(tcp.get(), 4), 0);

    struct Case {
        const char* what;
        std::string ip;
        std::uint32_t port; // 0xFFFFFFFF: a free port
        std::uint32_t error;
        std::string handleIp; // for success
    } cases[] = {
        {"an address of this machine", "127.0.0.1", 0xFFFFFFFFu, 0, "127.0.0.1"},
        {"all addresses, a port the system chooses", "0.0.0.0", 0, 0, "0.0.0.0"},
        {"another loopback address", "127.0.0.2", 0xFFFFFFFFu, 0, "127.0.0.2"},
        {"the port of a TCP server: another protocol", "127.0.0.1", tcpPort, 0, "127.0.0.1"},
        {"an empty address", "", 0xFFFFFFFFu, 2, ""},
        {"a host name", "localhost", 0xFFFFFFFFu, 2, ""},
        {"text after the address", "127.0.0.1 ", 0xFFFFFFFFu, 2, ""},
        {"a port above 65535", "127.0.0.1", 70000, 2, ""},
        {"an address not of this machine", "10.1.2.3", 0xFFFFFFFFu, 3, ""},
        {"a port another socket holds", "127.0.0.1", taken.port(), 6, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t port = c.port == 0xFFFFFFFFu ? freeUdpPort() : c.port;
        auto* b = make<CreateMain>("fb_socketudpcreate__main");
        setText(b->sIPAddress, c.ip);
        b->udiPort = port;
        b->udiErrorID = 99;
        std::memset(&b->hSocket, 0x5A, sizeof b->hSocket);
        b->hSocket.dwReserved = 0x12345678;
        const tagST_HSOCKET before = b->hSocket;
        run(b);
        EXPECT_EQ(errorOf(b), c.error);
        if (c.error != 0) {
            EXPECT_EQ(std::memcmp(&b->hSocket, &before, sizeof before), 0) << "handle written";
            continue;
        }
        EXPECT_EQ(b->udiErrorID, 99u) << "a success leaves the error number";
        EXPECT_EQ(text(b->hSocket.sLocalIP), c.handleIp);
        EXPECT_EQ(text(b->hSocket.sRemoteIP), "UDP");
        EXPECT_EQ(b->hSocket.udiRemotePort, 0u);
        EXPECT_EQ(b->hSocket.dwReserved, 0x12345678u) << "the program's, as listen leaves it";
        if (port != 0) {
            EXPECT_EQ(b->hSocket.udiLocalPort, port);
        } else {
            EXPECT_NE(b->hSocket.udiLocalPort, 0u) << "the port the system chose";
        }
        // The socket is bound there: a datagram sent to it arrives.
        udppeer::Peer peer;
        const std::string to = c.handleIp == "0.0.0.0" ? "127.0.0.1" : c.handleIp;
        ASSERT_TRUE(
            peer.sendTo(to.c_str(), static_cast<std::uint16_t>(b->hSocket.udiLocalPort), "here"));
        auto* r = receive(b->hSocket, 16);
        EXPECT_EQ(errorOf(r), 0u);
        EXPECT_EQ(received(r), "here");
    }
    // The taken port was named in the runtime's log, from a worker.
    bool logged = false;
    for (const auto& line : runtime.logEntries())
        logged |= line.info == 1 &&
                  line.text == "UDP socket on 127.0.0.1:" + std::to_string(taken.port()) +
                                   " failed: the address and port are taken";
    EXPECT_TRUE(logged);
}

// Every size a datagram can have over IPv4 arrives whole, with its count, its
// size and its sender, and nothing is written beyond the buffer.
TEST_F(UdpBlocks, DatagramsOfEverySizeArriveWhole) {
    const tagST_HSOCKET a = socket();
    const tagST_HSOCKET b = socket();
    udppeer::Peer plain;
    std::string every(256, '\0');
    for (int i = 0; i < 256; ++i)
        every[static_cast<std::size_t>(i)] = static_cast<char>(i);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint32_t buffer;
    } cases[] = {
        {"empty", "", 16},
        {"empty into no buffer", "", 0},
        {"one byte", "x", 1},
        {"64 bytes", pattern(64, 1), 64},
        {"every byte value, zeros at the end", every + std::string(4, '\0'), 300},
        {"a full Ethernet frame", pattern(1472, 2), 1472},
        {"one byte more, in fragments", pattern(1473, 3), 2000},
        {"8 KiB", pattern(8192, 4), 8192},
        {"the largest", pattern(65507, 5), 65507},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(sendTo(a, static_cast<std::uint16_t>(b.udiLocalPort), c.bytes), 0u);
        auto* r = receive(b, c.buffer, 2000, c.buffer != 0);
        EXPECT_EQ(errorOf(r), 0u);
        EXPECT_EQ(r->udiReceived, c.bytes.size());
        EXPECT_EQ(r->udiDatagramSize, c.bytes.size());
        EXPECT_EQ(text(r->sRemoteIP), "127.0.0.1");
        EXPECT_EQ(r->udiRemotePort, a.udiLocalPort);
        if (c.buffer != 0) {
            EXPECT_EQ(received(r), c.bytes);
            EXPECT_TRUE(guardIntact(r));
        }
        // The same bytes reach a plain socket.
        ASSERT_EQ(sendTo(a, plain.port(), c.bytes), 0u);
        const auto got = plain.receive(2s);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, c.bytes);
        EXPECT_EQ(got->fromPort, a.udiLocalPort);
    }
}

// A datagram larger than the buffer is never cut silently: the receive fails
// with 5, the buffer holds the datagram's first bytes, and its size and
// sender are given; the next datagram arrives on its own, whole.
TEST_F(UdpBlocks, ADatagramLargerThanTheBufferIsReportedWithItsSize) {
    const tagST_HSOCKET h = socket();
    udppeer::Peer peer;
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t buffer;
        bool hasBuffer;
    } cases[] = {
        {"one byte too many", 11, 10, true},
        {"a hundred into ten", 100, 10, true},
        {"the largest into an Ethernet frame's room", 65507, 1472, true},
        {"bytes into no buffer", 5, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string big = pattern(c.size, 9);
        ASSERT_TRUE(peer.sendTo("127.0.0.1", static_cast<std::uint16_t>(h.udiLocalPort), big));
        ASSERT_TRUE(peer.sendTo("127.0.0.1", static_cast<std::uint16_t>(h.udiLocalPort), "next"));
        auto* r = receive(h, c.buffer, 2000, c.hasBuffer);
        EXPECT_EQ(r->xError, 1);
        EXPECT_EQ(r->udiErrorID, 5u);
        EXPECT_EQ(r->udiReceived, c.buffer);
        EXPECT_EQ(r->udiDatagramSize, c.size);
        EXPECT_EQ(text(r->sRemoteIP), "127.0.0.1");
        EXPECT_EQ(r->udiRemotePort, peer.port());
        if (c.hasBuffer) {
            EXPECT_EQ(received(r), big.substr(0, c.buffer));
            EXPECT_TRUE(guardIntact(r));
        }
        auto* next = receive(h, 64);
        EXPECT_EQ(errorOf(next), 0u);
        EXPECT_EQ(received(next), "next") << "the rest of the large one is gone, not delivered";
    }
}

TEST_F(UdpBlocks, ReceivesTakeTheWaitingDatagramsInOrder) {
    const tagST_HSOCKET h = socket();
    udppeer::Peer peer;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(peer.sendTo("127.0.0.1", static_cast<std::uint16_t>(h.udiLocalPort),
                                "d" + std::to_string(i)));
    for (int i = 0; i < 5; ++i) {
        auto* r = receive(h, 8, 0); // waiting already: a time-out of 0 takes them
        EXPECT_EQ(errorOf(r), 0u);
        EXPECT_EQ(received(r), "d" + std::to_string(i));
    }
    auto* none = receive(h, 8, 0);
    EXPECT_EQ(errorOf(none), 4u) << "nothing waits";
    EXPECT_EQ(none->udiReceived, 0u);
    EXPECT_EQ(none->udiDatagramSize, 0u);
    EXPECT_EQ(text(none->sRemoteIP), "");
    EXPECT_EQ(none->udiRemotePort, 0u);
}

TEST_F(UdpBlocks, SendAndReceiveRefuseWhatTheyCannotDo) {
    const tagST_HSOCKET h = socket();
    tagST_HSOCKET unknown = h;
    unknown.udiLocalPort ^= 0x55;
    tagST_HSOCKET unmarked = h; // the local part of a UDP socket, without the mark
    std::memset(unmarked.sRemoteIP, 0, sizeof unmarked.sRemoteIP);
    const std::uint16_t port = static_cast<std::uint16_t>(h.udiLocalPort);
    struct Send {
        const char* what;
        tagST_HSOCKET handle;
        std::string ip;
        std::uint32_t port;
        std::size_t length;
        bool data;
        std::uint32_t error;
    } sends[] = {
        {"to itself", h, "127.0.0.1", port, 4, true, 0},
        {"an empty datagram", h, "127.0.0.1", port, 0, false, 0},
        {"no such socket", unknown, "127.0.0.1", port, 4, true, 1},
        {"a handle without the UDP mark", unmarked, "127.0.0.1", port, 4, true, 1},
        {"an empty address", h, "", port, 4, true, 2},
        {"a host name", h, "localhost", port, 4, true, 2},
        {"port 0", h, "127.0.0.1", 0, 4, true, 2},
        {"a port above 65535", h, "127.0.0.1", 70000, 4, true, 2},
        {"larger than IPv4 carries", h, "127.0.0.1", port, 65508, true, 2},
        {"no data with a length", h, "127.0.0.1", port, 4, false, 2},
        // No route leaves a namespace with nothing but loopback.
        {"no route", h, "10.9.9.9", 5000, 4, true, 3},
    };
    for (const Send& c : sends) {
        SCOPED_TRACE(c.what);
        auto* s = sendToBlock(c.handle, c.ip, c.port, std::string(c.length, 's'));
        if (!c.data)
            s->pData = nullptr;
        run(s);
        EXPECT_EQ(errorOf(s), c.error);
    }
    // The two that went out are waiting; nothing else is.
    EXPECT_EQ(received(receive(h, 8, 0)), "ssss");
    EXPECT_EQ(errorOf(receive(h, 8, 0)), 0u);
    EXPECT_EQ(errorOf(receive(h, 8, 0)), 4u);

    struct Receive {
        const char* what;
        tagST_HSOCKET handle;
        bool buffer;
        std::uint32_t error;
    } receives[] = {
        {"nothing within the time-out", h, true, 4},
        {"no such socket", unknown, true, 1},
        {"a handle without the UDP mark", unmarked, true, 1},
        {"no buffer with a length", h, false, 2},
    };
    for (const Receive& c : receives) {
        SCOPED_TRACE(c.what);
        auto* r = receive(c.handle, 8, 20, c.buffer);
        EXPECT_EQ(errorOf(r), c.error);
        EXPECT_EQ(r->udiReceived, 0u);
        EXPECT_EQ(r->udiDatagramSize, 0u);
        EXPECT_EQ(text(r->sRemoteIP), "");
    }
    bool logged = false;
    for (const auto& line : runtime.logEntries())
        logged |= line.info == 5 && line.text == "sending to 10.9.9.9:5000 refused by the system "
                                                 "(errno " +
                                                     std::to_string(ENETUNREACH) + ")";
    EXPECT_TRUE(logged) << "the refused send is in the runtime's log";
}

// A close ends the receive waiting on the socket at once and returns with the
// port free; the handle names nothing from then on.
TEST_F(UdpBlocks, CloseEndsWaitingReceivesAndFreesThePort) {
    const std::uint16_t port = freeUdpPort();
    const tagST_HSOCKET h = socket(port);
    auto* waiting = receiveBlock(h, 16, 30000);
    start(waiting);
    const auto t0 = Clock::now();
    EXPECT_EQ(close(h), 0u);
    // The port is free when the close is done.
    udppeer::Peer again("127.0.0.1", port);
    EXPECT_GE(again.fd(), 0) << "the port is still taken";
    finish(waiting);
    EXPECT_EQ(errorOf(waiting), 1u);
    EXPECT_LT(Clock::now() - t0, 10s) << "ended by the close, not its time-out";
    EXPECT_EQ(close(h), 1u) << "closed already";
    EXPECT_EQ(sendTo(h, port, "x"), 1u);
    EXPECT_EQ(errorOf(receive(h, 8, 0)), 1u);
    EXPECT_EQ(status<tagfb_socketstatus_struct>(h).udiState, 0u);
}

// A UDP socket and a TCP server on the same address and port: each family's
// blocks refuse the other's handle with their documented numbers, and the
// status block tells the two apart.
TEST_F(UdpBlocks, TcpAndUdpOnOneAddressAndPortKeepApart) {
    const std::uint16_t port = freeUdpPort();
    const tagST_HSOCKET udp = socket(port);
    auto* listen = make<tagfb_socketlisten_main_struct>("fb_socketlisten__main");
    setText(listen->sIPAddress, "127.0.0.1");
    listen->udiPort = port;
    run(listen);
    ASSERT_EQ(errorOf(listen), 0u);
    const tagST_HSOCKET tcp = listen->hSocket;
    stcp::UniqueFd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(peer.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);

    // TCP blocks given the UDP handle, a connection waiting in the server.
    auto* accept = make<tagfb_socketaccept_main_struct>("fb_socketaccept__main");
    accept->hListenSocket = udp;
    accept->udiTimeout = 200;
    run(accept);
    EXPECT_EQ(errorOf(accept), 4u) << "the UDP handle is not the server's";
    auto* send = make<tagfb_socketsend_main_struct>("fb_socketsend__main");
    send->hSocket = udp;
    send->pData = bytes(4);
    send->udiLength = 4;
    run(send);
    EXPECT_EQ(errorOf(send), 3u);
    auto* tcpReceive = make<tagfb_socketreceive_main_struct>("fb_socketreceive__main");
    tcpReceive->hSocket = udp;
    tcpReceive->pBuffer = bytes(4);
    tcpReceive->udiLength = 4;
    run(tcpReceive);
    EXPECT_EQ(errorOf(tcpReceive), 3u);
    auto* tcpClose = make<tagfb_socketclose_main_struct>("fb_socketclose__main");
    tcpClose->hSocket = udp;
    run(tcpClose);
    EXPECT_EQ(errorOf(tcpClose), 1u);
    auto* stop = make<tagfb_socketstopserver_main_struct>("fb_socketstopserver__main");
    stop->hListenSocket = udp;
    run(stop);
    EXPECT_EQ(errorOf(stop), 2u) << "not a server";
    auto* option = make<tagfb_socketoption_main_struct>("fb_socketoption__main");
    option->hSocket = udp;
    run(option);
    EXPECT_EQ(errorOf(option), 3u);

    // UDP blocks given the TCP handle.
    EXPECT_EQ(sendTo(tcp, port, "x"), 1u);
    EXPECT_EQ(errorOf(receive(tcp, 8, 20)), 1u);
    auto* add = make<tagfb_socketudpaddmulticast_main_struct>("fb_socketudpaddmulticast__main");
    add->hSocket = tcp;
    setText(add->sMulticastIP, "239.1.2.3");
    run(add);
    EXPECT_EQ(errorOf(add), 1u);
    auto* udpOption = make<tagfb_socketudpoption_main_struct>("fb_socketudpoption__main");
    udpOption->hSocket = tcp;
    run(udpOption);
    EXPECT_EQ(errorOf(udpOption), 1u);
    EXPECT_EQ(close(tcp), 1u);

    // Both still work: the server accepts the waiting peer, the UDP socket
    // sends to itself.
    auto* accept2 = make<tagfb_socketaccept_main_struct>("fb_socketaccept__main");
    accept2->hListenSocket = tcp;
    accept2->udiTimeout = 2000;
    run(accept2);
    EXPECT_EQ(accept2->xDone, 1);
    EXPECT_EQ(sendTo(udp, port, "still"), 0u);
    EXPECT_EQ(received(receive(udp, 8)), "still");
    EXPECT_EQ(status<tagfb_socketstatus_struct>(tcp).udiState, 1u) << "listening";
    EXPECT_EQ(status<tagfb_socketstatus_struct>(udp).udiState, 7u) << "a datagram socket";
}

TEST_F(UdpBlocks, TheStatusBlocksReportADatagramSocket) {
    const tagST_HSOCKET h = socket();
    const std::uint16_t port = static_cast<std::uint16_t>(h.udiLocalPort);
    udppeer::Peer peer;
    {
        const auto st = status<tagfb_socketstatusex_struct>(h);
        EXPECT_EQ(st.xValid, 1);
        EXPECT_EQ(st.udiState, 7u);
        EXPECT_EQ(text(st.sRemoteIP), "");
        EXPECT_EQ(st.uliDatagramsSent + st.uliDatagramsReceived + st.uliBytesSent, 0u);
    }
    ASSERT_EQ(sendTo(h, peer.port(), std::string(10, 'a')), 0u);
    ASSERT_EQ(sendTo(h, peer.port(), std::string(20, 'b')), 0u);
    ASSERT_EQ(sendTo(h, peer.port(), ""), 0u);
    ASSERT_TRUE(peer.sendTo("127.0.0.1", port, std::string(100, 'c')));
    ASSERT_TRUE(peer.sendTo("127.0.0.1", port, std::string(7, 'd')));
    EXPECT_EQ(errorOf(receive(h, 10)), 5u);
    EXPECT_EQ(errorOf(receive(h, 10)), 0u);
    auto* failed = sendToBlock(h, "10.9.9.9", 5000, "x");
    run(failed);
    ASSERT_EQ(errorOf(failed), 3u);

    auto ex = status<tagfb_socketstatusex_struct>(h);
    const auto classic = status<tagfb_socketstatus_struct>(h);
    EXPECT_EQ(ex.udiState, 7u) << "a refused send ends nothing";
    EXPECT_EQ(ex.uliBytesSent, 30u);
    EXPECT_EQ(ex.uliDatagramsSent, 3u);
    EXPECT_EQ(ex.uliBytesReceived, 107u) << "the datagrams' own sizes";
    EXPECT_EQ(ex.uliDatagramsReceived, 2u);
    EXPECT_EQ(ex.uliDatagramsTruncated, 1u);
    EXPECT_EQ(ex.udiDatagramsDropped, 0u);
    EXPECT_EQ(ex.diLastError, ENETUNREACH);
    EXPECT_EQ(text(ex.sRemoteIP), "127.0.0.1") << "the latest sender";
    EXPECT_EQ(ex.udiRemotePort, peer.port());
    // The classic block reports the same in the same places.
    EXPECT_EQ(std::memcmp(&classic.xValid, &ex.xValid,
                          offsetof(tagfb_socketstatus_struct, diLastError) + sizeof(std::int32_t) -
                              offsetof(tagfb_socketstatus_struct, xValid)),
              0);

    ASSERT_EQ(close(h), 0u);
    ex = status<tagfb_socketstatusex_struct>(h);
    EXPECT_EQ(ex.udiState, 0u);
    EXPECT_EQ(ex.uliDatagramsSent + ex.uliDatagramsReceived + ex.uliBytesReceived, 0u);
}

// Datagrams the system drops because the socket's buffer is full are counted,
// shown by the status variant and named in the runtime's log.
TEST_F(UdpBlocks, DatagramsTheSystemDroppedAreCounted) {
    const tagST_HSOCKET h = socket(0, 1); // the system's smallest buffer
    const std::uint16_t port = static_cast<std::uint16_t>(h.udiLocalPort);
    udppeer::Peer peer;
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(peer.sendTo("127.0.0.1", port, pattern(64, i)));
    int kept = 0;
    while (errorOf(receive(h, 64, 0)) == 0)
        ++kept;
    ASSERT_LT(kept, 200) << "the buffer held every datagram";
    // The count arrives with the next datagram taken.
    ASSERT_TRUE(peer.sendTo("127.0.0.1", port, "after"));
    EXPECT_EQ(received(receive(h, 64)), "after");
    EXPECT_EQ(status<tagfb_socketstatusex_struct>(h).udiDatagramsDropped,
              static_cast<std::uint32_t>(200 - kept));
    bool logged = false;
    for (const auto& line : runtime.logEntries())
        logged |=
            line.info == 6 && line.text.find("UDP socket on 127.0.0.1:" + std::to_string(port) +
                                             ": the system dropped") == 0;
    EXPECT_TRUE(logged);
}

// An application event closes every UDP socket: a waiting receive ends with
// 1, the port is free, and the old handle names nothing.
TEST_F(UdpBlocks, AnApplicationEventClosesEveryUdpSocket) {
    const std::uint16_t port = freeUdpPort();
    const tagST_HSOCKET h = socket(port);
    auto* waiting = receiveBlock(h, 16, 30000);
    start(waiting);
    // The task goes on through the event, as during an online change; with
    // xExecute still TRUE the forgotten edge would start the receive again.
    task.sync([&] { waiting->xExecute = 0; });
    download();
    finish(waiting);
    EXPECT_EQ(errorOf(waiting), 1u);
    udppeer::Peer again("127.0.0.1", port);
    EXPECT_GE(again.fd(), 0) << "the port is still taken";
    again = udppeer::Peer();
    EXPECT_EQ(sendTo(h, port, "x"), 1u) << "a stale handle";
    EXPECT_EQ(socket(port).udiLocalPort, port) << "the port can be opened again";
}

// Receives side by side on one socket, with short time-outs that end some of
// them empty-handed, deliver every datagram exactly once.
TEST_F(UdpBlocks, ReceivesSideBySideDeliverEveryDatagramOnce) {
    constexpr int kDatagrams = 2000;
    constexpr int kReceives = 8;
    const tagST_HSOCKET h = socket(0, 4u << 20); // room for every datagram
    const std::uint16_t port = static_cast<std::uint16_t>(h.udiLocalPort);
    // What the program keeps; the task's step holds it, so it outlives the
    // test body if that ends early.
    struct Program {
        std::vector<ReceiveFrom*> receives;
        std::vector<int> phase = std::vector<int>(kReceives, 0);
        std::map<int, int> seen; // sequence → times delivered
        int timedOut = 0, failed = 0;
        bool done = false;
    };
    auto program = std::make_shared<Program>();
    for (int i = 0; i < kReceives; ++i)
        program->receives.push_back(receiveBlock(h, 16, static_cast<std::uint32_t>(i % 4)));
    // On the task: start each receive, take what it delivered, start it again
    // in a later cycle, as a PLC program does.
    addToProgram([program] {
        Program& p = *program;
        for (std::size_t i = 0; i < p.receives.size(); ++i) {
            ReceiveFrom* r = p.receives[i];
            if (p.phase[i] == 0 && !p.done) {
                r->xExecute = 1;
                p.phase[i] = 1;
            } else if (p.phase[i] == 1 && !standin::isBusy(r->xBusy)) {
                if (r->xError == 0)
                    ++p.seen[std::stoi(received(r))];
                else if (r->udiErrorID == 4)
                    ++p.timedOut;
                else
                    ++p.failed;
                r->xExecute = 0;
                p.phase[i] = 0;
            }
        }
    });
    std::mt19937 random(7);
    udppeer::Peer peer;
    for (int i = 0; i < kDatagrams; ++i) {
        ASSERT_TRUE(peer.sendTo("127.0.0.1", port, std::to_string(i)));
        if (random() % 64 == 0)
            std::this_thread::yield();
    }
    EXPECT_TRUE(task.waitUntil([&] { return program->seen.size() == kDatagrams; }, 30s));
    task.sync([&] { program->done = true; });
    EXPECT_TRUE(task.waitUntil(
        [&] {
            return std::all_of(program->phase.begin(), program->phase.end(),
                               [](int p) { return p == 0; });
        },
        10s));
    ASSERT_EQ(status<tagfb_socketstatusex_struct>(h).udiDatagramsDropped, 0u)
        << "the system dropped some: the run proves nothing";
    task.sync([&] {
        EXPECT_EQ(program->failed, 0);
        int duplicates = 0;
        for (const auto& [sequence, times] : program->seen)
            duplicates += times - 1;
        EXPECT_EQ(duplicates, 0);
        EXPECT_EQ(program->seen.size(), static_cast<std::size_t>(kDatagrams));
        EXPECT_GT(program->timedOut, 0) << "no receive ran out: the time-outs were not exercised";
    });
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testns::enterLoopback())
        return 1;
    return RUN_ALL_TESTS();
}
