#include "workbench.h"

#include "Unit1.h"
#include "datapanel.h"
#include "demoscript.h"
#include "endpoint/mysocket.h"
#include "mainwindow/program.h"
#include "platform/controls.h"
#include "platform/nmudp.h"
#include "platform/serversocket.h"
#include "platform/treeview.h"

#include <QApplication>
#include <QCheckBox>
#include <QMdiArea>
#include <QMdiSubWindow>

Workbench::Workbench() {
    // Installed before the forms are made, so a box shown during their creation is already
    // recorded.
    previousAnswerers_ = platform::SetAnswerers(platform::Answerers{
        [this](const platform::ShownBox& box) {
            boxes_ << (box.kind == platform::BoxKind::Error ? QStringLiteral("error box: ")
                                                            : QStringLiteral("message box: ")) +
                          box.text;
        },
        demoscript::AnswerDialog,
        [](const QUrl&) {},
        {},
        [](const QString&, const QString&) { return QString(); },
        [](const QString&, const QString&) { return QString(); },
    });
    form_ = CreateProgramForms();
    form_->show();
}

// The form goes while the answers are still in place, so boxes shown during its teardown are
// recorded too; the installed answers capture this and must be replaced before the object ends.
Workbench::~Workbench() {
    DestroyForm();
    platform::SetAnswerers(std::move(previousAnswerers_));
}

TMySocket* Workbench::Create(const char* kindText, const char* edit, int port) {
    TMySocket* record = demoscript::Create(*form_, kindText, {{edit, QString::number(port)}});
    // A record of another kind counts as no record, so callers need to test for null alone.
    return record && record->Kind == QLatin1String(kindText) ? record : nullptr;
}

bool Workbench::CreateWebServer(int port, QString* failure) {
    server_ = Create(kind::TcpServer, "Edit1", port);
    auto* socket = server_ ? qobject_cast<platform::TServerSocket*>(server_->Socket) : nullptr;
    if (!socket || !socket->Active() || !server_->DataForm) {
        *failure = QStringLiteral("the TCP server on port %1 is not listening").arg(port);
        return false;
    }
    // Ticked with a click, as in the server's window.
    server_->DataForm->ckwebsvr->click();
    // A click toggles, so a box that was ticked beforehand ends up unticked and fails here.
    if (!server_->DataForm->ckwebsvr->isChecked()) {
        *failure = QStringLiteral("启动Web服务 is not ticked");
        return false;
    }
    WatchServer();
    return true;
}

bool Workbench::CreateUdpServer(int port, QString* failure) {
    udpServer_ = Create(kind::UdpServer, "Edit3", port);
    if (!udpServer_ || !udpServer_->UdpServer || udpServer_->UdpServer->BoundPort() != port ||
        !udpServer_->DataForm) {
        *failure = QStringLiteral("the UDP server is not bound to port %1").arg(port);
        return false;
    }
    WatchUdpServer();
    return true;
}

void Workbench::WatchServer() {
    using platform::TCustomWinSocket;
    using platform::TServerSocket;
    auto* socket = qobject_cast<TServerSocket*>(server_->Socket);
    // The handler is copied out before the wrapper replaces it; reading the member inside the
    // wrapper would call the wrapper itself without end.
    auto connected = socket->OnClientConnect;
    socket->OnClientConnect = [this, connected](TServerSocket* sender, TCustomWinSocket* client) {
        ++accepted_;
        connected(sender, client);
    };
    // The window of a connection goes with it: its counter is read first.
    auto disconnected = socket->OnClientDisconnect;
    socket->OnClientDisconnect = [this, disconnected](TServerSocket* sender,
                                                      TCustomWinSocket* client) {
        // A client without a record or data window is still listed, with -1 as its count, which
        // keeps it apart from a connection that received 0 bytes.
        if (auto* record = static_cast<TMySocket*>(client->Data); record && record->DataForm)
            ended_.push_back({record->RemotePort, static_cast<int>(record->DataForm->RecvBytes)});
        else
            ended_.push_back({client->RemotePort(), -1});
        disconnected(sender, client);
    };
}

void Workbench::WatchUdpServer() {
    platform::TNMUDP* udp = udpServer_->UdpServer;
    auto received = udp->OnDataReceived;
    udp->OnDataReceived = [this, received](platform::TNMUDP* sender, int count,
                                           const QString& fromIP, int port) {
        received(sender, count, fromIP, port);
        // Looked up at each datagram, so onDatagram may be set or cleared after the server was
        // created.
        if (onDatagram)
            onDatagram(count < 0 ? QByteArray() : sender->ReadStream().left(count));
    };
}

int Workbench::ConnectionRecords() const {
    int count = 0;
    for (int i = 0; i < form_->SocketList->Count(); ++i) {
        if (form_->SocketList->Items(i)->Kind == QLatin1String(kind::TcpServerClient))
            ++count;
    }
    return count;
}

int Workbench::ConnectionNodes() const {
    return server_ && server_->Node ? server_->Node->Count() : 0;
}

int Workbench::ServerConnections() const {
    auto* socket = server_ ? qobject_cast<platform::TServerSocket*>(server_->Socket) : nullptr;
    return socket ? socket->Socket()->ActiveConnections() : 0;
}

int Workbench::ExtraDataWindows() const {
    // The two servers' own windows are taken off: 5 windows give 3 extra. The result has meaning
    // only once both servers exist; with a single window it is -1.
    return static_cast<int>(form_->MdiArea->subWindowList().size()) - 2;
}

int Workbench::UdpCounted() const {
    return udpServer_ && udpServer_->DataForm ? static_cast<int>(udpServer_->DataForm->RecvBytes)
                                              : 0;
}

QString Workbench::UdpCounterText() const {
    return udpServer_ && udpServer_->DataForm ? udpServer_->DataForm->StatusBar2->PanelText(0)
                                              : QString();
}

void Workbench::DestroyForm() {
    if (!form_)
        return;
    // Cleared before the form goes, so queries through them give 0 or an empty text from here on.
    server_ = nullptr;
    udpServer_ = nullptr;
    form_.reset();
    // processEvents does not deliver deferred deletions by itself, so they are sent explicitly.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}
