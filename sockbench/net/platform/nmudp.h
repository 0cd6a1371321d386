#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class DatagramReader;

// The UDP component: one datagram socket bound to a local port on every IPv4
// address, a remote host and port for sending, and an event for every
// datagram received. Use on the user-interface thread only; the socket is
// read on a thread of the component's own (so that the system drops nothing
// while the user interface is busy), and the events come on the user-interface
// thread, in the order received, a few milliseconds' worth per pass of the
// event loop.
class TNMUDP : public QObject {
    Q_OBJECT
public:
    // NumberBytes is the datagram's length (any size up to 65,507 bytes), or
    // -1 when reading it failed; FromIP is dotted decimal.
    using TDataReceivedEvent =
        std::function<void(TNMUDP* Sender, int NumberBytes, const QString& FromIP, int Port)>;

    explicit TNMUDP(QObject* parent = nullptr);
    ~TNMUDP() override;

    int LocalPort() const { return localPort_; }
    // Binds at once: closes the current socket and binds a new one to the port
    // (its low 16 bits) on every local IPv4 address, without sharing the port.
    // A failed bind is not reported; the component then receives nothing and
    // sends from a port the system picks. Returns whether the bind succeeded.
    bool SetLocalPort(int port);
    // The port the socket is actually bound to (0 when it is not bound).
    int BoundPort() const;

    QString RemoteHost() const { return remoteHost_; }
    void SetRemoteHost(const QString& host) { remoteHost_ = host; }
    int RemotePort() const { return remotePort_; }
    // Only the low 16 bits are used.
    void SetRemotePort(int port) { remotePort_ = port; }

    // The datagram whose event is running (kept until the next one arrives).
    QByteArray ReadStream() const { return current_; }

    // Sends the bytes as one datagram to RemoteHost:RemotePort. A host name is
    // looked up first, while pending messages keep being processed. Throws
    // EUdpError when there is no remote host or it has no IPv4 address.
    // Returns the bytes sent, or -1 when the system refused the datagram
    // (SendError tells why). Broadcast addresses are allowed. A full send
    // buffer is waited for (up to 1 s, nothing processed meanwhile), as a
    // blocking socket would. If the component is destroyed during the
    // look-up, returns -1 without touching it.
    int SendStream(const QByteArray& bytes);
    // The system's error number for the last SendStream that returned -1
    // (0 after one that sent).
    int SendError() const { return sendError_; }

    // Closes the socket; nothing more is received until SetLocalPort.
    void Close();

    TDataReceivedEvent OnDataReceived;
    // Raised, in order among the datagrams, where the component had to drop
    // datagrams because the queue of those not yet handed over was full.
    std::function<void(TNMUDP* Sender, std::int64_t Datagrams, std::int64_t Bytes)>
        OnDatagramsDropped;

private:
    void HandOver();
    int EnsureSocket();
    void StartReader();

    int fd_ = -1;
    bool bound_ = false;
    std::unique_ptr<DatagramReader> reader_;
    // Changes whenever the socket is closed, so that a hand-over running
    // when a handler closes or replaces the socket stops.
    unsigned generation_ = 0;
    int localPort_ = 0;
    QString remoteHost_;
    int remotePort_ = 0;
    QByteArray current_;
    int sendError_ = 0;
};

} // namespace platform
