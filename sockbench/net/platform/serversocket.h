#pragma once

#include "platform/customwinsocket.h"

#include <QObject>

#include <deque>
#include <functional>
#include <vector>

class QSocketNotifier;
class QTcpServer;

namespace platform {

class TServerSocket;

// The listening socket of a server: the user's slot and the list of the
// connections the server has accepted, in the order of acceptance. A closed
// connection stays in the list until it is freed from the event loop, so a
// loop that closes the connections one after the other sees every entry.
class TServerWinSocket {
public:
    void* Data = nullptr;

    int ActiveConnections() const { return static_cast<int>(connections_.size()); }
    // The connection at index (0-based); null when index is out of range.
    TCustomWinSocket* Connections(int index) const;

private:
    friend class TServerSocket;
    std::vector<TCustomWinSocket*> connections_;
};

// The server socket component: listens for TCP connections on every local
// IPv4 address and raises an event for each accepted connection, each batch
// of data, each close and each error. Use on the user-interface thread only.
class TServerSocket : public QObject, private detail::SocketOwner {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket)>;
    // The handler may set ErrorCode to 0, which drops the error silently;
    // otherwise the error is shown as "Asynchronous socket error <code>" in
    // the standard error box.
    using TErrorEventHandler = std::function<void(TServerSocket* Sender, TCustomWinSocket* Socket,
                                                  TErrorEvent ErrorEvent, int& ErrorCode)>;

    explicit TServerSocket(QObject* parent = nullptr);
    // Drops the remaining connections without raising their events.
    ~TServerSocket() override;

    int Port() const { return port_; }
    // The port to listen on; only its low 16 bits are used.
    void SetPort(int port) { port_ = port; }

    bool Active() const;
    // Starts listening on every local IPv4 address at Port with the longest
    // listen queue the system allows. Returns false (and stays closed) when that fails, typically
    // because the port is taken. Opening an open server does nothing and returns true.
    bool Open();
    // Closes every connection that is still open, one after the other (each
    // raises its close event at once), then stops listening.
    void Close();

    TServerWinSocket* Socket() { return &socket_; }

    TNotifyEvent OnClientConnect;
    TNotifyEvent OnClientRead;
    TNotifyEvent OnClientDisconnect;
    // Errors of accepted connections.
    TErrorEventHandler OnClientError;
    // Errors of the listening socket itself (Socket is null).
    TErrorEventHandler OnError;

private:
    // Makes a connection of each descriptor taken from the listen queue, as
    // many as fit in a short time, then lets the event loop run before the
    // next ones, so a burst of peers never freezes the windows.
    void AcceptPending();
    void PostAcceptPending();
    void CloseWaiting();
    // Takes every peer the listen queue holds, up to an empty queue or an
    // error, into waiting_ as bare descriptors: a peer becomes a socket
    // object and a connection only in its turn (AcceptPending), so its data
    // and close wait in the system until then and are reported in order.
    void TakeQueue();
    // A failed accept (errno value): pauses accepting, reports the error on
    // the listening socket and tries again later.
    void OnAcceptError(int code);
    // Accepting again after a failed accept, once descriptors are free.
    void ResumeAccepting();

    void SocketConnected(TCustomWinSocket& socket) override;
    void SocketRead(TCustomWinSocket& socket) override;
    void SocketClosed(TCustomWinSocket& socket) override;
    void SocketError(TCustomWinSocket& socket, TErrorEvent event, int& code) override;
    void SocketFinished(TCustomWinSocket& socket) override;
    void SocketDestroyed(TCustomWinSocket& socket) override;

    // Listens; the server accepts from its descriptor itself (accepting_).
    QTcpServer* server_ = nullptr;
    QSocketNotifier* accepting_ = nullptr;
    // Accepted by the system but not yet made connections (oldest first).
    std::deque<int> waiting_;
    bool acceptPosted_ = false;
    TServerWinSocket socket_;
    int port_ = 0;
};

} // namespace platform
