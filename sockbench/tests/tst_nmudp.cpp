/*
 * Checks the UDP component against plain QUdpSocket peers on the loopback interface.
 * SetLocalPort() binds at once and reports success by its return value, after which datagrams
 * arrive through OnDataReceived while the event loop runs. The tests therefore wait with the QTRY
 * macros instead of reading straight after a send. Sending uses the remote host and port set
 * beforehand and raises EUdpError when there is no usable host. The remaining tests cover closing,
 * also from inside the handler, and a large backlog of datagrams.
 */
#include "failurerecorder.h"
#include "netfixtures.h"
#include "platform/exceptions.h"
#include "platform/nmudp.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QPointer>
#include <QTimer>
#include <QUdpSocket>
#include <QtTest>

using platform::TNMUDP;

namespace {

// One event as the handler saw it. The reported count is kept beside the bytes so that the two can
// be checked separately.
struct Datagram {
    int count;
    QString from;
    int port;
    QByteArray bytes;
};

// Installs a handler that appends to the given list, which is captured by reference and so must
// exist as long as events can arrive. The bytes are fetched with ReadStream() inside the handler,
// while the datagram is the current one.
void Record(TNMUDP& udp, QList<Datagram>& into) {
    udp.OnDataReceived = [&into](TNMUDP* sender, int count, const QString& from, int port) {
        into.append(Datagram{count, from, port, sender->ReadStream()});
    };
}

// Gives bytes that change from place to place, so lost or shifted data is noticed: 3, 10, 17 and
// so on up to 255 at index 36, then 262, which is cut to 6. The loop writes every byte, so the
// uninitialized start does no harm, and size 0 gives an empty array.
QByteArray Pattern(int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

} // namespace

class TestNMUDP : public QObject {
    Q_OBJECT
private slots:
    void bindsAtOnceWithoutSharingThePort();
    void receivesDatagramsOfEverySize_data();
    void receivesDatagramsOfEverySize();
    void sendsToTheRemoteHost_data();
    void sendsToTheRemoteHost();
    void sendWithoutRemoteHostRaises_data();
    void sendWithoutRemoteHostRaises();
    void failedBindIsNotReported();
    void handlerClosingTheSocketStopsDelivery();
    void closeStopsReceiving();
    void floodLeavesTheEventLoopItsTurn();
};

void TestNMUDP::bindsAtOnceWithoutSharingThePort() {
    const quint16 port = FreeUdpPort();
    TNMUDP udp;
    QVERIFY(udp.SetLocalPort(port));
    QCOMPARE(udp.LocalPort(), int(port));
    QCOMPARE(udp.BoundPort(), int(port));
    QUdpSocket other;
    // Both modes are tried because a port bound with sharing allowed could still admit a socket
    // that asks to share.
    QVERIFY(!other.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress));
    QVERIFY(!other.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));

    // Only the low 16 bits of a port count.
    const quint16 second = FreeUdpPort();
    TNMUDP wide;
    // With 40000 as the second port this sets 105536. LocalPort() returns that number as given,
    // while BoundPort() returns the 40000 really in use.
    QVERIFY(wide.SetLocalPort(65536 + second));
    QCOMPARE(wide.LocalPort(), 65536 + second);
    QCOMPARE(wide.BoundPort(), int(second));
}

void TestNMUDP::receivesDatagramsOfEverySize_data() {
    QTest::addColumn<int>("size");
    // A datagram without data is still an event, with count 0.
    QTest::newRow("empty") << 0;
    QTest::newRow("10 bytes") << 10;
    QTest::newRow("2048 bytes") << 2048;
    QTest::newRow("3000 bytes") << 3000;
    // The IPv4 length field ends at 65535; less 20 bytes of IP header and 8 of UDP header, 65507
    // are left for data.
    QTest::newRow("largest IPv4 datagram") << 65507;
}

void TestNMUDP::receivesDatagramsOfEverySize() {
    QFETCH(int, size);
    FailureRecorder seams;
    TNMUDP udp;
    QList<Datagram> got;
    Record(udp, got);
    const quint16 port = FreeUdpPort();
    QVERIFY(udp.SetLocalPort(port));
    QUdpSocket sender;
    // Bound explicitly to loopback, so the sender's address and port are known for the comparison
    // with the event.
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    const QByteArray bytes = Pattern(size);
    QCOMPARE(sender.writeDatagram(bytes, QHostAddress::LocalHost, port), qint64(size));
    // Runs the event loop until the datagram has been handed over; without it the handler would
    // have no chance to run.
    QTRY_COMPARE(got.size(), 1);
    QCOMPARE(got[0].count, size);
    QCOMPARE(got[0].from, QStringLiteral("127.0.0.1"));
    QCOMPARE(got[0].port, int(sender.localPort()));
    QCOMPARE(got[0].bytes, bytes);
    QVERIFY(seams.boxes.isEmpty());
}

void TestNMUDP::sendsToTheRemoteHost_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("dotted") << QStringLiteral("127.0.0.1");
    QTest::newRow("host name") << QStringLiteral("localhost");
}

void TestNMUDP::sendsToTheRemoteHost() {
    QFETCH(QString, host);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    TNMUDP udp;
    const quint16 local = FreeUdpPort();
    QVERIFY(udp.SetLocalPort(local));
    udp.SetRemoteHost(host);
    udp.SetRemotePort(receiver.localPort());
    // The length is given because the first byte is zero, where a plain C string would end. The
    // escape stops before the "o", which is no hex digit, so the data is one zero byte and three
    // letters.
    QCOMPARE(udp.SendStream(QByteArray("\x00one", 4)), 4);
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    const QNetworkDatagram datagram = receiver.receiveDatagram();
    QCOMPARE(datagram.data(), QByteArray("\x00one", 4));
    // Sent from the component's own port, so answers come back to it.
    QCOMPARE(datagram.senderPort(), int(local));
}

void TestNMUDP::sendWithoutRemoteHostRaises_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("message");
    QTest::newRow("no remote host") << QString() << QStringLiteral("No remote host to send to");
    QTest::newRow("unknown name") << QStringLiteral("no-such-host.invalid")
                                  << QStringLiteral("Host lookup failed: no-such-host.invalid");
}

// Sends twice with the same settings: first directly, to catch the exception and its text, then
// through HandleEvent(), which has to turn it into an error box.
void TestNMUDP::sendWithoutRemoteHostRaises() {
    QFETCH(QString, host);
    QFETCH(QString, message);
    TNMUDP udp;
    QVERIFY(udp.SetLocalPort(FreeUdpPort()));
    udp.SetRemoteHost(host);
    udp.SetRemotePort(9);
    try {
        udp.SendStream("x");
        // Reached when SendStream() returns normally, which would mean that the missing host went
        // unnoticed.
        QFAIL("no error raised");
    } catch (const platform::EUdpError& e) {
        QCOMPARE(e.Message(), message);
    }
    // Inside a handler it ends the action in the standard error box.
    FailureRecorder seams;
    platform::HandleEvent([&] { udp.SendStream("x"); });
    QCOMPARE(seams.Errors(), QStringList{message});
}

// SetLocalPort() returns false and shows no box, so the caller has to look at the return value.
// LocalPort() still gives the port asked for, and BoundPort() gives 0.
void TestNMUDP::failedBindIsNotReported() {
    FailureRecorder seams;
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    TNMUDP udp;
    QVERIFY(!udp.SetLocalPort(holder.localPort()));
    QCOMPARE(udp.LocalPort(), int(holder.localPort()));
    QCOMPARE(udp.BoundPort(), 0);
    QVERIFY(seams.boxes.isEmpty());

    // It can still send, from a port the system picks.
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    udp.SetRemoteHost(QStringLiteral("127.0.0.1"));
    udp.SetRemotePort(receiver.localPort());
    QCOMPARE(udp.SendStream("still"), 5);
    QTRY_VERIFY(receiver.hasPendingDatagrams());
    QCOMPARE(receiver.receiveDatagram().data(), QByteArray("still"));
}

// Three datagrams are already waiting when the event loop starts. The handler closes the component
// on the first, and the other two must not be delivered.
void TestNMUDP::handlerClosingTheSocketStopsDelivery() {
    TNMUDP udp;
    const quint16 port = FreeUdpPort();
    QVERIFY(udp.SetLocalPort(port));
    int events = 0;
    udp.OnDataReceived = [&](TNMUDP* sender, int, const QString&, int) {
        ++events;
        sender->Close();
    };
    QUdpSocket sender;
    for (int i = 0; i < 3; ++i)
        sender.writeDatagram("d", QHostAddress::LocalHost, port);
    QTRY_COMPARE(events, 1);
    // QTRY_COMPARE stops as soon as the first event is in, so this pause gives a wrong second one
    // time to show itself.
    QTest::qWait(50);
    QCOMPARE(events, 1);
}

void TestNMUDP::closeStopsReceiving() {
    // Held by a pointer so that the test can destroy the component at a chosen point and look at
    // the port afterwards.
    auto udp = std::make_unique<TNMUDP>();
    const quint16 port = FreeUdpPort();
    QVERIFY(udp->SetLocalPort(port));
    udp->Close();
    QCOMPARE(udp->BoundPort(), 0);
    // The port is free again at once.
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
    // A component destroyed while it has a socket lets go of it too.
    other.close();
    // Close() is not final: the same component can bind again, which works because the other
    // socket has just released the port.
    QVERIFY(udp->SetLocalPort(port));
    udp.reset();
    QVERIFY(other.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

void TestNMUDP::floodLeavesTheEventLoopItsTurn() {
    // 200 datagrams wait at once and each takes its handler 1 ms: the
    // component hands them over in several passes of the event loop, so a
    // timer due meanwhile runs long before the last one is handled, and none
    // is lost.
    TNMUDP udp;
    const quint16 port = FreeUdpPort();
    QVERIFY(udp.SetLocalPort(port));
    constexpr int kDatagrams = 200;
    int handled = 0;
    // Stays at -1 if the timer does not run at all.
    int handledWhenTimerRan = -1;
    udp.OnDataReceived = [&](TNMUDP*, int, const QString&, int) {
        QElapsedTimer busy;
        busy.start();
        // Keeps the thread busy for 1,000,000 ns, or 1 ms, without running the event loop, as a
        // slow handler would.
        while (busy.nsecsElapsed() < 1000000) {
        }
        // A timer that is due from the first datagram on.
        if (++handled == 1)
            QTimer::singleShot(0, this, [&] { handledWhenTimerRan = handled; });
    };
    QUdpSocket sender;
    // The sends do not run the event loop, so the whole backlog is in place before the first
    // event.
    for (int i = 0; i < kDatagrams; ++i)
        QCOMPARE(sender.writeDatagram("d", QHostAddress::LocalHost, port), qint64(1));
    // The handlers alone need at least 200 ms; the limit of 20 seconds leaves room for a slow
    // machine.
    QTRY_COMPARE_WITH_TIMEOUT(handled, kDatagrams, 20000);
    // Has to be checked apart from the next condition, because -1 would also count as less than
    // 100.
    QVERIFY(handledWhenTimerRan >= 0);
    QVERIFY2(handledWhenTimerRan < kDatagrams / 2,
             qPrintable(QString::number(handledWhenTimerRan)));
}

// Supplies main() with the application object that the event loop, and with it the delivery of
// datagrams, depends on.
QTEST_MAIN(TestNMUDP)
#include "tst_nmudp.moc"
