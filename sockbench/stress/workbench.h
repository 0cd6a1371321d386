#pragma once

#include "platform/seams.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TForm1;
class TMySocket;

// The real main window of the workbench, driven the way a user drives it:
// endpoints are made with "创建" on their kind node, and their dialogs are
// answered through the dialog seam. Message boxes are answered through the
// box seam and recorded; the stress expects none.
//
// It watches the endpoints by wrapping their event handlers: each observer
// runs in the handler's place and calls the workbench's own handler, so what
// the workbench does is unchanged. Use on the user-interface thread only.
class Workbench {
public:
    // An accepted connection as it ended: the peer's port and what the
    // connection's window had counted as received, read just before the
    // workbench removed the connection with its window.
    struct EndedConnection {
        int remotePort = 0;
        int counted = 0;
    };

    // Makes the program's forms and shows the main window.
    Workbench();
    ~Workbench();
    Workbench(const Workbench&) = delete;
    Workbench& operator=(const Workbench&) = delete;

    // A "TCP Server" on port with "启动Web服务" ticked in its window. False,
    // with the reason, when the server is not listening afterwards.
    bool CreateWebServer(int port, QString* failure);
    // A "UDP Server" on port. False, with the reason, when it is not bound.
    bool CreateUdpServer(int port, QString* failure);

    TForm1& Form() { return *form_; }
    TMySocket* Server() const { return server_; }
    TMySocket* UdpServer() const { return udpServer_; }

    // Runs after the workbench has handled each datagram the UDP server
    // received, with the datagram's bytes.
    std::function<void(const QByteArray&)> onDatagram;

    int Accepted() const { return accepted_; }
    const std::vector<EndedConnection>& Ended() const { return ended_; }
    // Every message and error box shown so far.
    const QStringList& Boxes() const { return boxes_; }

    // What is left of the accepted connections: their records in the
    // registry, their nodes under the server's node, the server's own list,
    // and data windows beyond those of the two servers.
    int ConnectionRecords() const;
    int ConnectionNodes() const;
    int ServerConnections() const;
    int ExtraDataWindows() const;
    // The UDP server window's receive counter and the counter text it shows.
    int UdpCounted() const;
    QString UdpCounterText() const;

    // Destroys the main window with everything it holds, as the program does
    // at its end, and lets the event loop free what was left for it.
    void DestroyForm();

private:
    TMySocket* Create(const char* kindText, const char* edit, int port);
    void WatchServer();
    void WatchUdpServer();

    platform::Answerers previousAnswerers_;
    std::unique_ptr<TForm1> form_;
    TMySocket* server_ = nullptr;
    TMySocket* udpServer_ = nullptr;
    int accepted_ = 0;
    std::vector<EndedConnection> ended_;
    QStringList boxes_;
};
