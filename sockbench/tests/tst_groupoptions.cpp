// The multicast choices of "UDP Group": the interface that joins and sends,
// the time-to-live and the loop of the member's own datagrams, on the group
// socket and over a real link. The link is a veth pair whose far end lives in
// a namespace of its own; the test's namespace routes multicast to lo, so
// the system's own choice is lo and only a member on v0 hears the far end.
#include "netfixtures.h"
#include "newgroupsock.h"
#include "peernamespace.h"
#include "workbench.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Shared by the member, the far end and the search of the system's list, so all of them speak of
// the same group.
const char kGroup[] = "239.7.7.7";

QString Dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return QString::fromLatin1(text);
}

// Reads one IPPROTO_IP option of the socket. A failed call gives -1, which no time-to-live or loop
// setting can be, so the caller's comparison fails instead of passing by chance.
int IntOption(int fd, int option) {
    // A one-byte answer replaces just one byte of this: a 1 leaves 0xFFFFFF01 on a little-endian
    // machine, and the mask below brings it back to 1.
    int value = -1;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, IPPROTO_IP, option, &value, &size) != 0)
        return -1;
    // The system answers these with one byte or an int, as it was asked.
    return size == 1 ? static_cast<unsigned char>(value & 0xFF) : value;
}

// The interfaces that have joined the group, from the system's own list.
QStringList JoinedDevices(const char* group) {
    // An unreadable list gives no devices, which cannot equal the one device a test expects.
    QFile igmp(QStringLiteral("/proc/net/igmp"));
    if (!igmp.open(QIODevice::ReadOnly))
        return {};
    in_addr address{};
    ::inet_pton(AF_INET, group, &address);
    // The list shows the address as the hexadecimal of its 32-bit value.
    const QByteArray hex = QByteArray::number(address.s_addr, 16).toUpper().rightJustified(8, '0');
    QStringList devices;
    QString device;
    for (const QByteArray& line : igmp.readAll().split('\n')) {
        // A device line starts in the first column, as in "2", tab, "v0 : 1 V3", and the groups
        // joined on it follow, indented. Group lines hold a colon too, in their timer, so the
        // indent has to be tested. The title line passes as a device, but the next device line
        // replaces it before any group is read.
        if (!line.startsWith('\t') && !line.startsWith(' ') && line.contains(':'))
            device = QString::fromLatin1(line.split('\t').value(1).split(':').value(0).trimmed());
        else if (line.trimmed().startsWith(hex))
            devices << device;
    }
    return devices;
}

// Answers the group dialog with the choices and OK.
TMySocket* CreateMember(Workbench& bench, quint16 port, const QString& interface,
                        const QString& ttl, bool loop) {
    bench.afterAnswer = nullptr;
    // Queued before the click below, because the click returns only after the dialog has been
    // answered. The choices are captured by value, so the answer does not lean on this function's
    // arguments.
    bench.seams->answers.push_back([=](platform::TModalForm& form) {
        auto& dialog = static_cast<TfrmNewGroupSock&>(form);
        dialogdriver::Type(dialog, "Edit1", QString::fromLatin1(kGroup));
        dialogdriver::Type(dialog, "Edit2", QString::number(port));
        dialog.ComboInterface->setCurrentIndex(dialog.ComboInterface->findData(interface));
        // Sets the number directly, past the checks on typed keys; timeToLiveTakesOnlyItsRange
        // covers those.
        dialog.EditTTL->setValue(ttl.toInt());
        dialog.CheckLoop->setChecked(loop);
        dialogdriver::Press(dialog, "Button1");
    });
    bench.form->TreeView1->SetSelected(bench.form->KindNode(QStringLiteral("UDP Group")));
    // The count before the click is also the index the new record gets, as records are added at
    // the end. If the count has not grown by exactly one, the caller gets null.
    const int before = bench.form->SocketList->Count();
    QTest::mouseClick(bench.form->Button1, Qt::LeftButton);
    return bench.form->SocketList->Count() == before + 1 ? bench.form->SocketList->Items(before)
                                                         : nullptr;
}

// Counts log lines by the window's own wording, including the leading space and the full-width
// colon. If that wording changes, the count drops to 0.
int ReceivedLines(const TFrmData& window) {
    int count = 0;
    for (int i = 0; i < window.Memo2->LineCount(); ++i)
        count += window.Memo2->Line(i).contains(QStringLiteral(" 收到数据：")) ? 1 : 0;
    return count;
}

} // namespace

class TestGroupOptions : public QObject {
    Q_OBJECT
private slots:
    // One link serves the whole class. If it cannot be made, Qt Test runs none of the test
    // functions.
    void initTestCase() {
        peer_ = std::make_unique<PeerNamespace>();
        QVERIFY2(peer_->Ready(), "cannot make the peer's namespace and veth pair");
    }
    void cleanupTestCase() { peer_.reset(); }
    // Runs before every data row. A membership left from an earlier row would add a second device
    // to JoinedDevices and fail the comparison there.
    void init() { bench_ = std::make_unique<Workbench>(); }
    void cleanup() { bench_.reset(); }

    void choicesReachTheSocket_data();
    void choicesReachTheSocket();
    void chosenInterfaceCarriesTheGroup_data();
    void chosenInterfaceCarriesTheGroup();
    void timeToLiveTakesOnlyItsRange_data();
    void timeToLiveTakesOnlyItsRange();
    void dialogListsAdapters();

private:
    std::unique_ptr<PeerNamespace> peer_;
    std::unique_ptr<Workbench> bench_;
};

void TestGroupOptions::choicesReachTheSocket_data() {
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("ttl");
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QString>("sendsFrom");
    QTest::addColumn<QString>("joinedOn");
    QTest::newRow("defaults") << ""
                              << "1" << true << "0.0.0.0"
                              << "lo";
    QTest::newRow("v0, 32 hops, no loop") << "10.7.0.1"
                                          << "32" << false << "10.7.0.1"
                                          << "v0";
    QTest::newRow("lo, 255 hops") << "127.0.0.1"
                                  << "255" << true << "127.0.0.1"
                                  << "lo";
}

void TestGroupOptions::choicesReachTheSocket() {
    QFETCH(QString, interface);
    QFETCH(QString, ttl);
    QFETCH(bool, loop);
    QFETCH(QString, sendsFrom);
    QFETCH(QString, joinedOn);
    TMySocket* member = CreateMember(*bench_, FreeUdpPort(), interface, ttl, loop);
    QVERIFY(member);
    QVERIFY(bench_->seams->boxes.isEmpty());
    const int fd = static_cast<int>(member->GroupSock);
    // The system reports the sending interface as an address, so this option needs an in_addr and
    // cannot go through IntOption.
    in_addr sending{};
    socklen_t size = sizeof sending;
    QCOMPARE(::getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &sending, &size), 0);
    QCOMPARE(Dotted(sending), sendsFrom);
    QCOMPARE(IntOption(fd, IP_MULTICAST_TTL), ttl.toInt());
    QCOMPARE(IntOption(fd, IP_MULTICAST_LOOP), loop ? 1 : 0);
    // The whole list is compared, so a second join on another device fails as well as a missing
    // one.
    QCOMPARE(JoinedDevices(kGroup), QStringList{joinedOn});
}

void TestGroupOptions::chosenInterfaceCarriesTheGroup_data() {
    QTest::addColumn<bool>("loop");
    QTest::newRow("loop on") << true;
    QTest::newRow("loop off") << false;
}

// Checks both directions over the link: HELLO from the member to the far end, then BACK the other
// way. The far end has to be bound and joined before the member sends, because a datagram to a
// group without members is lost, not kept.
void TestGroupOptions::chosenInterfaceCarriesTheGroup() {
    QFETCH(bool, loop);
    const quint16 port = FreeUdpPort();
    // The far end's member: joined on v1, told each datagram's time-to-live.
    const int far = peer_->Socket(SOCK_DGRAM);
    QVERIFY(far >= 0);
    // The address stays zero, any address, so datagrams sent to the group address are taken.
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    QCOMPARE(::bind(far, reinterpret_cast<const sockaddr*>(&bound), sizeof bound), 0);
    ip_mreq join{};
    ::inet_pton(AF_INET, kGroup, &join.imr_multiaddr);
    ::inet_pton(AF_INET, "10.7.0.2", &join.imr_interface);
    QCOMPARE(::setsockopt(far, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join), 0);
    const int on = 1;
    QCOMPARE(::setsockopt(far, IPPROTO_IP, IP_RECVTTL, &on, sizeof on), 0);
    // Without a limit, a lost datagram would block recvmsg for good. After five seconds it returns
    // -1, which is counted below as no bytes and fails against HELLO.
    const timeval patience{5, 0};
    QCOMPARE(::setsockopt(far, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);

    TMySocket* member = CreateMember(*bench_, port, QStringLiteral("10.7.0.1"), "3", loop);
    QVERIFY(member);
    TFrmData& window = *member->DataForm;
    TypeAndSend(window, QStringLiteral("HELLO"), QStringLiteral("1"));

    char data[64] = {};
    char control[64] = {};
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // The room for control data must be given before the call. Left at zero, the time-to-live
    // would not be delivered and ttl would stay -1.
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(far, &message, 0);
    QCOMPARE(QByteArray(data, static_cast<int>(std::max<ssize_t>(got, 0))), QByteArray("HELLO"));
    int ttl = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
            std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
    }
    // No router lies between the two ends, so nothing lowers the 3 on its way.
    QCOMPARE(ttl, 3);

    // What the far end sends to the group reaches the member through v0.
    const int sender = peer_->Socket(SOCK_DGRAM);
    // Sends through v1, named by its address. The sender's default of one hop is enough for a
    // single link.
    in_addr from{};
    ::inet_pton(AF_INET, "10.7.0.2", &from);
    QCOMPARE(::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &from, sizeof from), 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    ::inet_pton(AF_INET, kGroup, &group.sin_addr);
    QCOMPARE(
        ::sendto(sender, "BACK", 4, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group),
        ssize_t(4));
    // This wait also settles the count below: a looped HELLO was queued at the member before BACK
    // was sent, so it is logged first. Loop on gives two lines, HELLO and BACK; loop off gives
    // one.
    QTRY_VERIFY(window.Memo2->Line(window.Memo2->LineCount() - 1).endsWith(QStringLiteral("BACK")));
    // The member's own datagram came back to it only with the loop on.
    QCOMPARE(ReceivedLines(window), loop ? 2 : 1);
    ::close(sender);
    ::close(far);
}

void TestGroupOptions::timeToLiveTakesOnlyItsRange_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("ttl");
    QTest::newRow("in range") << "64" << 64;
    QTest::newRow("highest") << "255" << 255;
    // In this row and the next two, 1 is also what the dialog shows before typing: bad input must
    // neither get through nor keep OK from closing the dialog.
    QTest::newRow("letters") << "abc" << 1;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("negative") << "-1" << 1;
    // The point is not taken: the digits around it are.
    QTest::newRow("fraction") << "1.5" << 15;
}

void TestGroupOptions::timeToLiveTakesOnlyItsRange() {
    QFETCH(QString, typed);
    QFETCH(int, ttl);
    TfrmNewGroupSock dialog;
    SeamRecorder seams;
    // GroupTTL outlives the dialog, so the result of the row before, such as 255 ahead of the
    // letters, is cleared first.
    GroupTTL = 1;
    dialog.show();
    dialog.EditTTL->setFocus();
    // Typed keys must replace the 1 in the box; otherwise they would join it, and 64 could become
    // 641.
    dialog.EditTTL->selectAll();
    QTest::keyClicks(dialog.EditTTL, typed);
    dialogdriver::Press(dialog, "Button1");
    QCOMPARE(dialog.ModalResult(), platform::mrOk);
    QVERIFY(seams.boxes.isEmpty());
    QCOMPARE(GroupTTL, ttl);
}

void TestGroupOptions::dialogListsAdapters() {
    TfrmNewGroupSock dialog;
    QCOMPARE(dialog.ComboInterface->itemText(0), QStringLiteral("系统默认"));
    QCOMPARE(dialog.ComboInterface->currentIndex(), 0);
    QCOMPARE(dialog.EditTTL->value(), 1);
    QVERIFY(dialog.CheckLoop->isChecked());
    // Above 0 means found, since a miss is -1, and not in the first place, which belongs to the
    // system's choice.
    QVERIFY(dialog.ComboInterface->findText(QStringLiteral("v0 10.7.0.1")) > 0);
    QVERIFY(dialog.ComboInterface->findText(QStringLiteral("lo 127.0.0.1")) > 0);
    // The designed controls keep their places beside the new column.
    dialog.show();
    QVERIFY(dialog.GroupOptions->geometry().left() > dialog.Edit1->geometry().right());
}

QTEST_MAIN(TestGroupOptions)
#include "tst_groupoptions.moc"
