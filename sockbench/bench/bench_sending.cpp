// Figures of the send button: 10,000 repetitions of a 1 KiB text through a
// "TCP Client" endpoint and through a "UDP Client" endpoint, each to a sink
// on loopback that checks every byte, next to a plain send loop of the same
// data to the same kind of sink in the same run. Prints the figures; it is
// not a test. A round counts only if every byte arrived intact in both runs;
// otherwise the program says so and exits with 1. Run it offscreen inside
// scripts/netns-run.sh.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCopies = 10000;
constexpr int kSize = 1024;
constexpr int kRounds = 3;

// The text sent: printable ASCII, so its GBK bytes are its characters, and no
// two neighbouring bytes alike, so a lost or doubled byte shows.
QByteArray Copy() {
    QByteArray copy(kSize, Qt::Uninitialized);
    for (int i = 0; i < kSize; ++i)
        copy[i] = static_cast<char>(' ' + 1 + (i * 7) % 94);
    return copy;
}

int Bound(int type, quint16* port) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("sink socket");
        std::exit(1);
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// A sink on its own thread: receives until it has everything (or, for
// datagrams, until nothing came for a second) and checks every byte.
struct Sink {
    std::thread thread;
    std::atomic<bool> done{false};
    long long bytes = 0;      // bytes received
    long long intact = 0;     // bytes equal to what was sent at their place
    int datagrams = 0;        // datagrams received (UDP)
    int intactDatagrams = 0;  // of them, whole and unchanged
    Clock::time_point last{}; // when the last byte arrived
    quint16 port = 0;

    void StartTcp(const QByteArray& copy) {
        const int listening = Bound(SOCK_STREAM, &port);
        ::listen(listening, 1);
        thread = std::thread([this, listening, copy] {
            const int fd = ::accept(listening, nullptr, nullptr);
            ::close(listening);
            std::vector<char> buffer(1 << 16);
            const long long total = static_cast<long long>(kCopies) * kSize;
            while (bytes < total) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[size_t(i)] == copy[int((bytes + i) % kSize)])
                        ++intact;
                }
                bytes += n;
                last = Clock::now();
            }
            ::close(fd);
            done = true;
        });
    }

    void StartUdp(const QByteArray& copy) {
        const int fd = Bound(SOCK_DGRAM, &port);
        // Room for every datagram of a run, so that the figures measure the
        // sender and not a full receive queue (as root the system's cap does
        // not apply).
        const int room = 64 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        const timeval idle{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        thread = std::thread([this, fd, copy] {
            std::vector<char> buffer(1 << 16);
            while (datagrams < kCopies) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n < 0)
                    break; // a second without data: the rest was lost
                ++datagrams;
                bytes += n;
                if (n == kSize && std::equal(copy.begin(), copy.end(), buffer.begin())) {
                    ++intactDatagrams;
                    intact += n;
                }
                last = Clock::now();
            }
            ::close(fd);
            done = true;
        });
    }
};

struct Figures {
    double clickMs = 0;     // until the send button's handler returned
    double deliveredMs = 0; // until the sink had the last byte
    long long bytes = 0;
    long long intact = 0;
    int datagrams = 0;
    int intactDatagrams = 0;
    long long sentBytes = 0; // what the sender reports as sent

    // Every byte arrived, unchanged, and nothing more was sent: only then is
    // the delivery time that of the whole data (for datagrams, the time of the
    // last one received is earlier when some were lost).
    bool Complete(bool tcp) const {
        const long long total = static_cast<long long>(kCopies) * kSize;
        const bool received = tcp ? bytes == total && intact == total
                                  : datagrams == kCopies && intactDatagrams == kCopies;
        return received && sentBytes == total;
    }
};

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

Figures Finish(Sink& sink, Clock::time_point start, Clock::time_point clicked) {
    while (!sink.done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sink.thread.join();
    Figures f;
    f.clickMs = Ms(clicked - start);
    f.deliveredMs = Ms(sink.last - start);
    f.bytes = sink.bytes;
    f.intact = sink.intact;
    f.datagrams = sink.datagrams;
    f.intactDatagrams = sink.intactDatagrams;
    return f;
}

// The workbench: the endpoint's window sends the text kCopies times.
Figures ThroughWorkbench(Workbench& bench, bool tcp, const QByteArray& copy) {
    Sink sink;
    TMySocket* record = nullptr;
    if (tcp) {
        sink.StartTcp(copy);
        record = bench.CreateClient(sink.port);
        record->DataForm->Button5->click();
        while (record->Active != 1)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } else {
        sink.StartUdp(copy);
        record = bench.CreateUdpClient(FreeUdpPort(), sink.port);
    }
    TFrmData& window = *record->DataForm;
    window.Memo3->setPlainText(QString::fromLatin1(copy));
    window.ComboBox2->setCurrentText(QString::number(kCopies));
    const auto start = Clock::now();
    window.Button11->click();
    const auto clicked = Clock::now();
    Figures f = Finish(sink, start, clicked);
    f.sentBytes = static_cast<long long>(window.SendBytes);
    bench.Select(record);
    bench.form->Button2Click();
    return f;
}

// The same data through a plain blocking socket.
Figures Plain(bool tcp, const QByteArray& copy) {
    Sink sink;
    if (tcp)
        sink.StartTcp(copy);
    else
        sink.StartUdp(copy);
    const int fd = ::socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(sink.port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        std::perror("plain connect");
        std::exit(1);
    }
    const auto start = Clock::now();
    long long sentBytes = 0;
    for (int i = 0; i < kCopies; ++i) {
        qsizetype at = 0;
        while (at < copy.size()) {
            const ssize_t n = ::send(fd, copy.constData() + at, size_t(copy.size() - at), 0);
            if (n < 0)
                break;
            at += n;
            if (!tcp)
                break;
        }
        sentBytes += at;
    }
    const auto sent = Clock::now();
    if (tcp)
        ::shutdown(fd, SHUT_WR);
    Figures f = Finish(sink, start, sent);
    f.sentBytes = sentBytes;
    ::close(fd);
    return f;
}

void Print(const char* what, const Figures& f, bool tcp) {
    if (f.sentBytes != static_cast<long long>(kCopies) * kSize)
        std::printf("  %-10s reports %lld bytes sent\n", what, f.sentBytes);
    if (tcp) {
        std::printf("  %-10s sent in %8.1f ms, delivered in %8.1f ms, %lld of %lld bytes "
                    "received intact\n",
                    what, f.clickMs, f.deliveredMs, f.intact,
                    static_cast<long long>(kCopies) * kSize);
    } else {
        std::printf("  %-10s sent in %8.1f ms, last datagram at %8.1f ms, %d of %d datagrams "
                    "received intact (%lld bytes)\n",
                    what, f.clickMs, f.deliveredMs, f.intactDatagrams, kCopies, f.intact);
    }
}

} // namespace

int main(int argc, char** argv) {
    // As the program starts: the same event dispatcher and limits.
    PrepareProcess();
    QApplication app(argc, argv);
    Workbench bench;
    const QByteArray copy = Copy();
    std::printf("%d repetitions of a %d-byte text, %d rounds; ratio = workbench / plain "
                "(time until the sink had the last byte)\n",
                kCopies, kSize, kRounds);
    int lostRounds = 0;
    for (bool tcp : {true, false}) {
        std::printf("%s\n", tcp ? "TCP Client endpoint vs a plain blocking send loop"
                                : "UDP Client endpoint vs a plain sendto loop");
        std::vector<double> ratios;
        for (int round = 1; round <= kRounds; ++round) {
            const Figures workbench = ThroughWorkbench(bench, tcp, copy);
            const Figures plain = Plain(tcp, copy);
            std::printf(" round %d\n", round);
            Print("workbench", workbench, tcp);
            Print("plain", plain, tcp);
            if (!workbench.Complete(tcp) || !plain.Complete(tcp)) {
                std::printf("  not counted: the %s run did not deliver every byte intact\n",
                            workbench.Complete(tcp) ? "plain" : "workbench");
                ++lostRounds;
                continue;
            }
            const double ratio = workbench.deliveredMs / std::max(plain.deliveredMs, 0.001);
            std::printf("  ratio %.1f\n", ratio);
            ratios.push_back(ratio);
        }
        if (ratios.size() == kRounds) {
            std::sort(ratios.begin(), ratios.end());
            std::printf(" median ratio %.1f\n", ratios[ratios.size() / 2]);
        } else {
            std::printf(" no median ratio: %d of %d rounds lost or corrupted data\n",
                        kRounds - int(ratios.size()), kRounds);
        }
    }
    if (!bench.seams->boxes.isEmpty())
        std::printf("message boxes shown: %s\n", qPrintable(bench.seams->boxes[0].text));
    if (lostRounds > 0) {
        std::printf("FAILED: %d rounds did not deliver every byte intact; the figures above "
                    "are not a measurement\n",
                    lostRounds);
        return 1;
    }
    return 0;
}
