#include "platform/serversocket.h"

#include "platform/descriptors.h"
#include "platform/eventguard.h"
#include "platform/exceptions.h"
#include "platform/serversocket_testing.h"
#include "platform/uithread.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace platform {

namespace {
// The longest listen queue the system allows (the kernel caps the value at its
// own maximum): a short queue turns a burst of peers into dropped connection
// attempts that the peers repeat only after a second or more.
constexpr int kListenQueue = std::numeric_limits<int>::max();
// After a failed accept (for example no descriptors left) accepting pauses;
// it tries again after this pause instead of staying deaf.
constexpr int kAcceptRetryMs = 100;
// How long one turn of the event loop may spend making connections (each
// makes its window): the rest of a burst waits for the next turn.
constexpr qint64 kAcceptBudgetMs = 40;
qint64 acceptBudgetMs = kAcceptBudgetMs;

// Accept failures for lack of descriptors (the process's or the system's) or
// of memory.
bool OutOfResources(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}
} // namespace

namespace testing {
void SetAcceptTurnMs(int milliseconds) {
    acceptBudgetMs = milliseconds < 0 ? kAcceptBudgetMs : milliseconds;
}
} // namespace testing

TCustomWinSocket* TServerWinSocket::Connections(int index) const {
    SB_ASSERT_UI_THREAD();
    if (index < 0 || index >= ActiveConnections())
        return nullptr;
    return connections_[static_cast<size_t>(index)];
}

TServerSocket::TServerSocket(QObject* parent) : QObject(parent) {}

TServerSocket::~TServerSocket() {
    SB_ASSERT_UI_THREAD();
    CloseWaiting();
    const auto connections = socket_.connections_;
    socket_.connections_.clear();
    for (TCustomWinSocket* connection : connections) {
        connection->owner_ = nullptr;
        delete connection;
    }
}

bool TServerSocket::Active() const {
    SB_ASSERT_UI_THREAD();
    return server_ && server_->isListening();
}

bool TServerSocket::Open() {
    SB_ASSERT_UI_THREAD();
    if (Active())
        return true;
    // Taken before the first server listens, so that running out of
    // descriptors hits accepting first and never the rest of the program.
    DescriptorReserve::Instance();
    auto* server = new QTcpServer(this);
    server->setListenBacklogSize(kListenQueue);
    if (!server->listen(QHostAddress::AnyIPv4, static_cast<quint16>(port_))) {
        delete server;
        return false;
    }
    // Qt's own accepting stays off. Its socket engine keeps the first error it
    // records: after one accept has found the queue empty, running out of
    // descriptors looks like that temporary error (Qt neither pauses nor
    // reports it, and tries again in every turn of the event loop); after one
    // failure, every empty queue looks like a failure. The server takes the
    // queue itself.
    server->pauseAccepting();
    server_ = server;
    accepting_ = new QSocketNotifier(server->socketDescriptor(), QSocketNotifier::Read, server);
    connect(accepting_, &QSocketNotifier::activated, this, &TServerSocket::TakeQueue);
    return true;
}

void TServerSocket::Close() {
    SB_ASSERT_UI_THREAD();
    QPointer<TServerSocket> self(this);
    // Work on a copy: the list keeps its entries during the loop anyway, but a
    // handler could open new connections.
    const auto connections = socket_.connections_;
    for (TCustomWinSocket* connection : connections) {
        if (!self)
            return;
        if (std::find(socket_.connections_.begin(), socket_.connections_.end(), connection) !=
            socket_.connections_.end())
            connection->Close();
    }
    if (!self || !server_)
        return;
    CloseWaiting();
    QTcpServer* server = server_;
    server_ = nullptr;
    // Before the descriptor it watches closes.
    delete accepting_;
    accepting_ = nullptr;
    server->close();
    server->deleteLater();
}

void TServerSocket::AcceptPending() {
    acceptPosted_ = false;
    QPointer<TServerSocket> self(this);
    QElapsedTimer clock;
    clock.start();
    // At least one connection per turn, however long it takes.
    bool madeOne = false;
    while (self && server_ && !waiting_.empty()) {
        if (madeOne && clock.elapsed() >= acceptBudgetMs) {
            PostAcceptPending();
            return;
        }
        const int descriptor = waiting_.front();
        waiting_.pop_front();
        auto* tcp = new QTcpSocket;
        if (!tcp->setSocketDescriptor(descriptor)) {
            delete tcp;
            ::close(descriptor);
            continue;
        }
        madeOne = true;
        auto* connection = new TCustomWinSocket(*this, this);
        connection->Attach(tcp);
        socket_.connections_.push_back(connection);
        HandleEvent([this, connection] {
            if (OnClientConnect)
                OnClientConnect(this, connection);
        });
    }
}

void TServerSocket::PostAcceptPending() {
    if (acceptPosted_)
        return;
    acceptPosted_ = true;
    QMetaObject::invokeMethod(this, &TServerSocket::AcceptPending, Qt::QueuedConnection);
}

void TServerSocket::CloseWaiting() {
    // Peers the server never showed: they see the connection end, as if the
    // listen queue had been dropped.
    for (const int descriptor : waiting_)
        ::close(descriptor);
    waiting_.clear();
}

void TServerSocket::TakeQueue() {
    const int listening = static_cast<int>(server_->socketDescriptor());
    const size_t before = waiting_.size();
    int error = 0;
    for (;;) {
        const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            waiting_.push_back(descriptor);
            continue;
        }
        error = errno;
        // Interrupted, a peer that left before its turn, or a network error
        // the system passes on through accept: the next peer may still come.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO || error == ENETDOWN ||
            error == ENOPROTOOPT || error == EHOSTDOWN || error == ENONET ||
            error == EHOSTUNREACH || error == EOPNOTSUPP || error == ENETUNREACH)
            continue;
        break;
    }
    // The system takes the descriptor before it looks at the queue: when none
    // is left, the accept after the one that took the last fails. The reserve
    // goes back to the rest of the program first, before anything else runs.
    if (OutOfResources(error))
        DescriptorReserve::Instance().Release();
    if (waiting_.size() > before)
        PostAcceptPending();
    if (error != EAGAIN && error != EWOULDBLOCK)
        OnAcceptError(error);
}

void TServerSocket::OnAcceptError(int code) {
    QPointer<TServerSocket> self(this);
    // Further peers wait in the listen queue until accepting resumes.
    accepting_->setEnabled(false);
    HandleEvent([this, &code] {
        if (OnError)
            OnError(this, nullptr, TErrorEvent::eeAccept, code);
        if (code != 0)
            throw ESocketError(AsyncSocketErrorText(code), code);
    });
    if (self && server_)
        QTimer::singleShot(kAcceptRetryMs, this, &TServerSocket::ResumeAccepting);
}

void TServerSocket::ResumeAccepting() {
    if (!server_ || !server_->isListening())
        return;
    // Only with the reserve back in hand: otherwise the next accepts would
    // take the last descriptors again.
    if (!DescriptorReserve::Instance().Refill()) {
        QTimer::singleShot(kAcceptRetryMs, this, &TServerSocket::ResumeAccepting);
        return;
    }
    accepting_->setEnabled(true);
}

void TServerSocket::SocketConnected(TCustomWinSocket&) {}

void TServerSocket::SocketRead(TCustomWinSocket& socket) {
    if (OnClientRead)
        OnClientRead(this, &socket);
}

void TServerSocket::SocketClosed(TCustomWinSocket& socket) {
    if (OnClientDisconnect)
        OnClientDisconnect(this, &socket);
}

void TServerSocket::SocketError(TCustomWinSocket& socket, TErrorEvent event, int& code) {
    if (OnClientError)
        OnClientError(this, &socket, event, code);
}

void TServerSocket::SocketFinished(TCustomWinSocket& socket) {
    // Freed from the event loop: whoever closed it may still be looking at it.
    socket.deleteLater();
}

void TServerSocket::SocketDestroyed(TCustomWinSocket& socket) {
    auto& list = socket_.connections_;
    list.erase(std::remove(list.begin(), list.end(), &socket), list.end());
}

} // namespace platform
