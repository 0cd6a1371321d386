/*
 * Checks how dotted IPv4 text becomes four bytes, and how the local and broadcast addresses are
 * worked out from an adapter list. The lists are written out here as "A: address M: mask" entries,
 * each ended by a carriage return, so the results don't depend on the machine's interfaces. The
 * broadcast tests also compare the messages raised on the way, which they read back from a
 * SeamRecorder.
 */
#include "netcardinfo.h"
#include "seamrecorder.h"

#include <QtTest>

namespace {
const QString kCheckNetwork = QStringLiteral("请检查本机网络连接是否正常");
const QChar CR(13);
} // namespace

class TestNetCardInfo : public QObject {
    Q_OBJECT
private slots:
    void parseDottedQuad_data();
    void parseDottedQuad();
    void localIPFromList_data();
    void localIPFromList();
    void broadcastIPFromList_data();
    void broadcastIPFromList();
    void broadcastWithoutAdapter();
};

void TestNetCardInfo::parseDottedQuad_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("address") << "192.168.1.10" << QByteArray("\xC0\xA8\x01\x0A", 4);
    // Four zero bytes are a valid result, distinct from the empty array that marks refused text in
    // the rows further down.
    QTest::newRow("all zero") << "0.0.0.0" << QByteArray(4, '\0');
    QTest::newRow("all 255") << "255.255.255.255" << QByteArray(4, '\xFF');
    // A blank before a part's digits is accepted, while the blank after the last part, in a later
    // row, is refused.
    QTest::newRow("leading blank in a part") << "10. 1.2.3" << QByteArray("\x0A\x01\x02\x03", 4);
    // Leading zeros don't switch to octal: "010" is 10, not 8.
    QTest::newRow("leading zeros") << "010.001.002.003" << QByteArray("\x0A\x01\x02\x03", 4);
    QTest::newRow("three parts") << "1.2.3" << QByteArray();
    QTest::newRow("five parts") << "1.2.3.4.5" << QByteArray();
    QTest::newRow("part above 255") << "1.2.3.256" << QByteArray();
    QTest::newRow("negative part") << "1.-2.3.4" << QByteArray();
    // Splitting at the dots still gives four parts, one of them empty, so counting the parts isn't
    // enough to refuse this.
    QTest::newRow("empty part") << "1..3.4" << QByteArray();
    QTest::newRow("letters") << "a.b.c.d" << QByteArray();
    QTest::newRow("trailing blank") << "1.2.3.4 " << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
}

void TestNetCardInfo::parseDottedQuad() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(ParseDottedQuad(text), bytes);
}

void TestNetCardInfo::localIPFromList_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("address");
    QTest::newRow("one entry") << "A: 192.168.1.10 M: 255.255.255.0" + QString(CR)
                               << "192.168.1.10";
    QTest::newRow("two entries: the first") << "A: 10.1.2.3 M: 255.0.0.0" + QString(CR) +
                                                   "A: 192.168.77.5 M: 255.255.255.0" + QString(CR)
                                            << "10.1.2.3";
    // An entry with a zero address is returned as it stands; the loopback address stands in only
    // when the list has no entry, as in the next row.
    QTest::newRow("adapter without address") << "A: 0.0.0.0 M: 0.0.0.0" + QString(CR) << "0.0.0.0";
    QTest::newRow("no adapter") << QString() << "127.0.0.1";
}

void TestNetCardInfo::localIPFromList() {
    QFETCH(QString, list);
    QFETCH(QString, address);
    QCOMPARE(LocalIPFromList(list), address);
}

// The broadcast address keeps the bits the mask covers and sets all the others, which is the
// address ORed with the inverted mask.
void TestNetCardInfo::broadcastIPFromList_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("broadcast");
    QTest::addColumn<bool>("message");
    QTest::newRow("class C") << "192.168.1.10"
                             << "255.255.255.0"
                             << "192.168.1.255" << false;
    QTest::newRow("class A") << "10.1.2.3"
                             << "255.0.0.0"
                             << "10.255.255.255" << false;
    // This mask leaves no host bits to set, so the address comes back unchanged.
    QTest::newRow("host mask") << "172.16.4.9"
                               << "255.255.255.255"
                               << "172.16.4.9" << false;
    // In the third octet the mask 240 leaves the low four bits free: 77 | 15 = 79.
    QTest::newRow("odd mask") << "172.16.77.9"
                              << "255.255.240.0"
                              << "172.16.79.255" << false;
    // The mask 192 leaves six bits free in the last octet: 130 | 63 = 191.
    QTest::newRow("split octet") << "192.168.1.130"
                                 << "255.255.255.192"
                                 << "192.168.1.191" << false;
    // The same arithmetic gives all ones here, but a zero address also raises the network message.
    QTest::newRow("no address") << "0.0.0.0"
                                << "0.0.0.0"
                                << "255.255.255.255" << true;
}

void TestNetCardInfo::broadcastIPFromList() {
    QFETCH(QString, address);
    QFETCH(QString, mask);
    QFETCH(QString, broadcast);
    QFETCH(bool, message);
    SeamRecorder seams;
    // A second entry never counts.
    const QString list = "A: " + address + " M: " + mask + CR + "A: 1.1.1.1 M: 255.255.0.0" + CR;
    QCOMPARE(BroadcastIPFromList(list), broadcast);
    // Comparing the whole list also proves that the message comes exactly once, and not at all in
    // the other rows.
    QCOMPARE(seams.Messages(), message ? QStringList{kCheckNetwork} : QStringList{});
    QVERIFY(seams.Errors().isEmpty());
}

void TestNetCardInfo::broadcastWithoutAdapter() {
    SeamRecorder seams;
    QCOMPARE(BroadcastIPFromList(QString()), QString());
    QCOMPARE(seams.Messages(), QStringList{kCheckNetwork});
}

QTEST_MAIN(TestNetCardInfo)
#include "tst_netcardinfo.moc"
