/*
 * Offers Winsock-style socket calls on top of the POSIX ones, with the outcome kept for
 * WSAGetLastError. Readiness travels as posted events: WSAAsyncSelect registers a notifier, the
 * notifier switches itself off and posts a WinMessageEvent to the window, and recvfrom switches it
 * on again. A receiver therefore has to call recvfrom for each message, or no further one comes.
 * closesocket ends the registration before it closes the descriptor.
 */
#include "platform/winsock.h"

#include "platform/winmessage.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <map>

namespace winsock {

namespace {

// One value per thread, so a thread sees only the outcome of its own calls. A success clears it; a
// failed system call leaves its errno value here.
thread_local int lastError = 0;

int Succeed(int result) {
    lastError = 0;
    return result;
}

// Call this straight after the failing system call, as anything in between may overwrite errno.
int FailWithErrno() {
    lastError = errno;
    return SOCKET_ERROR;
}

// One readiness registration of WSAAsyncSelect. The notifier is a child of
// the window, so it goes away with the window even if the socket stays open.
struct Registration {
    QPointer<QSocketNotifier> notifier;
};

// One map for the whole process, without a lock: the calls that reach it belong on one thread, the
// one the notifiers live on.
std::map<SOCKET, Registration>& Registrations() {
    static std::map<SOCKET, Registration> registrations;
    return registrations;
}

void StopNotifications(SOCKET s) {
    auto& regs = Registrations();
    const auto it = regs.find(s);
    if (it == regs.end())
        return;
    // Null when the window has already taken the notifier with it; deleting null does nothing.
    delete it->second.notifier.data();
    regs.erase(it);
}

// A posted message re-arms only through recvfrom, like the original.
void Rearm(SOCKET s) {
    // A lookup with find, since operator[] would add an empty entry for a socket that was never
    // registered.
    const auto it = Registrations().find(s);
    if (it != Registrations().end() && it->second.notifier)
        it->second.notifier->setEnabled(true);
}

// Maps only the listed options. linuxLevel may already be set when the result is false, so the
// outputs count only after true.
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
        // The low byte is the major version, the high byte the minor. A request for 1.0 (0x0001)
        // is lower and is echoed; a request for 2.2 (0x0202) is answered with 1.1.
        const bool lower = (versionRequested & 0xff) < 1 ||
                           ((versionRequested & 0xff) == 1 && (versionRequested >> 8) < 1);
        data->wVersion = lower ? versionRequested : offered;
        data->wHighVersion = offered;
    }
    return Succeed(0);
}

SOCKET socket(int af, int type, int protocol) {
    // Close-on-exec keeps programs started by this process from inheriting the socket and holding
    // it open.
    const int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        lastError = errno;
        return INVALID_SOCKET;
    }
    return Succeed(fd);
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
    // A negative length would become a huge value in the unsigned socklen_t.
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
    // FD_READ is the one event supported, and a window is needed unless events is 0, which
    // cancels.
    if (events & ~FD_READ || (events && !window)) {
        lastError = EINVAL;
        return SOCKET_ERROR;
    }
    // Done before events is looked at, so cancelling with 0 also leaves the socket non-blocking.
    const int flags = ::fcntl(s, F_GETFL);
    if (flags < 0 || ::fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0)
        return FailWithErrno();

    // A new call replaces the earlier registration; two notifiers on one socket would post twice.
    StopNotifications(s);
    if (events == 0)
        return Succeed(0);

    auto* notifier = new QSocketNotifier(s, QSocketNotifier::Read, window);
    QPointer<QObject> target(window);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, target, s, msg] {
        // The notifier keeps firing while data is waiting, so without this one unread datagram
        // would post a message in every pass of the event loop.
        notifier->setEnabled(false);
        if (target)
            QCoreApplication::postEvent(target.data(),
                                        new platform::WinMessageEvent(msg, quintptr(s), FD_READ));
    });
    Registrations()[s] = Registration{notifier};
    return Succeed(0);
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
    if (len < 0 || (from && (!fromlen || *fromlen < 0))) {
        lastError = EINVAL;
        // A rejected call re-arms too, or one bad argument would silence the socket for good.
        Rearm(s);
        return SOCKET_ERROR;
    }
    iovec vec{buf, static_cast<size_t>(len)};
    msghdr message{};
    message.msg_name = from;
    message.msg_namelen = from ? static_cast<socklen_t>(*fromlen) : 0;
    message.msg_iov = &vec;
    message.msg_iovlen = 1;
    // recvmsg is used because it reports a cut datagram in msg_flags. With len 1024 and a datagram
    // of 1500 bytes, the buffer gets the first 1024, the rest is lost, and the call fails with
    // WSAEMSGSIZE.
    const ssize_t n = ::recvmsg(s, &message, flags);
    // Saved first because re-arming runs Qt code that may change errno. Re-arming waits until
    // after the read, so the datagram just taken does not cause another message.
    const int savedErrno = errno;
    Rearm(s);
    if (n < 0) {
        lastError = savedErrno;
        return SOCKET_ERROR;
    }
    // Set before the truncation check, so the sender's address is valid even when the datagram was
    // cut.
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
    // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE error; otherwise SIGPIPE would
    // by default end the process.
    const ssize_t n = ::sendto(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to,
                               static_cast<socklen_t>(tolen));
    if (n < 0)
        return FailWithErrno();
    return Succeed(static_cast<int>(n));
}

int closesocket(SOCKET s) {
    // Must come before close: the system may give the same number to the next socket, which would
    // then inherit a stale notifier.
    StopNotifications(s);
    if (::close(s) != 0)
        return FailWithErrno();
    return Succeed(0);
}

// Null or unreadable text gives INADDR_NONE with the last error cleared, so a caller has to test
// the result itself.
std::uint32_t inet_addr(const char* cp) {
    lastError = 0;
    return cp ? ::inet_addr(cp) : INADDR_NONE;
}

int WSAGetLastError() {
    return lastError;
}

} // namespace winsock
