// Runs in a network namespace of its own (see CMakeLists.txt): lo, then a
// veth pair v1/v0 whose end v0 carries 10.1.2.3/8 and 192.168.77.5/24. The
// test changes only these two interfaces.
#include "netcardinfo.h"
#include "seamrecorder.h"
#include "vethnamespace.h"

#include <QProcess>
#include <QtTest>

namespace {

const QChar CR(13);

bool Ip(const QStringList& arguments) {
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

} // namespace

class TestNetCardInfoAdapter : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void firstAdapterWithTwoAddresses();
    void onlyTheFirstAdapterCounts();
    void noAdapterFallsBackToLoopback();
};

void TestNetCardInfoAdapter::initTestCase() {
    // Never touch a real machine's interfaces: run only where the namespace
    // with the veth pair has been made for this test.
    if (!InVethNamespace())
        QSKIP("needs the test's own namespace with the veth pair (run it through ctest)");
}

void TestNetCardInfoAdapter::firstAdapterWithTwoAddresses() {
    // lo comes first but is loopback; v1 is up but has no IPv4 address.
    QCOMPARE(GetAdapterAddressList(), "A: 10.1.2.3 M: 255.0.0.0" + QString(CR) +
                                          "A: 192.168.77.5 M: 255.255.255.0" + QString(CR));
    QCOMPARE(GetLocalIP(), QStringLiteral("10.1.2.3"));
    SeamRecorder seams;
    QCOMPARE(GetBroadcastIP(), QStringLiteral("10.255.255.255"));
    QVERIFY(seams.boxes.isEmpty());
}

void TestNetCardInfoAdapter::onlyTheFirstAdapterCounts() {
    // v1 comes before v0 in the system's order: once it has an address it is
    // the first adapter, and v0's addresses no longer appear.
    QVERIFY(Ip({"addr", "add", "172.16.77.9/20", "dev", "v1"}));
    const QString list = GetAdapterAddressList();
    const QString local = GetLocalIP();
    SeamRecorder seams;
    const QString broadcast = GetBroadcastIP();
    QVERIFY(Ip({"addr", "del", "172.16.77.9/20", "dev", "v1"}));

    QCOMPARE(list, "A: 172.16.77.9 M: 255.255.240.0" + QString(CR));
    QCOMPARE(local, QStringLiteral("172.16.77.9"));
    QCOMPARE(broadcast, QStringLiteral("172.16.79.255"));
    QCOMPARE(GetLocalIP(), QStringLiteral("10.1.2.3"));
}

void TestNetCardInfoAdapter::noAdapterFallsBackToLoopback() {
    // An interface that is down is no adapter.
    QVERIFY(Ip({"link", "set", "v0", "down"}));
    const QString list = GetAdapterAddressList();
    const QString local = GetLocalIP();
    SeamRecorder seams;
    const QString broadcast = GetBroadcastIP();
    QVERIFY(Ip({"link", "set", "v0", "up"}));

    QCOMPARE(list, QString());
    QCOMPARE(local, QStringLiteral("127.0.0.1"));
    QCOMPARE(broadcast, QString());
    QCOMPARE(seams.Messages(), QStringList{QStringLiteral("请检查本机网络连接是否正常")});
    QCOMPARE(GetLocalIP(), QStringLiteral("10.1.2.3"));
}

QTEST_MAIN(TestNetCardInfoAdapter)
#include "tst_netcardinfo_adapter.moc"
