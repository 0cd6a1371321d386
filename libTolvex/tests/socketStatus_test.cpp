// fb_socketstatus through the entry functions of the built component: in the
// call itself, the state of the socket a handle names, its peer, its byte
// counts and the last system error, as the operations on it left them.
#include "blockFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <random>
#include <string>
#include <vector>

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

// A peer that resets its connection at once, before or after the accept has
// taken it: the connection's status names that peer from the moment the
// accept returns, and after the reset too.
TEST_F(SocketStatus, AnAcceptedConnectionWhosePeerResetAtOnceNamesItsPeer) {
    struct Case {
        const char* name;
        bool resetBeforeAccept; // the reset is already there when the accept takes the peer
    } cases[] = {{"reset before the accept takes it", true},
                 {"reset after the accept took it", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t port = freePort();
        const tagST_HSOCKET server = listen(port).inst.hSocket;
        stcp::UniqueFd peer = connectTo("127.0.0.1", port);
        ASSERT_TRUE(peer);
        const std::uint32_t peerPort = localPortOf(peer.get());
        setResetOnClose(peer.get());
        if (c.resetBeforeAccept) {
            peer.reset();
        }
        auto& a = acceptBlock(server, 5000);
        execute(serverTask, e, a);
        ASSERT_EQ(a.inst.xDone, 1) << "error " << a.inst.udiErrorID;
        ASSERT_EQ(a.inst.hSocket.udiRemotePort, peerPort);
        const Seen accepted = status(a.inst.hSocket);
        EXPECT_EQ(accepted.state, kConnected);
        EXPECT_EQ(accepted.remoteIp, "127.0.0.1");
        EXPECT_EQ(accepted.remotePort, peerPort);
        peer.reset();

        std::vector<unsigned char> buffer(16);
        EXPECT_EQ(receive(serverTask, a.inst.hSocket, buffer).inst.udiErrorID, 3u);
        const Seen reset = status(a.inst.hSocket);
        EXPECT_EQ(reset.state, kReset);
        EXPECT_EQ(reset.remoteIp, "127.0.0.1");
        EXPECT_EQ(reset.remotePort, peerPort);
        EXPECT_EQ(reset.lastError, ECONNRESET);
        close(serverTask, a.inst.hSocket);
    }
}

namespace {

// A server program under churn, called once per 1 ms cycle: two servers on one
// port at 127.0.0.1 and 127.0.0.2, each stopped now and then and listened on
// again, accepts with time-outs of 0 to 3 ms, a receive on every connection
// until it reports the end, then its close; fb_socketstatus polled on every
// handle the program holds, every cycle. Its choices come from a fixed seed.
class Churn {
public:
    static constexpr int kServers = 2;
    static constexpr int kAccepts = 4;
    static constexpr int kReceives = 4;
    static constexpr int kCloses = 2;

    struct Counts {
        int accepted = 0;
        int resetsSeen = 0; // polls that found a connection reset by its peer
        int wrong = 0;      // polls whose answer broke the rule
        std::string firstWrong;
    };

    template <class Make>
    Churn(const plc::Entries& entries, std::uint16_t port, Make make) : e_(entries), port_(port) {
        for (int s = 0; s < kServers; ++s) {
            servers_[s].listen = &make.template operator()<ListenBlock>();
            servers_[s].stop = &make.template operator()<StopServerBlock>();
        }
        for (auto*& a : accepts_) {
            a = &make.template operator()<AcceptBlock>();
        }
        for (auto*& r : receives_) {
            r = &make.template operator()<ReceiveBlock>();
        }
        for (auto*& c : closes_) {
            c = &make.template operator()<CloseBlock>();
        }
        status_ = &make.template operator()<StatusBlock>();
    }

    // One cycle; true once the program, told to end, has closed everything.
    bool cycle(bool ending) {
        for (int s = 0; s < kServers; ++s) {
            driveServer(s, ending);
        }
        for (int i = 0; i < kAccepts; ++i) {
            driveAccept(i, ending);
        }
        for (int i = 0; i < kReceives; ++i) {
            driveReceive(i);
        }
        for (int i = 0; i < kCloses; ++i) {
            driveClose(i);
        }
        pollEveryHandle();
        return ending && connections_.empty() && idle();
    }

    Counts counts() const {
        std::lock_guard lock(mutex_);
        return counts_;
    }
    int accepted() const { return accepted_.load(); }

private:
    // Closing: its receive reported the end; Closed: its close runs.
    enum class Held { Ready, Receiving, Closing, Closed };
    struct Connection {
        tagST_HSOCKET handle;
        Held held = Held::Ready;
    };
    struct Server {
        ListenBlock* listen = nullptr;
        StopServerBlock* stop = nullptr;
        bool listening = false;
        bool stopping = false;
        tagST_HSOCKET handle{};
    };

    // One call of an instance per cycle: the edge when `start` sets the
    // inputs and says so, `done` once the operation has ended.
    template <class B, class Start, class Done> void drive(B& b, Start start, Done done) {
        if (b.inst.xExecute == 0) {
            b.inst.xExecute = start() ? 1 : 0;
        } else if (!b.busy()) {
            done();
            b.inst.xExecute = 0;
        }
        b.call(e_);
    }

    void driveServer(int s, bool ending) {
        Server& server = servers_[s];
        drive(
            *server.listen,
            [&] {
                if (server.listening || server.stopping || ending) {
                    return false;
                }
                setText(server.listen->inst.sIPAddress, s == 0 ? "127.0.0.1" : "127.0.0.2");
                server.listen->inst.udiPort = port_;
                return true;
            },
            [&] {
                if (server.listen->inst.xError == 0) {
                    server.listening = true;
                    server.handle = server.listen->inst.hSocket;
                }
            });
        drive(
            *server.stop,
            [&] {
                // About every 300 cycles, and at the end.
                if (!server.listening || server.stopping || (!ending && random_() % 300 != 0)) {
                    return false;
                }
                server.stopping = true;
                server.stop->inst.hListenSocket = server.handle;
                return true;
            },
            [&] {
                server.stopping = false;
                server.listening = false;
            });
    }

    void driveAccept(int i, bool ending) {
        Server& server = servers_[i % kServers];
        AcceptBlock& a = *accepts_[i];
        drive(
            a,
            [&] {
                if (!server.listening || server.stopping || ending) {
                    return false;
                }
                a.inst.hListenSocket = server.handle;
                a.inst.udiTimeout = static_cast<std::uint32_t>(random_() % 4);
                return true;
            },
            [&] {
                if (a.inst.xDone != 0 && a.inst.xError == 0) {
                    connections_.push_back({a.inst.hSocket});
                    ++accepted_;
                }
            });
    }

    // The first connection held as `from`, now held as `to`; end() if none.
    std::list<Connection>::iterator take(Held from, Held to) {
        for (auto c = connections_.begin(); c != connections_.end(); ++c) {
            if (c->held == from) {
                c->held = to;
                return c;
            }
        }
        return connections_.end();
    }

    void driveReceive(int i) {
        ReceiveBlock& r = *receives_[i];
        drive(
            r,
            [&] {
                const auto c = take(Held::Ready, Held::Receiving);
                if (c == connections_.end()) {
                    return false;
                }
                r.inst.hSocket = c->handle;
                r.inst.pBuffer = buffers_[i];
                r.inst.udiLength = sizeof buffers_[i];
                r.inst.udiTimeout = static_cast<std::uint32_t>(random_() % 3);
                receiving_[i] = c;
                return true;
            },
            [&] { receiving_[i]->held = r.inst.udiErrorID == 3 ? Held::Closing : Held::Ready; });
    }

    void driveClose(int i) {
        CloseBlock& c = *closes_[i];
        drive(
            c,
            [&] {
                const auto k = take(Held::Closing, Held::Closed);
                if (k == connections_.end()) {
                    return false;
                }
                c.inst.hSocket = k->handle;
                closing_[i] = k;
                return true;
            },
            [&] { connections_.erase(closing_[i]); });
    }

    // The status block, level-triggered, called once per handle.
    void pollEveryHandle() {
        StatusBlock& st = *status_;
        st.inst.xEnable = 1;
        for (const Server& server : servers_) {
            if (!server.listening || server.stopping) {
                continue;
            }
            st.inst.hSocket = server.handle;
            st.call(e_);
            if (st.inst.udiState != kListening || st.inst.sRemoteIP[0] != '\0' ||
                st.inst.udiRemotePort != 0) {
                wrong("a listening server", server.handle);
            }
        }
        for (const Connection& c : connections_) {
            st.inst.hSocket = c.handle;
            st.call(e_);
            const std::uint32_t state = st.inst.udiState;
            // Until the program closes it, the connection is open on this
            // side whatever the peer did; while its close runs it may read 6
            // (closed by this program) and then 0 (no socket).
            const bool closing = c.held == Held::Closed;
            if (closing && state == kUnknown) {
                continue;
            }
            const bool named = std::strncmp(st.inst.sRemoteIP, c.handle.sRemoteIP,
                                            sizeof st.inst.sRemoteIP) == 0 &&
                               st.inst.udiRemotePort == c.handle.udiRemotePort;
            if (state < kConnected || state > (closing ? kClosed : kDead) || !named) {
                wrong("an accepted connection", c.handle);
            }
            if (state == kReset) {
                std::lock_guard lock(mutex_);
                ++counts_.resetsSeen;
            }
        }
    }

    void wrong(const char* what, const tagST_HSOCKET& h) {
        std::lock_guard lock(mutex_);
        if (counts_.wrong++ == 0) {
            counts_.firstWrong =
                std::string(what) + " " + h.sLocalIP + ":" + std::to_string(h.udiLocalPort) +
                " > " + h.sRemoteIP + ":" + std::to_string(h.udiRemotePort) + ": state " +
                std::to_string(status_->inst.udiState) + ", peer '" +
                std::string(status_->inst.sRemoteIP, ::strnlen(status_->inst.sRemoteIP, 16)) +
                "':" + std::to_string(status_->inst.udiRemotePort) + ", last error " +
                std::to_string(status_->inst.diLastError);
        }
    }

    bool idle() const {
        for (const Server& server : servers_) {
            if (server.listening || server.listen->inst.xExecute || server.stop->inst.xExecute) {
                return false;
            }
        }
        for (const auto* a : accepts_) {
            if (a->inst.xExecute) {
                return false;
            }
        }
        for (const auto* r : receives_) {
            if (r->inst.xExecute) {
                return false;
            }
        }
        for (const auto* c : closes_) {
            if (c->inst.xExecute) {
                return false;
            }
        }
        return true;
    }

    plc::Entries e_;
    std::uint16_t port_;
    std::minstd_rand random_{36};
    Server servers_[kServers];
    AcceptBlock* accepts_[kAccepts] = {};
    ReceiveBlock* receives_[kReceives] = {};
    std::list<Connection>::iterator receiving_[kReceives];
    unsigned char buffers_[kReceives][16] = {};
    CloseBlock* closes_[kCloses] = {};
    std::list<Connection>::iterator closing_[kCloses];
    StatusBlock* status_ = nullptr;
    std::list<Connection> connections_; // accepted and not yet closed
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    Counts counts_;
};

} // namespace

// Peers that connect and reset at once with SO_LINGER 0, one per cycle, to
// either server while the servers stop and listen again: every status the
// program polls names the peer of the connection its handle names.
TEST_F(SocketStatus, ConnectionsNameTheirPeersWhilePeersResetAndServersRestart) {
    constexpr int kPeers = 400;
    const std::uint16_t port = freePort();
    Churn& churn = make<Churn>(e, port, [this]<class B>() -> B& { return make<B>(); });
    // Shared with the task; kept by the fixture, so it outlives the task.
    struct Run {
        std::atomic<bool> ending{false};
        std::atomic<int> cycles{0};
        std::atomic<bool> ended{false};
    };
    Run& run = make<Run>();
    serverTask.run([&churn, &run] {
        const bool done = churn.cycle(run.ending.load());
        ++run.cycles;
        run.ended = done;
        return done;
    });
    std::minstd_rand random(3636);
    for (int i = 0; i < kPeers; ++i) {
        // One peer per cycle of the program, whatever the machine's speed.
        const int now = run.cycles.load();
        ASSERT_TRUE(waitUntil([&] { return run.cycles.load() > now; }));
        stcp::UniqueFd peer = connectTo(random() % 2 == 0 ? "127.0.0.1" : "127.0.0.2", port);
        if (peer) {
            setResetOnClose(peer.get());
        }
    }
    run.ending = true;
    ASSERT_TRUE(waitUntil([&] { return run.ended.load(); }, 60s));
    const Churn::Counts counts = churn.counts();
    EXPECT_EQ(counts.wrong, 0) << "first: " << counts.firstWrong;
    EXPECT_GT(churn.accepted(), 0);
    EXPECT_GT(counts.resetsSeen, 0) << "no reset was seen: the run checked less than it should";
}
