#pragma once

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <sys/socket.h>

#include <memory>

// Ports that are free on loopback right now (the tests run in a private
// network namespace, so nobody else takes them in between).
inline quint16 FreeTcpPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}

inline quint16 FreeUdpPort() {
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress))
        return 0;
    return probe.localPort();
}

// A peer that starts connecting to port on 127.0.0.1.
inline std::unique_ptr<QTcpSocket> ConnectPeer(quint16 port) {
    auto peer = std::make_unique<QTcpSocket>();
    peer->connectToHost(QHostAddress::LocalHost, port);
    return peer;
}

// Ends the connection with a reset instead of an orderly close.
inline void Reset(QTcpSocket& socket) {
    const linger abortive{1, 0};
    ::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_LINGER, &abortive,
                 sizeof abortive);
    socket.abort();
}

// True when the loopback interface is the only one, as in the namespace the
// tests run in. Multicast (joining a group, sending to one) must stay off any
// real interface: tests that need it skip themselves otherwise.
inline bool OnlyLoopback() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return false;
    }
    return !interfaces.isEmpty();
}
