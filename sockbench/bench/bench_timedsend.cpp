// Figures of timed sending: a "UDP Client" window sends to a sink on loopback
// every 10 ms and every 1 ms; printed are how late the sends came after their
// due times (start + k·interval: median, 99th percentile, largest), how many
// ticks were skipped for lateness, whether every datagram arrived, and the
// event loop's longest gap while the 1 ms timer ran. Prints the figures; it is
// not a test. Run it under Xvfb inside scripts/netns-run.sh.
#include "Unit1.h"
#include "datapanel.h"
#include "gapmeter.h"
#include "mysocket.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "sendoptionspanel.h"
#include "sendschedule.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

bool Run(Workbench& bench, int intervalMs, int ticks) {
    QUdpSocket sink;
    if (!sink.bind(QHostAddress::LocalHost, 0))
        return false;
    int received = 0;
    QObject::connect(&sink, &QUdpSocket::readyRead, &sink, [&] {
        while (sink.hasPendingDatagrams()) {
            sink.receiveDatagram();
            ++received;
        }
    });
    TMySocket* record = bench.CreateUdpClient(FreeUdpPort(), sink.localPort());
    if (!record)
        return false;
    TFrmData& window = *record->DataForm;
    auto* schedule = window.findChild<SendSchedule*>();
    std::vector<double> lateMs;
    lateMs.reserve(static_cast<std::size_t>(ticks));
    qint64 lastIndex = 0;
    QObject::connect(schedule, &SendSchedule::Tick, schedule, [&] {
        lateMs.push_back(static_cast<double>(schedule->LastLatenessNs()) / 1e6);
        lastIndex = schedule->TickIndex();
    });
    window.SetSendInterval(intervalMs);
    GapMeter gaps;
    QElapsedTimer clock;
    clock.start();
    gaps.Start();
    TypeAndSend(window, QStringLiteral("0123456789abcdef"), QString::number(ticks));
    while (window.TimedSendRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double gap = gaps.Stop();
    const qint64 took = clock.elapsed();
    QTest::qWait(200);
    const int sent = static_cast<int>(lateMs.size());
    std::printf("interval %2d ms, %d ticks asked: late by median %.3f ms, p99 %.3f ms, "
                "max %.3f ms; sent %d, ticks skipped for lateness %lld, arrived %d; "
                "took %.2f s for %.2f s of schedule; longest event-loop gap %.1f ms\n",
                intervalMs, ticks, Percentile(lateMs, 0.5), Percentile(lateMs, 0.99),
                Percentile(lateMs, 1.0), sent, lastIndex + 1 - sent, received,
                static_cast<double>(took) / 1e3, static_cast<double>(lastIndex) * intervalMs / 1e3,
                gap);
    bench.Select(record);
    bench.PressDelete();
    return received == sent;
}

// The schedule alone, ticking into nothing: how late this machine wakes a
// timer at all, to read the window's figures against.
void RunBare(int intervalMs, int ticks) {
    SendSchedule schedule;
    std::vector<double> lateMs;
    QObject::connect(&schedule, &SendSchedule::Tick, &schedule, [&] {
        lateMs.push_back(static_cast<double>(schedule.LastLatenessNs()) / 1e6);
    });
    schedule.Start(intervalMs, ticks);
    while (schedule.Running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    std::printf("bare schedule, interval %2d ms, %d ticks: late by median %.3f ms, p99 %.3f ms, "
                "max %.3f ms\n",
                intervalMs, ticks, Percentile(lateMs, 0.5), Percentile(lateMs, 0.99),
                Percentile(lateMs, 1.0));
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Workbench bench;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        RunBare(10, 500);
        RunBare(1, 3000);
        ok = Run(bench, 10, 500) && ok;
        ok = Run(bench, 1, 3000) && ok;
    }
    if (!ok) {
        std::printf("some datagrams did not arrive\n");
        return 1;
    }
    return 0;
}
