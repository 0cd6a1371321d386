// Figures of opening a large workspace, measured as a user meets them (run it
// under Xvfb, inside scripts/netns-run.sh):
//  - "打开会话" of a workspace of N "TCP Client" endpoints: the longest gap of
//    the event loop from the click until the last endpoint is there, the
//    total time, resident memory (grown, peak, per endpoint); then the time
//    the program's end takes with them open;
//  - the same number of endpoints made by hand ("创建", the dialog answered):
//    time and resident memory per endpoint, to compare with.
//
//   scripts/netns-run.sh xvfb-run -a -s '-screen 0 1280x800x24'
//       build/sockbench/bench_workspace [open N | hand N]
//
// Without arguments it runs itself for open 250, 1000 and 10000 and hand 250
// and 1000, each in a process of its own (so that one run's memory does not
// count in the next), and prints their lines. Prints the figures; it is not
// a test.
#include "Unit1.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "mainwindow/program.h"
#include "platform/desktop.h"
#include "processmemory.h"
#include "saved/workspace.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double MB(long bytes) {
    return static_cast<double>(bytes) / 1e6;
}

// Lets the event loop run for ms milliseconds.
void Run(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The i-th endpoint of the benchmark: a client of 127.0.0.1 (never
// connected, so nothing is opened).
int ClientPort(int i) {
    return 20000 + i % 40000;
}

int Open(Workbench& bench, int count) {
    std::vector<workspace::Endpoint> endpoints(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        endpoints[static_cast<size_t>(i)].kind = EndpointKind::TcpClient;
        endpoints[static_cast<size_t>(i)].host = QStringLiteral("127.0.0.1");
        endpoints[static_cast<size_t>(i)].port = ClientPort(i);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.json"));
    QFile file(path);
    const QByteArray bytes = workspace::ToJson(endpoints);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::printf("open: the workspace file could not be written\n");
        return 1;
    }
    file.close();
    bench.seams->openPath = path;

    const long before = ResidentBytes();
    GapMeter gaps;
    QElapsedTimer clock;
    gaps.Start();
    clock.start();
    // Pressed from the event loop, as a user presses it.
    QTimer::singleShot(0, bench.form.get(), [&bench] { bench.form->OpenSessionButton->click(); });
    while (bench.form->SocketList->Count() < count && clock.elapsed() < 1800000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    // What follows the last endpoint (its window brought forward, painting)
    // counts too.
    Run(1000);
    const double gap = gaps.Stop();
    const long after = ResidentBytes();
    const int made = bench.form->SocketList->Count();
    std::printf("open %5d endpoints: %d made in %.2f s, longest event-loop gap %.0f ms, "
                "resident %.0f MB more (peak %.0f MB), %.1f KB per endpoint, %lld boxes\n",
                count, made, seconds, gap, MB(after - before), MB(PeakResidentBytes()),
                static_cast<double>(after - before) / 1024 / std::max(made, 1),
                static_cast<long long>(bench.seams->boxes.size()));
    // The program's end with them open, as when the user closes it.
    QElapsedTimer ending;
    ending.start();
    bench.form.reset();
    std::printf("program end with %d endpoints open: %.2f s\n", made,
                static_cast<double>(ending.elapsed()) / 1000);
    return made == count ? 0 : 1;
}

int ByHand(Workbench& bench, int count) {
    const long before = ResidentBytes();
    QElapsedTimer clock;
    clock.start();
    int made = 0;
    for (int i = 0; i < count; ++i) {
        if (bench.CreateClient(static_cast<quint16>(ClientPort(i))))
            ++made;
        // The event loop's turn between two users' clicks.
        QCoreApplication::processEvents();
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    Run(500);
    const long after = ResidentBytes();
    std::printf("hand %5d endpoints: %d made in %.2f s (%.2f ms each), resident %.0f MB more "
                "(peak %.0f MB), %.1f KB per endpoint\n",
                count, made, seconds, seconds * 1000 / std::max(made, 1), MB(after - before),
                MB(PeakResidentBytes()),
                static_cast<double>(after - before) / 1024 / std::max(made, 1));
    return made == count ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 3) {
        // Each case in a process of its own.
        QCoreApplication app(argc, argv);
        int failed = 0;
        const std::vector<std::pair<const char*, const char*>> cases{{"open", "250"},
                                                                     {"open", "1000"},
                                                                     {"open", "10000"},
                                                                     {"hand", "250"},
                                                                     {"hand", "1000"}};
        for (const auto& [mode, count] : cases) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QCoreApplication::applicationFilePath(), {mode, count});
            if (!child.waitForFinished(-1) || child.exitCode() != 0)
                ++failed;
        }
        return failed == 0 ? 0 : 1;
    }
    PrepareProcess();
    QApplication app(argc, argv);
    // As the program sets itself up: Qt's texts in Chinese, the shared icons.
    platform::SetUpDesktop();
    Workbench bench;
    bench.form->resize(1024, 734);
    // Active, as the window a user has just clicked in.
    bench.form->activateWindow();
    if (!QTest::qWaitForWindowActive(bench.form.get()))
        std::printf("the main window did not become active\n");
    Run(500);
    const int count = std::atoi(argv[2]);
    if (std::strcmp(argv[1], "hand") == 0)
        return ByHand(bench, count);
    return Open(bench, count);
}
