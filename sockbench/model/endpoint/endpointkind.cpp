/*
 * Maps an endpoint kind to its display text and to TCP or UDP, and formats node labels; the
 * functions keep no state.
 */
#include "endpoint/endpointkind.h"

QString KindText(EndpointKind kind) {
    switch (kind) {
    case EndpointKind::TcpServer:
        return QString::fromLatin1(kind::TcpServer);
    case EndpointKind::TcpClient:
        return QString::fromLatin1(kind::TcpClient);
    case EndpointKind::TcpServerClient:
        return QString::fromLatin1(kind::TcpServerClient);
    case EndpointKind::UdpServer:
        return QString::fromLatin1(kind::UdpServer);
    case EndpointKind::UdpClient:
        return QString::fromLatin1(kind::UdpClient);
    case EndpointKind::UdpGroup:
        return QString::fromLatin1(kind::UdpGroup);
    }
    // Reached by a value outside the enumerators, such as the 0 of a record made without a kind.
    return {};
}

QString NodeLabel(const QString& host, int port) {
    // IPv6 hosts get no special form: "::1" with port 80 gives "::1[80]".
    return host + "[" + QString::number(port) + "]";
}

bool IsTcp(EndpointKind kind) {
    switch (kind) {
    case EndpointKind::TcpServer:
    case EndpointKind::TcpClient:
    case EndpointKind::TcpServerClient:
        return true;
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return false;
    }
    return false;
}
