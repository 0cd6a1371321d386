// Figures of writing a data window's log to files while datagrams pour in:
// a "UDP Server" window takes datagrams of 0 to 65,507 random bytes at
// 50 MB/s for 6 s (then catches up), once without files and once writing
// its log lines and the received bytes to files. Printed: bytes sent,
// counted by the window and in the file of received bytes, log lines added
// and lines in the log's file, the longest gap of the event loop, how long
// stopping the files holds the window and how long until the writing
// threads have closed them, and how long a search through a full log
// (100,000 lines) takes. Run in a private
// network namespace, offscreen and under Xvfb:
//   QT_QPA_PLATFORM=offscreen scripts/netns-run.sh build/sockbench/bench_logfile
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_logfile   (one command line)

#include "datagramflood.h"
#include "datawindow/receivelogtools.h"
#include "gapmeter.h"
#include "netfixtures.h"
#include "openfiles.h"
#include "receiving/filerecorder.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr double kMegabytesPerSecond = 50;
constexpr int kSeconds = 5;

qint64 CountLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qint64 lines = 0;
    while (!file.atEnd())
        lines += file.read(1 << 20).count('\n');
    return lines;
}

void Flood(bool files) {
    Workbench bench;
    const quint16 port = FreeUdpPort();
    TMySocket* record = bench.CreateUdpServer(port);
    if (!record) {
        std::printf("  cannot make the UDP server\n");
        return;
    }
    TFrmData* window = record->DataForm;
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("log.txt"));
    const QString dataPath = dir.filePath(QStringLiteral("data.bin"));
    if (files) {
        bench.seams->savePath = logPath;
        window->LogTools->StartLogFile();
        bench.seams->savePath = dataPath;
        window->LogTools->StartDataFile();
    }
    const qint64 kernelBefore = KernelDrops();
    DatagramFlood flood(port, kMegabytesPerSecond, std::chrono::seconds(kSeconds));
    GapMeter gaps(1);
    gaps.Start();
    // The window has caught up when its counter stops moving after the
    // sender has finished (drops, if any, are in the log and the figures).
    QElapsedTimer still;
    still.start();
    int last = window->RecvBytes;
    while (flood.Sending() || still.elapsed() < 1500) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        if (window->RecvBytes != last) {
            last = window->RecvBytes;
            still.restart();
        }
    }
    const double longest = gaps.Stop();
    flood.Join();
    const qint64 kernelDrops = KernelDrops() - kernelBefore;
    const qint64 counted = static_cast<unsigned>(static_cast<int>(window->RecvBytes));
    const qint64 lines = window->Memo2->LinesAdded();
    QElapsedTimer stopping;
    stopping.start();
    window->LogTools->StopLogFile();
    window->LogTools->StopDataFile();
    const double stopMs = double(stopping.nsecsElapsed()) / 1e6;
    // Stopping hands the rest to the writing threads, which close the files
    // once it is written.
    while (HoldsFileUnder(dir.path()) && stopping.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const double closedMs = double(stopping.nsecsElapsed()) / 1e6;
    if (files) {
        std::printf("  %-6s %12lld %12lld %12lld %10lld %12lld %10lld %14.1f %10.1f %10.1f\n", "on",
                    flood.Bytes(), counted, static_cast<long long>(QFileInfo(dataPath).size()),
                    lines, CountLines(logPath), kernelDrops, longest, stopMs, closedMs);
    } else {
        std::printf("  %-6s %12lld %12lld %12s %10lld %12s %10lld %14.1f %10s %10s\n", "off",
                    flood.Bytes(), counted, "-", lines, "-", kernelDrops, longest, "-", "-");
    }
    std::fflush(stdout);
}

void Search() {
    platform::LogMemo log;
    log.resize(600, 300);
    log.show();
    for (int i = 0; i < 100000; ++i)
        log.AppendLine(
            QStringLiteral("12:00:00.000 收到数据：sensor %1: T=23.5 H=41 P=1013 ok;").arg(i));
    QApplication::processEvents();
    for (const auto sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive}) {
        QElapsedTimer timer;
        timer.start();
        constexpr int kRounds = 5;
        for (int i = 0; i < kRounds; ++i)
            log.Find(QStringLiteral("absent"), false, sensitivity);
        std::printf("  %-18s %8.1f ms\n",
                    sensitivity == Qt::CaseSensitive ? "matching case" : "ignoring case",
                    double(timer.nsecsElapsed()) / kRounds / 1e6);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::printf("Datagrams of 0 to 65,507 random bytes at %.0f MB/s for %d s into a \"UDP Server\" "
                "window (text mode), then until it has caught up:\n",
                kMegabytesPerSecond, kSeconds);
    std::printf("  %-6s %12s %12s %12s %10s %12s %10s %14s %10s %10s\n", "files", "sent bytes",
                "counted", "in data file", "log lines", "lines in file", "kernel drops",
                "longest gap ms", "stop ms", "closed ms");
    Flood(false);
    Flood(true);
    std::printf("\nA search through 100,000 log lines that finds nothing (the whole log):\n");
    Search();
    return 0;
}
