#include "Unit1.h"

#include "datapanel.h"
#include "mainwindow/connectionpolicy.h"
#include "mainwindow/documentframe.h"
#include "mainwindow/productinfo.h"
#include "mainwindow/workspacesession.h"
#include "netcardinfo.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/clientsocket.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/imagelist.h"
#include "platform/logmemo.h"
#include "platform/nmudp.h"
#include "platform/seams.h"
#include "platform/serversocket.h"
#include "platform/subwindows.h"
#include "platform/sysutils.h"
#include "platform/treeview.h"
#include "platform/uithread.h"
#include "platform/winsock.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

TForm1* Form1 = nullptr;

namespace {

const QColor kSkyBlue(166, 202, 240);
const QColor kCream(255, 251, 240);

// The dialogs are made at program start; one that is missing is made on use.
template <class Dialog> Dialog* Ensure(QPointer<Dialog>& dialog, QWidget* owner) {
    if (!dialog)
        dialog = new Dialog(owner);
    return dialog;
}

void Paint(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
    QPalette colours = widget->palette();
    colours.setColor(role, colour);
    widget->setPalette(colours);
    widget->setAutoFillBackground(true);
}

template <class Sender, class Signal, class Handler>
void Wire(Sender* sender, Signal signal, TForm1* form, Handler handler) {
    QObject::connect(sender, signal, form, [form, handler] {
        platform::HandleEvent([form, handler] { (form->*handler)(); });
    });
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, const QStringList& lines) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(QLatin1String(name));
    memo->setReadOnly(true);
    platform::SetMemoLines(memo, lines);
    return memo;
}

// Room for every line without scrolling; measured with the fonts the lines
// really use (Chinese text comes from a fallback font with taller lines).
int MemoHeight(const QPlainTextEdit* memo, const QStringList& lines) {
    qreal height = 0;
    for (const QString& line : lines) {
        QTextLayout layout(line, memo->font());
        layout.beginLayout();
        const QTextLine textLine = layout.createLine();
        layout.endLayout();
        height += textLine.isValid() ? textLine.height() : memo->fontMetrics().lineSpacing();
    }
    const qreal margins = 2 * memo->document()->documentMargin() + 2 * memo->frameWidth();
    return int(std::ceil(height + margins)) + 2;
}

// The node and the nodes under it stop leading to records, and their records
// to them.
void LetGoOfRecords(TTreeNode* node) {
    if (TMySocket* record = std::exchange(node->Data, nullptr))
        record->Node = nullptr;
    for (int i = 0; i < node->Count(); ++i)
        LetGoOfRecords(node->Item(i));
}

} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(productinfo::Caption());
    setMinimumSize(125, 50);
    setMaximumSize(1024, 734);
    resize(723, 547);
    workspace_ = new WorkspaceSession(*this);

    ImageList1 = new TImageList(this);
    ImageList1->setObjectName(QStringLiteral("ImageList1"));

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("ClientArea"));
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    BuildToolBar();
    column->addWidget(Panel1);

    Splitter1 = new QSplitter(Qt::Horizontal, central);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(3);
    Splitter1->setChildrenCollapsible(false);
    BuildTree();
    Splitter1->addWidget(Panel2);

    // The information panel lies over the document area until endpoints exist.
    auto* documents = new QWidget;
    documents->setObjectName(QStringLiteral("DocumentArea"));
    auto* stack = new QGridLayout(documents);
    stack->setContentsMargins(0, 0, 0, 0);
    MdiArea = new QMdiArea(documents);
    MdiArea->setObjectName(QStringLiteral("MdiArea"));
    new DocumentFrame(this, MdiArea, productinfo::Caption());
    stack->addWidget(MdiArea, 0, 0);
    BuildInformationPanel();
    stack->addWidget(Panel3, 0, 0);
    Panel3->raise();
    Splitter1->addWidget(documents);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({183, width() - 183 - Splitter1->handleWidth()});
    column->addWidget(Splitter1, 1);
    setCentralWidget(central);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    auto* contact = new QLabel(productinfo::ContactDetails(), StatusBar1);
    contact->setFixedWidth(300);
    StatusBar1->addWidget(contact);
    setStatusBar(StatusBar1);
    StatusBar1->hide();

    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());

    FormCreate();
}

TForm1::~TForm1() {
    SB_ASSERT_UI_THREAD();
    // Newest first, so an accepted connection goes before its server. With
    // the windows going newest first, the document area activates another
    // window once (when its latest goes), not once per window. No node is
    // current or selected meanwhile: taking that one away would make the
    // tree select a neighbour, for every node.
    const QSignalBlocker quiet(TreeView1);
    TreeView1->setCurrentItem(nullptr);
    TreeView1->clearSelection();
    while (SocketList->Count() > 0)
        RemoveEndpoint(SocketList->Items(SocketList->Count() - 1));
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildToolBar() {
    Panel1 = new QFrame;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(35);
    Paint(Panel1, QPalette::Window, kSkyBlue);
    auto* fill = new QHBoxLayout(Panel1);
    fill->setContentsMargins(0, 0, 0, 0);

    suiImagePanel1 = new platform::ImagePanel(Panel1);
    suiImagePanel1->setObjectName(QStringLiteral("suiImagePanel1"));
    suiImagePanel1->SetPicture(productinfo::ToolBarTile());
    fill->addWidget(suiImagePanel1);

    auto* bar = new QHBoxLayout(suiImagePanel1);
    bar->setContentsMargins(6, 4, 6, 4);
    bar->setSpacing(6);
    auto addButton = [&](const char* name, const QString& caption) {
        auto* button = new platform::SkinButton(caption, suiImagePanel1);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(75, 27);
        button->setFocusPolicy(Qt::TabFocus);
        bar->addWidget(button);
        return button;
    };
    Button1 = addButton("Button1", QStringLiteral("创建"));
    Button2 = addButton("Button2", QStringLiteral("删除"));
    Button8 = addButton("Button8", QStringLiteral("退出"));
    // As wide as their texts need, at least as wide as the others.
    SaveSessionButton = addButton("SaveSessionButton", QStringLiteral("保存会话(&V)"));
    SaveSessionButton->setFixedWidth(std::max(75, SaveSessionButton->sizeHint().width()));
    OpenSessionButton = addButton("OpenSessionButton", QStringLiteral("打开会话(&P)"));
    OpenSessionButton->setFixedWidth(std::max(75, OpenSessionButton->sizeHint().width()));
    auto addSpeedButton = [&](const char* name, const QString& caption) {
        auto* button = new QToolButton(suiImagePanel1);
        button->setObjectName(QLatin1String(name));
        button->setText(caption);
        button->setAutoRaise(true);
        button->hide();
        bar->addWidget(button);
        return button;
    };
    Button5 = addSpeedButton("Button5", QStringLiteral("启动"));
    Button6 = addSpeedButton("Button6", QStringLiteral("停止 "));
    bar->addStretch(1);

    Wire(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    Wire(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    Wire(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    Wire(Button6, &QToolButton::clicked, this, &TForm1::Button6Click);
    Wire(SaveSessionButton, &QPushButton::clicked, this, &TForm1::SaveSessionClick);
    Wire(OpenSessionButton, &QPushButton::clicked, this, &TForm1::OpenSessionClick);
}

void TForm1::BuildTree() {
    Panel2 = new QFrame;
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setMinimumWidth(60);
    auto* fill = new QVBoxLayout(Panel2);
    fill->setContentsMargins(0, 0, 0, 0);
    TreeView1 = new TTreeView(Panel2);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->SetStateImages(ImageList1);
    fill->addWidget(TreeView1);

    for (size_t i = 0; i < kCreatableKinds.size(); ++i) {
        kindNodes_[i] = TreeView1->AddChild(nullptr, KindText(kCreatableKinds[i]));
        kindNodes_[i]->SetStateIndex(7);
    }
    connect(TreeView1, &TTreeView::Change, this, [this](TTreeNode* node) {
        platform::HandleEvent([this, node] { TreeView1Change(node); });
    });
}

void TForm1::BuildInformationPanel() {
    Panel3 = new QFrame;
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Paint(Panel3, QPalette::Window, kCream);
    auto* column = new QVBoxLayout(Panel3);
    column->setContentsMargins(24, 20, 24, 12);
    column->setSpacing(18);

    QFont nameFont = font();
    nameFont.setBold(true);
    nameFont.setUnderline(true);
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.15);

    auto addProduct = [&](const char* imageName, const QPixmap& picture, const char* labelName,
                          const QString& name, const char* memoName, const QStringList& features,
                          platform::ClickableLabel*& image, platform::ClickableLabel*& label,
                          QPlainTextEdit*& memo) {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(4);
        image = new platform::ClickableLabel(Panel3);
        image->setObjectName(QLatin1String(imageName));
        image->setPixmap(picture);
        image->setFixedSize(picture.size());
        label = new platform::ClickableLabel(Panel3);
        label->setObjectName(QLatin1String(labelName));
        label->setText(name);
        label->setFont(nameFont);
        QPalette linkColours = label->palette();
        linkColours.setColor(QPalette::WindowText, QColor(0, 60, 160));
        label->setPalette(linkColours);
        memo = MakeMemo(Panel3, memoName, features);
        memo->setFrameShape(QFrame::NoFrame);
        memo->setFocusPolicy(Qt::NoFocus);
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        Paint(memo->viewport(), QPalette::Base, kCream);
        Paint(memo, QPalette::Base, kCream);
        memo->setFixedHeight(MemoHeight(memo, features));
        grid->addWidget(image, 0, 0, 2, 1, Qt::AlignTop);
        grid->addWidget(label, 0, 1);
        grid->addWidget(memo, 1, 1);
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
    };
    addProduct("Image1", productinfo::Product1Picture(), "Label1", productinfo::Product1Name(),
               "Memo1", productinfo::Product1Features(), Image1, Label1, Memo1);
    addProduct("Image2", productinfo::Product2Picture(), "Label2", productinfo::Product2Name(),
               "Memo2", productinfo::Product2Features(), Image2, Label2, Memo2);
    column->addStretch(1);

    auto* contactRow = new QHBoxLayout;
    contactRow->setSpacing(8);
    Image3 = new platform::ClickableLabel(Panel3);
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setPixmap(productinfo::LogoPicture());
    Image3->setFixedSize(productinfo::LogoPicture().size());
    Label3 = new platform::ClickableLabel(Panel3);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setText(productinfo::ContactLine());
    contactRow->addWidget(Image3);
    contactRow->addWidget(Label3);
    contactRow->addStretch(1);
    column->addLayout(contactRow);

    // The web reply's templates: part of the panel, never shown.
    WebStr1 = MakeMemo(Panel3, "WebStr1", productinfo::WebHeadLines());
    WebStr1->hide();
    WebStr2 = MakeMemo(Panel3, "WebStr2", productinfo::WebPageLines());
    WebStr2->hide();

    Wire(Label1, &platform::ClickableLabel::clicked, this, &TForm1::Label1Click);
    Wire(Image1, &platform::ClickableLabel::clicked, this, &TForm1::Image1Click);
    Wire(Label2, &platform::ClickableLabel::clicked, this, &TForm1::Label2Click);
    Wire(Image2, &platform::ClickableLabel::clicked, this, &TForm1::Image2Click);
    Wire(Label3, &platform::ClickableLabel::clicked, this, &TForm1::Label3Click);
}

TTreeNode* TForm1::KindNode(const QString& label) const {
    for (int i = 0; i < TreeView1->TopCount(); ++i) {
        if (TreeView1->TopItem(i)->Text() == label)
            return TreeView1->TopItem(i);
    }
    return nullptr;
}

TTreeNode* TForm1::KindNode(EndpointKind kind) const {
    for (size_t i = 0; i < kCreatableKinds.size(); ++i) {
        if (kCreatableKinds[i] == kind)
            return kindNodes_[i];
    }
    return nullptr;
}

std::optional<EndpointKind> TForm1::KindOfNode(const TTreeNode* node) const {
    for (size_t i = 0; i < kCreatableKinds.size(); ++i) {
        if (node && kindNodes_[i] == node)
            return kCreatableKinds[i];
    }
    return std::nullopt;
}

QMdiSubWindow* TForm1::AddDataWindow(TFrmData* form) {
    QMdiSubWindow* window = PlaceDataWindow(form);
    ShowInFront(window);
    return window;
}

QMdiSubWindow* TForm1::PlaceDataWindow(TFrmData* form) {
    QMdiSubWindow* window = platform::AddSubWindow(MdiArea, form);
    // The frame's system menu shows the window's own icon, not the toolkit's.
    window->setWindowIcon(platform::ProgramIcon());
    window->resize(511, 509);
    return window;
}

void TForm1::ShowInFront(QMdiSubWindow* window) {
    platform::ShowInFront(MdiArea, window);
}

void TForm1::ShowDataWindow(TFrmData* form) {
    auto* window = qobject_cast<QMdiSubWindow*>(form->parentWidget());
    if (!window) {
        form->show();
        form->raise();
        return;
    }
    if (window->isMinimized() || !window->isVisible())
        window->showMaximized();
    MdiArea->setActiveSubWindow(window);
    window->raise();
}

void TForm1::RefreshStatus(TMySocket* record) {
    SB_ASSERT_UI_THREAD();
    // The tool bar's start and stop buttons are never shown.
    Button5->hide();
    Button6->hide();
    if (record && record->DataForm)
        record->DataForm->ShowEndpointStatus();
}

void TForm1::ShowReceived(TMySocket* record, const QByteArray& data) {
    SB_ASSERT_UI_THREAD();
    if (!record || !record->DataForm)
        return;
    record->DataForm->ShowReceived(data);
}

void TForm1::ShowDropped(TMySocket* record, qint64 datagrams, qint64 bytes) {
    SB_ASSERT_UI_THREAD();
    if (!record || !record->DataForm)
        return;
    record->DataForm->LogLine(
        QStringLiteral("接收队列已满，丢弃了%1个数据包（%2字节）").arg(datagrams).arg(bytes));
}

void TForm1::GroupDataReceived(TMySocket* record, qintptr notification) {
    SB_ASSERT_UI_THREAD();
    if (!record)
        return;
    QByteArray data;
    if (winsock::WSAGETSELECTEVENT(notification) == winsock::FD_READ) {
        // Room for the largest datagram there is, so that none is refused
        // for its length.
        static std::vector<char> buffer(65536);
        int fromLength = static_cast<int>(sizeof(record->GroupAddr));
        const int received =
            winsock::recvfrom(record->GroupSock, buffer.data(), static_cast<int>(buffer.size()), 0,
                              reinterpret_cast<sockaddr*>(&record->GroupAddr), &fromLength);
        if (received > 0)
            data = QByteArray(buffer.data(), received);
        if (received < 0 && winsock::WSAGetLastError() == winsock::WSAENOBUFS) {
            const winsock::DroppedDatagrams dropped = winsock::WSAGetLastDropped();
            ShowDropped(record, dropped.count, dropped.bytes);
            return;
        }
    }
    // A failed receive still shows a line, without data.
    ShowReceived(record, data);
    if (record->DataForm)
        record->DataForm->AnswerReceived(data);
}

void TForm1::FormCreate() {
    SB_ASSERT_UI_THREAD();
    SocketList = std::make_unique<TSocketList>();
}

void TForm1::FormClose() {
    SB_ASSERT_UI_THREAD();
    // No server may still listen once the window has closed. The servers are
    // collected first: closing one closes its connections, whose handlers
    // remove their records from the list.
    std::vector<QPointer<platform::TServerSocket>> servers;
    for (int i = 0; i < SocketList->Count(); ++i) {
        TMySocket* record = SocketList->Items(i);
        switch (record->Type) {
        case EndpointKind::TcpServer:
            servers.emplace_back(qobject_cast<platform::TServerSocket*>(record->Socket));
            break;
        case EndpointKind::TcpClient:
        case EndpointKind::TcpServerClient:
        case EndpointKind::UdpServer:
        case EndpointKind::UdpClient:
        case EndpointKind::UdpGroup:
            break;
        }
    }
    for (const auto& server : servers) {
        if (server)
            server->Close();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    SB_ASSERT_UI_THREAD();
    platform::HandleEvent([this] { FormClose(); });
    // The program ends once the handler that is running returns.
    BeginEnding();
    event->accept();
}

void TForm1::BeginEnding() {
    Closing = true;
    workspace_->Cancel();
    for (int i = 0; i < SocketList->Count(); ++i) {
        if (TFrmData* window = SocketList->Items(i)->DataForm)
            window->EndSends();
    }
}

void TForm1::Button1Click() {
    SB_ASSERT_UI_THREAD();
    TTreeNode* node = TreeView1->Selected();
    if (!node)
        return;
    // From an endpoint node, act for its kind: the selection moves up first.
    if (node->Parent())
        TreeView1->SetSelected(node->Parent());
    // Only a kind node creates: from an accepted connection's node the
    // selection has only moved up to its server's node.
    if (const std::optional<EndpointKind> kind = KindOfNode(TreeView1->Selected()))
        CreateEndpoint(*kind);
    if (SocketList->Count() > 0)
        Panel3->hide();
}

// ---- Endpoint creation ----

void TForm1::CreateEndpoint(EndpointKind kind) {
    switch (kind) {
    case EndpointKind::TcpServer:
        if (Ensure(frmNewServerSock, this)->ShowModal() == platform::mrOk)
            CreateTcpServer();
        return;
    case EndpointKind::TcpClient:
        if (Ensure(frmNewClientSock, this)->ShowModal() == platform::mrOk)
            CreateTcpClient();
        return;
    case EndpointKind::UdpClient:
        if (Ensure(frmNewUdpSock, this)->ShowModal() == platform::mrOk)
            CreateUdpClient();
        return;
    case EndpointKind::UdpServer:
        if (Ensure(frmNewUDPServer, this)->ShowModal() == platform::mrOk)
            CreateUdpServer();
        return;
    case EndpointKind::UdpGroup:
        if (Ensure(frmNewGroupSock, this)->ShowModal() == platform::mrOk)
            CreateUdpGroup();
        return;
    case EndpointKind::TcpServerClient:
        return; // made by its server only
    }
}

std::unique_ptr<TMySocket> TForm1::NewRecord(EndpointKind kind) const {
    auto record = std::make_unique<TMySocket>(kind);
    record->CreateTime = platform::DateTimeToStr(QDateTime::currentDateTime());
    return record;
}

void TForm1::AddEndpointNode(TMySocket* record, const QString& label, int stateIndex) {
    // Under the kind node of the record's kind: the selection may have moved
    // while the dialog was open (an accepted connection selects its node).
    TTreeNode* kindNode = KindNode(record->Type);
    TTreeNode* node = TreeView1->AddChild(kindNode, label);
    kindNode->Expand();
    node->Data = record;
    node->SetStateIndex(stateIndex);
    record->Node = node;
    // The record is not in SocketList yet, so selecting shows nothing. An
    // opening selects the newest node once its batch is done.
    if (!holdWindows_)
        TreeView1->SetSelected(node);
}

void TForm1::MakeDataWindow(TMySocket* record, bool showLater) {
    auto* window = new TFrmData;
    window->MySocket = record;
    record->DataForm = window;
    // What the window's controls and its group socket do beyond the window.
    connect(window, &TFrmData::EndpointChanged, this, &TForm1::RefreshStatus);
    connect(window, &TFrmData::ServerStopPressed, this, &TForm1::StopServer);
    connect(window, &TFrmData::StopPressed, this, &TForm1::StopFromWindow);
    connect(window, &TFrmData::GroupSocketReadable, this, &TForm1::GroupDataReceived);
    if (!showLater && !holdWindows_) {
        AddDataWindow(window);
        return;
    }
    QMdiSubWindow* frame = PlaceDataWindow(window);
    if (holdWindows_) {
        heldWindows_.append(frame);
        return;
    }
    if (windowsToShow_.isEmpty())
        QMetaObject::invokeMethod(this, &TForm1::ShowNewWindows, Qt::QueuedConnection);
    windowsToShow_.append(frame);
}

void TForm1::ShowNewWindows() {
    if (QMdiSubWindow* newest = ShowAllButNewest(std::exchange(windowsToShow_, {})))
        BringToFront(newest);
}

// The window's endpoint is still there (a released window waits hidden for
// its destruction).
bool TForm1::HoldsEndpoint(const QMdiSubWindow* window) {
    const auto* form = window ? qobject_cast<const TFrmData*>(window->widget()) : nullptr;
    return form && form->MySocket;
}

// A window that is shown becomes the active one, and every activation passes
// over all the other windows of the area; a window shown behind others is
// marked disabled while it is shown, so it stays inactive. Only the frame's
// own mark is set: setEnabled would tell every control of the window, twice,
// and each control's change of state makes Qt build and keep its
// accessibility interface.
void TForm1::ShowInactive(QMdiSubWindow* window) {
    window->setAttribute(Qt::WA_Disabled, true);
    window->show();
    window->setAttribute(Qt::WA_Disabled, false);
}

QMdiSubWindow* TForm1::ShowAllButNewest(const QList<QPointer<QMdiSubWindow>>& windows) {
    QMdiSubWindow* newest = nullptr;
    for (const QPointer<QMdiSubWindow>& window : windows)
        if (HoldsEndpoint(window))
            newest = window;
    for (const QPointer<QMdiSubWindow>& window : windows) {
        if (HoldsEndpoint(window) && window != newest)
            ShowInactive(window);
    }
    return newest;
}

void TForm1::BringToFront(QMdiSubWindow* window) {
    // The node is selected quietly, as when a node is selected before it
    // carries its record. Selecting each node as it came laid the whole
    // tree out again for every endpoint.
    const auto* form = qobject_cast<TFrmData*>(window->widget());
    if (form && form->MySocket && form->MySocket->Node) {
        const QSignalBlocker quiet(TreeView1);
        TreeView1->SetSelected(form->MySocket->Node);
    }
    ShowInFront(window);
}

template <class Component>
auto TForm1::Route(TMySocket* record,
                   void (TForm1::*handler)(TMySocket*, Component*, platform::TCustomWinSocket*)) {
    return [this, record, handler](Component* Sender, platform::TCustomWinSocket* Socket) {
        (this->*handler)(record, Sender, Socket);
    };
}

template <class Component> auto TForm1::RouteError(TMySocket* record) {
    return [this, record](Component* Sender, platform::TCustomWinSocket* Socket,
                          platform::TErrorEvent ErrorEvent, int& ErrorCode) {
        SocketError(record, Sender, Socket, ErrorEvent, ErrorCode);
    };
}

// The socket components are freed by whatever ends their endpoint. They are
// children of this window only so that none outlives the window whose
// handlers its events call.

void TForm1::CreateTcpServer() {
    std::unique_ptr<TMySocket> owned = NewRecord(EndpointKind::TcpServer);
    TMySocket* record = owned.get();
    auto* server = new platform::TServerSocket(this);
    server->SetPort(ServerPort);
    record->Socket = server;
    server->Socket()->Data = record;
    record->LocalPort = ServerPort;
    record->LocalIP = GetLocalIP();

    server->OnClientConnect = Route(record, &TForm1::ServerClientConnect);
    server->OnClientRead = Route(record, &TForm1::ServerClientRead);
    server->OnClientDisconnect = Route(record, &TForm1::ServerClientDisconnect);
    server->OnError = RouteError<platform::TServerSocket>(record);

    AddEndpointNode(record, NodeLabel(record->LocalIP, ServerPort), 4);
    if (server->Open()) {
        record->Active = 1;
        record->Node->SetStateIndex(3);
    } else {
        CreationMessage(QStringLiteral("该端口已被占用,监听未启动!"));
    }
    MakeDataWindow(record);
    record->DataForm->OfferWebReply();
    RefreshStatus(record);
    SocketList->Add(std::move(owned));
}

void TForm1::CreateTcpClient() {
    std::unique_ptr<TMySocket> owned = NewRecord(EndpointKind::TcpClient);
    TMySocket* record = owned.get();
    auto* client = new platform::TClientSocket(this);
    client->SetPort(ClientPort);
    client->SetHost(ClientIP);
    record->Socket = client;
    record->RemotePort = ClientPort;
    record->RemoteIP = ClientIP;
    client->Socket()->Data = record;

    client->OnConnect = Route(record, &TForm1::ClientConnect);
    client->OnRead = Route(record, &TForm1::ClientRead);
    client->OnDisconnect = Route(record, &TForm1::ClientDisconnect);
    client->OnError = RouteError<platform::TClientSocket>(record);

    MakeDataWindow(record);
    // The window's retrying asks for each attempt; a window that is being
    // released (MySocket gone) asks no more.
    connect(record->DataForm->Reconnect, &Reconnector::Attempt, this,
            [this, record, window = QPointer<TFrmData>(record->DataForm)] {
                if (window && window->MySocket == record)
                    platform::HandleEvent([this, record] { ReconnectClient(record); });
            });
    // Nothing is opened yet: the user connects from the data window.
    AddEndpointNode(record, NodeLabel(ClientIP, ClientPort), 2);
    RefreshStatus(record);
    SocketList->Add(std::move(owned));
}

void TForm1::CreateUdpClient() {
    std::unique_ptr<TMySocket> owned = NewRecord(EndpointKind::UdpClient);
    TMySocket* record = owned.get();
    auto* udp = new platform::TNMUDP(this);
    record->UdpClient = udp;
    // Bound at once, so the endpoint receives from now on. The dialog has
    // checked that the port is free.
    udp->SetLocalPort(UdpLocalPort);
    udp->SetRemotePort(UdpRemotePort);
    udp->SetRemoteHost(UdpRemoteIP);
    udp->OnDataReceived = [this, record](platform::TNMUDP* Sender, int NumberBytes,
                                         const QString& FromIP, int Port) {
        UdpClientDataReceived(record, Sender, NumberBytes, FromIP, Port);
    };
    udp->OnDatagramsDropped = [this, record](platform::TNMUDP*, qint64 Datagrams, qint64 Bytes) {
        ShowDropped(record, Datagrams, Bytes);
    };
    record->Socket = udp;
    record->LocalPort = udp->LocalPort();
    record->RemotePort = UdpRemotePort;
    record->RemoteIP = UdpRemoteIP;

    MakeDataWindow(record);
    AddEndpointNode(record, NodeLabel(UdpRemoteIP, UdpRemotePort), 5);
    RefreshStatus(record);
    SocketList->Add(std::move(owned));
}

void TForm1::CreateUdpServer() {
    std::unique_ptr<TMySocket> owned = NewRecord(EndpointKind::UdpServer);
    TMySocket* record = owned.get();
    auto* udp = new platform::TNMUDP(this);
    record->UdpServer = udp;
    udp->SetLocalPort(UdpServerPort);
    // No peer until the first datagram arrives.
    udp->SetRemoteHost(QString());
    udp->OnDataReceived = [this, record](platform::TNMUDP* Sender, int NumberBytes,
                                         const QString& FromIP, int Port) {
        UdpServerDataReceived(record, Sender, NumberBytes, FromIP, Port);
    };
    udp->OnDatagramsDropped = [this, record](platform::TNMUDP*, qint64 Datagrams, qint64 Bytes) {
        ShowDropped(record, Datagrams, Bytes);
    };
    record->Socket = udp;
    record->LocalPort = udp->LocalPort();

    MakeDataWindow(record);
    AddEndpointNode(record, NodeLabel(GetLocalIP(), UdpServerPort), 5);
    RefreshStatus(record);
    SocketList->Add(std::move(owned));
}

void TForm1::CreateUdpGroup() {
    std::unique_ptr<TMySocket> owned = NewRecord(EndpointKind::UdpGroup);
    TMySocket* record = owned.get();
    // The socket reports to the window, so the window comes first. Every
    // failure below is shown and creation goes on: the endpoint exists in
    // any case, possibly unable to receive.
    MakeDataWindow(record);

    winsock::WSADATA data{};
    if (winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data) != 0)
        CreationMessage(QStringLiteral("StartUp Error!"));

    record->GroupSock = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    if (record->GroupSock == winsock::INVALID_SOCKET)
        CreationMessage(QString::number(winsock::WSAGetLastError()) +
                        QStringLiteral("  Socket创建失败"));

    record->LocalAddr.sin_family = AF_INET;
    record->LocalAddr.sin_addr.s_addr = htonl(INADDR_ANY);
    record->GroupPort = GroupPortValue;
    record->LocalAddr.sin_port = htons(static_cast<quint16>(record->GroupPort));
    // No address reuse: a second member of the same port on this machine
    // cannot bind.
    if (winsock::bind(record->GroupSock, reinterpret_cast<const sockaddr*>(&record->LocalAddr),
                      sizeof(sockaddr_in)) != 0)
        CreationMessage(QStringLiteral("bind fail"));

    record->GroupIP = GroupIPText;
    record->GroupReq.imr_multiaddr.s_addr =
        winsock::inet_addr(platform::ToCodePage(record->GroupIP).constData());
    // The chosen interface joins and sends; none chosen leaves both to the
    // system, as without the choice.
    in_addr chosen{};
    chosen.s_addr = GroupInterfaceIP.isEmpty()
                        ? htonl(INADDR_ANY)
                        : winsock::inet_addr(platform::ToCodePage(GroupInterfaceIP).constData());
    record->GroupReq.imr_interface = chosen;
    if (winsock::setsockopt(record->GroupSock, winsock::WS_IPPROTO_IP,
                            winsock::WS_IP_ADD_MEMBERSHIP,
                            reinterpret_cast<const char*>(&record->GroupReq), sizeof(ip_mreq)) != 0)
        CreationMessage(QStringLiteral("无法进行UDP组播"));
    ApplyGroupChoices(record, chosen);

    winsock::WSAAsyncSelect(record->GroupSock, record->DataForm, WM_GROUPSOCKET, winsock::FD_READ);

    // Where sends go; the send routine fills in the group address.
    record->GroupAddr.sin_family = AF_INET;
    record->GroupAddr.sin_port = htons(static_cast<quint16>(record->GroupPort));
    record->LocalIP = record->GroupIP;
    record->LocalPort = record->GroupPort;

    AddEndpointNode(record, NodeLabel(GroupIPText, GroupPortValue), 6);
    RefreshStatus(record);
    SocketList->Add(std::move(owned));
}

void TForm1::ApplyGroupChoices(TMySocket* record, in_addr chosen) {
    const auto set = [record](int option, const void* value, int size) {
        return winsock::setsockopt(record->GroupSock, winsock::WS_IPPROTO_IP, option,
                                   static_cast<const char*>(value), size) == 0;
    };
    // Only what differs from the system's defaults (its own choice of
    // interface, a time-to-live of 1, the loop on) is set: at the defaults
    // the socket is made exactly as without the choices.
    const int ttl = GroupTTL;
    const int loop = GroupLoop ? 1 : 0;
    if (!GroupInterfaceIP.isEmpty() && !set(winsock::WS_IP_MULTICAST_IF, &chosen, sizeof chosen))
        CreationMessage(QStringLiteral("无法从所选网卡发送组播: ") + GroupInterfaceIP);
    if ((ttl != 1 && !set(winsock::WS_IP_MULTICAST_TTL, &ttl, sizeof ttl)) ||
        (loop != 1 && !set(winsock::WS_IP_MULTICAST_LOOP, &loop, sizeof loop)))
        CreationMessage(QStringLiteral("无法设置组播的生存时间或回环"));
}

// ---- Socket events ----

QByteArray TForm1::WebReply() const {
    const QByteArray head = platform::ToCodePage(platform::MemoText(WebStr1));
    const QByteArray page = platform::ToCodePage(platform::MemoText(WebStr2));
    return head + "Content-Length: " + QByteArray::number(page.size()) + "\r\n\r\n" + page;
}

void TForm1::ServerClientConnect(TMySocket* Bound, platform::TServerSocket* Sender,
                                 platform::TCustomWinSocket* Socket) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(Bound);
    std::unique_ptr<TMySocket> owned = NewRecord(EndpointKind::TcpServerClient);
    TMySocket* record = owned.get();
    record->Socket = Socket;
    Socket->Data = record;

    auto* server = static_cast<TMySocket*>(Sender->Socket()->Data);
    RefreshStatus(server);

    TTreeNode* node =
        TreeView1->AddChild(server->Node, NodeLabel(Socket->RemoteAddress(), Socket->RemotePort()));
    server->Node->Expand();
    node->SetStateIndex(1);
    // Selected with its window, when the connections accepted together are
    // shown (see ShowNewWindows).
    node->Data = record;
    record->Node = node;

    MakeDataWindow(record, true);
    // The server's reply rules and keep-alive hold for the connections it
    // accepts.
    connectionpolicy::Accepted(server, record, Socket);
    record->Active = 1;
    record->RemotePort = Socket->RemotePort();
    record->RemoteIP = Socket->RemoteAddress();
    record->LocalPort = Socket->LocalPort();
    RefreshStatus(record);
    SocketList->Add(std::move(owned));
}

void TForm1::ServerClientRead(TMySocket* Bound, platform::TServerSocket* Sender,
                              platform::TCustomWinSocket* Socket) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(Sender);
    auto* record = static_cast<TMySocket*>(Socket->Data);
    const QByteArray data = Socket->ReceiveText();
    ShowReceived(record, data);
    // The web option is the server's, on the server's own window. Whatever
    // arrived is answered, unexamined; the close that follows delivers the
    // reply before the connection ends, and removes the connection's node,
    // window and record at once: nothing of them is used after it.
    if (Bound->DataForm && Bound->DataForm->WebReplyChosen()) {
        Socket->SendText(WebReply());
        Socket->Close();
        return;
    }
    // The fixed web page comes first; the reply rules answer what it leaves.
    if (record && record->DataForm)
        record->DataForm->AnswerReceived(data);
}

void TForm1::ServerClientDisconnect(TMySocket* Bound, platform::TServerSocket* Sender,
                                    platform::TCustomWinSocket* Socket) {
    Q_UNUSED(Sender);
    SB_ASSERT_UI_THREAD();
    // The connection's window goes with it: a dead peer is told in the
    // server's window.
    if (Socket->TimedOut())
        connectionpolicy::PeerDead(Bound, NodeLabel(Socket->RemoteAddress(), Socket->RemotePort()));
    // The connection is freed by the server later; it must not lead to the
    // record after this.
    if (auto* record = static_cast<TMySocket*>(std::exchange(Socket->Data, nullptr)))
        RemoveEndpoint(record);
}

void TForm1::ClientConnect(TMySocket* Bound, platform::TClientSocket* Sender,
                           platform::TCustomWinSocket* Socket) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(Bound);
    Q_UNUSED(Sender);
    auto* record = static_cast<TMySocket*>(Socket->Data);
    if (!record)
        return;
    record->Active = 1;
    record->LocalPort = Socket->LocalPort();
    connectionpolicy::Connected(record, Socket);
    RefreshStatus(record);
    if (record->Node)
        record->Node->SetStateIndex(1);
}

void TForm1::ClientRead(TMySocket* Bound, platform::TClientSocket* Sender,
                        platform::TCustomWinSocket* Socket) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(Bound);
    Q_UNUSED(Sender);
    auto* record = static_cast<TMySocket*>(Socket->Data);
    const QByteArray data = Socket->ReceiveText();
    ShowReceived(record, data);
    if (record && record->DataForm)
        record->DataForm->AnswerReceived(data);
}

void TForm1::ClientDisconnect(TMySocket* Bound, platform::TClientSocket* Sender,
                              platform::TCustomWinSocket* Socket) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(Bound);
    Q_UNUSED(Sender);
    auto* record = static_cast<TMySocket*>(Socket->Data);
    if (!record)
        return;
    record->Active = 0;
    if (Socket->TimedOut())
        connectionpolicy::PeerDead(record, QString());
    connectionpolicy::Lost(record);
    RefreshStatus(record);
    if (record->Node)
        record->Node->SetStateIndex(connectionpolicy::ClientLamp(record));
}

void TForm1::ReconnectClient(TMySocket* record) {
    SB_ASSERT_UI_THREAD();
    if (connectionpolicy::Attempt(record))
        RefreshStatus(record);
}

void TForm1::SocketError(TMySocket* Bound, QObject* Sender, platform::TCustomWinSocket* Socket,
                         platform::TErrorEvent ErrorEvent, int& ErrorCode) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(Sender);
    Q_UNUSED(Socket);
    // A refused connection leaves the client as it was (unless it retries);
    // a dropped one is reported by its close event.
    const int code = std::exchange(ErrorCode, 0);
    if (Bound && Bound->Type == EndpointKind::TcpClient &&
        ErrorEvent == platform::TErrorEvent::eeConnect &&
        connectionpolicy::ConnectFailed(Bound, code)) {
        RefreshStatus(Bound);
        if (Bound->Node)
            Bound->Node->SetStateIndex(connectionpolicy::ClientLamp(Bound));
    }
}

void TForm1::UdpClientDataReceived(TMySocket* Bound, platform::TNMUDP* Sender, int NumberBytes,
                                   const QString& FromIP, int Port) {
    SB_ASSERT_UI_THREAD();
    Q_UNUSED(FromIP);
    Q_UNUSED(Port);
    if (NumberBytes == -1)
        return;
    // Every datagram is shown whole, however long.
    const QByteArray data = Sender->ReadStream().left(NumberBytes);
    ShowReceived(Bound, data);
    if (Bound->DataForm)
        Bound->DataForm->AnswerReceived(data);
}

void TForm1::UdpServerDataReceived(TMySocket* Bound, platform::TNMUDP* Sender, int NumberBytes,
                                   const QString& FromIP, int Port) {
    SB_ASSERT_UI_THREAD();
    if (NumberBytes == -1)
        return;
    const QByteArray data = Sender->ReadStream().left(NumberBytes);
    ShowReceived(Bound, data);
    // The latest sender is the peer that sends go to; the node's label keeps
    // the local address and port.
    Sender->SetRemoteHost(FromIP);
    Sender->SetRemotePort(Port);
    Bound->RemoteIP = FromIP;
    Bound->RemotePort = Port;
    RefreshStatus(Bound);
    // After the peer was taken over, so the reply goes back to the sender.
    if (Bound->DataForm)
        Bound->DataForm->AnswerReceived(data);
}

// ---- Stop and delete ----

TMySocket* TForm1::SelectedRecord() const {
    const TTreeNode* node = TreeView1->Selected();
    // A node whose record is still being made carries it before it is in
    // the registry: such a record is left alone.
    if (!node || !node->Data || SocketList->IndexOf(node->Data) < 0)
        return nullptr;
    return node->Data;
}

bool TForm1::CloseConnections(platform::TServerSocket* server) {
    // The server keeps closed connections in its list until it frees them
    // from the event loop, so the indexes hold while the closes run.
    QPointer<platform::TServerSocket> alive(server);
    const int count = server->Socket()->ActiveConnections();
    for (int i = 0; i < count && alive; ++i) {
        if (platform::TCustomWinSocket* connection = server->Socket()->Connections(i))
            connection->Close();
    }
    return !alive.isNull();
}

void TForm1::StopServer(TMySocket* record) {
    SB_ASSERT_UI_THREAD();
    auto* server = qobject_cast<platform::TServerSocket*>(record->Socket);
    if (server && !CloseConnections(server))
        return; // the endpoint was deleted meanwhile
    if (server)
        server->Close();
    record->Active = 0;
    RefreshStatus(record);
    if (record->Node)
        record->Node->SetStateIndex(4);
}

void TForm1::StopFromWindow(TMySocket* record) {
    SB_ASSERT_UI_THREAD();
    // Selecting the node brings its window to the front; the stop then acts
    // on the endpoint selected, which is this one unless the selection
    // removed it.
    const QPointer<TFrmData> window(record->DataForm);
    if (record->Node && TreeView1->Selected() != record->Node)
        TreeView1->SetSelected(record->Node);
    if (window && window->MySocket == record)
        Button6Click();
}

void TForm1::Button6Click() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = SelectedRecord();
    if (!record)
        return;
    switch (record->Type) {
    case EndpointKind::TcpServer:
        StopServer(record);
        return;
    case EndpointKind::TcpClient:
        // A connected client raises its disconnect inside the close, which
        // also shows the dark lamp; an attempt still running just ends, and
        // so does any retrying.
        if (record->DataForm)
            record->DataForm->Reconnect->Disarm();
        if (record->Node && record->Node->StateIndex() == 5)
            record->Node->SetStateIndex(2);
        if (auto* client = qobject_cast<platform::TClientSocket*>(record->Socket))
            client->Close();
        if (SocketList->IndexOf(record) < 0)
            return;
        record->Active = 0;
        RefreshStatus(record);
        return;
    case EndpointKind::TcpServerClient:
        // The close handling removes the endpoint.
        if (auto* connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket))
            connection->Close();
        return;
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
    case EndpointKind::UdpGroup:
        return; // nothing to stop
    }
}

void TForm1::Button2Click() {
    SB_ASSERT_UI_THREAD();
    TMySocket* record = SelectedRecord();
    if (!record)
        return;
    if (!CloseSockets(record))
        return;
    RemoveEndpoint(record);
    if (SocketList->Count() == 0)
        Panel3->show();
}

bool TForm1::CloseSockets(TMySocket* record) {
    switch (record->Type) {
    case EndpointKind::TcpServer:
        if (auto* server = qobject_cast<platform::TServerSocket*>(record->Socket);
            server && CloseConnections(server))
            server->Close();
        break;
    case EndpointKind::TcpClient:
        // Raises the client's disconnect if it was connected; nothing is
        // retried after that.
        if (record->DataForm)
            record->DataForm->Reconnect->Disarm();
        if (auto* client = qobject_cast<platform::TClientSocket*>(record->Socket))
            client->Close();
        break;
    case EndpointKind::TcpServerClient:
        // The close handling removes node, window and record.
        if (auto* connection = qobject_cast<platform::TCustomWinSocket*>(record->Socket))
            connection->Close();
        return false;
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
        if (auto* udp = qobject_cast<platform::TNMUDP*>(record->Socket))
            udp->Close();
        break;
    case EndpointKind::UdpGroup:
        break; // the group socket is closed as it is freed
    }
    return SocketList->IndexOf(record) >= 0;
}

void TForm1::RemoveEndpoint(TMySocket* record) {
    SB_ASSERT_UI_THREAD();
    if (SocketList->IndexOf(record) < 0)
        return;
    FreeSocket(record);
    // The node goes before the window: if the node was selected, another node
    // is, and its window comes to the front while this one is still there,
    // so the area activates no third window when this one goes.
    if (TTreeNode* node = std::exchange(record->Node, nullptr))
        DeleteNode(node);
    // A send of this endpoint that is waiting for pending messages sees its
    // window released and goes no further.
    if (TFrmData* window = std::exchange(record->DataForm, nullptr))
        window->Release();
    SocketList->Remove(record);
}

void TForm1::FreeSocket(TMySocket* record) {
    QObject* component = std::exchange(record->Socket, nullptr);
    record->UdpClient = nullptr;
    record->UdpServer = nullptr;
    switch (record->Type) {
    case EndpointKind::TcpServerClient:
        // The connection is its server's, which frees it once it has closed;
        // it only stops leading to the record.
        if (auto* connection = qobject_cast<platform::TCustomWinSocket*>(component))
            connection->Data = nullptr;
        return;
    case EndpointKind::TcpServer:
        // Connections it still holds go with it, without their events; their
        // records no longer lead to them.
        if (auto* server = qobject_cast<platform::TServerSocket*>(component)) {
            for (int i = 0; i < server->Socket()->ActiveConnections(); ++i) {
                platform::TCustomWinSocket* connection = server->Socket()->Connections(i);
                if (auto* accepted =
                        static_cast<TMySocket*>(std::exchange(connection->Data, nullptr)))
                    accepted->Socket = nullptr;
            }
        }
        delete component;
        return;
    case EndpointKind::TcpClient:
    case EndpointKind::UdpServer:
    case EndpointKind::UdpClient:
        delete component;
        return;
    case EndpointKind::UdpGroup:
        if (record->GroupSock != winsock::INVALID_SOCKET) {
            winsock::closesocket(record->GroupSock);
            record->GroupSock = winsock::INVALID_SOCKET;
        }
        return;
    }
}

void TForm1::DeleteNode(TTreeNode* node) {
    // A server's node may still hold its connections' nodes (at program end
    // the records go in any order): they go with it, in one deletion.
    LetGoOfRecords(node);
    TreeView1->Delete(node);
}

void TForm1::Button8Click() {
    SB_ASSERT_UI_THREAD();
    // Ends the message loop at once; the window is not closed first, so
    // FormClose does not run. A send that is running stops at its next step.
    BeginEnding();
    QCoreApplication::exit(0);
}

void TForm1::TreeView1Change(TTreeNode* node) {
    SB_ASSERT_UI_THREAD();
    // A kind node carries no record, and a record still being made is not in
    // the registry yet: neither shows anything.
    if (!node || !node->Data)
        return;
    for (int i = 0; i < SocketList->Count(); ++i) {
        TMySocket* record = SocketList->Items(i);
        if (record == node->Data && record->DataForm) {
            RefreshStatus(record);
            ShowDataWindow(record->DataForm);
        }
    }
}

void TForm1::Label1Click() {
    SB_ASSERT_UI_THREAD();
    platform::OpenURL(productinfo::Product1Url());
}
void TForm1::Image1Click() {
    SB_ASSERT_UI_THREAD();
    platform::OpenURL(productinfo::Product1Url());
}
void TForm1::Label2Click() {
    SB_ASSERT_UI_THREAD();
    platform::OpenURL(productinfo::Product2Url());
}
void TForm1::Image2Click() {
    SB_ASSERT_UI_THREAD();
    platform::OpenURL(productinfo::Product2Url());
}
void TForm1::Label3Click() {
    SB_ASSERT_UI_THREAD();
    platform::OpenURL(productinfo::HomeUrl());
}

// ---- Saved workspaces (WorkspaceSession) ----

std::vector<workspace::Endpoint> TForm1::WorkspaceEndpoints() const {
    return workspace_->Endpoints();
}

void TForm1::SaveSessionClick() {
    SB_ASSERT_UI_THREAD();
    workspace_->Save();
}

void TForm1::OpenSessionClick() {
    SB_ASSERT_UI_THREAD();
    workspace_->Open();
}

void TForm1::OpenWorkspace(const std::vector<workspace::Endpoint>& endpoints) {
    workspace_->Open(endpoints);
}

void TForm1::CreationMessage(const QString& text) {
    platform::ShowMessage(creationName_.isEmpty() ? text
                                                  : creationName_ + QStringLiteral(": ") + text);
}
