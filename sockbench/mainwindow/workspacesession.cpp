#include "mainwindow/workspacesession.h"

#include "Unit1.h"
#include "datapanel.h"
#include "datawindow/windowsettings.h"
#include "endpoint/localport.h"
#include "mainwindow/workspaceopener.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/seams.h"
#include "platform/treeview.h"
#include "platform/uithread.h"

#include <QDir>
#include <QFile>
#include <QFrame>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSaveFile>
#include <QScopedValueRollback>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QString kSessionFilter = QStringLiteral("会话文件 (*.json);;所有文件 (*)");

// An endpoint of a workspace as its messages name it.
QString WorkspaceName(const workspace::Endpoint& endpoint) {
    switch (endpoint.kind) {
    case EndpointKind::TcpServer:
    case EndpointKind::UdpServer:
    case EndpointKind::TcpServerClient:
        return KindText(endpoint.kind) + "[" + QString::number(endpoint.port) + "]";
    case EndpointKind::TcpClient:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        break;
    }
    return KindText(endpoint.kind) + u' ' + NodeLabel(endpoint.host, endpoint.port);
}

} // namespace

WorkspaceSession::WorkspaceSession(TForm1& form) : QObject(&form), form_(form) {}

void WorkspaceSession::Cancel() {
    if (opener_)
        opener_->Cancel();
}

std::vector<workspace::Endpoint> WorkspaceSession::Endpoints() const {
    std::vector<workspace::Endpoint> endpoints;
    for (int i = 0; i < form_.SocketList->Count(); ++i) {
        const TMySocket* record = form_.SocketList->Items(i);
        workspace::Endpoint endpoint;
        endpoint.kind = record->Type;
        switch (record->Type) {
        case EndpointKind::TcpServerClient:
            continue; // its peer made it
        case EndpointKind::TcpServer:
            endpoint.port = record->LocalPort;
            break;
        case EndpointKind::TcpClient:
            endpoint.host = record->RemoteIP;
            endpoint.port = record->RemotePort;
            break;
        case EndpointKind::UdpClient:
            endpoint.host = record->RemoteIP;
            endpoint.port = record->RemotePort;
            endpoint.localPort = record->LocalPort;
            break;
        case EndpointKind::UdpServer:
            // Its peer is whoever sent last: not part of the endpoint.
            endpoint.port = record->LocalPort;
            break;
        case EndpointKind::UdpGroup:
            endpoint.host = record->GroupIP;
            endpoint.port = record->GroupPort;
            break;
        }
        if (const TFrmData* window = record->DataForm)
            windowsettings::Read(*window, endpoint);
        endpoints.push_back(endpoint);
    }
    return endpoints;
}

void WorkspaceSession::Save() {
    SB_ASSERT_UI_THREAD();
    const QString path =
        platform::GetSaveFileName(QStringLiteral("保存会话"), QStringLiteral("会话.json"));
    if (path.isEmpty())
        return;
    const QByteArray bytes = workspace::ToJson(Endpoints());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        platform::ShowMessage(QStringLiteral("无法保存会话文件!\n%1\n%2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
}

void WorkspaceSession::Open() {
    SB_ASSERT_UI_THREAD();
    const QString path = platform::GetOpenFileName(QStringLiteral("打开会话"), kSessionFilter);
    if (path.isEmpty())
        return;
    const auto refuse = [&path](const QString& why) {
        platform::ShowMessage(QStringLiteral("无法打开会话文件,没有创建任何端点。\n%1\n%2")
                                  .arg(QDir::toNativeSeparators(path), why));
    };
    // Opened without waiting and looked at before anything is read: a pipe or
    // a device chosen here would hold the window in open() or read() until a
    // writer came.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refuse(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        refuse(QStringLiteral("不是普通文件,不是会话文件"));
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        refuse(file.errorString());
        return;
    }
    if (file.size() > workspace::kLargestFile) {
        refuse(QStringLiteral("文件过大,不是会话文件"));
        return;
    }
    const workspace::Parsed parsed = workspace::FromJson(file.read(workspace::kLargestFile + 1));
    if (!parsed.error.isEmpty()) {
        refuse(parsed.error);
        return;
    }
    Open(parsed.endpoints);
}

void WorkspaceSession::Open(const std::vector<workspace::Endpoint>& endpoints) {
    SB_ASSERT_UI_THREAD();
    if (form_.Closing)
        return;
    if (!opener_) {
        const auto make = [this](const workspace::Endpoint& endpoint) { Create(endpoint); };
        const auto done = [this](bool finished) { BatchDone(finished); };
        opener_ = new WorkspaceOpener(&form_, {make, done});
    }
    // A workspace opened while another one still opens leads again.
    leads_ = true;
    shownFront_ = false;
    opener_->Open(endpoints);
}

void WorkspaceSession::BatchDone(bool finished) {
    const QList<QPointer<QMdiSubWindow>> windows = std::exchange(form_.heldWindows_, {});
    if (!form_.Closing) {
        // Has the user worked in the window, or another node or window been
        // chosen, since the opening brought one forward? Then what the user
        // has stays where it is.
        const TTreeNode* selected = form_.TreeView1->Selected();
        const bool untouched = front_ && form_.MdiArea->currentSubWindow() == front_ && selected &&
                               selected->Data && selected->Data->DataForm &&
                               selected->Data->DataForm->parentWidget() == front_;
        if (leads_ && (opener_->UserActed() || (shownFront_ && !untouched)))
            leads_ = false;
        QMdiSubWindow* newest = nullptr;
        for (const QPointer<QMdiSubWindow>& window : windows)
            if (TForm1::HoldsEndpoint(window))
                newest = window;
        if (newest)
            newest_ = newest;
        // Bringing a window forward passes over every window of the area, so
        // the opening does it once it has ended, or while no window is in
        // front yet; until then its windows go behind the one in front.
        // (The area's current window may be one that was added hidden.)
        QMdiSubWindow* front = form_.MdiArea->currentSubWindow();
        if (front && (!front->isVisible() || !TForm1::HoldsEndpoint(front)))
            front = nullptr;
        const bool bring = leads_ && TForm1::HoldsEndpoint(newest_) && (finished || !front);
        // Behind a maximised window they do not paint, as DocumentFrame has
        // every window but the maximised one; switched off before they are
        // shown, they ask for no repaint either. (Left on, DocumentFrame
        // would switch them off when the front changes: every control of all
        // of them at once.)
        const bool covered = front && front->isMaximized();
        for (const QPointer<QMdiSubWindow>& window : windows) {
            if (!TForm1::HoldsEndpoint(window) || (bring && window == newest_))
                continue;
            if (covered)
                window->setUpdatesEnabled(false);
            TForm1::ShowInactive(window);
        }
        if (bring) {
            form_.BringToFront(newest_);
            front_ = newest_;
            shownFront_ = true;
        } else if (front && newest) {
            front->raise();
        }
        if (form_.SocketList->Count() > 0)
            form_.Panel3->hide();
    }
    if (finished) {
        leads_ = true;
        shownFront_ = false;
        front_ = nullptr;
        newest_ = nullptr;
    }
}

bool WorkspaceSession::Create(const workspace::Endpoint& endpoint) {
    // Creation may show messages whose loops end the program.
    if (form_.Closing)
        return false;
    const QScopedValueRollback hold(form_.holdWindows_, true);
    const QScopedValueRollback name(form_.creationName_, WorkspaceName(endpoint));
    // The values go where the kind's dialog puts them on OK, and the same
    // creation runs.
    switch (endpoint.kind) {
    case EndpointKind::TcpServer:
        ServerPort = endpoint.port;
        form_.CreateTcpServer();
        break;
    case EndpointKind::TcpClient:
        ClientIP = endpoint.host;
        ClientPort = endpoint.port;
        form_.CreateTcpClient();
        break;
    case EndpointKind::UdpClient:
        if (LocalPortInUse(endpoint.localPort)) {
            platform::ShowMessage(QStringLiteral("UDP Client %1[%2]: 本地端口%3已被占用，未创建")
                                      .arg(endpoint.host)
                                      .arg(endpoint.port)
                                      .arg(endpoint.localPort));
            return false;
        }
        UdpRemoteIP = endpoint.host;
        UdpRemotePort = endpoint.port;
        UdpLocalPort = endpoint.localPort;
        form_.CreateUdpClient();
        break;
    case EndpointKind::UdpServer:
        if (LocalPortInUse(endpoint.port)) {
            platform::ShowMessage(
                QStringLiteral("UDP Server: 本地端口%1已被占用，未创建").arg(endpoint.port));
            return false;
        }
        UdpServerPort = endpoint.port;
        form_.CreateUdpServer();
        break;
    case EndpointKind::UdpGroup:
        GroupIPText = endpoint.host;
        GroupPortValue = endpoint.port;
        form_.CreateUdpGroup();
        break;
    case EndpointKind::TcpServerClient:
        return false;
    }
    // The newest record is the one just made (its messages may have run
    // loops, but nothing else creates endpoints of the user's kinds).
    TMySocket* record = form_.SocketList->Count() > 0
                            ? form_.SocketList->Items(form_.SocketList->Count() - 1)
                            : nullptr;
    if (!record || record->Type != endpoint.kind || !record->DataForm)
        return false;
    windowsettings::Apply(*record->DataForm, endpoint);
    return true;
}
