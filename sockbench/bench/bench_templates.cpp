// Figures of send templates: a "UDP Client" window sends 20,000 repetitions of
// one click to a sink on loopback, once with "发送模板" off (the same bytes
// every time) and once with a counter, the time, random bytes and digits in
// every datagram; prints sends per second of each and their ratio (goal
// >= 0.8). A round counts only if every datagram arrived, and with fields
// only if the counter advanced by one in each. Prints the figures; it is not
// a test. Run it offscreen inside scripts/netns-run.sh.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "workbench.h"

#include <QApplication>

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

constexpr int kCopies = 20000;
constexpr int kRounds = 5;
// 64 bytes either way: a frame header, the fields, a tail.
const QString kPlain =
    QStringLiteral("DATA 0000 12:00:00.000 xxxx 000000 ........................;");
const QString kFields = QStringLiteral(
    "DATA {counter:width=4,hex} {time} {random:4} {digits:6} ........................;");

// Receives kCopies datagrams (or stops after a second without one) and
// checks that each with a counter carries the one after the previous.
struct Sink {
    std::thread thread;
    std::atomic<bool> done{false};
    int datagrams = 0;
    int inOrder = 0;
    quint16 port = 0;

    void Start() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("sink socket");
            std::exit(1);
        }
        port = ntohs(address.sin_port);
        const int room = 64 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        const timeval idle{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
        thread = std::thread([this, fd] {
            char buffer[2048];
            while (datagrams < kCopies) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n < 0)
                    break;
                if (n >= 9 && QByteArray(buffer + 5, 4).toInt(nullptr, 16) == datagrams % 65536)
                    ++inOrder;
                ++datagrams;
            }
            ::close(fd);
            done = true;
        });
    }
};

struct Run {
    double sendsPerSecond = 0;
    bool complete = false;
};

Run Send(Workbench& bench, bool fields) {
    Sink sink;
    sink.Start();
    TMySocket* record = bench.CreateUdpClient(FreeUdpPort(), sink.port);
    TFrmData& window = *record->DataForm;
    window.SetSendTemplates(fields);
    window.Memo3->setPlainText(fields ? kFields : kPlain);
    window.ComboBox2->setCurrentText(QString::number(kCopies));
    const auto start = Clock::now();
    window.Button11->click();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    while (!sink.done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sink.thread.join();
    bench.Select(record);
    bench.form->Button2Click();
    Run run;
    run.sendsPerSecond = kCopies / std::max(seconds, 1e-6);
    run.complete = sink.datagrams == kCopies && (!fields || sink.inOrder == kCopies);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    Workbench bench;
    std::printf("%d repetitions of one click, 64-byte datagrams, %d rounds; ratio = with fields "
                "/ without\n",
                kCopies, kRounds);
    std::vector<double> ratios;
    int lost = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const Run without = Send(bench, false);
        const Run with = Send(bench, true);
        std::printf(" round %d: without fields %9.0f sends/s, with fields %9.0f sends/s", round,
                    without.sendsPerSecond, with.sendsPerSecond);
        if (!without.complete || !with.complete) {
            std::printf("  not counted: datagrams lost or a counter out of order\n");
            ++lost;
            continue;
        }
        const double ratio = with.sendsPerSecond / without.sendsPerSecond;
        std::printf("  ratio %.2f\n", ratio);
        ratios.push_back(ratio);
    }
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::printf("median ratio %.2f (goal >= 0.8)\n", ratios[ratios.size() / 2]);
    }
    if (!bench.seams->boxes.isEmpty())
        std::printf("message boxes shown: %s\n", qPrintable(bench.seams->boxes[0].text));
    return lost > 0 ? 1 : 0;
}
