#include "Unit1.h"
#include "datapanel.h"
#include "netfixtures.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "platform/controls.h"
#include "platform/serversocket.h"
#include "productinfo.h"
#include "program.h"
#include "seamrecorder.h"
#include "treeview.h"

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
#include <QtTest>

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

QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
