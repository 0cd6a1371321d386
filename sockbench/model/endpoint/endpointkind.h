#pragma once

#include <QString>

#include <array>

// The kinds of endpoint. A record's kind is decided once, when the record is
// made (TMySocket's constructor), and everything that depends on it switches
// over it, so that the compiler (-Wswitch) names every place that does not
// handle a kind. The value 0 is no kind: a record made without one takes no
// kind's path anywhere.
enum class EndpointKind {
    TcpServer = 1,
    TcpClient,
    // A connection that a "TCP Server" accepted; never made by the user.
    TcpServerClient,
    UdpServer,
    UdpClient,
    UdpGroup,
};

// The kinds the user creates, in the order of their nodes in the tree.
inline constexpr std::array<EndpointKind, 5> kCreatableKinds{
    EndpointKind::TcpServer, EndpointKind::TcpClient, EndpointKind::UdpServer,
    EndpointKind::UdpClient, EndpointKind::UdpGroup};

// The kinds' texts: the labels of the kind nodes, and what TMySocket::Kind
// shows.
namespace kind {
inline constexpr char TcpServer[] = "TCP Server";
inline constexpr char TcpClient[] = "TCP Client";
inline constexpr char TcpServerClient[] = "TCP ServerClient";
inline constexpr char UdpServer[] = "UDP Server";
inline constexpr char UdpClient[] = "UDP Client";
inline constexpr char UdpGroup[] = "UDP Group";
} // namespace kind

// The kinds with a connection (or, for a server, connections to come); the
// others send and receive datagrams, which the system may refuse.
bool IsTcp(EndpointKind kind);

// The kind's text; empty for no kind.
QString KindText(EndpointKind kind);

// The text of an endpoint's node: an address and a port, as "host[port]".
QString NodeLabel(const QString& host, int port);
