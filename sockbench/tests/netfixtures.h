#pragma once

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <sys/socket.h>

#include <filesystem>
#include <memory>

// Ports that are free right now, taken below the kernel's ephemeral range
// (from 32768): two test programs may share a namespace, and a port handed out
// from that range could be taken by an outgoing connection of the other before
// the test binds it. Each process starts at its own place in the range.
inline quint16 NextCandidatePort() {
    constexpr int kFirst = 20000, kCount = 12000;
    static unsigned next = static_cast<unsigned>(QCoreApplication::applicationPid()) * 7919u;
    return static_cast<quint16>(kFirst + next++ % kCount);
}

inline quint16 FreeTcpPort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpServer probe;
        const quint16 port = NextCandidatePort();
        if (probe.listen(QHostAddress::AnyIPv4, port))
            return port;
    }
    return 0;
}

inline quint16 FreeUdpPort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        QUdpSocket probe;
        const quint16 port = NextCandidatePort();
        if (probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress))
            return port;
    }
    return 0;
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

// Datagrams the system dropped for want of receive-buffer room in this
// namespace (RcvbufErrors of the Udp line in /proc/net/snmp); -1 if unreadable.
inline qint64 KernelDrops() {
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("Udp: "))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        const qsizetype at = names.indexOf("RcvbufErrors");
        if (at >= 0 && at < values.size())
            return values[at].toLongLong();
    }
    return -1;
}

// Socket descriptors this process has open (Qt's own threads come and go with
// descriptors of other kinds, so tests of leaks count sockets).
inline int OpenSockets() {
    int sockets = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        sockets +=
            std::filesystem::read_symlink(entry.path(), error).native().starts_with("socket:");
    }
    return sockets;
}
