#include "endpoint/localport.h"
#include "netfixtures.h"

#include <QTcpServer>
#include <QUdpSocket>
#include <QtTest>

class TestLocalPort : public QObject {
    Q_OBJECT
private slots:
    void probesUdpOnly();
    void lowSixteenBitsCount_data();
    void lowSixteenBitsCount();
    void probeLeavesThePortFree();
};

void TestLocalPort::probesUdpOnly() {
    QUdpSocket held;
    QVERIFY(held.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    QVERIFY(LocalPortInUse(held.localPort()));
    // Held on loopback only: the wildcard bind still collides.
    QUdpSocket onLoopback;
    QVERIFY(onLoopback.bind(QHostAddress::LocalHost, 0, QAbstractSocket::DontShareAddress));
    QVERIFY(LocalPortInUse(onLoopback.localPort()));
    // A TCP listener on the port does not count. (Other tests may run at the
    // same time: look for a port whose UDP side is free as well.)
    QTcpServer tcp;
    bool udpSideFree = false;
    for (int attempt = 0; attempt < 50 && !udpSideFree; ++attempt) {
        // A listening server refuses another listen, so it is closed before each try to get a new
        // port.
        tcp.close();
        QVERIFY(tcp.listen(QHostAddress::AnyIPv4, 0));
        // Destroyed at the end of each pass, so the UDP side is free again before LocalPortInUse
        // is asked below.
        QUdpSocket probe;
        udpSideFree =
            probe.bind(QHostAddress::AnyIPv4, tcp.serverPort(), QAbstractSocket::DontShareAddress);
    }
    QVERIFY(udpSideFree);
    QVERIFY(!LocalPortInUse(tcp.serverPort()));
    QVERIFY(!LocalPortInUse(FreeUdpPort()));
    QVERIFY(!LocalPortInUse(0));
}

void TestLocalPort::lowSixteenBitsCount_data() {
    QTest::addColumn<int>("offset");
    QTest::newRow("port itself") << 0;
    QTest::newRow("above 65535") << 65536;
    // With port 50000 this passes -15536, whose low sixteen bits are 50000 again.
    QTest::newRow("negative") << -65536;
}

void TestLocalPort::lowSixteenBitsCount() {
    QFETCH(int, offset);
    QUdpSocket held;
    QVERIFY(held.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const int port = held.localPort();
    QVERIFY(LocalPortInUse(port + offset));
    held.close();
    QVERIFY(!LocalPortInUse(port + offset));
}

void TestLocalPort::probeLeavesThePortFree() {
    const quint16 port = FreeUdpPort();
    QVERIFY(!LocalPortInUse(port));
    QUdpSocket after;
    // This bind would fail if the probe had left its own socket open.
    QVERIFY(after.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

QTEST_MAIN(TestLocalPort)
#include "tst_localport.moc"
