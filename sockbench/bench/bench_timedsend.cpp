// Figures of timed sending: a "UDP Client" window sends to a sink on loopback
// every 10 ms and every 1 ms; printed are how late the sends came after their
// due times (start + k·interval: median, 99th percentile, largest), how many
// ticks were skipped for lateness, whether every datagram arrived, and the
// event loop's longest gap while the 1 ms timer ran. Then a "TCP Client"
// window sends a 3-byte and a 1,000-byte text every 1 ms for 3 s ("定时发送",
// then "停止定时") to a peer on a thread of its own that reads all the time:
// the times between the arrivals of consecutive sends at the peer (median,
// 99th percentile, largest) and how many had arrived when the timer stopped.
// Prints the figures; it is not a test. Run it under Xvfb inside
// scripts/netns-run.sh.
#include "Unit1.h"
#include "datapanel.h"
#include "datawindow/sendoptionspanel.h"
#include "endpoint/mysocket.h"
#include "gapmeter.h"
#include "netfixtures.h"
#include "platform/controls.h"
#include "sending/sendschedule.h"
#include "workbench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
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

using Clock = std::chrono::steady_clock;

// A TCP peer on a thread of its own: accepts one connection and reads all the
// time, noting when each send of `copy` bytes has arrived whole.
class ArrivalPeer {
public:
    explicit ArrivalPeer(int copy) : copy_(copy) {
        listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        if (listening_ < 0 || ::bind(listening_, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
            ::getsockname(listening_, reinterpret_cast<sockaddr*>(&at), &length) != 0 ||
            ::listen(listening_, 1) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { Read(); });
    }
    ~ArrivalPeer() {
        if (thread_.joinable()) {
            stop_ = true;
            ::shutdown(listening_, SHUT_RDWR);
            thread_.join();
        }
        ::close(listening_);
    }
    quint16 Port() const { return port_; }
    long long Bytes() const { return bytes_; }
    std::vector<Clock::time_point> Arrivals() const {
        const std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    void Read() {
        const int fd = ::accept(listening_, nullptr, nullptr);
        if (fd < 0)
            return;
        const timeval wait{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        std::vector<char> buffer(1 << 16);
        while (!stop_) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n == 0)
                break;
            if (n < 0)
                continue;
            const Clock::time_point now = Clock::now();
            const long long before = bytes_ / copy_;
            bytes_ += n;
            const std::lock_guard lock(mutex_);
            for (long long k = before; k < bytes_ / copy_; ++k)
                arrivals_.push_back(now);
        }
        ::close(fd);
    }

    const int copy_;
    int listening_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<long long> bytes_{0};
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> arrivals_;
    std::thread thread_;
};

// A "TCP Client" window sends `size` bytes every intervalMs for seconds s.
bool RunTcp(Workbench& bench, int intervalMs, int size, int seconds) {
    ArrivalPeer peer(size);
    TMySocket* record = peer.Port() ? bench.CreateClient(peer.Port()) : nullptr;
    if (!record)
        return false;
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return record->Active == 1; }, 5000))
        return false;
    QString text(size, u'x');
    text.replace(0, std::min(size, 2), QStringLiteral("t1").left(size));
    window.Memo3->setPlainText(text);
    window.SetSendInterval(intervalMs);
    window.SendOptionsButtonClick();
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    while (clock.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const long long atStop = peer.Bytes() / size;
    QTest::mouseClick(window.SendOptions->TimerButton, Qt::LeftButton);
    const long long sent = window.SendBytes / size;
    // All that was sent arrives; the figures say so if not.
    (void)QTest::qWaitFor([&] { return peer.Bytes() >= window.SendBytes; }, 10000);
    const std::vector<Clock::time_point> arrivals = peer.Arrivals();
    std::vector<double> gapsMs;
    for (std::size_t i = 1; i < arrivals.size(); ++i)
        gapsMs.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    std::printf("tcp, interval %d ms, %d-byte text for %d s: %lld sent, %lld arrived (%lld of "
                "them before \"停止定时\"); between arrivals median %.3f ms, p99 %.3f ms, "
                "max %.3f ms\n",
                intervalMs, size, seconds, sent, static_cast<long long>(arrivals.size()), atStop,
                Percentile(gapsMs, 0.5), Percentile(gapsMs, 0.99), Percentile(gapsMs, 1.0));
    const bool complete = static_cast<long long>(arrivals.size()) == sent;
    bench.Select(record);
    bench.PressDelete();
    return complete;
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
    for (int round = 0; round < 3; ++round) {
        ok = RunTcp(bench, 1, 3, 3) && ok;
        ok = RunTcp(bench, 1, 1000, 3) && ok;
    }
    if (!ok) {
        std::printf("some sends did not arrive\n");
        return 1;
    }
    return 0;
}
