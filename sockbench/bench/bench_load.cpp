// Figures of the workbench under load, measured as a user meets them (run it
// under Xvfb, inside scripts/netns-run.sh):
//  - a burst of back-to-back peers connecting to a "TCP Server" endpoint:
//    time until every one has its node, record and window, the longest gap
//    of the event loop meanwhile, resident memory per connection window; then
//    all of them closing at once: time until every one is gone, longest gap;
//    or (with "end") the time the program's end takes with every connection's
//    window open;
//  - large pastes into the send box (one line of 1,000,000 characters,
//    2,000,000 characters in lines, then hex mode switched on): the longest
//    gap of the event loop for each.
// Prints the figures; it is not a test. The repeated-send ratio comes from
// bench_sending.
#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "platform/desktop.h"
#include "platform/sendmemo.h"
#include "processmemory.h"
#include "workbench.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Lets the event loop run for ms milliseconds.
void Run(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Processor time the calling thread has used, in seconds.
double ThreadSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How the burst's endpoints go afterwards.
enum class Afterwards { PeersClose, EndProgram };

void Burst(Workbench& bench, int peers, Afterwards afterwards) {
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench.CreateServer(port);
    if (!server) {
        std::printf("burst: the server could not be made\n");
        return;
    }
    Run(300);
    const long before = ResidentBytes() / 1024;
    std::atomic<int> connected{0};
    std::vector<int> fds(static_cast<size_t>(peers), -1);
    GapMeter gaps;
    QElapsedTimer clock;
    gaps.Start();
    clock.start();
    const double cpuBefore = ThreadSeconds();
    std::thread connector([&] {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        for (int& fd : fds) {
            fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
                ++connected;
        }
    });
    while (ConnectionCount(*bench.form) < peers && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    const double cpu = ThreadSeconds() - cpuBefore;
    const double gap = gaps.Stop();
    connector.join();
    Run(300);
    const long after = ResidentBytes() / 1024;
    const int in = ConnectionCount(*bench.form);
    const TMySocket* newest = bench.form->SocketList->Items(bench.form->SocketList->Count() - 1);
    const QMdiSubWindow* front = bench.form->MdiArea->activeSubWindow();
    const bool newestInFront = newest->DataForm && front && front->widget() == newest->DataForm;
    std::printf("burst of %d back-to-back peers: %d of them in after %.2f s (%d connects "
                "returned; %.2f s of processor time in the user-interface thread), longest "
                "event-loop gap %.0f ms, %.0f KB resident per connection window, newest in "
                "front: %s\n",
                peers, in, seconds, connected.load(), cpu, gap,
                static_cast<double>(after - before) / std::max(in, 1),
                newestInFront ? "yes" : "no");
    if (afterwards == Afterwards::EndProgram) {
        QElapsedTimer ending;
        ending.start();
        const double endingCpu = ThreadSeconds();
        bench.form.reset();
        std::printf("program end with %d connection windows open: %lld ms (%.0f ms of processor "
                    "time)\n",
                    in, ending.elapsed(), (ThreadSeconds() - endingCpu) * 1000);
        for (int fd : fds)
            ::close(fd);
        Run(500);
        return;
    }
    // All of them close at once: every connection's node, window and record go.
    gaps.Start();
    clock.restart();
    for (int fd : fds)
        ::close(fd);
    while (ConnectionCount(*bench.form) > 0 && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double closeSeconds = static_cast<double>(clock.elapsed()) / 1000;
    // Their windows are out of sight at once and destroyed over the next
    // passes of the event loop; only the server's stays.
    while (bench.form->MdiArea->subWindowList().size() > 1 && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double destroyedSeconds = static_cast<double>(clock.elapsed()) / 1000;
    const double closeGap = gaps.Stop();
    Run(300);
    std::printf("the %d peers closing at once: all gone after %.2f s (%d left), their windows "
                "destroyed after %.2f s, longest event-loop gap %.0f ms, %.0f KB resident "
                "still held\n",
                in, closeSeconds, ConnectionCount(*bench.form), destroyedSeconds, closeGap,
                static_cast<double>(ResidentBytes() / 1024 - before));
    bench.Select(server);
    bench.form->Button2Click();
    Run(500);
}

void Paste(Workbench& bench, const char* what, const QString& text) {
    TMySocket* record = bench.CreateClient(FreeTcpPort());
    TFrmData& window = *record->DataForm;
    Run(200);
    window.Memo3->setFocus();
    QGuiApplication::clipboard()->setText(text);
    Run(200);
    GapMeter gaps;
    gaps.Start();
    QTest::keyClick(window.Memo3, Qt::Key_V, Qt::ControlModifier);
    Run(1000);
    const double pasted = gaps.Stop();
    gaps.Start();
    window.CheckBox2->click();
    Run(500);
    const double hex = gaps.Stop();
    const bool same = window.Memo3->Text() == text;
    std::printf("paste of %s: longest event-loop gap %.0f ms; hex mode switched on: %.0f ms; "
                "box holds the pasted text: %s\n",
                what, pasted, hex, same ? "yes" : "NO");
    bench.Select(record);
    bench.form->Button2Click();
    Run(200);
}

QString HexDump(int characters, int lineLength) {
    QString text;
    text.reserve(characters + characters / std::max(lineLength, 1) + 1);
    static const char digits[] = "0123456789ABCDEF";
    int column = 0;
    for (int i = 0; text.size() < characters; ++i) {
        if (lineLength > 0 && column == lineLength) {
            text += u'\n';
            column = 0;
            continue;
        }
        text += QLatin1Char(column % 3 == 2 ? ' ' : digits[(i * 7) % 16]);
        ++column;
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    PrepareProcess();
    QApplication app(argc, argv);
    // As the program sets itself up: Qt's texts in Chinese, the shared icons.
    platform::SetUpDesktop();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int peers = argc > 1 ? std::atoi(argv[1]) : 1000;
    Workbench bench;
    bench.form->resize(1024, 734);
    Run(500);
    std::printf("platform %s\n", qPrintable(QGuiApplication::platformName()));
    // "end" as the second argument ends the program after the burst, "burst"
    // leaves the pastes out (for profiling).
    const bool end = argc > 2 && std::strcmp(argv[2], "end") == 0;
    Burst(bench, peers, end ? Afterwards::EndProgram : Afterwards::PeersClose);
    if (end || (argc > 2 && std::strcmp(argv[2], "burst") == 0))
        return 0;
    Paste(bench, "1,000,000 characters on one line", HexDump(1000000, 0));
    Paste(bench, "2,000,000 characters in lines of 48", HexDump(2000000, 48));
    if (!bench.seams->boxes.isEmpty())
        std::printf("message boxes shown: %s\n", qPrintable(bench.seams->boxes[0].text));
    return 0;
}
