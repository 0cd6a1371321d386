// The UDP endpoints under a flood: their sockets are read off the
// user-interface thread, so a window that draws slowly or is busy for a while
// loses nothing to the system; the queue in between is bounded and says so
// in the log when it overflows. Runs in a network namespace of its own, so
// that the system's drop counter counts this test's datagrams only.

#include "netfixtures.h"
#include "platform/datagramqueue.h"
#include "platform/datagramreader_testing.h"
#include "workbench.h"

#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Datagram number i: a tag that survives every display mode, then bytes of
// every value but the two line ends (so that each datagram is one line of
// the log), up to the largest datagram there is.
QByteArray Datagram(int i, QRandomGenerator& random) {
    QByteArray bytes = QStringLiteral("<%1>").arg(i, 6, 10, QChar('0')).toLatin1();
    const int size = random.bounded(65507 - int(bytes.size()) + 1);
    for (int k = 0; k < size; ++k) {
        const char c = static_cast<char>(random.bounded(256));
        bytes.append(c == '\n' || c == '\r' ? ' ' : c);
    }
    return bytes;
}

// Sends datagrams from a thread of its own to 127.0.0.1 or a group address.
class Flood {
public:
    Flood(const char* address, quint16 port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        to_.sin_family = AF_INET;
        to_.sin_port = htons(port);
        to_.sin_addr.s_addr = ::inet_addr(address);
    }
    ~Flood() {
        Stop();
        ::close(fd_);
    }
    // Sends each datagram, pausing so that about perSecond go out a second;
    // count < 0 sends again and again until Stop.
    void Start(QList<QByteArray> datagrams, int perSecond, int count) {
        thread_ = std::thread([this, datagrams = std::move(datagrams), perSecond, count] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; !stop_ && (count < 0 || i < count); ++i) {
                const QByteArray& bytes = datagrams[i % datagrams.size()];
                if (::sendto(fd_, bytes.constData(), size_t(bytes.size()), 0,
                             reinterpret_cast<const sockaddr*>(&to_), sizeof(to_)) < 0)
                    failures_++;
                sentBytes_ += bytes.size();
                sent_++;
                std::this_thread::sleep_until(
                    start + std::chrono::microseconds(qint64(i + 1) * 1000000 / perSecond));
            }
        });
    }
    void Stop() {
        stop_ = true;
        Wait();
    }
    // Waits until every datagram has gone out.
    void Wait() {
        if (thread_.joinable())
            thread_.join();
    }
    int Sent() const { return sent_; }
    int Failures() const { return failures_; }

private:
    int fd_ = -1;
    sockaddr_in to_{};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::atomic<int> failures_{0};
    std::atomic<qint64> sentBytes_{0};
};

// Makes every repaint of a widget take a while, like a log on a slow display.
class SlowPaint : public QObject {
public:
    explicit SlowPaint(int ms) : ms_(ms) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms_));
        return false;
    }

private:
    int ms_;
};

// Blocks the user-interface thread, as a long conversion or layout does.
void Busy(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

const char* kGroup = "239.7.7.7";

} // namespace

class TestUdpReader : public QObject {
    Q_OBJECT
private:
    // Makes an endpoint of the kind on a free port; its datagrams go to
    // address:port.
    TMySocket* Make(Workbench& bench, const QString& kindName, quint16& port,
                    const char*& address) {
        port = FreeUdpPort();
        address = "127.0.0.1";
        if (kindName == "UDP Client")
            return bench.CreateUdpClient(port, FreeUdpPort());
        if (kindName == "UDP Server")
            return bench.CreateUdpServer(port);
        address = kGroup;
        return bench.CreateGroup(QString::fromLatin1(kGroup), port);
    }

private slots:
    void init() { platform::testing::SetDatagramQueueLimit(0); }
    void cleanup() { platform::testing::SetDatagramQueueLimit(0); }

    void everyDatagramIsShownInOrder_data();
    void everyDatagramIsShownInOrder();
    void deleteOrEndDuringFloodEndsCleanly_data();
    void deleteOrEndDuringFloodEndsCleanly();
    void overflowIsAnnouncedWithItsCount_data();
    void overflowIsAnnouncedWithItsCount();
    void fullQueueDropsUntilItHasRoomAgain();
};

void TestUdpReader::everyDatagramIsShownInOrder_data() {
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<bool>("hex");
    QTest::newRow("UDP Client text") << QStringLiteral("UDP Client") << false;
    QTest::newRow("UDP Server hex") << QStringLiteral("UDP Server") << true;
    QTest::newRow("UDP Group text") << QStringLiteral("UDP Group") << false;
    QTest::newRow("UDP Group hex") << QStringLiteral("UDP Group") << true;
}

void TestUdpReader::everyDatagramIsShownInOrder() {
    // About 6 MB of datagrams of every size, at about 10 MB/s, into a window
    // that is busy for a whole second meanwhile and whose every repaint
    // then takes 8 ms: more than the system's receive buffer holds.
    QFETCH(QString, kindName);
    QFETCH(bool, hex);
    Workbench bench;
    quint16 port = 0;
    const char* address = nullptr;
    TMySocket* record = Make(bench, kindName, port, address);
    QVERIFY(record && record->DataForm);
    TFrmData* window = record->DataForm;
    window->CheckBox2->setChecked(hex);
    SlowPaint slow(8);
    window->Memo2->viewport()->installEventFilter(&slow);

    constexpr int kDatagrams = 200;
    QRandomGenerator random(7);
    QList<QByteArray> datagrams;
    qint64 totalBytes = 0;
    for (int i = 0; i < kDatagrams; ++i)
        datagrams.append(Datagram(i, random));
    datagrams[1].truncate(8); // a datagram that is its tag alone
    for (const QByteArray& bytes : datagrams)
        totalBytes += bytes.size();

    const qint64 kernelBefore = KernelDrops();
    QVERIFY(kernelBefore >= 0);
    Flood flood(address, port);
    flood.Start(datagrams, 300, kDatagrams);
    Busy(1000);
    QTRY_COMPARE_WITH_TIMEOUT(qint64(int(window->RecvBytes)), totalBytes, 180000);
    flood.Wait();
    QCOMPARE(window->Memo2->LineCount(), qsizetype(kDatagrams));
    QCOMPARE(flood.Failures(), 0);
    QCOMPARE(KernelDrops() - kernelBefore, qint64(0));
    QCOMPARE(qint64(int(window->RecvBytes)), totalBytes);
    QCOMPARE(window->StatusBar2->PanelText(0),
             QStringLiteral("收：%1字节，发:0字节").arg(totalBytes));
    for (int i = 0; i < kDatagrams; ++i) {
        const QString line = AfterTime(*window, i);
        const QString tag = QStringLiteral("<%1>").arg(i, 6, 10, QChar('0'));
        QVERIFY2(line.contains(tag),
                 qPrintable(QStringLiteral("line %1: %2").arg(i).arg(line.left(40))));
        if (hex) {
            QString expected = QStringLiteral(" 收到数据：{");
            expected += QString::fromLatin1(datagrams[i].toHex(' ').toUpper());
            expected += datagrams[i].isEmpty() ? QStringLiteral("}") : QStringLiteral(" }");
            QVERIFY2(line.startsWith(expected), qPrintable(QString::number(i)));
        }
    }
    window->Memo2->viewport()->removeEventFilter(&slow);
}

void TestUdpReader::deleteOrEndDuringFloodEndsCleanly_data() {
    QTest::addColumn<QString>("kindName");
    QTest::addColumn<bool>("endProgram");
    for (const char* kindName : {"UDP Client", "UDP Server", "UDP Group"}) {
        QTest::addRow("%s delete", kindName) << QString::fromLatin1(kindName) << false;
        QTest::addRow("%s program end", kindName) << QString::fromLatin1(kindName) << true;
    }
}

void TestUdpReader::deleteOrEndDuringFloodEndsCleanly() {
    // A flood without end into a slowly drawn window; the endpoint is
    // deleted (or the program ends) while datagrams are waiting to be shown.
    QFETCH(QString, kindName);
    QFETCH(bool, endProgram);
    auto bench = std::make_unique<Workbench>();
    quint16 port = 0;
    const char* address = nullptr;
    TMySocket* record = Make(*bench, kindName, port, address);
    QVERIFY(record && record->DataForm);
    SlowPaint slow(20);
    record->DataForm->Memo2->viewport()->installEventFilter(&slow);
    QRandomGenerator random(11);
    QList<QByteArray> datagrams;
    for (int i = 0; i < 64; ++i)
        datagrams.append(Datagram(i, random));
    Flood flood(address, port);
    flood.Start(datagrams, 400, -1);
    QTRY_VERIFY_WITH_TIMEOUT(record->DataForm->Memo2->LineCount() >= 20, 60000);
    Busy(200); // datagrams queue up meanwhile

    QElapsedTimer took;
    took.start();
    if (endProgram) {
        bench.reset();
    } else {
        bench->Select(record);
        bench->PressDelete();
        QCOMPARE(bench->form->SocketList->Count(), 0);
    }
    // The readers end at once, not when the flood does.
    QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed())));
    QVERIFY(flood.Sent() > 0);
    QTest::qWait(100); // events still under way find nothing to show into
    flood.Stop();
    if (!endProgram) {
        // The socket is closed: its port can be bound again, not shared.
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
        ::close(fd);
    }
}

void TestUdpReader::overflowIsAnnouncedWithItsCount_data() {
    QTest::addColumn<QString>("kindName");
    for (const char* kindName : {"UDP Client", "UDP Server", "UDP Group"})
        QTest::addRow("%s", kindName) << QString::fromLatin1(kindName);
}

void TestUdpReader::overflowIsAnnouncedWithItsCount() {
    // A 100 kB queue and a window that takes nothing for a while: 200
    // datagrams of 1000 bytes arrive, only part fits; the rest is dropped,
    // announced in one line with its count where it happened, and what
    // comes afterwards is shown again.
    QFETCH(QString, kindName);
    platform::testing::SetDatagramQueueLimit(100000);
    Workbench bench;
    quint16 port = 0;
    const char* address = nullptr;
    TMySocket* record = Make(bench, kindName, port, address);
    QVERIFY(record && record->DataForm);
    TFrmData* window = record->DataForm;
    const qint64 kernelBefore = KernelDrops();

    constexpr int kFirst = 200;
    QList<QByteArray> datagrams;
    for (int i = 0; i < kFirst + 3; ++i)
        datagrams.append(QStringLiteral("<%1>").arg(i, 6, 10, QChar('0')).toLatin1() +
                         QByteArray(992, 'x'));
    {
        Flood flood(address, port);
        flood.Start(datagrams.mid(0, kFirst), 2000, kFirst);
        flood.Wait(); // the user-interface thread takes nothing meanwhile
        Busy(500);
    }
    // The window hands the queue over a few milliseconds per pass: wait for
    // the notice, which comes after every datagram that was kept.
    const QRegularExpression pattern(
        QStringLiteral(" 接收队列已满，丢弃了(\\d+)个数据包（(\\d+)字节）$"));
    auto noticeLine = [&] {
        for (qsizetype i = 0; i < window->Memo2->LineCount(); ++i)
            if (pattern.match(window->Memo2->Line(i)).hasMatch())
                return i;
        return qsizetype(-1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(noticeLine() >= 0, 60000);
    const qsizetype shown = noticeLine();
    QVERIFY(shown > 10 && shown < kFirst);
    for (qsizetype i = 0; i < shown; ++i)
        QVERIFY(window->Memo2->Line(i).contains(QStringLiteral("<%1>").arg(i, 6, 10, QChar('0'))));
    const QString notice = window->Memo2->Line(shown);
    const QRegularExpressionMatch match = pattern.match(notice);
    QVERIFY2(match.hasMatch(), qPrintable(notice));
    QCOMPARE(match.captured(1).toLongLong(), qint64(kFirst - shown));
    QCOMPARE(match.captured(2).toLongLong(), qint64(kFirst - shown) * 1000);
    QCOMPARE(qint64(int(window->RecvBytes)), qint64(shown) * 1000);

    // Once the window has caught up, datagrams are shown again.
    Flood after(address, port);
    after.Start(datagrams.mid(kFirst), 100, 3);
    QTRY_COMPARE_WITH_TIMEOUT(window->Memo2->LineCount(), shown + 4, 20000);
    after.Wait();
    for (int i = 0; i < 3; ++i)
        QVERIFY(window->Memo2->Line(shown + 1 + i)
                    .contains(QStringLiteral("<%1>").arg(kFirst + i, 6, 10, QChar('0'))));
    QCOMPARE(KernelDrops() - kernelBefore, qint64(0));
}

void TestUdpReader::fullQueueDropsUntilItHasRoomAgain() {
    // 1,000-byte datagrams cost 1,128 bytes each: 28 fit in 32,000. Once
    // full, taking one out is not enough to let the next one in (that would
    // make a notice after nearly every datagram of a window that stays
    // behind); taking out 1,000 bytes (a thirty-second) is.
    platform::DatagramQueue queue(32000);
    int next = 0;
    auto push = [&] {
        platform::ReceivedDatagram datagram;
        datagram.bytes = QByteArray(1000, char(next++));
        return queue.Push(std::move(datagram));
    };
    auto take = [&] {
        platform::ReceivedDatagram entry;
        if (!queue.Take(entry))
            entry.error = -1;
        return entry;
    };
    // The number a datagram was pushed with; -1 for a notice or nothing.
    auto number = [](const platform::ReceivedDatagram& entry) {
        return entry.bytes.isEmpty() ? -1 : int(entry.bytes.at(0));
    };
    QVERIFY(push()); // the first one wakes the taker
    while (next < 40)
        QVERIFY(!push());
    QCOMPARE(number(take()), 0);
    push(); // 40: still dropped, counted in the same notice
    QCOMPARE(number(take()), 1);
    push(); // 41: room again

    for (int i = 2; i < 28; ++i)
        QCOMPARE(number(take()), i);
    const platform::ReceivedDatagram notice = take();
    QCOMPARE(notice.droppedCount, qint64(13));
    QCOMPARE(notice.droppedBytes, qint64(13000));
    QCOMPARE(number(take()), 41);
    QVERIFY(queue.Empty());
    QVERIFY(push()); // an empty queue takes the next one and wakes again
}

QTEST_MAIN(TestUdpReader)
#include "tst_udpreader.moc"
