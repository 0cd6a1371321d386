#pragma once

#include <QHostAddress>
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
