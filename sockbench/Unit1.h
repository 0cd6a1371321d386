#pragma once

#include "endpoint/mysocket.h"
#include "platform/customwinsocket.h"
#include "saved/workspace.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QToolButton;
class TFrmData;
class TImageList;
class TTreeNode;
class TTreeView;
class WorkspaceSession;
namespace platform {
class ClickableLabel;
class ImagePanel;
class SkinButton;
class TClientSocket;
class TNMUDP;
class TServerSocket;
} // namespace platform

// The main window: the tool bar, the tree of endpoints, the information panel
// and the multiple-document area in which the endpoints' data windows appear.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    // Program end: every endpoint goes through RemoveEndpoint, newest first,
    // its socket component without raising events and the tree without
    // reporting selections.
    ~TForm1() override;

    // The registry of endpoint records; made by FormCreate.
    std::unique_ptr<TSocketList> SocketList;
    // Set once the program is ending ("退出" pressed or the window closed):
    // the message loop ends only after the handler that is running returns,
    // so long actions (a repeated send, its retry) stop at their next step.
    bool Closing = false;

    QFrame* Panel1;
    platform::ImagePanel* suiImagePanel1;
    platform::SkinButton* Button1;
    platform::SkinButton* Button2;
    platform::SkinButton* Button8;
    QToolButton* Button5;
    QToolButton* Button6;
    QSplitter* Splitter1;
    QFrame* Panel2;
    TTreeView* TreeView1;
    QMdiArea* MdiArea;
    QFrame* Panel3;
    platform::ClickableLabel* Image1;
    platform::ClickableLabel* Label1;
    QPlainTextEdit* Memo1;
    platform::ClickableLabel* Image2;
    platform::ClickableLabel* Label2;
    QPlainTextEdit* Memo2;
    platform::ClickableLabel* Image3;
    platform::ClickableLabel* Label3;
    QPlainTextEdit* WebStr1;
    QPlainTextEdit* WebStr2;
    QStatusBar* StatusBar1;
    TImageList* ImageList1;

    // The kind node with the label, or null.
    TTreeNode* KindNode(const QString& label) const;
    // The kind's node; null for "TCP ServerClient", which stands under its
    // server's node.
    TTreeNode* KindNode(EndpointKind kind) const;

    // Puts a data window into the multiple-document area, maximised and in
    // front of the others (restored, it is 511 x 509).
    QMdiSubWindow* AddDataWindow(TFrmData* form);
    // Gives the record a new data window, each naming the other, put into
    // the multiple-document area with AddDataWindow. A window made while a
    // server takes a burst of connections may be shown once the burst's
    // current part is done (showLater): only the newest of them is shown
    // maximised, the others are shown behind it as restored windows, as they
    // would be after the next one had been maximised.
    void MakeDataWindow(TMySocket* record, bool showLater = false);
    // Shows a data window again (also after it was minimised) and brings it
    // to the front.
    void ShowDataWindow(TFrmData* form);

    // Writes the endpoint's state, times, addresses and ports into the status
    // labels of its data window and sets up the window's start and stop
    // buttons for its kind. Does nothing more than hide the tool bar's start
    // and stop buttons when the record has no data window.
    void RefreshStatus(TMySocket* record);
    // Shows one batch of received bytes (possibly none) in the endpoint's data
    // window: one received-data line in its log, the bytes counted, the
    // counter text rewritten. Does nothing when the record has no window.
    void ShowReceived(TMySocket* record, const QByteArray& data);
    // Announces, in one line of the endpoint's log, datagrams that were
    // dropped unseen because the window fell too far behind; counts nothing.
    void ShowDropped(TMySocket* record, qint64 datagrams, qint64 bytes);
    // A readiness notification of a "UDP Group" endpoint's socket, handed on
    // by its data window: for the read event (low 16 bits of notification),
    // receives one datagram from GroupSock, keeps its sender in GroupAddr and
    // shows it; any other event, or a failed receive, shows a line without
    // data. Where datagrams were dropped unseen, announces them instead.
    void GroupDataReceived(TMySocket* record, qintptr notification);

    // The reply of a server with "启动Web服务" ticked: the head lines of
    // WebStr1, "Content-Length: " with the length in bytes of the page (the
    // lines of WebStr2 in GBK, each followed by CR LF), an empty line, the
    // page.
    QByteArray WebReply() const;

    // Socket event handlers. Creation binds each one to the endpoint's record
    // (Bound); the TCP handlers work on the record in the socket's Data slot,
    // the UDP ones on Bound. They run on the user-interface thread from the
    // socket components' events.
    //
    // A server accepted a connection: it becomes a "TCP ServerClient"
    // endpoint with its node under the server's node and its own window.
    void ServerClientConnect(TMySocket* Bound, platform::TServerSocket* Sender,
                             platform::TCustomWinSocket* Socket);
    // Data on an accepted connection: shown in the connection's window; with
    // the server's "启动Web服务" ticked, answered with WebReply and closed,
    // which removes the connection's endpoint before this returns.
    void ServerClientRead(TMySocket* Bound, platform::TServerSocket* Sender,
                          platform::TCustomWinSocket* Socket);
    // An accepted connection has ended (closed by either side, or dropped
    // after an error): its node, window and record go.
    void ServerClientDisconnect(TMySocket* Bound, platform::TServerSocket* Sender,
                                platform::TCustomWinSocket* Socket);
    void ClientConnect(TMySocket* Bound, platform::TClientSocket* Sender,
                       platform::TCustomWinSocket* Socket);
    void ClientRead(TMySocket* Bound, platform::TClientSocket* Sender,
                    platform::TCustomWinSocket* Socket);
    // The client's connection has ended (also after a reset or another
    // error): the endpoint stays and shows "已断开".
    void ClientDisconnect(TMySocket* Bound, platform::TClientSocket* Sender,
                          platform::TCustomWinSocket* Socket);
    // Errors of TCP clients and of servers' listening sockets are dropped
    // without a message.
    void SocketError(TMySocket* Bound, QObject* Sender, platform::TCustomWinSocket* Socket,
                     platform::TErrorEvent ErrorEvent, int& ErrorCode);
    // A TCP component's event, handed to the handler with the endpoint's
    // record; the same for its errors and SocketError.
    template <class Component>
    auto Route(TMySocket* record,
               void (TForm1::*handler)(TMySocket*, Component*, platform::TCustomWinSocket*));
    template <class Component> auto RouteError(TMySocket* record);
    // A datagram of NumberBytes bytes (-1: reading it failed) from FromIP:Port.
    void UdpClientDataReceived(TMySocket* Bound, platform::TNMUDP* Sender, int NumberBytes,
                               const QString& FromIP, int Port);
    // As UdpClientDataReceived; the sender then becomes the endpoint's peer,
    // so that what is sent next goes back to it.
    void UdpServerDataReceived(TMySocket* Bound, platform::TNMUDP* Sender, int NumberBytes,
                               const QString& FromIP, int Port);

    void FormCreate();
    void FormClose();
    void Button1Click();
    // "删除": ends the endpoint of the selected node and frees everything it
    // has: a server's accepted connections first (each removed by its close
    // handling), then its socket component, window, record and node (with
    // any child nodes). An accepted connection is only closed; its close
    // handling removes it. When the last endpoint goes, the information
    // panel shows again. A kind node, or a node whose record is still being
    // made, does nothing. Shows no message.
    void Button2Click();
    // Stop of the selected node's endpoint: a server closes its accepted
    // connections (each removed) and stops listening; a client closes its
    // connection or attempt; an accepted connection is closed, which removes
    // it. UDP endpoints: nothing. Shows no message.
    void Button6Click();
    // Stop of a server endpoint: its accepted connections are closed (each
    // removed), it stops listening and shows as not listening.
    void StopServer(TMySocket* record);
    // The stop button of a client's or an accepted connection's window: the
    // endpoint's node is selected (a window can come to the front without
    // it), then the stop acts on it as Button6Click does.
    void StopFromWindow(TMySocket* record);
    void Button8Click();
    void TreeView1Change(TTreeNode* node);
    void Label1Click();
    void Image1Click();
    void Label2Click();
    void Image2Click();
    void Label3Click();

    // ---- Saved workspaces ----
    // "保存会话" and "打开会话", right of "退出".
    platform::SkinButton* SaveSessionButton;
    platform::SkinButton* OpenSessionButton;
    // Asks where (file-dialog seam) and writes the workspace of the open
    // endpoints there in one piece; a file that cannot be written is
    // reported and any earlier file stays as it was.
    void SaveSessionClick();
    // Asks for a workspace file (file-dialog seam) and re-creates its
    // endpoints after those already open. A file that cannot be read, is
    // damaged, comes from a newer version or holds an invalid value is
    // refused with a message before anything is created.
    void OpenSessionClick();
    // The open endpoints as a workspace keeps them, in the tree's order of
    // creation; accepted connections are left out.
    std::vector<workspace::Endpoint> WorkspaceEndpoints() const;
    // Creates the endpoints one by one as their creation dialogs' OK does,
    // after any that an opening still in progress has to make; what a
    // dialog would refuse (a UDP port in use) is reported for that endpoint,
    // which is left out, and the others are made. A message of a creation
    // names its endpoint. They are made a batch per turn of the event loop
    // (the first batch before this returns), with a progress dialog that
    // can cancel while more than one batch is needed. Their windows go
    // behind the one in front; when the opening ends (or is cancelled), the
    // newest one's node is selected and its window put in front, unless the
    // user has worked in the window (a key or mouse button pressed) or
    // another node or window was chosen meanwhile.
    void OpenWorkspace(const std::vector<workspace::Endpoint>& endpoints);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Puts a data window into the area, hidden, restored at 511 x 509.
    QMdiSubWindow* PlaceDataWindow(TFrmData* form);
    // Shows the window maximised and makes it the current one.
    void ShowInFront(QMdiSubWindow* window);
    void ShowNewWindows();
    QList<QPointer<QMdiSubWindow>> windowsToShow_;
    // Shows every window of the list whose endpoint is still there except
    // the newest, behind the others and without activating them, and
    // returns the newest (not shown), or null.
    QMdiSubWindow* ShowAllButNewest(const QList<QPointer<QMdiSubWindow>>& windows);
    // The window maximised in front, its node selected without reporting it.
    void BringToFront(QMdiSubWindow* window);
    // The window's endpoint is still there (a released window waits hidden
    // for its destruction).
    static bool HoldsEndpoint(const QMdiSubWindow* window);
    // Shows the window behind the others, without activating it.
    static void ShowInactive(QMdiSubWindow* window);

    void BuildToolBar();
    void BuildTree();
    void BuildInformationPanel();
    // The kind whose kind node this is; none for an endpoint's node.
    std::optional<EndpointKind> KindOfNode(const TTreeNode* node) const;
    // The record of the selected node if it is in SocketList, else null.
    TMySocket* SelectedRecord() const;
    // Closes every connection a server has accepted, in the order of its
    // list when this starts; each close removes that connection's endpoint.
    // Returns false if the server component went meanwhile.
    bool CloseConnections(platform::TServerSocket* server);
    // Sets Closing and ends the data windows' sends at their next step.
    void BeginEnding();

    // ---- The one way an endpoint goes ----
    //
    // Closes what the endpoint has open, as "删除" does, with the close
    // events a peer's close would raise: a server's accepted connections
    // (each removed by its close handling) and its listening socket, a
    // client's connection, a UDP socket. An accepted connection is closed,
    // which removes it. Returns whether the endpoint is still there.
    bool CloseSockets(TMySocket* record);
    // Frees everything of an endpoint in SocketList, exactly once and in this
    // order: its socket component (without raising events: whatever ended
    // the endpoint closed it first where a close was due), its node with any
    // child nodes, its window, its record. Delete, an accepted connection's
    // close (by its peer, a reset, an error, its stop, its server's stop or
    // delete) and program end all end here. Does nothing for a record that
    // is not in SocketList (still being made, or already gone).
    void RemoveEndpoint(TMySocket* record);
    // The socket part of RemoveEndpoint, by kind.
    void FreeSocket(TMySocket* record);
    // Deletes the node with its child nodes; records lose their node first.
    void DeleteNode(TTreeNode* node);

    // Endpoint creation: shows the kind's dialog and, after OK, makes the
    // endpoint under the kind's node.
    void CreateEndpoint(EndpointKind kind);
    void CreateTcpServer();
    void CreateTcpClient();
    void CreateUdpClient();
    void CreateUdpServer();
    void CreateUdpGroup();
    // Steps every creation shares.
    std::unique_ptr<TMySocket> NewRecord(EndpointKind kind) const;
    void AddEndpointNode(TMySocket* record, const QString& label, int stateIndex);

    // ---- Saved workspaces ----
    // It makes a workspace's endpoints through the creation paths above and
    // shows their windows.
    friend class WorkspaceSession;
    WorkspaceSession* workspace_;
    // A message of endpoint creation; during an opening it names the
    // endpoint being made.
    void CreationMessage(const QString& text);
    // While set, a new endpoint's window is put into the area hidden and
    // kept in heldWindows_, and its node is not selected: the batch shows
    // them together when it ends.
    bool holdWindows_ = false;
    QList<QPointer<QMdiSubWindow>> heldWindows_;
    // The name of the workspace endpoint being made, for its messages.
    QString creationName_;
    // ---- Reconnecting (connectionpolicy) ----
    // The next attempt of a retrying client; its result comes with the
    // connect or error event.
    void ReconnectClient(TMySocket* record);
    // The group dialog's interface, time-to-live and loop on the record's
    // group socket; failures are shown and creation goes on.
    void ApplyGroupChoices(TMySocket* record, in_addr chosen);

    // The kind nodes, in the order of kCreatableKinds.
    std::array<TTreeNode*, kCreatableKinds.size()> kindNodes_{};
};

// The program's main window while it exists.
extern TForm1* Form1;
