#include "platform/clientsocket.h"

#include "platform/resolve.h"
#include "platform/uithread.h"

#include <QPointer>
#include <QTcpSocket>

namespace platform {

TClientSocket::TClientSocket(QObject* parent)
    : QObject(parent), socket_(new TCustomWinSocket(*this, this)) {}

TClientSocket::~TClientSocket() {
    SB_ASSERT_UI_THREAD();
    socket_->owner_ = nullptr;
}

bool TClientSocket::Active() const {
    SB_ASSERT_UI_THREAD();
    return socket_->open_;
}

bool TClientSocket::Open() {
    SB_ASSERT_UI_THREAD();
    if (Active())
        return true;
    QPointer<TClientSocket> self(this);
    const QHostAddress address = ResolveIPv4(host_, this);
    if (!self || address.isNull() || Active())
        return self && Active();

    auto* tcp = new QTcpSocket;
    // Bound before connecting so that the local port is known at once.
    if (!tcp->bind(QHostAddress::AnyIPv4, 0)) {
        delete tcp;
        return false;
    }
    socket_->Attach(tcp);
    // The attempt starts from the event loop, so that even a refusal the
    // kernel gives at once is reported as an event after Open has returned.
    const auto port = static_cast<quint16>(port_);
    QPointer<TCustomWinSocket> connection(socket_);
    QMetaObject::invokeMethod(
        tcp,
        [connection, tcp, address, port] {
            if (connection && connection->tcp_ == tcp)
                tcp->connectToHost(address, port);
        },
        Qt::QueuedConnection);
    return true;
}

void TClientSocket::Close() {
    SB_ASSERT_UI_THREAD();
    socket_->Close();
}

void TClientSocket::SocketConnected(TCustomWinSocket& socket) {
    if (OnConnect)
        OnConnect(this, &socket);
}

void TClientSocket::SocketRead(TCustomWinSocket& socket) {
    if (OnRead)
        OnRead(this, &socket);
}

void TClientSocket::SocketClosed(TCustomWinSocket& socket) {
    if (OnDisconnect)
        OnDisconnect(this, &socket);
}

void TClientSocket::SocketError(TCustomWinSocket& socket, TErrorEvent event, int& code) {
    if (OnError)
        OnError(this, &socket, event, code);
}

void TClientSocket::SocketFinished(TCustomWinSocket&) {}

void TClientSocket::SocketDestroyed(TCustomWinSocket&) {}

} // namespace platform
