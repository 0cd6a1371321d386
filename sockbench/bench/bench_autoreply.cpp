// Figures of automatic replies under a flood: a "UDP Server" endpoint made
// as a user makes it gets 30,000 datagrams a second for 5 s, and a rule
// answers every one (text contains, a regular expression, hex bytes; and no
// rule, for comparison). Printed: datagrams sent, shown in the log, replies
// that came back to the sender, datagrams dropped by the system and by the
// endpoint's queue, and the longest gap of the event loop (a 1 ms timer).
// Run in a private network namespace, offscreen and under Xvfb:
//   QT_QPA_PLATFORM=offscreen scripts/netns-run.sh build/sockbench/bench_autoreply
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_autoreply   (one command line)

#include "gapmeter.h"
#include "netfixtures.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

constexpr int kRate = 30000;
constexpr int kSeconds = 5;

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        usleep(20000);
    }
}

void Flood(const char* name, const QList<ReplyRule>& rules) {
    Workbench bench;
    const quint16 port = FreeUdpPort();
    TMySocket* record = bench.CreateUdpServer(port);
    if (!record || !record->DataForm->ReplyRules.Set(rules).isEmpty()) {
        std::printf("  %-22s cannot make the endpoint\n", name);
        return;
    }
    TFrmData& window = *record->DataForm;
    // Room for every line of the run, so that the log can be counted.
    window.Memo2->SetLimits(1000000, qsizetype(256) << 20);
    Settle();

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int big = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    const timeval patience{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);

    std::atomic<long long> sent{0};
    std::atomic<long long> replies{0};
    std::atomic<bool> sending{true};
    std::atomic<bool> listening{true};
    const qint64 kernelBefore = KernelDrops();
    std::thread replyCounter([&] {
        char buffer[256];
        while (listening) {
            if (::recv(fd, buffer, sizeof buffer, 0) > 0)
                ++replies;
        }
    });
    std::thread sender([&] {
        const auto start = std::chrono::steady_clock::now();
        char datagram[32];
        for (long long i = 0; i < static_cast<long long>(kRate) * kSeconds; ++i) {
            const int size = std::snprintf(datagram, sizeof datagram, "PING %lld", i);
            if (::send(fd, datagram, static_cast<size_t>(size), 0) >= 0)
                ++sent;
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / kRate));
        }
        sending = false;
    });
    GapMeter gaps(1);
    gaps.Start();
    QElapsedTimer quiet;
    quiet.start();
    long long lines = 0;
    // Runs until the sender is done and the log has taken nothing for 0.5 s.
    while (sending || quiet.elapsed() < 500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (window.Memo2->LineCount() != lines) {
            lines = window.Memo2->LineCount();
            quiet.restart();
        }
    }
    const double longest = gaps.Stop();
    sender.join();
    listening = false;
    replyCounter.join();
    ::close(fd);
    const qint64 kernelDrops = KernelDrops() - kernelBefore;
    long long shown = 0;
    long long answered = 0;
    long long dropped = 0;
    for (int i = 0; i < window.Memo2->LineCount(); ++i) {
        const QString line = window.Memo2->Line(i);
        if (line.contains(QStringLiteral(" 收到数据：")))
            ++shown;
        else if (line.endsWith(QStringLiteral("[自动应答]")))
            ++answered;
        else if (line.contains(QStringLiteral("丢弃了")))
            dropped += line.section(QStringLiteral("丢弃了"), 1).section(u'个', 0, 0).toLongLong();
    }
    std::printf("  %-22s %8lld %8lld %8lld %8lld %12lld %11lld %16.1f\n", name, sent.load(), shown,
                answered, replies.load(), kernelDrops, dropped, longest);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::printf("Automatic replies: %d datagrams/s for %d s into one \"UDP Server\" endpoint "
                "(platform %s)\n",
                kRate, kSeconds, qPrintable(QApplication::platformName()));
    std::printf("  %-22s %8s %8s %8s %8s %12s %11s %16s\n", "rule", "sent", "shown", "answered",
                "replies", "kernel drops", "queue drops", "longest gap (ms)");
    auto rule = [](MatchKind kind, const char* pattern, const char* reply, bool hex = false) {
        return ReplyRule{true, kind, QString::fromLatin1(pattern), hex, QString::fromLatin1(reply)};
    };
    Flood("none", {});
    Flood("text contains", {rule(MatchKind::Contains, "PING", "PONG")});
    Flood("regular expression", {rule(MatchKind::Expression, "^PING (\\d+)$", "PONG")});
    Flood("hex bytes", {rule(MatchKind::HexBytes, "50 49 4E 47", "06", true)});
    Flood("5 rules, last matches",
          {rule(MatchKind::Contains, "A1", "x"), rule(MatchKind::Equals, "B2", "x"),
           rule(MatchKind::Expression, "^C\\d$", "x"), rule(MatchKind::HexBytes, "FF FE", "x"),
           rule(MatchKind::Contains, "PING", "PONG")});
    return 0;
}
