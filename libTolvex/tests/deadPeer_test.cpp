// A peer that vanishes without a word (power loss, pulled cable) is noticed:
// every connection probes a quiet peer and gives up on unacknowledged data,
// and fb_socketoption sets how soon. Through the entry functions of the built
// component, in a network namespace of this program's own with a veth pair
// whose other end sits in a second namespace, where the peer lives and where
// its link can be taken down. TLS connections (the peer speaks TLS through
// OpenSSL in this program, its socket in the peer's namespace) follow the same
// rules.
#include "netTestUtil.h"
#include "plcHarness.h"
#include "testNamespace.h"
#include "tlsPki.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace plc;
using namespace testutil;
using Clock = std::chrono::steady_clock;
using testns::inPeerNamespace;
using testns::shell;

namespace {

// This program's side of the veth pair, and the peer's.
constexpr const char* kOwnAddress = "10.77.0.1";
constexpr const char* kPeerAddress = "10.77.0.2";

// The peer's link goes silent (as a pulled cable) or comes back.
void peerLink(bool up) {
    inPeerNamespace([&] { ASSERT_TRUE(shell(up ? "ip link set v1 up" : "ip link set v1 down")); });
}

// The descriptor of this process whose connection has these two ports, or -1.
int socketWithPorts(std::uint16_t local, std::uint16_t remote) {
    DIR* dir = ::opendir("/proc/self/fd");
    int found = -1;
    while (dirent* entry = dir ? ::readdir(dir) : nullptr) {
        const int fd = std::atoi(entry->d_name);
        struct stat st {};
        if (entry->d_name[0] == '.' || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
            continue;
        }
        sockaddr_in own{}, peer{};
        socklen_t ownLen = sizeof own, peerLen = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLen) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0 &&
            own.sin_family == AF_INET && ntohs(own.sin_port) == local &&
            ntohs(peer.sin_port) == remote) {
            found = fd;
            break;
        }
    }
    if (dir) {
        ::closedir(dir);
    }
    return found;
}

struct KeepAliveSeen {
    int on = -1, idle = -1, interval = -1, count = -1, userTimeout = -1;
    bool operator==(const KeepAliveSeen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const KeepAliveSeen& k) {
    return out << "{on " << k.on << ", idle " << k.idle << " s, interval " << k.interval
               << " s, count " << k.count << ", user time-out " << k.userTimeout << " ms}";
}

// What the system says of the connection a handle names.
KeepAliveSeen keepAliveOf(const tagST_HSOCKET& handle) {
    KeepAliveSeen k;
    const int fd = socketWithPorts(static_cast<std::uint16_t>(handle.udiLocalPort),
                                   static_cast<std::uint16_t>(handle.udiRemotePort));
    if (fd < 0) {
        return k;
    }
    socklen_t len = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &k.on, &len);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &len);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &k.interval, &len);
    ::getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &k.count, &len);
    ::getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &k.userTimeout, &len);
    return k;
}

enum class Side { Client, Accepted, TlsClient, TlsAccepted };

// The peer's end of a TLS connection: OpenSSL on its blocking socket.
struct TlsPeer {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;
    // A server with the test certificate, or a client that checks nothing.
    TlsPeer(int fd, bool server) {
        ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
        if (server) {
            SSL_CTX_use_certificate_chain_file(ctx, testpki::get().server.cert.c_str());
            SSL_CTX_use_PrivateKey_file(ctx, testpki::get().server.key.c_str(), SSL_FILETYPE_PEM);
        }
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
    }
    bool handshake(bool server) { return (server ? SSL_accept(ssl) : SSL_connect(ssl)) == 1; }
    ~TlsPeer() {
        SSL_free(ssl);
        SSL_CTX_free(ctx);
    }
};

class DeadPeer : public ::testing::Test {
protected:
    Entries e = componentEntries();
    // Before the tasks, so destroyed after them: a task calls the blocks of
    // an operation a failed test left running until the task stops.
    std::vector<std::shared_ptr<void>> kept;
    Task task;

    template <class B> B& make() {
        auto owned = std::make_shared<B>();
        B& b = *owned;
        kept.push_back(owned);
        return b;
    }

    // A connection between a block and a plain socket in the peer's
    // namespace: the block connects to the peer, or accepts the peer.
    struct Link {
        tagST_HSOCKET handle{};
        stcp::UniqueFd peer;
        std::unique_ptr<TlsPeer> tls; // goes before its socket
    };
    // The TLS contexts: 1 trusts the test CA, 2 serves with its certificate.
    void tlsContexts() {
        const auto& pki = testpki::get();
        auto& client = make<TlsContextBlock>();
        client.inst.udiContext = 1;
        setText(client.inst.sCaFile, pki.caFile.c_str());
        execute(task, e, client);
        auto& server = make<TlsContextBlock>();
        server.inst.udiContext = 2;
        setText(server.inst.sCertFile, pki.server.cert.c_str());
        setText(server.inst.sKeyFile, pki.server.key.c_str());
        execute(task, e, server);
        EXPECT_EQ(client.inst.xError + server.inst.xError, 0);
    }
    // What the peer sends, in the clear or through its TLS session.
    bool peerSends(Link& l, const std::string& text) {
        if (l.tls) {
            return SSL_write(l.tls->ssl, text.data(), static_cast<int>(text.size())) ==
                   static_cast<int>(text.size());
        }
        return sendText(l.peer.get(), text);
    }
    Link link(Side side) {
        Link l;
        const std::uint16_t port = freePort();
        if (side == Side::TlsClient) {
            tlsContexts();
            stcp::UniqueFd server;
            inPeerNamespace([&] { server = listenOn(kPeerAddress, port); });
            auto& c = make<TlsConnectBlock>();
            setText(c.inst.sIPAddress, kPeerAddress);
            c.inst.udiPort = port;
            c.inst.udiTimeout = 5000;
            c.inst.udiContext = 1;
            setText(c.inst.sServerName, "plc.test"); // the certificate's name, not this address
            auto connecting = start(task, e, c);
            l.peer = acceptOne(server.get());
            if (l.peer) {
                l.tls = std::make_unique<TlsPeer>(l.peer.get(), true);
                EXPECT_TRUE(l.tls->handshake(true));
            }
            finish(connecting);
            EXPECT_EQ(c.inst.xError, 0) << c.inst.udiErrorID;
            l.handle = c.inst.hSocket;
        } else if (side == Side::TlsAccepted) {
            tlsContexts();
            auto& lb = make<TlsListenBlock>();
            setText(lb.inst.sIPAddress, kOwnAddress);
            lb.inst.udiPort = port;
            lb.inst.udiContext = 2;
            execute(task, e, lb);
            EXPECT_EQ(lb.inst.xError, 0);
            auto& ab = make<AcceptBlock>();
            ab.inst.hListenSocket = lb.inst.hSocket;
            ab.inst.udiTimeout = 5000;
            auto accepting = start(task, e, ab);
            inPeerNamespace([&] { l.peer = connectTo(kOwnAddress, port); });
            if (l.peer) {
                l.tls = std::make_unique<TlsPeer>(l.peer.get(), false);
                EXPECT_TRUE(l.tls->handshake(false));
            }
            finish(accepting);
            EXPECT_EQ(ab.inst.xDone, 1) << ab.inst.udiErrorID;
            l.handle = ab.inst.hSocket;
        } else if (side == Side::Client) {
            stcp::UniqueFd server;
            inPeerNamespace([&] { server = listenOn(kPeerAddress, port); });
            auto& c = make<ConnectBlock>();
            setText(c.inst.sIPAddress, kPeerAddress);
            c.inst.udiPort = port;
            c.inst.udiTimeout = 5000;
            execute(task, e, c);
            EXPECT_EQ(c.inst.xError, 0);
            l.handle = c.inst.hSocket;
            l.peer = acceptOne(server.get());
        } else {
            auto& lb = make<ListenBlock>();
            setText(lb.inst.sIPAddress, kOwnAddress);
            lb.inst.udiPort = port;
            execute(task, e, lb);
            EXPECT_EQ(lb.inst.xError, 0);
            auto& ab = make<AcceptBlock>();
            ab.inst.hListenSocket = lb.inst.hSocket;
            ab.inst.udiTimeout = 5000;
            auto accepting = start(task, e, ab);
            inPeerNamespace([&] { l.peer = connectTo(kOwnAddress, port); });
            finish(accepting);
            EXPECT_EQ(ab.inst.xDone, 1);
            l.handle = ab.inst.hSocket;
        }
        EXPECT_TRUE(l.peer);
        return l;
    }

    // fb_socketoption on `handle`; the error number, 0 for success.
    std::uint32_t option(const tagST_HSOCKET& handle, std::uint32_t idle, std::uint32_t interval,
                         std::uint32_t count, std::uint32_t userTimeout, bool off = false) {
        auto& o = make<OptionBlock>();
        o.inst.hSocket = handle;
        o.inst.udiKeepAliveIdle = idle;
        o.inst.udiKeepAliveInterval = interval;
        o.inst.udiKeepAliveCount = count;
        o.inst.udiUserTimeout = userTimeout;
        o.inst.xKeepAliveOff = off ? 1 : 0;
        o.inst.udiErrorID = 99;
        execute(task, e, o);
        return o.inst.xError ? o.inst.udiErrorID : 0u;
    }

    enum class Transfer { Receive, Send, ReceiveFrame };
    // A receive (or a send of more than the system buffers, or a framed
    // receive of a message of which part has come) with a long time-out; its
    // error number, 0 for success.
    std::uint32_t transfer(const tagST_HSOCKET& handle, Transfer kind, std::uint32_t timeout) {
        const bool send = kind == Transfer::Send;
        std::vector<unsigned char> bytes(send ? 16u << 20 : 64u, 'x');
        if (kind == Transfer::ReceiveFrame) {
            auto& f = make<ReceiveFrameBlock>();
            f.inst.hSocket = handle;
            f.inst.pBuffer = bytes.data();
            f.inst.udiLength = static_cast<std::uint32_t>(bytes.size());
            f.inst.udiTimeout = timeout;
            f.inst.udiMode = 2; // fixed length, of which the peer sent a part
            f.inst.udiFixedLength = 16;
            execute(task, e, f);
            return f.inst.xError ? f.inst.udiErrorID : 0u;
        }
        if (send) {
            auto& s = make<SendBlock>();
            s.inst.hSocket = handle;
            s.inst.pData = bytes.data();
            s.inst.udiLength = static_cast<std::uint32_t>(bytes.size());
            s.inst.udiTimeout = timeout;
            execute(task, e, s);
            return s.inst.xError ? s.inst.udiErrorID : 0u;
        }
        auto& r = make<ReceiveBlock>();
        r.inst.hSocket = handle;
        r.inst.pBuffer = bytes.data();
        r.inst.udiLength = static_cast<std::uint32_t>(bytes.size());
        r.inst.udiTimeout = timeout;
        execute(task, e, r);
        return r.inst.xError ? r.inst.udiErrorID : 0u;
    }
};

const char* sideName(Side side) {
    switch (side) {
    case Side::Client:
        return "client connection";
    case Side::Accepted:
        return "accepted connection";
    case Side::TlsClient:
        return "TLS client connection";
    case Side::TlsAccepted:
        return "accepted TLS connection";
    }
    return "?";
}

// Short timings so that a silent peer is given up within seconds.
constexpr std::uint32_t kIdleMs = 1000, kIntervalMs = 1000, kCount = 2, kUserTimeoutMs = 3000;

TEST_F(DeadPeer, EveryConnectionStartsWithTheDocumentedKeepAlive) {
    for (Side side : {Side::Client, Side::Accepted, Side::TlsClient, Side::TlsAccepted}) {
        SCOPED_TRACE(sideName(side));
        Link l = link(side);
        EXPECT_EQ(keepAliveOf(l.handle), (KeepAliveSeen{1, 20, 5, 4, 45000}));
    }
}

// A receive or a send waiting on a connection whose peer went silent ends with
// 3, as for a reset, long before its own time-out.
TEST_F(DeadPeer, AWaitingTransferEndsWithThreeWhenThePeerGoesSilent) {
    using enum Transfer;
    for (Side side : {Side::Client, Side::Accepted, Side::TlsClient, Side::TlsAccepted}) {
        for (Transfer kind : {Receive, Send, ReceiveFrame}) {
            if (side == Side::TlsAccepted && kind != Receive) {
                continue; // the accepted TLS connection's send and framing are the client's code
            }
            SCOPED_TRACE(std::string(sideName(side)) + (kind == Send      ? ", send"
                                                        : kind == Receive ? ", receive"
                                                                          : ", framed"));
            Link l = link(side);
            ASSERT_EQ(option(l.handle, kIdleMs, kIntervalMs, kCount, kUserTimeoutMs), 0u);
            if (kind == ReceiveFrame) {
                ASSERT_TRUE(peerSends(l, "part"));
            }
            peerLink(false);
            const auto t0 = Clock::now();
            EXPECT_EQ(transfer(l.handle, kind, 15000), 3u);
            // Well inside the 15 s time-out: the dead peer ended it, not the clock.
            EXPECT_LT(Clock::now() - t0, 10s);
            // fb_socketstatus tells this end from a reset or a close.
            auto& st = make<StatusBlock>();
            st.inst.xEnable = 1;
            st.inst.hSocket = l.handle;
            task.once([&] { st.call(e); });
            EXPECT_EQ(st.inst.xValid, 1);
            EXPECT_EQ(st.inst.udiState, 5u) << "dead";
            EXPECT_EQ(st.inst.diLastError, ETIMEDOUT);
            peerLink(true);
        }
    }
}

// Probes a live peer answers keep a quiet connection open through many
// keep-alive periods and past the user time-out.
TEST_F(DeadPeer, AQuietLivePeerKeepsItsConnection) {
    for (Side side : {Side::Client, Side::Accepted}) {
        SCOPED_TRACE(sideName(side));
        Link l = link(side);
        ASSERT_EQ(option(l.handle, kIdleMs, kIntervalMs, kCount, kUserTimeoutMs), 0u);
        EXPECT_EQ(transfer(l.handle, Transfer::Receive, 6000), 4u) << "quiet, not dead";
        ASSERT_TRUE(sendText(l.peer.get(), "still here"));
        EXPECT_EQ(transfer(l.handle, Transfer::Receive, 2000), 0u);
    }
}

// What fb_socketoption sets, and what it refuses, on a connection whose
// timings an earlier call set to other values than the defaults.
TEST_F(DeadPeer, TheOptionBlockSetsOrRefuses) {
    constexpr std::uint32_t kBig = 40000000; // ms: above the system's 32767 s
    const KeepAliveSeen before{1, 8, 2, 6, 20000};
    struct Case {
        const char* what;
        std::uint32_t idle, interval, count, userTimeout;
        bool off;
        std::uint32_t error;
        KeepAliveSeen seen; // afterwards
    } cases[] = {
        {"zeros set the defaults, not what was set before",
         0,
         0,
         0,
         0,
         false,
         0,
         {1, 20, 5, 4, 45000}},
        {"every value set", 7000, 2000, 3, 15000, false, 0, {1, 7, 2, 3, 15000}},
        {"a part of a second counts as a whole one; a zero beside it sets its default",
         1500,
         1,
         0,
         0,
         false,
         0,
         {1, 2, 1, 4, 45000}},
        {"off: no probes, no user time-out", 7000, 0, 0, 15000, true, 0, {0, 8, 2, 6, 0}},
        {"a count the system refuses", 0, 0, 1000, 0, false, 2, before},
        {"an idle time the system refuses", kBig, 0, 0, 0, false, 2, before},
        {"a user time-out the system refuses", 0, 0, 0, 0x80000000u, false, 2, before},
        {"a value the system refuses, with off", kBig, 0, 0, 0, true, 2, before},
        {"a count the system refuses, with off", 0, 0, 128, 0, true, 2, before},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Link l = link(Side::Client);
        ASSERT_EQ(option(l.handle, 8000, 2000, 6, 20000), 0u);
        ASSERT_EQ(keepAliveOf(l.handle), before);
        EXPECT_EQ(option(l.handle, c.idle, c.interval, c.count, c.userTimeout, c.off), c.error);
        // A refused value changes nothing.
        EXPECT_EQ(keepAliveOf(l.handle), c.seen);
    }
}

TEST_F(DeadPeer, TheOptionBlockNamesNoConnectionWithThree) {
    Link l = link(Side::Client);
    auto& close = make<CloseBlock>();
    close.inst.hSocket = l.handle;
    execute(task, e, close);
    ASSERT_EQ(close.inst.xError, 0);

    auto& lb = make<ListenBlock>();
    setText(lb.inst.sIPAddress, kOwnAddress);
    lb.inst.udiPort = freePort();
    execute(task, e, lb);
    ASSERT_EQ(lb.inst.xError, 0);

    tagST_HSOCKET nothing{};
    struct Case {
        const char* what;
        tagST_HSOCKET handle;
    } cases[] = {{"a closed connection", l.handle},
                 {"a listening server", lb.inst.hSocket},
                 {"a handle naming nothing", nothing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(option(c.handle, 1000, 1000, 2, 3000), 3u);
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!testns::enterWithPeer(std::string(kOwnAddress) + "/24", std::string(kPeerAddress) + "/24"))
        return 1;
    return RUN_ALL_TESTS();
}
