#include "platform/nmudp.h"

#include "platform/exceptions.h"
#include "platform/resolve.h"
#include "platform/seams.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QPointer>
#include <QUdpSocket>

namespace platform {

namespace {
// Longest time that one pass of the event loop spends on received datagrams.
constexpr qint64 kReadBudgetMs = 5;
} // namespace

TNMUDP::TNMUDP(QObject* parent) : QObject(parent) {}

TNMUDP::~TNMUDP() {
    Close();
}

bool TNMUDP::SetLocalPort(int port) {
    Close();
    localPort_ = port;
    socket_ = new QUdpSocket(this);
    connect(socket_, &QUdpSocket::readyRead, this, &TNMUDP::ReadPending);
    return socket_->bind(QHostAddress::AnyIPv4, static_cast<quint16>(port),
                         QAbstractSocket::DontShareAddress);
}

int TNMUDP::BoundPort() const {
    return socket_ && socket_->state() == QAbstractSocket::BoundState ? socket_->localPort() : 0;
}

int TNMUDP::SendStream(const QByteArray& bytes) {
    if (remoteHost_.isEmpty())
        throw EUdpError(QStringLiteral("No remote host to send to"));
    QPointer<TNMUDP> self(this);
    const QString host = remoteHost_;
    const QHostAddress address = ResolveIPv4(host, this);
    if (!self)
        return -1;
    if (address.isNull())
        throw EUdpError(QStringLiteral("Host lookup failed: %1").arg(host));
    return static_cast<int>(
        EnsureSocket()->writeDatagram(bytes, address, static_cast<quint16>(remotePort_)));
}

void TNMUDP::Close() {
    if (!socket_)
        return;
    socket_->disconnect(this);
    socket_->close();
    socket_->deleteLater();
    socket_ = nullptr;
}

QUdpSocket* TNMUDP::EnsureSocket() {
    if (!socket_) {
        // Never bound: the system picks the sending port on the first send,
        // and answers to it are received as well.
        socket_ = new QUdpSocket(this);
        connect(socket_, &QUdpSocket::readyRead, this, &TNMUDP::ReadPending);
    }
    return socket_;
}

void TNMUDP::ReadPending() {
    QPointer<TNMUDP> self(this);
    QUdpSocket* socket = socket_;
    // One event per datagram; stop if a handler closed or replaced the socket
    // (or destroyed the component) meanwhile. A peer that sends without pause
    // would keep this loop going for ever: after kReadBudgetMs the rest is
    // left for the next pass of the event loop (the socket is still readable,
    // so it is reported again), and the user interface gets its turn.
    QElapsedTimer budget;
    budget.start();
    while (self && socket_ == socket && socket->hasPendingDatagrams() &&
           budget.elapsed() < kReadBudgetMs) {
        const qint64 size = socket->pendingDatagramSize();
        QByteArray data(qMax<qint64>(size, 0), Qt::Uninitialized);
        QHostAddress from;
        quint16 fromPort = 0;
        const qint64 n = socket->readDatagram(data.data(), data.size(), &from, &fromPort);
        current_ = n >= 0 ? data.left(n) : QByteArray();
        const int count = n >= 0 ? static_cast<int>(n) : -1;
        const QString fromText = DottedText(from);
        HandleEvent([this, count, &fromText, fromPort] {
            if (OnDataReceived)
                OnDataReceived(this, count, fromText, fromPort);
        });
        if (n < 0)
            break; // a failed read may leave the datagram queued: no busy loop
    }
}

} // namespace platform
