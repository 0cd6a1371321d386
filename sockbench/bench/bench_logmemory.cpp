// Figures of the receive log under a long stream, measured as a user meets
// them (run it under Xvfb, inside scripts/netns-run.sh):
//  - gap: a peer sends 50 MiB of random bytes as fast as it can to a
//    "TCP Server" endpoint; its connection's window is in hex mode. The
//    longest gap of the event loop while the window takes it all in;
//  - memory: the same with 1 GiB, then the connection is deleted with "删除".
//    Resident memory of the process before, with the bytes received, and
//    after the delete; and, to tell what holds what is left, how much of it
//    the allocator keeps as free memory and what is left once the benchmark
//    itself asks the allocator to give free memory back (malloc_trim).
//
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_logmemory [gap [MiB] | memory [MiB]]
//
// Without arguments both run, gap first. Prints the figures; it is not a test.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "platform/desktop.h"
#include "platform/logmemo.h"
#include "processmemory.h"
#include "workbench.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMiB = qint64(1) << 20;

// Lets the event loop run for ms milliseconds.
void Run(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double MB(long bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// A peer on a thread of its own: connects, waits for the go, sends the bytes
// (a pool of random bytes over and over) as fast as the connection takes
// them, and holds the connection open until it is let go.
class Peer {
public:
    Peer(quint16 port, qint64 bytes) : thread_([this, port, bytes] { Send(port, bytes); }) {}
    ~Peer() {
        release_ = true;
        thread_.join();
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void Go() { go_ = true; }
    qint64 Sent() const { return sent_; }

private:
    void Send(quint16 port, qint64 bytes) {
        QRandomGenerator random(7);
        std::vector<char> pool(static_cast<std::size_t>(4 * kMiB));
        for (char& c : pool)
            c = static_cast<char>(random.bounded(256));
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            while (!go_ && !release_)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            constexpr std::size_t kWrite = 64 * 1024;
            std::size_t at = 0;
            while (sent_ < bytes && !release_) {
                const std::size_t size =
                    std::min<std::size_t>(kWrite, static_cast<std::size_t>(bytes - sent_));
                const std::size_t from = at % (pool.size() - kWrite);
                const ssize_t n = ::send(fd, pool.data() + from, size, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent_ += n;
                at += static_cast<std::size_t>(n) + 4099; // every write starts elsewhere
            }
        }
        while (!release_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
    }

    std::atomic<bool> go_{false};
    std::atomic<bool> release_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

// Every gap between two turns of the event loop while it runs, for how they
// spread (GapMeter gives the longest only).
class Turns {
public:
    Turns() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            gaps_.push_back(now - last_);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    // Turns in all, and those that took more than 20 and 50 ms.
    void Print() {
        timer_.stop();
        const auto over = [this](qint64 ms) {
            return std::count_if(gaps_.begin(), gaps_.end(),
                                 [ms](qint64 gap) { return gap > ms * 1000000; });
        };
        std::printf("  %zu turns of the event loop, %td over 20 ms, %td over 50 ms\n", gaps_.size(),
                    over(20), over(50));
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    std::vector<qint64> gaps_;
};

TMySocket* OnlyConnection(TForm1& form) {
    for (int i = 0; i < form.SocketList->Count(); ++i) {
        TMySocket* record = form.SocketList->Items(i);
        if (record->Kind == kind::TcpServerClient && record->DataForm)
            return record;
    }
    return nullptr;
}

void Report(const char* what, long bytes, long base) {
    std::printf("  %-46s %8.1f MB (%+.1f MB)\n", what, MB(bytes), MB(bytes - base));
}

// Streams bytes into one hex-mode connection window, then deletes the
// connection; with memory, reports resident memory along the way.
void Stream(Workbench& bench, qint64 bytes, bool memory) {
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench.CreateServer(port);
    if (!server) {
        std::printf("the server could not be made\n");
        return;
    }
    Run(300);
    malloc_trim(0);
    const long base = ResidentBytes();
    auto peer = std::make_unique<Peer>(port, bytes);
    QElapsedTimer clock;
    clock.start();
    TMySocket* connection = nullptr;
    while (!(connection = OnlyConnection(*bench.form)) && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!connection) {
        std::printf("the connection did not come\n");
        return;
    }
    TFrmData* window = connection->DataForm;
    window->CheckBox2->setChecked(true);
    Run(300);

    GapMeter gaps;
    gaps.Start();
    Turns turns;
    clock.restart();
    peer->Go();
    // The counter wraps like a 32-bit integer; 1 GiB stays below it.
    while (static_cast<std::uint32_t>(static_cast<int>(window->RecvBytes)) <
               static_cast<std::uint64_t>(bytes) &&
           clock.elapsed() < 1800000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    Run(200);
    const double gap = gaps.Stop();
    const long received = ResidentBytes();
    std::printf("%lld MiB of random bytes into one hex-mode connection window: %d bytes counted "
                "in %.1f s (%.1f MB/s); %lld lines in the log; longest event-loop gap %.0f ms\n",
                static_cast<long long>(bytes / kMiB), static_cast<int>(window->RecvBytes), seconds,
                static_cast<double>(bytes) / 1e6 / seconds,
                static_cast<long long>(window->Memo2->LineCount()), gap);
    turns.Print();
    if (memory) {
        Report("resident before the connection", base, base);
        Report("resident with everything received", received, base);
    }

    bench.Select(connection);
    bench.form->Button2Click();
    Run(1000);
    peer.reset();
    Run(200);
    if (memory) {
        const long deleted = ResidentBytes();
        const struct mallinfo2 info = mallinfo2();
        Report("resident after \"删除\" of the connection", deleted, base);
        std::printf("  %-46s %8.1f MB\n", "of which the allocator holds as free",
                    MB(static_cast<long>(info.fordblks)));
        malloc_trim(0);
        Report("resident after malloc_trim by the benchmark", ResidentBytes(), base);
    }
    bench.Select(server);
    bench.form->Button2Click();
    Run(300);
}

} // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    // As the program sets itself up: Qt's texts in Chinese, the shared icons.
    platform::SetUpDesktop();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* part = argc > 1 ? argv[1] : "";
    const qint64 mib = argc > 2 ? std::atoll(argv[2]) : 0;
    Workbench bench;
    bench.form->resize(1024, 734);
    Run(500);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    if (std::strcmp(part, "memory") != 0)
        Stream(bench, (mib > 0 && *part ? mib : 50) * kMiB, false);
    if (std::strcmp(part, "gap") != 0)
        Stream(bench, (mib > 0 && *part ? mib : 1024) * kMiB, true);
    if (!bench.seams->boxes.isEmpty())
        std::printf("message boxes shown: %s\n", qPrintable(bench.seams->boxes[0].text));
    return 0;
}
