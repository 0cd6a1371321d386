/*
 * Checks the endpoint record and the list that holds such records, without opening a socket or a
 * window. The first tests pin what a default-made record contains and how its kind text compares;
 * a table then makes a record of each listed kind and checks that enum and text agree. The last
 * three work on a list: records are handed over as unique pointers, and the raw pointers that come
 * back serve to check order, lookup and removal. Each test builds its own records and lists, so
 * none depends on another having run.
 */
#include "endpoint/mysocket.h"

#include <QtTest>

class TestMySocket : public QObject {
    Q_OBJECT
private slots:
    void newRecordIsEmpty();
    void kindLiterals();
    // Qt Test does not run this slot as a test; it pairs it by the _data suffix with the slot
    // below, which then runs once per row.
    void recordIsMadeWithItsKind_data();
    void recordIsMadeWithItsKind();
    void listKeepsInsertionOrder();
    void removeFindsByIdentity();
    void removingAnUnknownRecordDoesNothing();
};

void TestMySocket::newRecordIsEmpty() {
    const TMySocket record;
    QVERIFY(record.CreateTime.isEmpty());
    QVERIFY(record.Kind.isEmpty());
    QVERIFY(!record.Socket);
    QVERIFY(!record.Node);
    QCOMPARE(record.Active, 0);
    QCOMPARE(record.LocalPort, 0);
    QVERIFY(record.LocalIP.isEmpty());
    QCOMPARE(record.RemotePort, 0);
    QVERIFY(record.RemoteIP.isEmpty());
    QVERIFY(!record.DataForm);
    QVERIFY(!record.UdpClient);
    QVERIFY(!record.UdpServer);
    // A record that never had a group socket can never close a descriptor.
    QCOMPARE(record.GroupSock, winsock::INVALID_SOCKET);
    // QCOMPARE wants both sides of one type, hence the casts of the zeros here and below.
    QCOMPARE(record.LocalAddr.sin_family, sa_family_t(0));
    QCOMPARE(record.LocalAddr.sin_port, in_port_t(0));
    QCOMPARE(record.GroupAddr.sin_addr.s_addr, in_addr_t(0));
    QCOMPARE(record.GroupReq.imr_multiaddr.s_addr, in_addr_t(0));
    QCOMPARE(record.GroupReq.imr_interface.s_addr, in_addr_t(0));
    QCOMPARE(record.GroupPort, 0);
    QVERIFY(record.GroupIP.isEmpty());
    // The socket-address records have the sizes the group calls pass.
    QCOMPARE(sizeof record.LocalAddr, size_t(16));
    // Two IPv4 addresses of four bytes each, the group's and the interface's.
    QCOMPARE(sizeof record.GroupReq, size_t(8));
}

void TestMySocket::kindLiterals() {
    // The kinds' texts are exact and case-sensitive.
    TMySocket record;
    // This text begins with "TCP Server", so a comparison by prefix would pass the first check and
    // fail the second.
    record.Kind = QStringLiteral("TCP ServerClient");
    QVERIFY(record.Kind == kind::TcpServerClient);
    QVERIFY(record.Kind != kind::TcpServer);
    record.Kind = QStringLiteral("tcp server");
    QVERIFY(record.Kind != kind::TcpServer);
    QCOMPARE(QString::fromLatin1(kind::UdpGroup), QStringLiteral("UDP Group"));
    QCOMPARE(QString::fromLatin1(kind::UdpClient), QStringLiteral("UDP Client"));
    QCOMPARE(QString::fromLatin1(kind::UdpServer), QStringLiteral("UDP Server"));
    QCOMPARE(QString::fromLatin1(kind::TcpClient), QStringLiteral("TCP Client"));
    // The group message number is checked where it matters, by the data window
    // acting on message 0x401 (tst_datapanel).
}

void TestMySocket::recordIsMadeWithItsKind_data() {
    QTest::addColumn<EndpointKind>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("TCP Server") << EndpointKind::TcpServer << "TCP Server";
    QTest::newRow("TCP Client") << EndpointKind::TcpClient << "TCP Client";
    QTest::newRow("TCP ServerClient") << EndpointKind::TcpServerClient << "TCP ServerClient";
    QTest::newRow("UDP Server") << EndpointKind::UdpServer << "UDP Server";
    QTest::newRow("UDP Client") << EndpointKind::UdpClient << "UDP Client";
    QTest::newRow("UDP Group") << EndpointKind::UdpGroup << "UDP Group";
    // A value-initialised kind stands for no kind and must give an empty text.
    QTest::newRow("no kind") << EndpointKind{} << "";
}

void TestMySocket::recordIsMadeWithItsKind() {
    // The kind is decided as the record is made; its text is what shows.
    QFETCH(EndpointKind, kind);
    QFETCH(QString, text);
    // The fetched variable hides the namespace kind inside this function.
    const TMySocket record(kind);
    QCOMPARE(record.Type, kind);
    QCOMPARE(record.Kind, text);
    // Everything else starts as in a record of no kind.
    QVERIFY(record.CreateTime.isEmpty());
    QVERIFY(!record.Socket);
    QVERIFY(!record.Node);
    QVERIFY(!record.DataForm);
    QCOMPARE(record.GroupSock, winsock::INVALID_SOCKET);
}

void TestMySocket::listKeepsInsertionOrder() {
    TSocketList list;
    QCOMPARE(list.Count(), 0);
    QVERIFY(!list.Items(0));
    QList<TMySocket*> added;
    for (int i = 0; i < 4; ++i) {
        auto record = std::make_unique<TMySocket>();
        // Ports 1000 to 1003 tell the records apart by content as well as by address.
        record->LocalPort = 1000 + i;
        added << list.Add(std::move(record));
    }
    QCOMPARE(list.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(list.Items(i), added[i]);
        QCOMPARE(list.Items(i)->LocalPort, 1000 + i);
        QCOMPARE(list.IndexOf(added[i]), i);
    }
    // Four records have indexes 0 to 3, so 4 is the first past the end; out-of-range indexes give
    // null.
    QVERIFY(!list.Items(4));
    QVERIFY(!list.Items(-1));
}

void TestMySocket::removeFindsByIdentity() {
    // Two records with identical contents are still two records.
    TSocketList list;
    auto make = [] {
        auto record = std::make_unique<TMySocket>();
        record->Kind = QString::fromLatin1(kind::UdpClient);
        record->RemoteIP = QStringLiteral("192.168.1.20");
        record->RemotePort = 60000;
        return record;
    };
    TMySocket* first = list.Add(make());
    TMySocket* second = list.Add(make());
    TMySocket* third = list.Add(make());
    // Removing the middle one tells identity from equality: a search by contents would take out
    // first, leaving second at index 0.
    list.Remove(second);
    QCOMPARE(list.Count(), 2);
    QCOMPARE(list.Items(0), first);
    QCOMPARE(list.Items(1), third);
    // From here second serves only as an address to look up and is not dereferenced.
    QCOMPARE(list.IndexOf(second), -1);
    list.Remove(first);
    QCOMPARE(list.Items(0), third);
}

void TestMySocket::removingAnUnknownRecordDoesNothing() {
    TSocketList list;
    TMySocket* kept = list.Add(std::make_unique<TMySocket>());
    // Its contents equal those of the kept record, so only the address marks it as unknown. It
    // lives on the stack and must never be deleted by the list.
    TMySocket stranger;
    list.Remove(&stranger);
    list.Remove(nullptr);
    QCOMPARE(list.Count(), 1);
    QCOMPARE(list.Items(0), kept);
}

QTEST_MAIN(TestMySocket)
#include "tst_mysocket.moc"
