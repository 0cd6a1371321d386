#include "Unit1.h"

#include "datapanel.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "platform/seams.h"
#include "platform/serversocket.h"
#include "platform/sysutils.h"
#include "platform/winsock.h"
#include "productinfo.h"
#include "treeview.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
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

} // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
    Form1 = this;
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(productinfo::Caption());
    setMinimumSize(125, 50);
    setMaximumSize(1024, 734);
    resize(723, 547);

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

    for (const char* label :
         {kind::TcpServer, kind::TcpClient, kind::UdpServer, kind::UdpClient, kind::UdpGroup}) {
        TTreeNode* node = TreeView1->AddChild(nullptr, QString::fromLatin1(label));
        node->SetStateIndex(7);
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

QMdiSubWindow* TForm1::AddDataWindow(TFrmData* form) {
    QMdiSubWindow* window = MdiArea->addSubWindow(form);
    window->resize(511, 509);
    window->showMaximized();
    MdiArea->setActiveSubWindow(window);
    return window;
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
    // The tool bar's start and stop buttons are never shown.
    Button5->hide();
    Button6->hide();
    if (!record || !record->DataForm)
        return;
    TFrmData* form = record->DataForm;
    form->Button5->hide();
    form->Button6->hide();

    const QString& kindText = record->Kind;
    const bool active = record->Active == 1;
    // The start and stop buttons of the TCP kinds: one of them is usable.
    auto setUpButtons = [form, active](const QString& start, bool showStart, const QString& stop) {
        form->Button5->setText(start);
        form->Button5->setVisible(showStart);
        form->Button5->setEnabled(!active);
        form->Button6->setText(stop);
        form->Button6->setVisible(true);
        form->Button6->setEnabled(active);
    };
    // Shared by the kinds that have a peer.
    auto showPeer = [form, record](const QString& linkState) {
        platform::SetCaption(form->Label1, linkState);
        platform::SetCaption(form->Label2, QStringLiteral("Socket创建时间:") + record->CreateTime);
        platform::SetCaption(form->Label3, QStringLiteral("对方IP:") + record->RemoteIP);
        platform::SetCaption(form->Label4,
                             QStringLiteral("对方端口:") + QString::number(record->RemotePort));
        platform::SetCaption(form->Label5, QString());
        platform::SetCaption(form->Label6,
                             QStringLiteral("本地端口:") + QString::number(record->LocalPort));
    };
    const QString linkState = active ? QStringLiteral("已连接") : QStringLiteral("已断开");

    if (kindText == kind::TcpServer) {
        platform::SetCaption(form->Label1,
                             active ? QStringLiteral("已启动") : QStringLiteral("已停止"));
        platform::SetCaption(form->Label2,
                             QStringLiteral("Socket服务器创建时间:") + record->CreateTime);
        platform::SetCaption(form->Label3, QString());
        platform::SetCaption(form->Label4, QString());
        platform::SetCaption(form->Label5, QString());
        platform::SetCaption(form->Label6,
                             QStringLiteral("本地端口:") + QString::number(record->LocalPort));
        setUpButtons(QStringLiteral("启动监听"), true, QStringLiteral("停止监听"));
    }
    if (kindText == kind::TcpServerClient) {
        showPeer(linkState);
        setUpButtons(QStringLiteral("连接"), false, QStringLiteral("断开"));
    }
    if (kindText == kind::TcpClient) {
        showPeer(linkState);
        setUpButtons(QStringLiteral("连接"), true, QStringLiteral("断开"));
    }
    if (kindText == kind::UdpClient || kindText == kind::UdpServer)
        showPeer(QString());
    if (kindText == kind::UdpGroup) {
        platform::SetCaption(form->Label1, QString());
        platform::SetCaption(form->Label2, QStringLiteral("Socket创建时间:") + record->CreateTime);
        platform::SetCaption(form->Label3, QStringLiteral("组播地址:") + record->LocalIP);
        platform::SetCaption(form->Label4,
                             QStringLiteral("组播端口:") + QString::number(record->LocalPort));
        platform::SetCaption(form->Label5, QString());
        platform::SetCaption(form->Label6, QString());
    }
}

void TForm1::ShowReceived(TMySocket* record, const QByteArray& data) {
    if (!record || !record->DataForm)
        return;
    TFrmData* form = record->DataForm;
    const QString hex = form->CheckBox2->isChecked() ? HexDisplayText(data) : QString();
    form->Memo2->AppendLine(platform::CurrentTimeText() + QStringLiteral(" 收到数据：") + hex +
                            ShownText(data));
    form->RecvBytes += data.size();
    form->ShowCounters();
}

void TForm1::GroupDataReceived(TMySocket* record, qintptr notification) {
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
    }
    // A failed receive still shows a line, without data.
    ShowReceived(record, data);
}

void TForm1::FormCreate() {
    SocketList = std::make_unique<TSocketList>();
}

void TForm1::FormClose() {
    // No server may still listen once the window has closed. The servers are
    // collected first: closing one closes its connections, whose handlers
    // remove their records from the list.
    std::vector<QPointer<platform::TServerSocket>> servers;
    for (int i = 0; i < SocketList->Count(); ++i) {
        TMySocket* record = SocketList->Items(i);
        if (record->Kind == kind::TcpServer)
            servers.emplace_back(qobject_cast<platform::TServerSocket*>(record->Socket));
    }
    for (const auto& server : servers) {
        if (server)
            server->Close();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    platform::HandleEvent([this] { FormClose(); });
    event->accept();
}

QString TForm1::SelectedLabel() const {
    const TTreeNode* node = TreeView1->Selected();
    return node ? node->Text() : QString();
}

void TForm1::Button1Click() {
    TTreeNode* node = TreeView1->Selected();
    if (!node)
        return;
    // From an endpoint node, act for its kind: the selection moves up first.
    if (node->Parent())
        TreeView1->SetSelected(node->Parent());

    // One comparison per kind, each on the node selected at that moment: a
    // creation selects its new endpoint node, which matches no later kind.
    if (SelectedLabel() == kind::TcpServer &&
        Ensure(frmNewServerSock, this)->ShowModal() == platform::mrOk)
        CreateTcpServer();
    if (SelectedLabel() == kind::TcpClient &&
        Ensure(frmNewClientSock, this)->ShowModal() == platform::mrOk)
        CreateTcpClient();
    if (SelectedLabel() == kind::UdpClient &&
        Ensure(frmNewUdpSock, this)->ShowModal() == platform::mrOk)
        CreateUdpClient();
    if (SelectedLabel() == kind::UdpServer &&
        Ensure(frmNewUDPServer, this)->ShowModal() == platform::mrOk)
        CreateUdpServer();
    if (SelectedLabel() == kind::UdpGroup &&
        Ensure(frmNewGroupSock, this)->ShowModal() == platform::mrOk)
        CreateUdpGroup();

    if (SocketList->Count() > 0)
        Panel3->hide();
}

// Endpoint creation arrives with the endpoints themselves; until then a
// confirmed dialog creates nothing.
void TForm1::CreateTcpServer() {}
void TForm1::CreateTcpClient() {}
void TForm1::CreateUdpClient() {}
void TForm1::CreateUdpServer() {}
void TForm1::CreateUdpGroup() {}

// Delete and stop arrive with the endpoints.
void TForm1::Button2Click() {}
void TForm1::Button6Click() {}

void TForm1::Button8Click() {
    // Ends the message loop at once; the window is not closed first, so
    // FormClose does not run.
    QCoreApplication::exit(0);
}

void TForm1::TreeView1Change(TTreeNode* node) {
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
    platform::OpenURL(productinfo::Product1Url());
}
void TForm1::Image1Click() {
    platform::OpenURL(productinfo::Product1Url());
}
void TForm1::Label2Click() {
    platform::OpenURL(productinfo::Product2Url());
}
void TForm1::Image2Click() {
    platform::OpenURL(productinfo::Product2Url());
}
void TForm1::Label3Click() {
    platform::OpenURL(productinfo::HomeUrl());
}
