/*
 * Tests a Winsock-style socket interface by sending real UDP datagrams and checking return values,
 * the last error and the messages posted to a window. Most tests bind a socket to a free port,
 * register a window for read events, send from a second socket and then let the Qt event loop run
 * until the message arrives. Messages are delivered only while that loop runs, so the waiting
 * macros are part of the sequence and not mere delays. Each test makes its own sockets and
 * windows.
 */
#include "netfixtures.h"
#include "platform/winmessage.h"
#include "platform/winsock.h"

#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>

#include <cstring>

using namespace winsock;

namespace {

// A window that records the window messages posted to it.
class MessageWindow : public QObject {
public:
    struct Message {
        unsigned msg;
        quintptr wParam;
        qintptr lParam;
    };
    QList<Message> messages;

protected:
    // Qt hands events with user-defined types to this handler. The type is checked before the cast
    // because the cast itself checks nothing, and the fields are copied because Qt deletes a
    // posted event after delivery.
    void customEvent(QEvent* event) override {
        if (event->type() == platform::WinMessageEvent::EventType()) {
            const auto* m = static_cast<platform::WinMessageEvent*>(event);
            messages.append(Message{m->Msg, m->WParam, m->LParam});
        }
    }
};

// Takes both values in host byte order and stores them in network order, so callers must not
// convert them first.
sockaddr_in Address(std::uint32_t hostOrderAddress, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    address.sin_port = htons(port);
    return address;
}

const sockaddr* Raw(const sockaddr_in& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// Port 0 lets the system pick a port. A failure of either step comes back as INVALID_SOCKET, so
// callers need only one check.
SOCKET BoundSocket(quint16 port) {
    const SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Address(INADDR_ANY, port);
    if (s == INVALID_SOCKET || winsock::bind(s, Raw(local), sizeof local) != 0)
        return INVALID_SOCKET;
    return s;
}

} // namespace

class TestWinsock : public QObject {
    Q_OBJECT
private slots:
    void startUpOffersVersion11();
    void bindConflictReportsErrno();
    void lastErrorIsClearedBySuccess();
    void unknownOptionIsRefused();
    void asyncSelectPostsOneMessagePerRead();
    void receiveReportsSenderAndTruncation();
    void closingStopsMessages();
    void destroyedWindowGetsNothing();
    void multicastGroupRoundTrip();
    void inetAddr_data();
    void inetAddr();
};

void TestWinsock::startUpOffersVersion11() {
    WSADATA data{};
    QCOMPARE(WSAStartup(MAKEWORD(1, 1), &data), 0);
    QCOMPARE(data.wVersion, MAKEWORD(1, 1));
    // A request for 2.2 also succeeds but is answered with 1.1: the caller has to read wVersion to
    // learn what it got.
    QCOMPARE(WSAStartup(MAKEWORD(2, 2), &data), 0);
    QCOMPARE(data.wVersion, MAKEWORD(1, 1));
}

void TestWinsock::bindConflictReportsErrno() {
    const quint16 port = FreeUdpPort();
    const SOCKET first = BoundSocket(port);
    QVERIFY(first != INVALID_SOCKET);
    const SOCKET second = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Address(INADDR_ANY, port);
    // Both sockets ask for the same port on all addresses and neither sets the reuse option, so
    // the second bind must fail. The error expected is the platform's own errno value.
    QCOMPARE(winsock::bind(second, Raw(local), sizeof local), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), EADDRINUSE);
    QCOMPARE(closesocket(second), 0);
    QCOMPARE(closesocket(first), 0);
}

void TestWinsock::lastErrorIsClearedBySuccess() {
    // Puts a nonzero error in place first. Without it, the 0 expected after the successful calls
    // below would prove nothing.
    QCOMPARE(closesocket(INVALID_SOCKET), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), EBADF);
    const SOCKET s = BoundSocket(0);
    QVERIFY(s != INVALID_SOCKET);
    QCOMPARE(WSAGetLastError(), 0);
    closesocket(s);
}

void TestWinsock::unknownOptionIsRefused() {
    const SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    // Linux's own number for joining a group means nothing in this interface.
    QCOMPARE(
        winsock::setsockopt(s, WS_IPPROTO_IP, 35, reinterpret_cast<const char*>(&on), sizeof on),
        SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), ENOPROTOOPT);
    // The same socket and the same value are accepted under a known option, so the refusal above
    // comes from the option number alone.
    QCOMPARE(winsock::setsockopt(s, WS_SOL_SOCKET, WS_SO_REUSEADDR,
                                 reinterpret_cast<const char*>(&on), sizeof on),
             0);
    closesocket(s);
}

void TestWinsock::asyncSelectPostsOneMessagePerRead() {
    const quint16 port = FreeUdpPort();
    const SOCKET s = BoundSocket(port);
    QVERIFY(s != INVALID_SOCKET);
    MessageWindow window;
    QCOMPARE(WSAAsyncSelect(s, &window, 0x401, FD_READ), 0);

    QUdpSocket sender;
    // Both datagrams are sent before the event loop runs, so two may be waiting when the first
    // message is posted. Still only one message may come.
    sender.writeDatagram("one", QHostAddress::LocalHost, port);
    sender.writeDatagram("two", QHostAddress::LocalHost, port);
    QTRY_COMPARE(window.messages.size(), 1);
    QCOMPARE(window.messages[0].msg, 0x401u);
    QCOMPARE(window.messages[0].wParam, quintptr(s));
    // lParam carries two values, the event and its error code, which the macros take apart.
    QCOMPARE(WSAGETSELECTEVENT(window.messages[0].lParam), int(FD_READ));
    QCOMPARE(WSAGETSELECTERROR(window.messages[0].lParam), 0);
    // No second message before the first datagram has been read.
    QTest::qWait(50);
    QCOMPARE(window.messages.size(), 1);

    char buffer[16];
    QCOMPARE(winsock::recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("one"));
    // Reading "one" allows the next message, and "two" is still queued, so the message comes
    // without anything new being sent.
    QTRY_COMPARE(window.messages.size(), 2);
    QCOMPARE(winsock::recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("two"));
    // Nothing waits any more: the socket does not block, and no message comes.
    QCOMPARE(winsock::recvfrom(s, buffer, sizeof buffer, 0, nullptr, nullptr), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), WSAEWOULDBLOCK);
    QTest::qWait(50);
    QCOMPARE(window.messages.size(), 2);
    closesocket(s);
}

void TestWinsock::receiveReportsSenderAndTruncation() {
    const quint16 port = FreeUdpPort();
    const SOCKET s = BoundSocket(port);
    MessageWindow window;
    QCOMPARE(WSAAsyncSelect(s, &window, 0x401, FD_READ), 0);
    QUdpSocket sender;
    // Binding to the loopback address fixes the sender's address and port, which are compared with
    // what the receive reports.
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    sender.writeDatagram(QByteArray(3000, 'a'), QHostAddress::LocalHost, port);
    sender.writeDatagram(QByteArray(5000, 'b'), QHostAddress::LocalHost, port);
    QTRY_COMPARE(window.messages.size(), 1);

    QByteArray buffer(4096, '\0');
    sockaddr_in from{};
    // Goes in as the room available in the address structure and comes back as the length written,
    // 16 bytes for an IPv4 address.
    int fromLength = 16;
    QCOMPARE(winsock::recvfrom(s, buffer.data(), 4096, 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength),
             3000);
    QCOMPARE(fromLength, 16);
    QCOMPARE(ntohs(from.sin_port), sender.localPort());
    QCOMPARE(ntohl(from.sin_addr.s_addr), quint32(INADDR_LOOPBACK));

    // Longer than the buffer: the buffer is filled, and the receive fails.
    QTRY_COMPARE(window.messages.size(), 2);
    QCOMPARE(winsock::recvfrom(s, buffer.data(), 4096, 0, nullptr, nullptr), SOCKET_ERROR);
    QCOMPARE(WSAGetLastError(), WSAEMSGSIZE);
    // Index 4095 is the last byte of the buffer. The first datagram ended at index 2999, so a 'b'
    // here shows that the second filled the buffer to its end.
    QCOMPARE(buffer.at(4095), 'b');
    closesocket(s);
}

void TestWinsock::closingStopsMessages() {
    const quint16 port = FreeUdpPort();
    const SOCKET s = BoundSocket(port);
    MessageWindow window;
    QCOMPARE(WSAAsyncSelect(s, &window, 0x401, FD_READ), 0);
    QCOMPARE(closesocket(s), 0);
    QUdpSocket sender;
    sender.writeDatagram("x", QHostAddress::LocalHost, port);
    // Absence cannot be polled for, so the loop runs for a fixed time in which a stray message
    // would show up.
    QTest::qWait(50);
    QVERIFY(window.messages.isEmpty());
}

void TestWinsock::destroyedWindowGetsNothing() {
    // Every window message posted anywhere in the program passes this filter.
    struct PostedMessages : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            count += event->type() == platform::WinMessageEvent::EventType();
            // Returning false lets the event go on to its receiver; the filter only counts.
            return false;
        }
    } posted;
    QCoreApplication::instance()->installEventFilter(&posted);

    const quint16 port = FreeUdpPort();
    const SOCKET s = BoundSocket(port);
    QVERIFY(s != INVALID_SOCKET);
    auto window = std::make_unique<MessageWindow>();
    QCOMPARE(WSAAsyncSelect(s, window.get(), 0x401, FD_READ), 0);
    window.reset();
    QUdpSocket sender;
    // The send is checked because a count of zero would mean nothing if no datagram had left.
    QCOMPARE(sender.writeDatagram("x", QHostAddress::LocalHost, port), qint64(1));
    QTest::qWait(100);
    QCOMPARE(posted.count, 0);

    // The datagram did arrive: a window registered now is told of it.
    MessageWindow next;
    QCOMPARE(WSAAsyncSelect(s, &next, 0x401, FD_READ), 0);
    QTRY_COMPARE(next.messages.size(), 1);
    // The filter did see this message, so the zero above was not due to a filter that sees
    // nothing.
    QCOMPARE(posted.count, 1);
    char byte = 0;
    QCOMPARE(winsock::recvfrom(s, &byte, 1, 0, nullptr, nullptr), 1);
    QCOMPARE(byte, 'x');
    QCoreApplication::instance()->removeEventFilter(&posted);
    QCOMPARE(closesocket(s), 0);
}

void TestWinsock::multicastGroupRoundTrip() {
    if (!OnlyLoopback())
        QSKIP("multicast is only tried inside the private test namespace");
    const quint16 port = FreeUdpPort();
    const SOCKET member = BoundSocket(port);
    QVERIFY(member != INVALID_SOCKET);
    ip_mreq request{};
    // inet_addr already returns network order, so its result is stored without htonl.
    request.imr_multiaddr.s_addr = winsock::inet_addr("224.1.1.1");
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    QCOMPARE(winsock::setsockopt(member, WS_IPPROTO_IP, WS_IP_ADD_MEMBERSHIP,
                                 reinterpret_cast<const char*>(&request), sizeof request),
             0);
    MessageWindow window;
    QCOMPARE(WSAAsyncSelect(member, &window, 0x401, FD_READ), 0);

    const SOCKET sender = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(port);
    group.sin_addr.s_addr = winsock::inet_addr("224.1.1.1");
    // The length 11 covers the text without its terminating zero.
    QCOMPARE(winsock::sendto(sender, "hello group", 11, 0, Raw(group), sizeof group), 11);
    QCOMPARE(WSAGetLastError(), 0);
    QTRY_COMPARE(window.messages.size(), 1);
    char buffer[64];
    QCOMPARE(winsock::recvfrom(member, buffer, sizeof buffer, 0, nullptr, nullptr), 11);
    QCOMPARE(QByteArray(buffer, 11), QByteArray("hello group"));
    closesocket(sender);
    closesocket(member);
}

// Qt Test pairs this with inetAddr by name and runs that test once for each row.
void TestWinsock::inetAddr_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<quint32>("hostOrder");
    // Each part becomes one byte, the first one highest: 192 is C0, 168 is A8, 1 is 01 and 10 is
    // 0A.
    QTest::newRow("dotted") << "192.168.1.10" << quint32(0xC0A8010A);
    QTest::newRow("group") << "224.1.1.1" << quint32(0xE0010101);
    QTest::newRow("not an address") << "no.address" << quint32(INADDR_NONE);
    // 256 does not fit in one byte, so the whole address is refused.
    QTest::newRow("too large") << "1.2.3.256" << quint32(INADDR_NONE);
}

void TestWinsock::inetAddr() {
    QFETCH(QString, text);
    QFETCH(quint32, hostOrder);
    // The result is turned back to host order to match the table. INADDR_NONE has all bits set and
    // reads the same in either order.
    QCOMPARE(ntohl(winsock::inet_addr(text.toLatin1().constData())), hostOrder);
}

// Supplies main and the application object, on which the event loop and the event filter above
// depend.
QTEST_MAIN(TestWinsock)
#include "tst_winsock.moc"
