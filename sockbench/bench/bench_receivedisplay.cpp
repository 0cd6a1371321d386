// Figures of the receive display: what one ShowReceived costs with 1
// thousand, 100 thousand and 1 million lines already in the log (bounded to a
// million lines, so that there each new line drops the oldest), the memory a
// line takes, and the longest stall of the event loop while 100,000 lines
// arrive as fast as they come; then a flood of datagrams of random sizes at
// 10 and 50 MB/s into one endpoint, in text and in hex mode: what was sent,
// shown, dropped by the system and by the endpoint's queue, and the longest
// gap of the event loop. Run in a private network namespace (the datagrams go
// to the program itself on loopback), offscreen and under Xvfb:
//   QT_QPA_PLATFORM=offscreen scripts/netns-run.sh build/sockbench/bench_receivedisplay
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_receivedisplay   (one command line)
// "flood" as the only argument runs the flood part alone.

#include "Unit1.h"
#include "datagramflood.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/treeview.h"
#include "processmemory.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QRandomGenerator>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A received batch of the size a device typically sends: 33 bytes.
const QByteArray kPayload("sensor 17: T=23.5 H=41 P=1013 ok;");

TMySocket* AddEndpoint(TForm1& form) {
    auto record = std::make_unique<TMySocket>(EndpointKind::UdpClient);
    TTreeNode* node = form.TreeView1->AddChild(form.KindNode(kind::UdpClient), "127.0.0.1[9]");
    node->Data = record.get();
    record->Node = node;
    form.MakeDataWindow(record.get());
    form.RefreshStatus(record.get());
    form.Panel3->hide();
    return form.SocketList->Add(std::move(record));
}

void Settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        usleep(20000);
    }
    QApplication::processEvents();
}

// Fills the log to count lines, letting the event loop run now and then as
// it would between socket reads. The log is bounded to the most lines its
// menu offers, a million, so that it keeps them all.
void FillTo(TForm1& form, TMySocket* record, qsizetype count) {
    record->DataForm->Memo2->SetLimits(1000000, qsizetype(256) << 20);
    while (record->DataForm->Memo2->LineCount() < count) {
        form.ShowReceived(record, kPayload);
        if (record->DataForm->Memo2->LineCount() % 1000 == 0)
            QApplication::processEvents();
    }
    Settle();
}

void CostPerLine(TForm1& form, TMySocket* record) {
    std::printf("Cost of one ShowReceived (%lld-byte batch, text mode):\n",
                static_cast<long long>(kPayload.size()));
    std::printf("  %-12s %18s %26s %16s\n", "lines before", "call alone (us)",
                "call + event loop (us)", "repaint (us)");
    constexpr int kCalls = 2000;
    for (const qsizetype size : {qsizetype(1000), qsizetype(100000), qsizetype(1000000)}) {
        FillTo(form, record, size);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kCalls; ++i)
            form.ShowReceived(record, kPayload);
        const double alone = double(timer.nsecsElapsed()) / kCalls / 1000.0;
        Settle();

        // Each call followed by one pass of the event loop, as when every
        // call comes from its own socket event: scrolling and repainting
        // included.
        timer.restart();
        for (int i = 0; i < kCalls; ++i) {
            form.ShowReceived(record, kPayload);
            QApplication::processEvents();
        }
        const double withLoop = double(timer.nsecsElapsed()) / kCalls / 1000.0;
        Settle();

        platform::LogMemo* memo = record->DataForm->Memo2;
        timer.restart();
        constexpr int kPaints = 50;
        for (int i = 0; i < kPaints; ++i)
            memo->viewport()->repaint();
        const double paint = double(timer.nsecsElapsed()) / kPaints / 1000.0;
        std::printf("  %-12lld %18.2f %26.2f %16.1f\n", static_cast<long long>(size), alone,
                    withLoop, paint);
    }

    // Larger batches, with a million lines in the log.
    std::printf("  larger batches after 1000000 lines, call alone (us):");
    QCheckBox* hexMode = record->DataForm->CheckBox2;
    for (const auto& [bytes, hex] : {std::pair{1024, false}, std::pair{1024, true},
                                     std::pair{65507, false}, std::pair{65507, true}}) {
        hexMode->setChecked(hex);
        QByteArray batch(bytes, Qt::Uninitialized);
        for (int i = 0; i < bytes; ++i)
            batch[i] = static_cast<char>(0x20 + i % 95);
        constexpr int kLarge = 100;
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kLarge; ++i)
            form.ShowReceived(record, batch);
        std::printf(" %d bytes%s %.0f;", bytes, hex ? " hex" : "",
                    double(timer.nsecsElapsed()) / kLarge / 1000.0);
        Settle();
    }
    hexMode->setChecked(false);
    std::printf("\n");
}

void MemoryPerLine(TForm1& form) {
    TMySocket* record = AddEndpoint(form);
    Settle();
    malloc_trim(0);
    const long before = ResidentBytes();
    constexpr qsizetype kLines = 1000000;
    QElapsedTimer timer;
    timer.start();
    FillTo(form, record, kLines);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    malloc_trim(0);
    const long after = ResidentBytes();
    const QString sample = record->DataForm->Memo2->Line(0);
    std::printf("\nMemory: %lld lines of %lld characters (%lld bytes as UTF-8) took %.1f MB of "
                "resident memory, %.0f bytes per line; filled in %.1f s (%.0f lines/s).\n",
                static_cast<long long>(kLines), static_cast<long long>(sample.size()),
                static_cast<long long>(sample.toUtf8().size()), double(after - before) / 1e6,
                double(after - before) / double(kLines), seconds, double(kLines) / seconds);
}

// A sender thread sends 100,000 datagrams on loopback to the UDP component
// of a UDP endpoint, as fast as the window takes them (it stays at most
// window datagrams ahead, so that none is dropped); every datagram is shown
// with ShowReceived. A 1 ms timer measures how long the event loop is away,
// and the log's repaints are counted.
void Stall(TForm1& form, int window) {
    TMySocket* record = AddEndpoint(form);
    Settle();
    constexpr int kDatagrams = 100000;
    platform::TNMUDP receiver;
    if (!receiver.SetLocalPort(0)) {
        std::printf("  cannot bind a UDP socket\n");
        return;
    }
    const auto port = static_cast<quint16>(receiver.BoundPort());
    QEventLoop loop;
    std::atomic<int> shown{0};
    std::atomic<bool> stop{false};

    std::vector<double> gaps;
    gaps.reserve(200000);
    QElapsedTimer clock;
    clock.start();
    qint64 lastProbe = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(double(now - lastProbe) / 1e6);
        lastProbe = now;
    });
    receiver.OnDataReceived = [&](platform::TNMUDP* sender, int, const QString&, int) {
        form.ShowReceived(record, sender->ReadStream());
        if (shown.fetch_add(1) + 1 == kDatagrams)
            loop.quit();
    };
    int paints = 0;
    struct PaintCounter : QObject {
        int* paints;
        explicit PaintCounter(int* p) : paints(p) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter(&paints);
    record->DataForm->Memo2->viewport()->installEventFilter(&counter);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(120000);

    std::thread sender([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int sent = 0; sent < kDatagrams && !stop;) {
            if (sent - shown.load() >= window) {
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                continue;
            }
            if (::sendto(fd, kPayload.constData(), size_t(kPayload.size()), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof(to)) > 0)
                ++sent;
        }
        ::close(fd);
    });

    const qint64 start = clock.nsecsElapsed();
    probe.start();
    loop.exec();
    const double total = double(clock.nsecsElapsed() - start) / 1e9;
    probe.stop();
    stop = true;
    sender.join();
    record->DataForm->Memo2->viewport()->removeEventFilter(&counter);
    std::sort(gaps.begin(), gaps.end());
    const double longest = gaps.empty() ? 0 : gaps.back();
    const double p99 = gaps.empty() ? 0 : gaps[gaps.size() * 99 / 100];
    std::printf("  %-18d %10d %10.2f %17.2f %14.2f %10d\n", window, shown.load(), total, longest,
                p99, paints);
    Settle();
}

// A sender thread sends datagrams of random sizes (0 to 65,507 bytes, random
// bytes) at bytesPerSecond for 10 s into a UDP component whose events show
// them as a "UDP Server" endpoint does; then the window gets up to 60 s to
// catch up. A 1 ms timer measures the gaps of the event loop.
void Flood(TForm1& form, double megabytesPerSecond, bool hex) {
    TMySocket* record = AddEndpoint(form);
    record->DataForm->CheckBox2->setChecked(hex);
    Settle();
    auto receiver = std::make_unique<platform::TNMUDP>();
    if (!receiver->SetLocalPort(0)) {
        std::printf("  cannot bind a UDP socket\n");
        return;
    }
    const auto port = static_cast<quint16>(receiver->BoundPort());
    std::atomic<long long> shown{0};
    long long queueDrops = 0;
    long long announced = 0;
    receiver->OnDataReceived = [&](platform::TNMUDP* sender, int count, const QString&, int) {
        if (count < 0)
            return;
        form.ShowReceived(record, sender->ReadStream());
        ++shown;
    };
#if __has_include("platform/datagramreader.h")
    receiver->OnDatagramsDropped = [&](platform::TNMUDP*, std::int64_t count, std::int64_t bytes) {
        queueDrops += count;
        ++announced;
        form.ShowDropped(record, count, bytes);
    };
#endif
    GapMeter gaps(1);

    const qint64 kernelBefore = KernelDrops();
    DatagramFlood flood(port, megabytesPerSecond, std::chrono::seconds(10));
    gaps.Start();
    QElapsedTimer caughtUp;
    caughtUp.start();
    while (flood.Sending() ||
           (shown + queueDrops < flood.Datagrams() && caughtUp.elapsed() < 60000)) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (flood.Sending())
            caughtUp.restart();
    }
    const double longest = gaps.Stop();
    flood.Join();
    const double catchUp = double(caughtUp.elapsed()) / 1000.0;
    const qint64 kernelDrops = KernelDrops() - kernelBefore;
    std::printf("  %6.0f MB/s %-5s %8lld %8lld %12lld %11lld %10lld %16.1f %14.1f\n",
                megabytesPerSecond, hex ? "hex" : "text", flood.Datagrams(), shown.load(),
                kernelDrops, queueDrops, announced, longest, catchUp);
    std::fflush(stdout);
    receiver.reset();
    if (TFrmData* window = record->DataForm) {
        record->DataForm = nullptr;
        window->Release();
    }
    record->Node->Data = nullptr;
    form.TreeView1->Delete(record->Node);
    form.SocketList->Remove(record);
    Settle();
    malloc_trim(0);
}

void Floods(TForm1& form) {
    std::printf("\nFlood: datagrams of 0 to 65,507 random bytes for 10 s into one endpoint "
                "(\"shown\" includes the catch-up after the 10 s):\n");
    std::printf("  %11s %-5s %8s %8s %12s %11s %10s %16s %14s\n", "rate", "mode", "sent", "shown",
                "kernel drops", "queue drops", "announced", "longest gap (ms)", "catch-up (s)");
    for (const double rate : {10.0, 50.0})
        for (const bool hex : {false, true})
            Flood(form, rate, hex);
}

} // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    const auto form = CreateProgramForms();
    form->show();
    Settle();
    if (argc > 1 && QByteArray(argv[1]) == "flood") {
        Floods(*form);
        return 0;
    }

    CostPerLine(*form, AddEndpoint(*form));
    MemoryPerLine(*form);

    std::printf("\nEvent loop while 100,000 datagrams of %lld bytes arrive as fast as they are "
                "shown (a 1 ms timer measures the gaps):\n",
                static_cast<long long>(kPayload.size()));
    std::printf("  %-18s %10s %10s %17s %14s %10s\n", "datagrams ahead", "shown", "total (s)",
                "longest gap (ms)", "99th pct (ms)", "repaints");
    for (int window : {1, 16, 64})
        Stall(*form, window);
    Floods(*form);
    return 0;
}
