#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpSocket;
class QTimer;

namespace platform {

// What an error event reports on.
enum class TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TCustomWinSocket;

namespace detail {
// The component that raises the events of its connections (server or client).
class SocketOwner {
public:
    virtual void SocketConnected(TCustomWinSocket& socket) = 0;
    virtual void SocketRead(TCustomWinSocket& socket) = 0;
    virtual void SocketClosed(TCustomWinSocket& socket) = 0;
    virtual void SocketError(TCustomWinSocket& socket, TErrorEvent event, int& code) = 0;
    // The connection has let go of its descriptor; it will not raise events again.
    virtual void SocketFinished(TCustomWinSocket& socket) = 0;
    // The connection object is being destroyed.
    virtual void SocketDestroyed(TCustomWinSocket& socket) = 0;

protected:
    ~SocketOwner() = default;
};
} // namespace detail

// One TCP connection: a connection that a server accepted, or a client's own.
// Non-blocking and event driven; its events are raised by the component that
// owns it (TServerSocket or TClientSocket) on the user-interface thread.
// Not thread safe: use it on the user-interface thread only.
class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    ~TCustomWinSocket() override;

    // The user's slot: every event of this connection hands the connection
    // back, and its user keeps its own record here. The socket never reads it.
    void* Data = nullptr;

    bool Connected() const;
    // The peer's address as dotted decimal and its port, and the local port.
    // They stay readable after the connection has closed.
    QString RemoteAddress() const;
    int RemotePort() const;
    int LocalPort() const;

    // All bytes that have arrived and not been read yet (possibly none), at
    // most 64 KB: a read event hands on no more; what else the system holds
    // comes with the next read event.
    QByteArray ReceiveText();

    // Hands the bytes to the connection. Returns the number of bytes taken:
    // all of them, 0 when the connection is not established, or -1 when the
    // connection's outgoing buffer is full (the send would block; try again
    // later). A failed send raises the error event (eeSend) and then closes
    // the connection; if the error handler did not clear the code, ESocketError
    // is thrown to the caller.
    int SendText(const QByteArray& bytes);
    // Sends on at once what SendText has taken: what a burst of sends
    // gathered here goes to the system, and the system puts it on the wire
    // without waiting for more or for the peer's acknowledgement. For a send
    // that must leave now (a timed send's tick) instead of when the sends
    // pause; what the system cannot take yet follows as the peer reads.
    // Does nothing when the connection is not established.
    void Push();

    // Closes the connection. If it was connected, its close event is raised
    // at once, inside this call; bytes already handed over are still delivered
    // before the connection ends. Closing a closed connection does nothing.
    // An accepted connection is freed later from the event loop and stays in
    // its server's connection list until then.
    void Close();

    // Switches the system's keep-alive probing of the connection on or off:
    // on, a peer that has been silent for 10 s is probed every 5 s, and after
    // 3 unanswered probes the system ends the connection (its close event
    // follows, with TimedOut(), as after a reset: no error event). Returns
    // false when the connection is not up or the system refused.
    bool SetKeepAlive(bool on);
    // The connection ended because the system gave up on the peer (keep-alive
    // probes or retransmissions went unanswered), not by a close or reset.
    // Known from the close event on; cleared when the connection is made anew.
    bool TimedOut() const { return timedOut_; }

private:
    friend class TServerSocket;
    friend class TClientSocket;

    TCustomWinSocket(detail::SocketOwner& owner, QObject* parent);

    // Takes over a socket that is already connected (accepted) or that is
    // about to connect (client).
    void Attach(QTcpSocket* socket);
    void OnConnected();
    void OnReadyRead();
    void OnQtError(int qtError);
    void OnUnconnected();
    // Raises the error event from the event loop; an uncleared code is shown
    // in the standard error box.
    void RaiseError(TErrorEvent event, int code);
    // Gives what a burst of sends gathered to the socket.
    void HandOver();
    // Sends out, once sending pauses, what is held back here or by the system.
    void SchedulePush();
    void CacheAddresses();
    // Lets go of the descriptor: pending output is flushed in the background,
    // by a socket that no longer belongs to this connection or its component,
    // so freeing either right after the close loses nothing.
    void ReleaseSocket();
    void Finish();

    detail::SocketOwner* owner_;
    QTcpSocket* tcp_ = nullptr;
    QTimer* pushTimer_ = nullptr;
    QByteArray held_;
    bool sentSincePush_ = false;
    bool open_ = false;
    bool connected_ = false;
    bool timedOut_ = false;
    // Keep-alive probing is on for the current socket.
    bool keepAlive_ = false;
    QString remoteAddress_;
    int remotePort_ = 0;
    int localPort_ = 0;
};

// The text of an error that its handler did not clear.
QString AsyncSocketErrorText(int code);

} // namespace platform
