#pragma once

#include "endpoint/endpointkind.h"
#include "platform/winsock.h"

#include <QString>

#include <netinet/in.h>

#include <memory>
#include <vector>

class QObject;
class TFrmData;
class TTreeNode;

namespace platform {
class TNMUDP;
}

// Window message that tells a data window its multicast socket has data.
inline constexpr unsigned WM_GROUPSOCKET = 0x401;

// One endpoint: a TCP server, a TCP client, a connection a server accepted, a
// UDP client, a UDP server or a member of a multicast group. A plain record:
// the references in it never own what they point to; SocketList owns the
// record itself. A new record has its kind and nothing else: every number 0,
// every other text empty and every reference null (the group socket is
// INVALID_SOCKET, so that a record that never had one can never close a
// descriptor it does not own).
class TMySocket {
public:
    // A record of no kind.
    TMySocket() = default;
    // A record of the kind: Type and its text Kind are set.
    explicit TMySocket(EndpointKind kind);

    QString CreateTime;
    // The kind's text ("TCP Server", ...), for display; behaviour follows Type.
    QString Kind;
    // The kind, decided when the record is made.
    const EndpointKind Type{};
    // The socket component: platform::TServerSocket ("TCP Server"),
    // platform::TClientSocket ("TCP Client"), platform::TCustomWinSocket
    // ("TCP ServerClient") or platform::TNMUDP (the two UDP kinds); null for
    // "UDP Group".
    QObject* Socket = nullptr;
    TTreeNode* Node = nullptr;
    // 1 while a TCP server listens or a TCP connection is up, else 0.
    int Active = 0;
    int LocalPort = 0;
    QString LocalIP;
    int RemotePort = 0;
    QString RemoteIP;
    // The endpoint's data window.
    TFrmData* DataForm = nullptr;
    platform::TNMUDP* UdpClient = nullptr;
    platform::TNMUDP* UdpServer = nullptr;
    winsock::SOCKET GroupSock = winsock::INVALID_SOCKET;
    sockaddr_in LocalAddr{};
    sockaddr_in GroupAddr{};
    ip_mreq GroupReq{};
    int GroupPort = 0;
    QString GroupIP;
};

// The registry of endpoint records, in the order they were added. It owns its
// records: removing one destroys it. There is no lookup by kind or name;
// finding a record is a scan comparing identities.
class TSocketList {
public:
    TSocketList() = default;
    TSocketList(const TSocketList&) = delete;
    TSocketList& operator=(const TSocketList&) = delete;

    // Appends the record and returns it.
    TMySocket* Add(std::unique_ptr<TMySocket> record);
    // Removes and destroys the record; does nothing for a record not in the list.
    void Remove(TMySocket* record);
    int Count() const { return static_cast<int>(items_.size()); }
    // The record at index (0-based, insertion order); null when out of range.
    TMySocket* Items(int index) const;
    // The index of the record, or -1.
    int IndexOf(const TMySocket* record) const;

private:
    std::vector<std::unique_ptr<TMySocket>> items_;
};
