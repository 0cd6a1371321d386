// Figures of sending a file from a data window, measured as a user meets them
// (run it inside scripts/netns-run.sh; under Xvfb for the event loop's gaps
// as on a desktop):
//  - tcp: a 1 GiB file (sparse, made in /tmp and deleted afterwards) sent by
//    an accepted connection's window to a peer on a thread of its own that
//    reads everything: throughput, the longest gap of the event loop, and the
//    process's resident memory before, at its peak and after;
//  - udp: a 256 MiB file from a "UDP Client" window in 1,024-byte datagrams
//    to a peer that counts them: datagrams per second, throughput, the
//    longest gap, and how many the peer got.
//
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_filesend [tcp [MiB] | udp [MiB]]
//
// Without arguments both run. Prints the figures; it is not a test.
#include "Unit1.h"
#include "datapanel.h"
#include "filesend.h"
#include "gapmeter.h"
#include "mysocket.h"
#include "netfixtures.h"
#include "processmemory.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

double MB(long bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Lets the event loop run until done() holds or ms have passed.
template <class Done> bool RunUntil(Done done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A TCP peer on a thread of its own: connects and reads everything.
class Reader {
public:
    explicit Reader(quint16 port) : thread_([this, port] { Read(port); }) {}
    ~Reader() {
        stop_ = true;
        thread_.join();
    }
    qint64 Received() const { return received_; }

private:
    void Read(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::vector<char> buffer(256 * 1024);
            while (!stop_) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n > 0)
                    received_ += n;
                else if (n == 0)
                    break;
            }
        }
        ::close(fd);
    }
    std::atomic<bool> stop_{false};
    std::atomic<qint64> received_{0};
    std::thread thread_;
};

// A UDP peer on a thread of its own: counts datagrams and bytes.
class DatagramCounter {
public:
    DatagramCounter() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int big = 32 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        timeval wait{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!stop_) {
                const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
                if (n >= 0) {
                    ++datagrams_;
                    bytes_ += n;
                }
            }
        });
    }
    ~DatagramCounter() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    quint16 Port() const { return port_; }
    qint64 Datagrams() const { return datagrams_; }
    qint64 Bytes() const { return bytes_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> datagrams_{0};
    std::atomic<qint64> bytes_{0};
    std::thread thread_;
};

QString SparseFile(const QTemporaryDir& dir, qint64 size) {
    const QString path = dir.filePath(QStringLiteral("file.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return {};
    return path;
}

int Tcp(qint64 mib) {
    Workbench bench;
    QTemporaryDir dir(QStringLiteral("/tmp/bench_filesend-XXXXXX"));
    const qint64 size = mib * kMiB;
    bench.seams->openPath = SparseFile(dir, size);
    const quint16 port = FreeTcpPort();
    if (bench.seams->openPath.isEmpty() || !bench.CreateServer(port)) {
        std::printf("tcp: set-up failed\n");
        return 1;
    }
    Reader reader(port);
    if (!RunUntil([&] { return bench.form->SocketList->Count() == 2; }, 5000)) {
        std::printf("tcp: the peer did not connect\n");
        return 1;
    }
    TFrmData& window = *bench.form->SocketList->Items(1)->DataForm;
    RunUntil([] { return false; }, 300);
    const long before = ResidentBytes();
    ResetPeak();
    GapMeter gaps;
    gaps.Start();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    const bool ended = RunUntil([&] { return window.CurrentFileSend() == nullptr; }, 600000);
    const bool arrived = RunUntil([&] { return reader.Received() >= size; }, 60000);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double longest = gaps.Stop();
    const long peak = PeakResidentBytes();
    const long after = ResidentBytes();
    std::printf("tcp: %lld MiB file to a reading peer over loopback: %s\n",
                static_cast<long long>(mib),
                ended && arrived ? "all bytes arrived" : "NOT all bytes arrived");
    std::printf("  time %.2f s, throughput %.0f MB/s\n", seconds,
                MB(static_cast<long>(reader.Received())) / seconds);
    std::printf("  resident memory: before %.1f MB, peak %.1f MB (+%.1f MB), after %.1f MB\n",
                MB(before), MB(peak), MB(peak - before), MB(after));
    std::printf("  longest event-loop gap %.1f ms\n", longest);
    return ended && arrived ? 0 : 1;
}

int Udp(qint64 mib) {
    Workbench bench;
    QTemporaryDir dir(QStringLiteral("/tmp/bench_filesend-XXXXXX"));
    const qint64 size = mib * kMiB;
    bench.seams->openPath = SparseFile(dir, size);
    DatagramCounter counter;
    TMySocket* record = bench.CreateUdpClient(FreeUdpPort(), counter.Port());
    if (bench.seams->openPath.isEmpty() || !record) {
        std::printf("udp: set-up failed\n");
        return 1;
    }
    // The datagram dialog, answered with its proposed 1,024 bytes.
    bench.seams->answers.push_back(
        [](platform::TModalForm& dialog) { dialogdriver::Press(dialog, "Button1"); });
    TFrmData& window = *record->DataForm;
    const long before = ResidentBytes();
    ResetPeak();
    GapMeter gaps;
    gaps.Start();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    const bool ended = RunUntil([&] { return window.CurrentFileSend() == nullptr; }, 600000);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double longest = gaps.Stop();
    RunUntil([] { return false; }, 300);
    const qint64 sent = (size + 1023) / 1024;
    std::printf("udp: %lld MiB file in 1,024-byte datagrams over loopback: %s\n",
                static_cast<long long>(mib), ended ? "ended" : "NOT ended");
    std::printf("  %lld datagrams in %.2f s: %.0f datagrams/s, %.0f MB/s\n",
                static_cast<long long>(sent), seconds, static_cast<double>(sent) / seconds,
                MB(static_cast<long>(size)) / seconds);
    std::printf("  the peer got %lld datagrams (%lld bytes)\n",
                static_cast<long long>(counter.Datagrams()),
                static_cast<long long>(counter.Bytes()));
    std::printf("  resident memory: before %.1f MB, peak %.1f MB\n", MB(before),
                MB(PeakResidentBytes()));
    std::printf("  longest event-loop gap %.1f ms\n", longest);
    return ended ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString which = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const qint64 mib = argc > 2 ? std::atoll(argv[2]) : 0;
    int failed = 0;
    if (which.isEmpty() || which == "tcp")
        failed |= Tcp(mib > 0 ? mib : 1024);
    if (which.isEmpty() || which == "udp")
        failed |= Udp(mib > 0 ? mib : 256);
    return failed;
}
