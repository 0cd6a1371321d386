// Whole-system stress of the workbench: the real main window on the offscreen
// platform holds a "TCP Server" with the web reply on and a "UDP Server",
// both made through "创建" and their dialogs. Peer threads with plain blocking
// sockets on 127.0.0.1 connect to the server in waves, send a request, read
// the reply until the server closes and close, while another thread floods
// the UDP server with datagrams of every size up to the largest. It prints
// figures and fails on a peer that did not get exactly the web reply, a byte
// the workbench did not count (or counted twice), a datagram that arrived
// changed or was lost without the kernel counting its drop, an endpoint or
// window of a connection left behind, a descriptor left open, or any message
// box. Memory errors and data races are the sanitizers' to report
// (scripts/stress-sockbench.sh runs it under both).
//
//   sockbench_stress [--seconds N] [--peers N] [--concurrency N] [--udp-mib N]
//                    [--seed N]
#include "Unit1.h"
#include "netfixtures.h"
#include "platform/descriptors.h"
#include "procstats.h"
#include "tcppeers.h"
#include "udpflood.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    int seconds = 40;
    int peers = 200;
    int concurrency = 20;
    int udpMiB = 512;
    int seed = 1;
};

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--seconds N] [--peers N] [--concurrency N] [--udp-mib N] "
                 "[--seed N]\n",
                 program);
    return 2;
}

bool Parse(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc)
            return false;
        char* end = nullptr;
        const long n = std::strtol(argv[++i], &end, 10);
        if (*end != '\0' || n < 1 || n > 100000)
            return false;
        if (name == "--seconds")
            options->seconds = static_cast<int>(n);
        else if (name == "--peers")
            options->peers = static_cast<int>(n);
        else if (name == "--concurrency")
            options->concurrency = static_cast<int>(n);
        else if (name == "--udp-mib")
            options->udpMiB = static_cast<int>(n);
        else if (name == "--seed")
            options->seed = static_cast<int>(n);
        else
            return false;
    }
    return true;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// The longest time the event loop of the user-interface thread went without
// running a timer due every kTickMs.
class StallMeter {
public:
    static constexpr int kTickMs = 10;

    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(kTickMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart();
            longest_ = std::max(longest_, gap);
            if (gap > 100)
                ++over100_;
        });
    }
    void Start() {
        clock_.start();
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    qint64 LongestStallMs() const { return std::max<qint64>(0, longest_ - kTickMs); }
    int StallsOver100Ms() const { return over100_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
    int over100_ = 0;
};

// Waits, letting the event loop run, until the condition holds or the limit
// has passed; returns whether it holds.
template <class Condition> bool Settle(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
}

// Qt's network layer starts helpers for the whole process on first use (the
// system proxy query runs on a thread of its own, with its own descriptors).
// Started once before anything is counted, they are not taken for the
// workbench's.
void WarmUpNetwork() {
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        QUdpSocket udp;
        udp.bind(QHostAddress::LocalHost, 0);
    }
    Settle([] { return false; }, 300ms);
}

unsigned long long U(std::uint64_t value) {
    return static_cast<unsigned long long>(value);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, &options))
        return Usage(argv[0]);
    const auto started = Clock::now();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // A run that hangs is a failure too: it ends itself well after its length.
    std::thread([limit = std::chrono::seconds(options.seconds + 180)] {
        std::this_thread::sleep_for(limit);
        std::fprintf(stderr, "sockbench_stress: the run did not end in time; aborting\n");
        std::fflush(stdout);
        std::_Exit(4);
    }).detach();

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("sockbench"));

    std::vector<std::string> problems;
    WarmUpNetwork();
    auto workbench = std::make_unique<Workbench>();
    Settle([] { return false; }, 200ms);
    // The descriptors that servers hold in reserve stay for the program's
    // life: take them before counting, so they do not count as left open.
    platform::DescriptorReserve::Instance();
    std::string descriptorsBeforeText;
    const stress::Descriptors descriptorsBefore = stress::OpenDescriptors(&descriptorsBeforeText);

    const int tcpPort = FreeTcpPort();
    const int udpPort = FreeUdpPort();
    QString failure;
    if (tcpPort <= 0 || udpPort <= 0 || !workbench->CreateWebServer(tcpPort, &failure) ||
        !workbench->CreateUdpServer(udpPort, &failure)) {
        std::fprintf(stderr, "sockbench_stress: %s\n", qPrintable(failure));
        for (const QString& box : workbench->Boxes())
            std::fprintf(stderr, "  %s\n", qPrintable(box));
        return 1;
    }
    Settle([] { return false; }, 200ms);
    std::string descriptorsCreatedText;
    const stress::Descriptors descriptorsCreated = stress::OpenDescriptors(&descriptorsCreatedText);
    const QByteArray webReply = workbench->Form().WebReply();

    // The UDP side: the workbench's handler runs first, then the ledger
    // identifies the datagram, then the sender learns that it has arrived.
    const stress::DatagramPlan datagrams(static_cast<std::uint64_t>(options.seed));
    stress::DatagramLedger ledger(datagrams);
    std::atomic<std::uint64_t> arrived{0};
    stress::FloodLimits limits;
    limits.maxBytes = static_cast<std::uint64_t>(options.udpMiB) << 20;
    limits.maxDatagrams = 10'000'000;
    auto flood = std::make_unique<stress::UdpFlood>(static_cast<std::uint16_t>(udpPort), datagrams,
                                                    limits, arrived);
    int largestDatagram = 0;
    workbench->onDatagram = [&](const QByteArray& datagram) {
        ledger.Arrived(datagram.constData(), static_cast<std::size_t>(datagram.size()),
                       flood->Sent());
        largestDatagram = std::max(largestDatagram, static_cast<int>(datagram.size()));
        arrived.fetch_add(1, std::memory_order_release);
    };

    // The TCP side: waves spread over most of the run.
    const int waves = (options.peers + options.concurrency - 1) / options.concurrency;
    const auto spacing = std::chrono::milliseconds(options.seconds * 700 / std::max(1, waves));
    stress::PeerWaves peers(static_cast<std::uint16_t>(tcpPort), webReply.toStdString(),
                            stress::RequestPlan(static_cast<std::uint64_t>(options.seed)),
                            options.peers, options.concurrency, spacing, 30s);

    std::printf("sockbench whole-system stress: %d TCP peers in waves of %d (one wave every "
                "%lld ms at most) against a \"TCP Server\" on port %d with the web reply on "
                "(%lld bytes), while a \"UDP Server\" on port %d is flooded (at most %d MiB); "
                "%d s\n",
                options.peers, options.concurrency, static_cast<long long>(spacing.count()),
                tcpPort, static_cast<long long>(webReply.size()), udpPort, options.udpMiB,
                options.seconds);
    std::fflush(stdout);

    StallMeter stalls;
    stalls.Start();
    if (!flood->Start()) {
        std::fprintf(stderr, "sockbench_stress: UDP sender: %s\n", flood->Failure().c_str());
        return 1;
    }
    peers.Start();

    // The run, step by step on the event loop: the peers and the flood, then
    // the datagrams still on their way, then the workbench letting go of the
    // connections it closed.
    enum class Step { Running, Draining, Done };
    Step step = Step::Running;
    auto drainingSince = Clock::now();
    auto nextProgress = started + 10s;
    bool drained = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (now >= nextProgress) {
            nextProgress += 10s;
            std::printf("  %.0f s: peers %d of %d, datagrams sent %llu, arrived %llu\n",
                        std::chrono::duration<double>(now - started).count(), peers.Completed(),
                        options.peers, U(flood->Sent()), U(arrived.load()));
            std::fflush(stdout);
        }
        if (step == Step::Running) {
            if (peers.Finished() && now - started >= std::chrono::seconds(options.seconds))
                flood->RequestStop();
            if (peers.Finished() && flood->Finished()) {
                step = Step::Draining;
                drainingSince = now;
            }
        }
        if (step == Step::Draining) {
            const std::uint64_t drops =
                stress::UdpDrops(static_cast<std::uint16_t>(udpPort)).value_or(0);
            const bool accounted = arrived.load() + drops >= flood->Sent();
            if (accounted || now - drainingSince > 20s) {
                drained = accounted;
                step = Step::Done;
                // Not quit(): it would close the main window first.
                QCoreApplication::exit(0);
            }
        }
    });
    poll.start(20);
    QApplication::exec();
    poll.stop();
    peers.Join();
    flood->Join();
    const std::uint64_t sent = flood->Sent();
    const std::uint64_t sentBytes = flood->SentBytes();
    const std::uint64_t windowWaits = flood->WindowWaits();
    const std::string floodFailure = flood->Failure();
    ledger.Close(sent);
    const std::uint64_t kernelDrops =
        stress::UdpDrops(static_cast<std::uint16_t>(udpPort)).value_or(0);
    // The sender's socket goes with it; the peers' went when they ended.
    workbench->onDatagram = nullptr;
    flood.reset();

    // Accepted connections are freed from the event loop, and their sockets
    // once they have delivered the reply: give them time.
    const bool settled = Settle(
        [&] {
            return workbench->ConnectionRecords() == 0 && workbench->ConnectionNodes() == 0 &&
                   workbench->ServerConnections() == 0 && workbench->ExtraDataWindows() == 0 &&
                   stress::OpenDescriptors().Held() <= descriptorsCreated.Held();
        },
        20s);
    stalls.Stop();
    std::string descriptorsAfterRunText;
    const stress::Descriptors descriptorsAfterRun =
        stress::OpenDescriptors(&descriptorsAfterRunText);

    // ---- TCP figures ----
    const auto& outcomes = peers.Outcomes();
    int completed = 0;
    int webReplies = 0;
    int emptyReplies = 0;
    std::uint64_t tcpSent = 0;
    std::map<stress::RequestPlan::Kind, int> byKind;
    std::vector<double> connectMs;
    std::vector<double> peerMs;
    std::vector<std::string> peerFailures;
    // What each connection should have counted, by the peer's port; a port
    // can serve several peers one after the other.
    std::multimap<int, std::uint64_t> expected;
    // The server listens with the system's longest queue; should a wave's
    // connections still overflow it while the user-interface thread is busy,
    // the kernel may refuse or reset some before the workbench ever sees them. Such a peer is
    // counted apart; one that the workbench accepted must get its reply.
    std::set<int> acceptedPorts;
    for (const Workbench::EndedConnection& ended : workbench->Ended())
        acceptedPorts.insert(ended.remotePort);
    int turnedAway = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const stress::PeerOutcome& o = outcomes[i];
        ++byKind[o.kind];
        if (!o.failure.empty() && o.resetBeforeReply &&
            (o.localPort == 0 || acceptedPorts.count(o.localPort) == 0)) {
            ++turnedAway;
            continue;
        }
        tcpSent += o.sent;
        if (o.localPort != 0)
            expected.emplace(o.localPort, o.sent);
        if (!o.failure.empty()) {
            peerFailures.push_back("peer " + std::to_string(i) + " (" +
                                   stress::RequestPlan::KindName(o.kind) + ", " +
                                   std::to_string(o.sent) + " bytes): " + o.failure);
            continue;
        }
        ++completed;
        connectMs.push_back(o.connectMs);
        peerMs.push_back(o.totalMs);
        if (o.kind == stress::RequestPlan::Kind::Nothing)
            ++emptyReplies;
        else
            ++webReplies;
    }
    std::uint64_t tcpCounted = 0;
    int countMismatches = 0;
    std::vector<std::string> countNotes;
    for (const Workbench::EndedConnection& ended : workbench->Ended()) {
        tcpCounted += static_cast<std::uint64_t>(std::max(0, ended.counted));
        // The first peer on that port whose count matches; else the first.
        auto [first, last] = expected.equal_range(ended.remotePort);
        auto match = std::find_if(first, last, [&](const auto& entry) {
            return static_cast<std::int64_t>(entry.second) == ended.counted;
        });
        if (match == last) {
            ++countMismatches;
            countNotes.push_back("connection from port " + std::to_string(ended.remotePort) +
                                 " counted " + std::to_string(ended.counted) + " bytes; " +
                                 (first == last
                                      ? std::string("no peer had that port")
                                      : "its peer sent " + std::to_string(first->second)));
            if (first != last)
                expected.erase(first);
            continue;
        }
        expected.erase(match);
    }

    std::printf("TCP peers: %d of %d completed (%d web replies and %d empty replies verified "
                "byte for byte), %d turned away by the full listen queue before the workbench "
                "saw them, %zu failed\n",
                completed, options.peers, webReplies, emptyReplies, turnedAway,
                peerFailures.size());
    std::printf("  requests: %d GET, %d POST with a binary body, %d arbitrary bytes, %d nothing\n",
                byKind[stress::RequestPlan::Kind::Get], byKind[stress::RequestPlan::Kind::Post],
                byKind[stress::RequestPlan::Kind::Binary],
                byKind[stress::RequestPlan::Kind::Nothing]);
    std::printf("  connect: median %.1f ms, max %.1f ms; whole peer: median %.1f ms, max %.1f ms\n",
                Percentile(connectMs, 0.5), Percentile(connectMs, 1.0), Percentile(peerMs, 0.5),
                Percentile(peerMs, 1.0));
    for (const std::string& f : peerFailures)
        std::printf("  %s\n", f.c_str());
    std::printf("TCP bytes: sent by the peers %llu, counted by the connections' windows %llu; "
                "connections accepted %d, ended %zu, with a count other than their peer's "
                "bytes %d\n",
                U(tcpSent), U(tcpCounted), workbench->Accepted(), workbench->Ended().size(),
                countMismatches);
    for (const std::string& note : countNotes)
        std::printf("  %s\n", note.c_str());

    // ---- UDP figures ----
    const int udpCounted = workbench->UdpCounted();
    const QString counterText = workbench->UdpCounterText();
    const QString expectedCounterText =
        QStringLiteral("收：%1字节，发:0字节").arg(static_cast<int>(ledger.ReceivedBytes()));
    std::printf("UDP datagrams: sent %llu (largest %d bytes arrived), arrived intact %llu, "
                "changed or unknown %llu, dropped %llu (the kernel's count: %llu); the sender "
                "waited for room %llu times\n",
                U(sent), largestDatagram, U(ledger.Received()), U(ledger.Unmatched()),
                U(ledger.Dropped()), U(kernelDrops), U(windowWaits));
    std::printf("UDP bytes: sent %llu, in dropped datagrams %llu, counted by the UDP server's "
                "window %d (shown as \"%s\")\n",
                U(sentBytes), U(ledger.DroppedBytes()), udpCounted, qPrintable(counterText));

    // ---- The rest ----
    std::printf("left after the run: %d connection records, %d connection nodes, %d connections "
                "in the server's list, %d extra data windows\n",
                workbench->ConnectionRecords(), workbench->ConnectionNodes(),
                workbench->ServerConnections(), workbench->ExtraDataWindows());
    const QStringList boxes = workbench->Boxes();
    std::printf("message boxes: %lld\n", static_cast<long long>(boxes.size()));
    for (const QString& box : boxes)
        std::printf("  %s\n", qPrintable(box));
    std::printf("longest event-loop stall: %lld ms (timer every %d ms; %d stalls over 100 ms)\n",
                static_cast<long long>(stalls.LongestStallMs()), StallMeter::kTickMs,
                stalls.StallsOver100Ms());

    // Checks.
    if (!peerFailures.empty())
        problems.push_back("some peers did not get what they expected");
    if (completed + turnedAway != options.peers)
        problems.push_back("not every peer completed");
    // A few per run at most; many would mean the workbench stopped accepting.
    if (turnedAway > options.peers / 10)
        problems.push_back("too many peers were turned away by the listen queue");
    if (workbench->Accepted() != completed ||
        static_cast<int>(workbench->Ended().size()) != completed)
        problems.push_back("the server did not accept and end one connection per peer");
    if (countMismatches != 0 || tcpCounted != tcpSent)
        problems.push_back("the connections' windows did not count exactly the bytes sent");
    if (!floodFailure.empty())
        problems.push_back("the UDP sender failed: " + floodFailure);
    if (sent == 0)
        problems.push_back("no datagram was sent");
    if (ledger.Unmatched() != 0)
        problems.push_back("datagrams arrived changed");
    if (!drained)
        problems.push_back("datagrams were neither received nor dropped by the kernel");
    if (ledger.Dropped() != kernelDrops)
        problems.push_back("datagrams were lost that the kernel did not drop");
    if (ledger.Received() + ledger.Dropped() != sent ||
        ledger.ReceivedBytes() + ledger.DroppedBytes() != sentBytes)
        problems.push_back("the datagrams do not add up to what was sent");
    // The counter is a wrapping 32-bit integer: compared modulo 2^32.
    if (static_cast<std::uint32_t>(udpCounted) !=
        static_cast<std::uint32_t>(ledger.ReceivedBytes()))
        problems.push_back("the UDP server's window did not count exactly the bytes received");
    if (counterText != expectedCounterText)
        problems.push_back("the UDP server's window shows another count");
    if (!settled)
        problems.push_back("connections, their endpoints or windows, or descriptors were left");
    if (!boxes.isEmpty())
        problems.push_back("message boxes were shown");

    // Nothing of the run may stay open once the main window is gone either.
    workbench.reset();
    std::string descriptorsAtEndText;
    const stress::Descriptors descriptorsAtEnd = stress::OpenDescriptors(&descriptorsAtEndText);
    auto show = [](const char* when, const stress::Descriptors& d) {
        std::printf("  %-40s %3d sockets, %3d others, %3d wake-ups\n", when, d.sockets, d.others,
                    d.wakeups);
    };
    std::printf("descriptors (wake-ups come and go with Qt's own helper threads):\n");
    show("before the endpoints", descriptorsBefore);
    show("with the endpoints", descriptorsCreated);
    show("after the run", descriptorsAfterRun);
    show("after the main window was destroyed", descriptorsAtEnd);
    if (descriptorsAfterRun.Held() > descriptorsCreated.Held()) {
        problems.push_back("the run left descriptors open");
        std::printf("descriptors with the endpoints:\n%sdescriptors after the run:\n%s",
                    descriptorsCreatedText.c_str(), descriptorsAfterRunText.c_str());
    }
    if (descriptorsAtEnd.Held() > descriptorsBefore.Held()) {
        problems.push_back("descriptors stayed open after the main window was destroyed");
        std::printf("descriptors before the endpoints:\n%sdescriptors at the end:\n%s",
                    descriptorsBeforeText.c_str(), descriptorsAtEndText.c_str());
    }
    std::printf("wall time: %.1f s\n",
                std::chrono::duration<double>(Clock::now() - started).count());
    for (const std::string& p : problems)
        std::printf("problem: %s\n", p.c_str());
    std::printf("stress result: %s\n", problems.empty() ? "clean" : "FAILED");
    return problems.empty() ? 0 : 1;
}
