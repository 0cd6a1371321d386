#include "Unit1.h"
#include "datapanel.h"
#include "netfixtures.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "platform/serversocket.h"
#include "platform/sysutils.h"
#include "platform/winsock.h"
#include "productinfo.h"
#include "program.h"
#include "seamrecorder.h"
#include "treeview.h"

#include <QCheckBox>
#include <QFrame>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStringEncoder>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>
#include <poll.h>

#include <climits>

namespace {

// Adds an endpoint node with its record (and, if wanted, a data window) the
// way creation does: node first, record in the registry last.
TMySocket* AddEndpoint(TForm1& form, TTreeNode* parent, const QString& kindText,
                       const QString& label, bool withWindow, bool registered = true) {
    auto record = std::make_unique<TMySocket>();
    record->Kind = kindText;
    TTreeNode* node = form.TreeView1->AddChild(parent, label);
    node->Data = record.get();
    node->SetStateIndex(5);
    record->Node = node;
    if (withWindow) {
        auto* window = new TFrmData;
        window->setObjectName(label);
        window->MySocket = record.get();
        record->DataForm = window;
        form.AddDataWindow(window);
    }
    if (!registered)
        return record.release();
    return form.SocketList->Add(std::move(record));
}

} // namespace

class TestUnit1 : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startState();
    void controlsCarryTheirNames_data();
    void controlsCarryTheirNames();
    void toolBar();
    void webTemplates();
    void selectingAKindNodeChangesNothing();
    void selectingAnEndpointBringsItsWindowToTheFront();
    void nodeWhoseRecordIsNotRegisteredShowsNothing();
    void createButtonChoosesTheDialog_data();
    void createButtonChoosesTheDialog();
    void createButtonMovesUpFromAnEndpoint();
    void createButtonFromAnAcceptedConnectionOnlySelectsItsServer();
    void informationPanelAfterCreate_data();
    void informationPanelAfterCreate();
    void closingTheWindowStopsListening();
    void exitButtonEndsWithoutClosing();
    void links_data();
    void links();
    void refreshStatus_data();
    void refreshStatus();
    void refreshStatusWithoutWindowOnlyHidesTheToolBarButtons();
    void showReceived_data();
    void showReceived();
    void showReceivedCountsAndWraps();
    void groupDataReceived_data();
    void groupDataReceived();

private:
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<SeamRecorder> seams_;
    std::vector<std::unique_ptr<QObject>> owned_;
    std::vector<std::unique_ptr<TMySocket>> unregistered_;
};

void TestUnit1::init() {
    seams_ = std::make_unique<SeamRecorder>();
    form_ = CreateProgramForms();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void TestUnit1::cleanup() {
    unregistered_.clear();
    form_.reset();
    owned_.clear();
    seams_.reset();
}

void TestUnit1::startState() {
    TForm1& form = *form_;
    QCOMPARE(Form1, &form);
    QVERIFY(form.windowTitle().startsWith(QLatin1String("sockbench")));
    QCOMPARE(form.minimumSize(), QSize(125, 50));
    QCOMPARE(form.maximumSize(), QSize(1024, 734));
    QCOMPARE(form.SocketList->Count(), 0);

    // The tree: the five kind nodes, in order, without records.
    const QStringList kinds{"TCP Server", "TCP Client", "UDP Server", "UDP Client", "UDP Group"};
    QCOMPARE(form.TreeView1->TopCount(), 5);
    for (int i = 0; i < 5; ++i) {
        TTreeNode* node = form.TreeView1->TopItem(i);
        QCOMPARE(node->Text(), kinds[i]);
        QCOMPARE(node->StateIndex(), 7);
        QVERIFY(!node->Data);
        QCOMPARE(node->Count(), 0);
    }
    QVERIFY(!form.TreeView1->Selected());

    // The information panel covers the empty document area.
    QVERIFY(form.Panel3->isVisible());
    QVERIFY(form.MdiArea->subWindowList().isEmpty());
    QCOMPARE(form.Panel3->geometry(), form.MdiArea->geometry());
    QCOMPARE(form.Panel1->height(), 35);
    QCOMPARE(form.Splitter1->sizes().value(0), 183);
    QCOMPARE(form.Splitter1->handleWidth(), 3);
    QVERIFY(!form.StatusBar1->isVisible());

    // The five dialogs exist, hidden, made in their order after the window.
    const QList<platform::TModalForm*> dialogs{frmNewServerSock, frmNewClientSock, frmNewUdpSock,
                                               frmNewGroupSock, frmNewUDPServer};
    int previous = -1;
    for (platform::TModalForm* dialog : dialogs) {
        QVERIFY(dialog);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(dialog->parent(), &form);
        const int at = int(form.children().indexOf(dialog));
        QVERIFY(at > previous);
        previous = at;
    }
    QVERIFY(qobject_cast<TfrmNewServerSock*>(dialogs[0]));
    QVERIFY(qobject_cast<TfrmNewUDPServer*>(dialogs[4]));
    QVERIFY(seams_->boxes.isEmpty());
}

void TestUnit1::controlsCarryTheirNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("visible");
    const QList<std::tuple<const char*, const char*, bool>> rows{
        {"Panel1", "QFrame", true},
        {"suiImagePanel1", "platform::ImagePanel", true},
        {"Button1", "platform::SkinButton", true},
        {"Button2", "platform::SkinButton", true},
        {"Button8", "platform::SkinButton", true},
        {"Button5", "QToolButton", false},
        {"Button6", "QToolButton", false},
        {"Panel2", "QFrame", true},
        {"TreeView1", "TTreeView", true},
        {"Splitter1", "QSplitter", true},
        {"Panel3", "QFrame", true},
        {"Image1", "platform::ClickableLabel", true},
        {"Label1", "platform::ClickableLabel", true},
        {"Memo1", "QPlainTextEdit", true},
        {"Image2", "platform::ClickableLabel", true},
        {"Label2", "platform::ClickableLabel", true},
        {"Memo2", "QPlainTextEdit", true},
        {"Image3", "platform::ClickableLabel", true},
        {"Label3", "platform::ClickableLabel", true},
        {"WebStr1", "QPlainTextEdit", false},
        {"WebStr2", "QPlainTextEdit", false},
        {"StatusBar1", "QStatusBar", false},
    };
    for (const auto& [name, className, visible] : rows)
        QTest::newRow(name) << name << className << visible;
}

void TestUnit1::controlsCarryTheirNames() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(bool, visible);
    // The main window's own controls (its dialogs have Button1 and the like
    // of their own).
    QList<QWidget*> found = form_->centralWidget()->findChildren<QWidget*>(name);
    found += form_->findChildren<QWidget*>(name, Qt::FindDirectChildrenOnly);
    QCOMPARE(found.size(), 1);
    QCOMPARE(QString::fromLatin1(found[0]->metaObject()->className()), className);
    QCOMPARE(found[0]->isVisible(), visible);
    QVERIFY(form_->findChild<TImageList*>("ImageList1"));
    QCOMPARE(QString::fromLatin1(form_->metaObject()->className()), QStringLiteral("TForm1"));
}

void TestUnit1::toolBar() {
    TForm1& form = *form_;
    QCOMPARE(form.Button1->text(), QStringLiteral("创建"));
    QCOMPARE(form.Button2->text(), QStringLiteral("删除"));
    QCOMPARE(form.Button8->text(), QStringLiteral("退出"));
    QCOMPARE(form.Button5->text(), QStringLiteral("启动"));
    QCOMPARE(form.Button6->text(), QStringLiteral("停止 "));
    // Left of the bar, in the order 创建, 删除, 退出.
    QVERIFY(form.Button1->x() < form.Button2->x());
    QVERIFY(form.Button2->x() < form.Button8->x());
    QVERIFY(form.Button8->geometry().right() < form.width() / 2);
    QCOMPARE(form.Memo1->isReadOnly(), true);
    QCOMPARE(form.Memo2->isReadOnly(), true);
}

void TestUnit1::webTemplates() {
    const QPlainTextEdit* head = form_->WebStr1;
    QCOMPARE(platform::MemoText(head), QStringLiteral("HTTP/1.1 200 OK\r\n"
                                                      "Server: Microsoft-IIS/5.1\r\n"
                                                      "X-Powered-By: ASP.NET\r\n"
                                                      "Content-Type: text/html\r\n"
                                                      "Accept-Ranges: bytes\r\n"
                                                      "ETag: \"0c76c133e39c71:8f6\"\r\n"));

    const QString page = platform::MemoText(form_->WebStr2);
    QCOMPARE(page.count(QStringLiteral("\r\n")), 26);
    QVERIFY(page.endsWith(QLatin1String("</html>\r\n")));
    QStringEncoder gbk("GBK");
    const QByteArray bytes = gbk.encode(page);
    QVERIFY(!gbk.hasError());
    QVERIFY(bytes.size() > page.size()); // Chinese text takes two bytes each
    QVERIFY(page.contains(QLatin1String("text/html; charset=gb2312")));
    QVERIFY(page.contains(QLatin1String("<title>New Page 1</title>")));
    const qsizetype centre = page.indexOf(QLatin1String("<div align=\"center\">"));
    const qsizetype empty = page.indexOf(QLatin1String("<p>&nbsp;</p>"));
    const qsizetype firstFont = page.indexOf(QStringLiteral("<font face=\"宋体\" size=\"2\">"));
    QVERIFY(centre > page.indexOf(QLatin1String("<body>")));
    QVERIFY(empty > centre);
    QVERIFY(firstFont > empty);
    QCOMPARE(page.count(QStringLiteral("<font face=\"宋体\" size=\"2\">")), 2);
    QVERIFY(page.contains(QLatin1String("<a href=\"https://sockbench.example.org/\">")));
}

void TestUnit1::selectingAKindNodeChangesNothing() {
    TForm1& form = *form_;
    TMySocket* record =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    TMySocket* other =
        AddEndpoint(form, form.KindNode("UDP Server"), "UDP Server", "10.0.0.1[7000]", true);
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), other->DataForm);
    form.Button5->show();
    form.TreeView1->SetSelected(form.KindNode("UDP Client"));
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), other->DataForm);
    // No status refresh either: the hidden tool buttons are left alone.
    QVERIFY(form.Button5->isVisible());
    Q_UNUSED(record);
}

void TestUnit1::selectingAnEndpointBringsItsWindowToTheFront() {
    TForm1& form = *form_;
    TMySocket* first =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    TMySocket* second =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    form.Panel3->hide();
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), second->DataForm);

    form.Button5->show();
    form.TreeView1->SetSelected(first->Node);
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), first->DataForm);
    QVERIFY(!form.Button5->isVisible()); // refreshed

    // A window closed to its minimum comes back.
    auto* secondWindow = qobject_cast<QMdiSubWindow*>(second->DataForm->parentWidget());
    secondWindow->showMinimized();
    form.TreeView1->SetSelected(second->Node);
    QCOMPARE(form.MdiArea->activeSubWindow(), secondWindow);
    QVERIFY(!secondWindow->isMinimized());
    QVERIFY(secondWindow->isMaximized());
}

void TestUnit1::nodeWhoseRecordIsNotRegisteredShowsNothing() {
    TForm1& form = *form_;
    TMySocket* shown =
        AddEndpoint(form, form.KindNode("TCP Client"), "TCP Client", "10.0.0.5[80]", true);
    TMySocket* beingMade =
        AddEndpoint(form, form.KindNode("TCP Client"), "TCP Client", "10.0.0.6[80]", true, false);
    unregistered_.emplace_back(beingMade);
    form.MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(shown->DataForm->parentWidget()));
    form.TreeView1->SetSelected(beingMade->Node);
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), shown->DataForm);
}

void TestUnit1::createButtonChoosesTheDialog_data() {
    QTest::addColumn<QString>("kindNode");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("TCP Server") << "TCP Server"
                                << "frmNewServerSock";
    QTest::newRow("TCP Client") << "TCP Client"
                                << "frmNewClientSock";
    QTest::newRow("UDP Server") << "UDP Server"
                                << "frmNewUDPServer";
    QTest::newRow("UDP Client") << "UDP Client"
                                << "frmNewUdpSock";
    QTest::newRow("UDP Group") << "UDP Group"
                               << "frmNewGroupSock";
    QTest::newRow("nothing selected") << ""
                                      << "";
}

void TestUnit1::createButtonChoosesTheDialog() {
    QFETCH(QString, kindNode);
    QFETCH(QString, dialog);
    if (!kindNode.isEmpty())
        form_->TreeView1->SetSelected(form_->KindNode(kindNode));
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    QCOMPARE(seams_->modalForms, dialog.isEmpty() ? QStringList{} : QStringList{dialog});
    QVERIFY(seams_->boxes.isEmpty());
}

void TestUnit1::createButtonMovesUpFromAnEndpoint() {
    TForm1& form = *form_;
    TMySocket* endpoint =
        AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "10.0.0.9[60000]", true);
    form.TreeView1->SetSelected(endpoint->Node);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(seams_->modalForms, QStringList{"frmNewUdpSock"});
    QCOMPARE(form.TreeView1->Selected(), form.KindNode("UDP Client"));
}

void TestUnit1::createButtonFromAnAcceptedConnectionOnlySelectsItsServer() {
    TForm1& form = *form_;
    TMySocket* server =
        AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "10.1.2.3[60000]", true);
    TMySocket* connection =
        AddEndpoint(form, server->Node, "TCP ServerClient", "10.1.2.9[5000]", true);
    form.TreeView1->SetSelected(connection->Node);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QVERIFY(seams_->modalForms.isEmpty());
    QCOMPARE(form.TreeView1->Selected(), server->Node);
    // Selecting the server showed its window.
    QCOMPARE(form.MdiArea->activeSubWindow()->widget(), server->DataForm);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QCOMPARE(seams_->modalForms, QStringList{"frmNewServerSock"});
}

void TestUnit1::informationPanelAfterCreate_data() {
    QTest::addColumn<bool>("withEndpoint");
    QTest::addColumn<bool>("select");
    QTest::addColumn<bool>("panelVisible");
    QTest::newRow("no endpoint: stays") << false << true << true;
    QTest::newRow("an endpoint: hidden") << true << true << false;
    QTest::newRow("nothing selected: untouched") << true << false << true;
}

void TestUnit1::informationPanelAfterCreate() {
    QFETCH(bool, withEndpoint);
    QFETCH(bool, select);
    QFETCH(bool, panelVisible);
    TForm1& form = *form_;
    if (withEndpoint)
        AddEndpoint(form, form.KindNode("UDP Group"), "UDP Group", "224.1.1.1[65000]", false);
    form.TreeView1->SetSelected(select ? form.KindNode("UDP Group") : nullptr);
    QTest::mouseClick(form.Button1, Qt::LeftButton); // the dialog is cancelled
    QCOMPARE(form.Panel3->isVisible(), panelVisible);
}

void TestUnit1::closingTheWindowStopsListening() {
    TForm1& form = *form_;
    auto* server = new platform::TServerSocket;
    owned_.emplace_back(server);
    server->SetPort(FreeTcpPort());
    QVERIFY(server->Open());
    TMySocket* record =
        AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "127.0.0.1[1]", false);
    record->Socket = server;
    record->Active = 1;
    QVERIFY(form.close());
    QVERIFY(!server->Active());
}

void TestUnit1::exitButtonEndsWithoutClosing() {
    TForm1& form = *form_;
    auto* server = new platform::TServerSocket;
    owned_.emplace_back(server);
    server->SetPort(FreeTcpPort());
    QVERIFY(server->Open());
    TMySocket* record =
        AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "127.0.0.1[1]", false);
    record->Socket = server;
    QTimer::singleShot(0, &form, [&form] { QTest::mouseClick(form.Button8, Qt::LeftButton); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(99); });
    guard.start(20000);
    QCOMPARE(QApplication::exec(), 0);
    // The message loop ended; the window was not closed, so FormClose did not
    // run and the server still listens.
    QVERIFY(form.isVisible());
    QVERIFY(server->Active());
}

void TestUnit1::links_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("Label1") << "Label1" << productinfo::Product1Url();
    QTest::newRow("Image1") << "Image1" << productinfo::Product1Url();
    QTest::newRow("Label2") << "Label2" << productinfo::Product2Url();
    QTest::newRow("Image2") << "Image2" << productinfo::Product2Url();
    QTest::newRow("Label3") << "Label3" << productinfo::HomeUrl();
}

void TestUnit1::links() {
    QFETCH(QString, control);
    QFETCH(QUrl, url);
    auto* label = form_->findChild<platform::ClickableLabel*>(control);
    QVERIFY(label);
    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(seams_->urls, QList<QUrl>{url});
    QVERIFY(url.toString().startsWith(QLatin1String("https://sockbench.example.org/")));
}

void TestUnit1::refreshStatus_data() {
    QTest::addColumn<QString>("kindText");
    QTest::addColumn<int>("active");
    QTest::addColumn<QStringList>("labels"); // Label1 .. Label6
    // Caption, shown, enabled ("" and -1: not looked at, the button is hidden).
    QTest::addColumn<QString>("startCaption");
    QTest::addColumn<bool>("startShown");
    QTest::addColumn<int>("startEnabled");
    QTest::addColumn<QString>("stopCaption");
    QTest::addColumn<bool>("stopShown");
    QTest::addColumn<int>("stopEnabled");

    const QString made = QStringLiteral("2024-05-06 14:03:20");
    const QStringList server{"", "Socket服务器创建时间:" + made, "", "", "", "本地端口:60000"};
    const QStringList peer{"", "Socket创建时间:" + made, "对方IP:10.0.0.7", "对方端口:5000",
                           "", "本地端口:60000"};
    auto with = [](QStringList labels, const QString& first) {
        labels[0] = first;
        return labels;
    };
    QTest::newRow("TCP Server listening") << "TCP Server" << 1 << with(server, "已启动")
                                          << "启动监听" << true << 0 << "停止监听" << true << 1;
    QTest::newRow("TCP Server stopped") << "TCP Server" << 0 << with(server, "已停止") << "启动监听"
                                        << true << 1 << "停止监听" << true << 0;
    QTest::newRow("TCP ServerClient connected") << "TCP ServerClient" << 1 << with(peer, "已连接")
                                                << "连接" << false << 0 << "断开" << true << 1;
    QTest::newRow("TCP ServerClient after an error")
        << "TCP ServerClient" << 0 << with(peer, "已断开") << "连接" << false << 1 << "断开" << true
        << 0;
    QTest::newRow("TCP Client connected")
        << "TCP Client" << 1 << with(peer, "已连接") << "连接" << true << 0 << "断开" << true << 1;
    QTest::newRow("TCP Client disconnected")
        << "TCP Client" << 0 << with(peer, "已断开") << "连接" << true << 1 << "断开" << true << 0;
    QTest::newRow("UDP Client") << "UDP Client" << 0 << peer << "" << false << -1 << "" << false
                                << -1;
    QTest::newRow("UDP Server") << "UDP Server" << 0 << peer << "" << false << -1 << "" << false
                                << -1;
    QTest::newRow("UDP Group")
        << "UDP Group" << 0
        << QStringList{"", "Socket创建时间:" + made, "组播地址:224.1.1.1", "组播端口:65000", "", ""}
        << "" << false << -1 << "" << false << -1;
}

void TestUnit1::refreshStatus() {
    QFETCH(QString, kindText);
    QFETCH(int, active);
    QFETCH(QStringList, labels);
    QFETCH(QString, startCaption);
    QFETCH(bool, startShown);
    QFETCH(int, startEnabled);
    QFETCH(QString, stopCaption);
    QFETCH(bool, stopShown);
    QFETCH(int, stopEnabled);
    TForm1& form = *form_;
    TMySocket* record = AddEndpoint(form, form.KindNode(kindText), kindText, "x[1]", true);
    record->CreateTime = QStringLiteral("2024-05-06 14:03:20");
    record->Active = active;
    record->RemoteIP = QStringLiteral("10.0.0.7");
    record->RemotePort = 5000;
    record->LocalPort = 60000;
    if (kindText == QLatin1String("UDP Group")) {
        record->LocalIP = QStringLiteral("224.1.1.1");
        record->LocalPort = 65000;
    }
    // Whatever stood there before is replaced.
    TFrmData& window = *record->DataForm;
    const QList<QLabel*> shown{window.Label1, window.Label2, window.Label3,
                               window.Label4, window.Label5, window.Label6};
    for (QLabel* label : shown)
        label->setText(QStringLiteral("stale"));
    window.Button5->show();
    window.Button6->show();
    window.Button5->setEnabled(active == 1);
    window.Button6->setEnabled(active == 0);
    form.Button5->show();
    form.Button6->show();

    form.RefreshStatus(record);
    QStringList texts;
    for (QLabel* label : shown)
        texts << label->text();
    QCOMPARE(texts, labels);
    QVERIFY(!window.Label2->isVisible());
    QCOMPARE(window.Button5->isVisible(), startShown);
    QCOMPARE(window.Button6->isVisible(), stopShown);
    if (!startCaption.isEmpty())
        QCOMPARE(window.Button5->text(), startCaption);
    if (!stopCaption.isEmpty())
        QCOMPARE(window.Button6->text(), stopCaption);
    if (startEnabled >= 0)
        QCOMPARE(window.Button5->isEnabled(), startEnabled == 1);
    if (stopEnabled >= 0)
        QCOMPARE(window.Button6->isEnabled(), stopEnabled == 1);
    QVERIFY(!form.Button5->isVisible());
    QVERIFY(!form.Button6->isVisible());
    // A label is as wide as its text, so none is cut off.
    for (QLabel* label : shown) {
        if (!label->text().isEmpty())
            QVERIFY(label->width() >= label->sizeHint().width());
    }
}

void TestUnit1::refreshStatusWithoutWindowOnlyHidesTheToolBarButtons() {
    TForm1& form = *form_;
    TMySocket* record = AddEndpoint(form, form.KindNode("TCP Server"), "TCP Server", "x[1]", false);
    form.Button5->show();
    form.RefreshStatus(record);
    form.RefreshStatus(nullptr);
    QVERIFY(!form.Button5->isVisible());
}

void TestUnit1::showReceived_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("hex");
    // The log's lines; the first follows the time of day.
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("text") << QByteArray("AB") << false << QStringList{" 收到数据：AB"};
    QTest::newRow("hex") << QByteArray("AB") << true << QStringList{" 收到数据：{41 42 }AB"};
    QTest::newRow("empty") << QByteArray() << false << QStringList{" 收到数据："};
    QTest::newRow("empty, hex") << QByteArray() << true << QStringList{" 收到数据：{}"};
    QTest::newRow("NUL inside") << QByteArray("A\0B", 3) << false
                                << QStringList{" 收到数据：A\u2400B"};
    QTest::newRow("NUL inside, hex")
        << QByteArray("A\0B", 3) << true << QStringList{" 收到数据：{41 00 42 }A\u2400B"};
    QTest::newRow("only NULs") << QByteArray(4, '\0') << false
                               << QStringList{" 收到数据：\u2400\u2400\u2400\u2400"};
    QTest::newRow("invalid GBK") << QByteArray("\xff\x81") << false
                                 << QStringList{" 收到数据：\uFFFD\uFFFD"};
    QTest::newRow("invalid GBK, hex")
        << QByteArray("\xff\x81") << true << QStringList{" 收到数据：{FF 81 }\uFFFD\uFFFD"};
    QTest::newRow("Chinese") << QByteArray("\xc4\xe3\xba\xc3") << false
                             << QStringList{" 收到数据：你好"};
    QTest::newRow("request lines") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n") << false
                                   << QStringList{" 收到数据：GET / HTTP/1.1", "Host: x", ""};
}

void TestUnit1::showReceived() {
    QFETCH(QByteArray, data);
    QFETCH(bool, hex);
    QFETCH(QStringList, lines);
    TForm1& form = *form_;
    TMySocket* record = AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "x[1]", true);
    TFrmData& window = *record->DataForm;
    window.CheckBox2->setChecked(hex);
    window.SendBytes = 7;

    const QString before = platform::TimeToStr(QTime::currentTime());
    form.ShowReceived(record, data);
    const QString after = platform::TimeToStr(QTime::currentTime());

    QCOMPARE(window.Memo2->LineCount(), lines.size());
    const QString first = window.Memo2->Line(0);
    QVERIFY2(first == before + lines[0] || first == after + lines[0], qPrintable(first));
    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(window.Memo2->Line(i), lines[i]);
    QCOMPARE(static_cast<int>(window.RecvBytes), int(data.size()));
    QCOMPARE(static_cast<int>(window.SendBytes), 7);
    QCOMPARE(window.StatusBar2->PanelText(0),
             QStringLiteral("收：%1字节，发:7字节").arg(data.size()));
}

void TestUnit1::showReceivedCountsAndWraps() {
    TForm1& form = *form_;
    TMySocket* record = AddEndpoint(form, form.KindNode("UDP Client"), "UDP Client", "x[1]", true);
    TFrmData& window = *record->DataForm;
    form.ShowReceived(record, QByteArray(10, 'x'));
    form.ShowReceived(record, QByteArray(5, '\0'));
    QCOMPARE(static_cast<int>(window.RecvBytes), 15);
    QCOMPARE(window.Memo2->LineCount(), 2);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：15字节，发:0字节"));

    window.RecvBytes = INT_MAX - 1;
    form.ShowReceived(record, QByteArray(3, 'y'));
    QCOMPARE(static_cast<int>(window.RecvBytes), INT_MIN + 1);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：-2147483647字节，发:0字节"));

    // A record without a window shows nothing and fails nothing.
    record->DataForm = nullptr;
    form.ShowReceived(record, QByteArray("z"));
    record->DataForm = &window;
    QCOMPARE(window.Memo2->LineCount(), 3);
}

void TestUnit1::groupDataReceived_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("notification");
    QTest::addColumn<bool>("validSocket");
    QTest::addColumn<int>("shown"); // bytes in the line and the counter
    QTest::newRow("datagram") << 10 << qint64(winsock::FD_READ) << true << 10;
    QTest::newRow("zero-length datagram") << 0 << qint64(winsock::FD_READ) << true << 0;
    QTest::newRow("larger than 4096 bytes") << 5000 << qint64(winsock::FD_READ) << true << 5000;
    QTest::newRow("largest datagram") << 65507 << qint64(winsock::FD_READ) << true << 65507;
    QTest::newRow("read event with an error code")
        << 10 << qint64(winsock::FD_READ | (5 << 16)) << true << 10;
    QTest::newRow("another event reads nothing") << 10 << qint64(0x20) << true << 0;
    QTest::newRow("socket that failed to open") << 10 << qint64(winsock::FD_READ) << false << 0;
}

void TestUnit1::groupDataReceived() {
    QFETCH(int, size);
    QFETCH(qint64, notification);
    QFETCH(bool, validSocket);
    QFETCH(int, shown);
    TForm1& form = *form_;
    TMySocket* record =
        AddEndpoint(form, form.KindNode("UDP Group"), "UDP Group", "224.1.1.1[65000]", true);
    TFrmData& window = *record->DataForm;

    const winsock::SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(s != winsock::INVALID_SOCKET);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(winsock::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof(local)), 0);
    socklen_t length = sizeof(local);
    QCOMPARE(::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length), 0);
    record->GroupSock = validSocket ? s : winsock::INVALID_SOCKET;

    QUdpSocket sender;
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    QByteArray datagram(size, 'a');
    if (size > 0)
        datagram[size - 1] = 'z';
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, ntohs(local.sin_port)),
             qint64(size));
    pollfd ready{s, POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, 10000), 1);

    form.GroupDataReceived(record, static_cast<qintptr>(notification));
    QCOMPARE(window.Memo2->LineCount(), 1);
    QVERIFY(window.Memo2->Line(0).endsWith(QStringLiteral(" 收到数据：") +
                                           QString(shown > 0 ? shown - 1 : 0, u'a') +
                                           (shown > 0 ? QStringLiteral("z") : QString())));
    QCOMPARE(static_cast<int>(window.RecvBytes), shown);
    if (shown > 0 || (size == 0 && validSocket && notification == winsock::FD_READ))
        QCOMPARE(ntohs(record->GroupAddr.sin_port), sender.localPort());
    else
        QCOMPARE(::poll(&ready, 1, 0), 1); // the datagram is still waiting
    winsock::closesocket(s);
}

QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
