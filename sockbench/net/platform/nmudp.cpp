#include "platform/nmudp.h"

#include "platform/datagramreader.h"
#include "platform/eventguard.h"
#include "platform/exceptions.h"
#include "platform/resolve.h"
#include "platform/uithread.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
// Longest time that one pass of the event loop spends handing datagrams over.
constexpr qint64 kHandOverBudgetMs = 5;
// Longest wait for room in a full send buffer.
constexpr int kSendRoomWaitMs = 1000;
int NewSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The remote host is whatever the user typed, the local network's
    // broadcast address included; without this the system refuses sends to
    // it (EACCES).
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    return fd;
}

// sendto on the non-blocking socket, waiting for room while the send buffer
// is full; -1 with errno set when the system refuses.
ssize_t SendDatagram(int fd, const QByteArray& bytes, const sockaddr_in& to) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const ssize_t sent = ::sendto(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        if (sent >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return sent;
        const qint64 left = kSendRoomWaitMs - waited.elapsed();
        if (left <= 0) {
            errno = EAGAIN;
            return -1;
        }
        pollfd room{fd, POLLOUT, 0};
        ::poll(&room, 1, static_cast<int>(left));
    }
}
} // namespace

TNMUDP::TNMUDP(QObject* parent) : QObject(parent) {}

TNMUDP::~TNMUDP() {
    SB_ASSERT_UI_THREAD();
    Close();
}

bool TNMUDP::SetLocalPort(int port) {
    SB_ASSERT_UI_THREAD();
    Close();
    localPort_ = port;
    fd_ = NewSocket();
    if (fd_ < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<quint16>(port));
    // Without SO_REUSEADDR: a port in use is refused.
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0;
    // A socket that failed to bind only sends.
    if (bound_)
        StartReader();
    return bound_;
}

int TNMUDP::BoundPort() const {
    SB_ASSERT_UI_THREAD();
    if (fd_ < 0 || !bound_)
        return 0;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    return ntohs(local.sin_port);
}

int TNMUDP::SendStream(const QByteArray& bytes) {
    SB_ASSERT_UI_THREAD();
    if (remoteHost_.isEmpty())
        throw EUdpError(QStringLiteral("No remote host to send to"));
    QPointer<TNMUDP> self(this);
    const QString host = remoteHost_;
    const QHostAddress address = ResolveIPv4(host, this);
    if (!self)
        return -1;
    if (address.isNull())
        throw EUdpError(QStringLiteral("Host lookup failed: %1").arg(host));
    const int fd = EnsureSocket();
    if (fd < 0) {
        sendError_ = errno;
        return -1;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
    to.sin_port = htons(static_cast<quint16>(remotePort_));
    const ssize_t sent = SendDatagram(fd, bytes, to);
    sendError_ = sent < 0 ? errno : 0;
    return sent < 0 ? -1 : static_cast<int>(sent);
}

void TNMUDP::Close() {
    SB_ASSERT_UI_THREAD();
    ++generation_;
    // The reader ends before its socket does; datagrams it queued that were
    // not handed over yet go with it.
    reader_.reset();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    bound_ = false;
}

int TNMUDP::EnsureSocket() {
    if (fd_ < 0) {
        // Never bound: the system picks the sending port on the first send,
        // and answers to it are received as well.
        fd_ = NewSocket();
        if (fd_ >= 0)
            StartReader();
    }
    return fd_;
}

void TNMUDP::StartReader() {
    // The wake comes on the reading thread; the hand-over runs on this one.
    reader_ = std::make_unique<DatagramReader>(
        fd_, [this] { QMetaObject::invokeMethod(this, &TNMUDP::HandOver, Qt::QueuedConnection); });
}

void TNMUDP::HandOver() {
    QPointer<TNMUDP> self(this);
    const unsigned generation = generation_;
    // One event per datagram, in order; stop if a handler closed or replaced
    // the socket (or destroyed the component) meanwhile. After
    // kHandOverBudgetMs the rest waits for the next pass of the event loop,
    // so that the user interface gets its turn during a flood.
    QElapsedTimer budget;
    budget.start();
    ReceivedDatagram entry;
    while (self && generation_ == generation && reader_) {
        if (budget.elapsed() >= kHandOverBudgetMs) {
            if (!reader_->Empty())
                QMetaObject::invokeMethod(this, &TNMUDP::HandOver, Qt::QueuedConnection);
            return;
        }
        if (!reader_->Take(entry))
            return;
        if (entry.droppedCount > 0) {
            const std::int64_t count = entry.droppedCount;
            const std::int64_t bytes = entry.droppedBytes;
            HandleEvent([this, count, bytes] {
                if (OnDatagramsDropped)
                    OnDatagramsDropped(this, count, bytes);
            });
            continue;
        }
        current_ = entry.error == 0 ? entry.bytes : QByteArray();
        const int count = entry.error == 0 ? static_cast<int>(entry.bytes.size()) : -1;
        const QString fromText = entry.error == 0
                                     ? DottedText(QHostAddress(ntohl(entry.from.sin_addr.s_addr)))
                                     : QString();
        const int fromPort = entry.error == 0 ? ntohs(entry.from.sin_port) : 0;
        HandleEvent([this, count, &fromText, fromPort] {
            if (OnDataReceived)
                OnDataReceived(this, count, fromText, fromPort);
        });
    }
}

} // namespace platform
