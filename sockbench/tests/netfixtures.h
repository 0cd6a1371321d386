#pragma once

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QUdpSocket>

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
