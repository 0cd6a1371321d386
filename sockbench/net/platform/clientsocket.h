#pragma once

#include "platform/customwinsocket.h"

#include <QObject>
#include <QString>

#include <functional>

namespace platform {

// The client socket component: connects to Host:Port without blocking and
// raises events when the connection comes up, when data arrives, when it goes
// down and on errors. Use on the user-interface thread only.
class TClientSocket : public QObject, private detail::SocketOwner {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TClientSocket* Sender, TCustomWinSocket* Socket)>;
    // The handler may set ErrorCode to 0, which drops the error silently;
    // otherwise it is shown as "Asynchronous socket error <code>" in the
    // standard error box.
    using TErrorEventHandler = std::function<void(TClientSocket* Sender, TCustomWinSocket* Socket,
                                                  TErrorEvent ErrorEvent, int& ErrorCode)>;

    explicit TClientSocket(QObject* parent = nullptr);
    // Drops an open connection without raising its events.
    ~TClientSocket() override;

    QString Host() const { return host_; }
    void SetHost(const QString& host) { host_ = host; }
    int Port() const { return port_; }
    // Only the low 16 bits are used.
    void SetPort(int port) { port_ = port; }

    // True while connecting or connected.
    bool Active() const;

    // Starts connecting and returns at once; OnConnect or OnError follows.
    // A host name is looked up first, while pending messages keep being
    // processed. Returns false (nothing started) when Host is empty or has no
    // IPv4 address, or when the component is destroyed during the look-up.
    // The connection's local port is known as soon as this returns true.
    // Opening an active client does nothing and returns true.
    bool Open();

    // Ends the connection. If it was connected, OnDisconnect is raised at once,
    // inside this call. Closing a closed client does nothing.
    void Close();

    // The client's connection; its Data slot belongs to the user and survives
    // reconnections.
    TCustomWinSocket* Socket() { return socket_; }

    TNotifyEvent OnConnect;
    TNotifyEvent OnRead;
    TNotifyEvent OnDisconnect;
    TErrorEventHandler OnError;

private:
    void SocketConnected(TCustomWinSocket& socket) override;
    void SocketRead(TCustomWinSocket& socket) override;
    void SocketClosed(TCustomWinSocket& socket) override;
    void SocketError(TCustomWinSocket& socket, TErrorEvent event, int& code) override;
    void SocketFinished(TCustomWinSocket& socket) override;
    void SocketDestroyed(TCustomWinSocket& socket) override;

    QString host_;
    int port_ = 0;
    TCustomWinSocket* socket_;
};

} // namespace platform
