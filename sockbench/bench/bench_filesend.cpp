// Figures of sending a file from a data window, measured as a user meets them
// (run it inside scripts/netns-run.sh; under Xvfb for the event loop's gaps
// as on a desktop):
//  - tcp: a 1 GiB file (sparse, made in /tmp and deleted afterwards) sent by
//    an accepted connection's window to a peer on a thread of its own that
//    reads everything: throughput, the longest gap of the event loop, and the
//    process's resident memory before, at its peak and after;
//  - udp: a 256 MiB file from a "UDP Client" window in 1,024-byte datagrams
//    to a peer that counts them: datagrams per second, throughput, the
//    longest gap, and how many the peer got;
//  - held: a 200 MiB file sent by an accepted connection's window to a peer
//    that never reads, then to one that reads 300 KB/s: what the progress
//    row and the sent-byte counter show 0.3, 2 and 4 s after the start, next
//    to what the connection has taken by then (in the system, and waiting in
//    the connection's own buffer), and what the peer reads after "取消".
//
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_filesend [tcp [MiB] | udp [MiB] | held]
//
// Without arguments all three run. Prints the figures; it is not a test.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "platform/customwinsocket.h"
#include "platform/logmemo.h"
#include "processmemory.h"
#include "sending/filesend.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// A TCP peer on a thread of its own: connects and reads everything, or at
// most bytesPerSecond (0: nothing until ReadAll).
class Reader {
public:
    static constexpr qint64 kUnlimited = -1;
    explicit Reader(quint16 port, qint64 bytesPerSecond = kUnlimited)
        : rate_(bytesPerSecond), thread_([this, port] { Read(port); }) {}
    ~Reader() {
        stop_ = true;
        thread_.join();
    }
    qint64 Received() const { return received_; }
    // What has arrived and is not read yet (-1 before the connection).
    qint64 Unread() const {
        int queued = 0;
        const int fd = fd_;
        return fd >= 0 && ::ioctl(fd, FIONREAD, &queued) == 0 ? queued : -1;
    }
    // From now on reads everything.
    void ReadAll() { rate_ = kUnlimited; }

private:
    void Read(quint16 port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            fd_ = fd;
            timeval wait{0, 100000};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            std::vector<char> buffer(256 * 1024);
            QElapsedTimer clock;
            clock.start();
            while (!stop_) {
                qint64 room = static_cast<qint64>(buffer.size());
                if (const qint64 rate = rate_; rate != kUnlimited)
                    room = std::min(room, rate * clock.elapsed() / 1000 - received_);
                if (room <= 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(room), 0);
                if (n > 0)
                    received_ += n;
                else if (n == 0)
                    break;
            }
        }
        fd_ = -1;
        ::close(fd);
    }
    std::atomic<qint64> rate_;
    std::atomic<int> fd_{-1};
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

// What a connection has taken and not yet delivered: in the system (the
// sender's send queue) and in its own buffer.
struct Taken {
    qint64 system = 0;
    qint64 buffered = 0;
};
Taken TakenBy(const TFrmData& window) {
    Taken taken;
    auto* connection = qobject_cast<platform::TCustomWinSocket*>(window.MySocket->Socket);
    auto* tcp = connection ? connection->findChild<QTcpSocket*>() : nullptr;
    if (!tcp)
        return taken;
    int queued = 0;
    if (::ioctl(static_cast<int>(tcp->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        taken.system = queued;
    taken.buffered = tcp->bytesToWrite();
    return taken;
}

int Held(qint64 bytesPerSecond) {
    Workbench bench;
    QTemporaryDir dir(QStringLiteral("/tmp/bench_filesend-XXXXXX"));
    const qint64 size = 200 * kMiB;
    bench.seams->openPath = SparseFile(dir, size);
    const quint16 port = FreeTcpPort();
    if (bench.seams->openPath.isEmpty() || !bench.CreateServer(port)) {
        std::printf("held: set-up failed\n");
        return 1;
    }
    Reader reader(port, bytesPerSecond);
    if (!RunUntil([&] { return bench.form->SocketList->Count() == 2 && reader.Unread() >= 0; },
                  5000)) {
        std::printf("held: the peer did not connect\n");
        return 1;
    }
    TFrmData& window = *bench.form->SocketList->Items(1)->DataForm;
    if (bytesPerSecond == 0)
        std::printf("held: 200 MiB file to a peer that never reads\n");
    else
        std::printf("held: 200 MiB file to a peer that reads %lld KB/s\n",
                    static_cast<long long>(bytesPerSecond / 1000));
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window.SendFileButton, Qt::LeftButton);
    for (const int at : {300, 2000, 4000}) {
        RunUntil([] { return false; }, static_cast<int>(at - clock.elapsed()));
        const Taken taken = TakenBy(window);
        const qint64 peer = reader.Received() + std::max<qint64>(reader.Unread(), 0);
        std::printf("  at %.1f s: row \"%s\", counter \"%s\"\n", at / 1000.0,
                    qPrintable(window.FileSendLabel->text()),
                    qPrintable(window.StatusBar2->PanelText(0)));
        std::printf("           taken by the connection %lld bytes: at the peer %lld, in the "
                    "system's send queue %lld, in the connection's buffer %lld\n",
                    static_cast<long long>(peer + taken.system + taken.buffered),
                    static_cast<long long>(peer), static_cast<long long>(taken.system),
                    static_cast<long long>(taken.buffered));
    }
    QTest::mouseClick(window.FileSendCancel, Qt::LeftButton);
    const qint64 counted = window.SendBytes;
    reader.ReadAll();
    // Everything the connection took arrives; then nothing more comes.
    qint64 arrived = -1;
    RunUntil(
        [&] {
            const bool still = reader.Received() == arrived && reader.Unread() == 0 &&
                               TakenBy(window).system == 0 && TakenBy(window).buffered == 0;
            arrived = reader.Received();
            return still;
        },
        10000);
    std::printf("  after \"取消\": \"%s\"; counted %lld bytes, the peer read %lld\n",
                qPrintable(window.Memo2->Line(window.Memo2->LineCount() - 1)),
                static_cast<long long>(counted), static_cast<long long>(reader.Received()));
    return reader.Received() == counted ? 0 : 1;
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
    if (which.isEmpty() || which == "held") {
        failed |= Held(0);
        failed |= Held(300'000);
    }
    return failed;
}
