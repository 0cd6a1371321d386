/*
 * Maps a small set of Winsock-style calls onto Linux sockets and keeps their outcome in a
 * per-thread error variable. WSAAsyncSelect gives a socket a ReadPump, whose reader queues
 * datagrams; the pump sends the window one message, and recvfrom takes one queued entry and lets
 * the next message go. A socket without a pump is read directly with recvmsg. The table of pumps
 * has no lock, so WSAAsyncSelect, recvfrom and closesocket, which use it, assert the
 * user-interface thread.
 */
#include "platform/winsock.h"

#include "platform/datagramreader.h"
#include "platform/uithread.h"
#include "platform/winmessage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

namespace winsock {

namespace {

thread_local int lastError = 0;

int Succeed(int result) {
    lastError = 0;
    return result;
}

int FailWithErrno() {
    lastError = errno;
    return SOCKET_ERROR;
}

// Kept apart from lastError, which has room for one number; it holds its value until recvfrom
// meets another gap.
thread_local DroppedDatagrams lastDropped;

// Longest time that one pass of the event loop spends sending messages.
constexpr qint64 kDeliveryBudgetMs = 5;

// The readiness messages of one socket given to WSAAsyncSelect, and the
// thread that reads it. A child of the window, so that both end with the
// window even if the socket stays open.
class ReadPump : public QObject {
public:
    ReadPump(SOCKET s, QObject* window, unsigned msg)
        : QObject(window), socket_(s), msg_(msg), reader_(s, [this] { Schedule(); }) {}
    // The reader's callback captures this object, so the reader is stopped before any member is
    // destroyed.
    ~ReadPump() override { reader_.Stop(); }

    // Called by recvfrom: takes the oldest datagram and lets the next
    // message go.
    bool Take(platform::ReceivedDatagram& out) {
        const bool taken = reader_.Take(out);
        // Cleared even if nothing was taken; otherwise Deliver would stay blocked until another
        // recvfrom.
        messageOut_ = false;
        // Inside a handler the loop in Deliver goes on by itself; the queued pass serves a
        // recvfrom made later.
        if (!reader_.Empty())
            Schedule();
        return taken;
    }

    // A recvfrom refused for its arguments lets the next message go too.
    void LetNextGo() {
        messageOut_ = false;
        if (!reader_.Empty())
            Schedule();
    }

private:
    // Any thread: a delivery pass runs soon on the window's thread.
    void Schedule() {
        // Only the call that turns the flag on posts a pass: ten calls before Deliver runs queue
        // one event.
        if (scheduled_.exchange(true))
            return;
        QMetaObject::invokeMethod(
            this, [this] { Deliver(); }, Qt::QueuedConnection);
    }

    void Deliver() {
        // Cleared before the queue is examined, so a datagram arriving during the loop can post a
        // new pass instead of being left without one.
        scheduled_ = false;
        // The handler may call closesocket, which deletes this pump, so the loop tests self before
        // it reads a member again.
        QPointer<ReadPump> self(this);
        QElapsedTimer budget;
        budget.start();
        // A handler that does not call recvfrom stops the messages, and one
        // that closes the socket ends the pump.
        while (self && !messageOut_ && !reader_.Empty()) {
            // Tested between messages: the remainder moves to a later pass so that other events
            // get their turn, but one slow handler can exceed the budget.
            if (budget.elapsed() >= kDeliveryBudgetMs) {
                Schedule();
                return;
            }
            // Set before sending, because recvfrom inside the handler clears it; set afterwards,
            // it would undo that and halt the messages.
            messageOut_ = true;
            platform::WinMessageEvent message(msg_, quintptr(socket_), FD_READ);
            QCoreApplication::sendEvent(parent(), &message);
        }
    }

    const SOCKET socket_;
    const unsigned msg_;
    bool messageOut_ = false;
    std::atomic<bool> scheduled_{false};
    // Declared last, so the members its callback uses are built before it and outlive it.
    platform::DatagramReader reader_;
};

// The window deletes its child pump without touching the table; the QPointer then reads null, and
// PumpOf reports no pump.
struct Registration {
    QPointer<ReadPump> pump;
};

std::map<SOCKET, Registration>& Registrations() {
    static std::map<SOCKET, Registration> registrations;
    return registrations;
}

ReadPump* PumpOf(SOCKET s) {
    const auto it = Registrations().find(s);
    return it == Registrations().end() ? nullptr : it->second.pump.data();
}

void StopNotifications(SOCKET s) {
    auto& regs = Registrations();
    const auto it = regs.find(s);
    if (it == regs.end())
        return;
    ReadPump* pump = it->second.pump.data();
    // The entry goes first, so the table never refers to a pump being deleted. The pump may
    // already be null here, which delete accepts.
    regs.erase(it);
    delete pump;
}

// A datagram from the reading thread's queue, as recvfrom gives it.
int ReceiveQueued(ReadPump& pump, char* buf, int len, sockaddr* from, int* fromlen) {
    platform::ReceivedDatagram entry;
    if (!pump.Take(entry)) {
        lastError = WSAEWOULDBLOCK;
        return SOCKET_ERROR;
    }
    // A gap uses up one recvfrom call: this one fails, and the next call gets the entry that
    // follows in the queue.
    if (entry.droppedCount > 0) {
        lastDropped = {entry.droppedCount, entry.droppedBytes};
        lastError = WSAENOBUFS;
        return SOCKET_ERROR;
    }
    if (entry.error != 0) {
        lastError = entry.error;
        return SOCKET_ERROR;
    }
    if (from) {
        std::memcpy(from, &entry.from, std::min<size_t>(size_t(*fromlen), sizeof(entry.from)));
        *fromlen = static_cast<int>(sizeof(entry.from));
    }
    const int size = static_cast<int>(entry.bytes.size());
    // With 1500 bytes waiting and len 1000, 1000 are copied and the call fails; the other 500 are
    // gone, since the entry has left the queue.
    std::memcpy(buf, entry.bytes.constData(), size_t(std::min(size, len)));
    if (size > len) {
        lastError = WSAEMSGSIZE;
        return SOCKET_ERROR;
    }
    return Succeed(size);
}

// Numbers differ between the systems: multicast TTL is 3 here but 33 on Linux, where 3 is
// IP_HDRINCL. Unlisted options are therefore refused, not passed through.
bool TranslateOption(int level, int optname, int& linuxLevel, int& linuxName) {
    if (level == WS_IPPROTO_IP) {
        linuxLevel = IPPROTO_IP;
        switch (optname) {
        case WS_IP_MULTICAST_IF:
            linuxName = IP_MULTICAST_IF;
            return true;
        case WS_IP_MULTICAST_TTL:
            linuxName = IP_MULTICAST_TTL;
            return true;
        case WS_IP_MULTICAST_LOOP:
            linuxName = IP_MULTICAST_LOOP;
            return true;
        case WS_IP_ADD_MEMBERSHIP:
            linuxName = IP_ADD_MEMBERSHIP;
            return true;
        case WS_IP_DROP_MEMBERSHIP:
            linuxName = IP_DROP_MEMBERSHIP;
            return true;
        default:
            return false;
        }
    }
    if (level == WS_SOL_SOCKET) {
        linuxLevel = SOL_SOCKET;
        switch (optname) {
        case WS_SO_REUSEADDR:
            linuxName = SO_REUSEADDR;
            return true;
        case WS_SO_BROADCAST:
            linuxName = SO_BROADCAST;
            return true;
        default:
            return false;
        }
    }
    return false;
}

} // namespace

int WSAStartup(std::uint16_t versionRequested, WSADATA* data) {
    constexpr std::uint16_t offered = MAKEWORD(1, 1);
    if (data) {
        // The major version is in the low byte, the minor in the high one: a request for 1.0
        // (0x0001) is echoed, while 2.2 (0x0202) gets 1.1.
        const bool lower = (versionRequested & 0xff) < 1 ||
                           ((versionRequested & 0xff) == 1 && (versionRequested >> 8) < 1);
        data->wVersion = lower ? versionRequested : offered;
        data->wHighVersion = offered;
    }
    return Succeed(0);
}

SOCKET socket(int af, int type, int protocol) {
    const int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        lastError = errno;
        return INVALID_SOCKET;
    }
    if (type == SOCK_DGRAM) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    return Succeed(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    // A negative length would turn into a huge unsigned socklen_t.
    if (namelen < 0) {
        lastError = EINVAL;
        return SOCKET_ERROR;
    }
    if (::bind(s, name, static_cast<socklen_t>(namelen)) != 0)
        return FailWithErrno();
    return Succeed(0);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
    int linuxLevel = 0;
    int linuxName = 0;
    if (!TranslateOption(level, optname, linuxLevel, linuxName)) {
        lastError = ENOPROTOOPT;
        return SOCKET_ERROR;
    }
    if (optlen < 0) {
        lastError = EINVAL;
        return SOCKET_ERROR;
    }
    if (::setsockopt(s, linuxLevel, linuxName, optval, static_cast<socklen_t>(optlen)) != 0)
        return FailWithErrno();
    return Succeed(0);
}

int WSAAsyncSelect(SOCKET s, QObject* window, unsigned msg, long events) {
    SB_ASSERT_UI_THREAD();
    if (events & ~FD_READ || (events && !window)) {
        lastError = EINVAL;
        return SOCKET_ERROR;
    }
    // Done before the old pump is stopped, so a bad descriptor fails with the existing messages
    // still running. The socket stays non-blocking when events is 0.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return FailWithErrno();

    // A repeated call replaces the pump; two readers on one socket would split its datagrams
    // between them.
    StopNotifications(s);
    if (events == 0)
        return Succeed(0);
    Registrations()[s] = Registration{new ReadPump(s, window, msg)};
    return Succeed(0);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    SB_ASSERT_UI_THREAD();
    if (len < 0 || (from && (!fromlen || *fromlen < 0)) || (len > 0 && !buf)) {
        // A refused call still answers the message; without this, a handler passing bad arguments
        // would get no further messages. The datagram stays queued.
        if (ReadPump* pump = PumpOf(s))
            pump->LetNextGo();
        lastError = EINVAL;
        return SOCKET_ERROR;
    }
    if (ReadPump* pump = PumpOf(s))
        return ReceiveQueued(*pump, buf, len, from, fromlen);
    // recvmsg reports MSG_TRUNC in msg_flags, which reveals a datagram cut to len; plain recvfrom
    // would return the shortened size as a success.
    iovec vec{buf, static_cast<size_t>(len)};
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = from ? static_cast<socklen_t>(*fromlen) : 0;
    message.msg_iov = &vec;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(s, &message, flags);
    if (n < 0)
        return FailWithErrno();
    if (from)
        *fromlen = static_cast<int>(message.msg_namelen);
    if (message.msg_flags & MSG_TRUNC) {
        lastError = WSAEMSGSIZE;
        return SOCKET_ERROR;
    }
    return Succeed(static_cast<int>(n));
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
    if (len < 0 || tolen < 0) {
        lastError = EINVAL;
        return SOCKET_ERROR;
    }
    // MSG_NOSIGNAL makes a broken connection an EPIPE error instead of a SIGPIPE that could end
    // the process.
    const ssize_t n = ::sendto(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to,
                               static_cast<socklen_t>(tolen));
    if (n < 0)
        return FailWithErrno();
    return Succeed(static_cast<int>(n));
}

int closesocket(SOCKET s) {
    SB_ASSERT_UI_THREAD();
    // Must precede close: the system may reuse the number at once, and the old reader or table
    // entry would then apply to a different socket.
    StopNotifications(s);
    if (::close(s) != 0)
        return FailWithErrno();
    return Succeed(0);
}

std::uint32_t inet_addr(const char* cp) {
    lastError = 0;
    return cp ? ::inet_addr(cp) : INADDR_NONE;
}

int WSAGetLastError() {
    return lastError;
}

DroppedDatagrams WSAGetLastDropped() {
    return lastDropped;
}

} // namespace winsock
