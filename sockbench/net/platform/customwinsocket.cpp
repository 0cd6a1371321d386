#include "platform/customwinsocket.h"

#include "platform/eventguard.h"
#include "platform/exceptions.h"
#include "platform/keepalive_testing.h"
#include "platform/resolve.h"
#include "platform/uithread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <exception>

namespace platform {

namespace {

// Output that a connection may hold before a send counts as "would block".
constexpr qint64 kSendBufferLimit = qint64(1) << 20;
// How long a closed connection may take to deliver what it still holds.
constexpr int kLingerMs = 10000;
// The most one read event hands on: the rest waits in the system (whose
// full buffer slows the peer down) for the next turn of the event loop.
// Unbounded, one read took whatever the system had gathered, up to its
// whole receive buffer (several MB), and showing that in hex mode held the
// event loop for up to a second.
constexpr qint64 kReadPortion = 64 * 1024;

// The parent of closed sockets that still deliver their output: it lives as
// long as the application, so ending an endpoint (and freeing its component)
// never cuts short what its connection was handed.
QObject* LingerKeeper() {
    static QPointer<QObject> keeper;
    if (!keeper && QCoreApplication::instance())
        keeper = new QObject(QCoreApplication::instance());
    return keeper;
}

// How long sends must pause before what is held back goes out.
constexpr int kPushAfterMs = 1;
// What a burst of sends gathers before handing it to the system.
constexpr qsizetype kHeldBlock = 64 * 1024;

// Sends out what the system holds back for a full segment or for the peer's
// acknowledgement of earlier data (which a receiver may delay by 40 ms or
// more): switching the delay off pushes it, switching it on again keeps
// sends in a burst packed into full segments.
void PushPending(QTcpSocket* socket) {
    const int fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0)
        return;
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
}

// Qt reports socket errors as its own categories; the events carry the
// nearest errno value.
int ErrnoOf(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ECONNREFUSED;
    case QAbstractSocket::RemoteHostClosedError:
        return ECONNRESET;
    case QAbstractSocket::HostNotFoundError:
        return EHOSTUNREACH;
    case QAbstractSocket::SocketAccessError:
        return EACCES;
    case QAbstractSocket::SocketResourceError:
        return EMFILE;
    case QAbstractSocket::SocketTimeoutError:
        return ETIMEDOUT;
    case QAbstractSocket::DatagramTooLargeError:
        return EMSGSIZE;
    case QAbstractSocket::NetworkError:
        return ENETUNREACH;
    case QAbstractSocket::AddressInUseError:
        return EADDRINUSE;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return EADDRNOTAVAIL;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return EOPNOTSUPP;
    case QAbstractSocket::TemporaryError:
        return EAGAIN;
    default:
        return EIO;
    }
}

// Keep-alive timing in seconds: idle time, probe interval, probe count.
struct KeepAliveTiming {
    int idle = 10;
    int interval = 5;
    int count = 3;
};
KeepAliveTiming& KeepAliveTimes() {
    static KeepAliveTiming timing;
    return timing;
}

} // namespace

void testing::SetKeepAliveSeconds(int idle, int interval, int count) {
    KeepAliveTimes() = idle > 0 ? KeepAliveTiming{idle, interval, count} : KeepAliveTiming{};
}

QString AsyncSocketErrorText(int code) {
    return QStringLiteral("Asynchronous socket error %1").arg(code);
}

TCustomWinSocket::TCustomWinSocket(detail::SocketOwner& owner, QObject* parent)
    : QObject(parent), owner_(&owner) {}

TCustomWinSocket::~TCustomWinSocket() {
    SB_ASSERT_UI_THREAD();
    if (tcp_) {
        tcp_->disconnect(this);
        tcp_->abort();
    }
    if (owner_)
        owner_->SocketDestroyed(*this);
}

bool TCustomWinSocket::Connected() const {
    SB_ASSERT_UI_THREAD();
    return open_ && connected_;
}

QString TCustomWinSocket::RemoteAddress() const {
    SB_ASSERT_UI_THREAD();
    return remoteAddress_;
}

int TCustomWinSocket::RemotePort() const {
    SB_ASSERT_UI_THREAD();
    return remotePort_;
}

int TCustomWinSocket::LocalPort() const {
    SB_ASSERT_UI_THREAD();
    if (tcp_ && tcp_->localPort() != 0)
        return tcp_->localPort();
    return localPort_;
}

QByteArray TCustomWinSocket::ReceiveText() {
    SB_ASSERT_UI_THREAD();
    if (!tcp_)
        return {};
    return tcp_->readAll();
}

int TCustomWinSocket::SendText(const QByteArray& bytes) {
    SB_ASSERT_UI_THREAD();
    if (!Connected() || !tcp_)
        return 0;
    // Full only if the system takes nothing more either: left to the event
    // loop, what Qt holds would go out one block per turn.
    if (tcp_->bytesToWrite() + held_.size() >= kSendBufferLimit) {
        HandOver();
        if (tcp_->bytesToWrite() >= kSendBufferLimit)
            return -1;
    }
    if (bytes.isEmpty())
        return 0;
    // Inside a burst of sends (the last one was less than a pause ago) the
    // bytes are gathered and handed to the system a block at a time, which
    // saves a system call per send; otherwise, and when the burst pauses,
    // they go straight on to the system, as the platform's send does.
    if (pushTimer_ && pushTimer_->isActive()) {
        held_.append(bytes);
        if (held_.size() >= kHeldBlock)
            HandOver();
        SchedulePush();
        return static_cast<int>(bytes.size());
    }
    const qint64 written = tcp_->write(bytes);
    if (written >= 0) {
        tcp_->flush();
        SchedulePush();
        return static_cast<int>(written);
    }

    int code = ErrnoOf(tcp_->error());
    QPointer<TCustomWinSocket> self(this);
    owner_->SocketError(*this, TErrorEvent::eeSend, code);
    if (self)
        Close();
    if (code != 0)
        throw ESocketError(AsyncSocketErrorText(code), code);
    return 0;
}

void TCustomWinSocket::Push() {
    SB_ASSERT_UI_THREAD();
    if (!Connected() || !tcp_)
        return;
    HandOver();
    PushPending(tcp_);
}

void TCustomWinSocket::Close() {
    SB_ASSERT_UI_THREAD();
    if (!open_)
        return;
    open_ = false;
    const bool wasConnected = connected_;
    connected_ = false;

    QPointer<TCustomWinSocket> self(this);
    std::exception_ptr failure;
    if (wasConnected) {
        try {
            owner_->SocketClosed(*this);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (self) {
        ReleaseSocket();
        Finish();
    }
    if (failure)
        std::rethrow_exception(failure);
}

bool TCustomWinSocket::SetKeepAlive(bool on) {
    SB_ASSERT_UI_THREAD();
    if (!Connected() || !tcp_)
        return false;
    const int fd = static_cast<int>(tcp_->socketDescriptor());
    if (fd < 0)
        return false;
    const int enable = on ? 1 : 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &enable, sizeof enable) != 0)
        return false;
    keepAlive_ = on;
    if (!on)
        return true;
    const KeepAliveTiming& t = KeepAliveTimes();
    return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &t.idle, sizeof t.idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &t.interval, sizeof t.interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &t.count, sizeof t.count) == 0;
}

void TCustomWinSocket::Attach(QTcpSocket* socket) {
    tcp_ = socket;
    timedOut_ = false;
    keepAlive_ = false;
    socket->setReadBufferSize(kReadPortion);
    socket->setParent(this);
    open_ = true;
    connected_ = socket->state() == QAbstractSocket::ConnectedState;
    if (connected_)
        CacheAddresses();
    connect(socket, &QAbstractSocket::connected, this, &TCustomWinSocket::OnConnected);
    connect(socket, &QIODevice::readyRead, this, &TCustomWinSocket::OnReadyRead);
    // Qt writes one block of its buffer per readiness notice; once the system
    // takes data again, hand it all that it takes.
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (tcp_ && tcp_->bytesToWrite() > 0)
            tcp_->flush();
        if (tcp_ && tcp_->bytesToWrite() == 0)
            SchedulePush();
    });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { OnQtError(error); });
    connect(socket, &QAbstractSocket::stateChanged, this,
            [this](QAbstractSocket::SocketState state) {
                if (state == QAbstractSocket::UnconnectedState)
                    OnUnconnected();
            });
}

void TCustomWinSocket::OnConnected() {
    if (!open_)
        return;
    connected_ = true;
    CacheAddresses();
    HandleEvent([this] { owner_->SocketConnected(*this); });
}

void TCustomWinSocket::OnReadyRead() {
    if (!open_)
        return;
    HandleEvent([this] { owner_->SocketRead(*this); });
}

void TCustomWinSocket::OnQtError(int qtError) {
    const auto error = static_cast<QAbstractSocket::SocketError>(qtError);
    // A read that failed with the system's time-out: the system gave up on
    // the peer (keep-alive probes or retransmissions went unanswered).
    const bool timedOut = open_ && connected_ && error == QAbstractSocket::SocketTimeoutError;
    if (timedOut)
        timedOut_ = true;
    // An orderly close by the peer is a close, not an error; the close event
    // follows from the state change. A failed connection attempt is reported
    // from the state change too (Qt announces the state before the error).
    if (!open_ || !connected_ || error == QAbstractSocket::RemoteHostClosedError)
        return;
    // Keep-alive was asked for to find a dead peer: finding one is its close
    // event, which tells it by TimedOut(), not a failure to show.
    if (timedOut && keepAlive_)
        return;
    // Raised once the socket's own code has returned: an error box runs a
    // nested event loop, inside which the socket could be freed (its close
    // follows this error) while that code is still using it. The close event
    // therefore comes first; the error is dropped if the connection is freed
    // before it is raised.
    const int code = timedOut ? ETIMEDOUT : ErrnoOf(error);
    QMetaObject::invokeMethod(
        this, [this, code] { RaiseError(TErrorEvent::eeReceive, code); }, Qt::QueuedConnection);
}

void TCustomWinSocket::OnUnconnected() {
    if (!open_)
        return;
    open_ = false;
    const bool wasConnected = connected_;
    connected_ = false;
    QPointer<TCustomWinSocket> self(this);
    if (wasConnected)
        HandleEvent([this] { owner_->SocketClosed(*this); });
    else
        RaiseError(TErrorEvent::eeConnect, ErrnoOf(tcp_->error()));
    if (!self)
        return;
    ReleaseSocket();
    Finish();
}

void TCustomWinSocket::HandOver() {
    if (!tcp_ || held_.isEmpty())
        return;
    tcp_->write(held_);
    held_.clear();
    tcp_->flush();
}

void TCustomWinSocket::SchedulePush() {
    // Once the sends pause: pushing after each one would cost a segment each,
    // and restarting a timer for each would cost more than the send.
    sentSincePush_ = true;
    if (!pushTimer_) {
        pushTimer_ = new QTimer(this);
        pushTimer_->setSingleShot(true);
        pushTimer_->setTimerType(Qt::PreciseTimer);
        pushTimer_->setInterval(kPushAfterMs);
        connect(pushTimer_, &QTimer::timeout, this, [this] {
            if (sentSincePush_) {
                sentSincePush_ = false;
                pushTimer_->start();
            } else if (tcp_) {
                HandOver();
                PushPending(tcp_);
            }
        });
    }
    if (!pushTimer_->isActive()) {
        sentSincePush_ = false;
        pushTimer_->start();
    }
}

void TCustomWinSocket::RaiseError(TErrorEvent event, int code) {
    HandleEvent([this, event, &code] {
        owner_->SocketError(*this, event, code);
        if (code != 0)
            throw ESocketError(AsyncSocketErrorText(code), code);
    });
}

void TCustomWinSocket::CacheAddresses() {
    remoteAddress_ = DottedText(tcp_->peerAddress());
    remotePort_ = tcp_->peerPort();
    localPort_ = tcp_->localPort();
}

void TCustomWinSocket::ReleaseSocket() {
    if (!tcp_)
        return;
    // What a burst gathered was counted as sent: it goes with the socket.
    if (tcp_->state() == QAbstractSocket::ConnectedState)
        HandOver();
    held_.clear();
    QTcpSocket* socket = tcp_;
    tcp_ = nullptr;
    socket->disconnect(this);
    if (socket->localPort() != 0)
        localPort_ = socket->localPort();
    socket->setParent(LingerKeeper());
    if (socket->state() == QAbstractSocket::ConnectedState) {
        // Deliver what is still queued, then end; never wait forever on a
        // peer that does not read.
        connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kLingerMs, socket, [socket] {
            // A reset, not a close: closed normally, the system would go on
            // holding the unsent rest for a peer that does not read.
            const linger reset{1, 0};
            ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                         &reset, sizeof reset);
            socket->abort();
            socket->deleteLater();
        });
        socket->disconnectFromHost();
    } else {
        socket->abort();
        socket->deleteLater();
    }
}

void TCustomWinSocket::Finish() {
    owner_->SocketFinished(*this);
}

} // namespace platform
