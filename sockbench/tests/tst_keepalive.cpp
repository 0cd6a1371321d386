// Keep-alive: a peer behind a veth link that goes down is found dead by the
// system's probes and the connection ends as after a reset, with a line that
// says so and no box. The peer lives in a network namespace of its own (a
// child process holds it), so the probes really cross the link.
#include "dialogs/connoptions.h"
#include "netfixtures.h"
#include "peernamespace.h"
#include "platform/keepalive_testing.h"
#include "workbench.h"

#include <QCheckBox>
#include <QPointer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kPeerAddress[] = "10.7.0.2";
// The workbench's end of the link. The peer connects to this address, so that its traffic crosses
// the pair that CutLink takes down.
const char kOwnAddress[] = "10.7.0.1";

sockaddr_in Address(const char* ip, quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &address.sin_addr);
    return address;
}

// The answer is queued before the click, as the dialog is answered while the click is still being
// handled.
void SwitchKeepAliveOn(Workbench& bench, TFrmData& window) {
    bench.seams->answers.push_back([](platform::TModalForm& form) {
        static_cast<TfrmConnOptions&>(form).CheckKeepAlive->setChecked(true);
        dialogdriver::Press(form, "Button1");
    });
    QTest::mouseClick(window.ButtonConnOptions, Qt::LeftButton);
}

// Searches the whole log for a part of a line, so neither text around the message nor lines logged
// after it matter.
bool LogHas(const TFrmData& window, const QString& text) {
    for (int i = 0; i < window.Memo2->LineCount(); ++i) {
        if (window.Memo2->Line(i).contains(text))
            return true;
    }
    return false;
}

QString BoxTexts(const Workbench& bench) {
    QStringList texts;
    for (const platform::ShownBox& box : bench.seams->boxes)
        texts << box.text;
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class TestKeepAlive : public QObject {
    Q_OBJECT
private slots:
    // Set before any connection exists. By default Linux waits two hours before its first probe,
    // far beyond the 20 seconds the tests allow.
    void initTestCase() { platform::testing::SetKeepAliveSeconds(1, 1, 2); }
    void cleanupTestCase() { platform::testing::SetKeepAliveSeconds(0, 0, 0); }
    // Each test cuts the link, so each one gets a new namespace and pair.
    void init() {
        peer_ = std::make_unique<PeerNamespace>();
        QVERIFY2(peer_->Ready(), "cannot make the peer's namespace and veth pair");
        bench_ = std::make_unique<Workbench>();
    }
    void cleanup() {
        bench_.reset();
        peer_.reset();
    }

    void clientFindsDeadServer();
    void acceptedConnectionFindsDeadClient();

private:
    std::unique_ptr<PeerNamespace> peer_;
    std::unique_ptr<Workbench> bench_;
};

void TestKeepAlive::clientFindsDeadServer() {
    const quint16 port = 7001;
    const int listener = peer_->Socket();
    QVERIFY(listener >= 0);
    const sockaddr_in address = Address(kPeerAddress, port);
    QCOMPARE(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 4), 0);

    TMySocket* client = bench_->Create(QStringLiteral("TCP Client"),
                                       {{"Edit1", kPeerAddress}, {"Edit2", QString::number(port)}});
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    SwitchKeepAliveOn(*bench_, window);
    QVERIFY(window.KeepAlive);
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_COMPARE(client->Active, 1);

    QVERIFY(peer_->CutLink());
    QTRY_COMPARE_WITH_TIMEOUT(client->Active, 0, 20000);
    QVERIFY(LogHas(window, QStringLiteral("对方无响应，连接已断开")));
    QCOMPARE(window.Label1->text(), QStringLiteral("已断开"));
    // Whatever the end queued has run: the line was the only report.
    QCoreApplication::sendPostedEvents();
    QVERIFY2(bench_->seams->boxes.isEmpty(), qPrintable(BoxTexts(*bench_)));
    ::close(listener);
}

void TestKeepAlive::acceptedConnectionFindsDeadClient() {
    const quint16 port = 7002;
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    SwitchKeepAliveOn(*bench_, *server->DataForm);
    const int peer = peer_->Socket();
    QVERIFY(peer >= 0);
    const sockaddr_in address = Address(kOwnAddress, port);
    QCOMPARE(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    QTRY_COMPARE(ConnectionCount(*bench_->form), 1);
    TMySocket* accepted = bench_->form->SocketList->Items(1);
    QVERIFY(accepted->DataForm->KeepAlive);
    const QPointer<QObject> connection(accepted->Socket);

    QVERIFY(peer_->CutLink());
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionCount(*bench_->form), 0, 20000);
    QVERIFY(LogHas(*server->DataForm,
                   QStringLiteral("对方无响应，连接已断开：%1[").arg(QLatin1String(kPeerAddress))));
    // The server frees the connection after everything its end queued has
    // run: the line was the only report, no box.
    QTRY_VERIFY(connection.isNull());
    QVERIFY2(bench_->seams->boxes.isEmpty(), qPrintable(BoxTexts(*bench_)));
    ::close(peer);
}

QTEST_MAIN(TestKeepAlive)
#include "tst_keepalive.moc"
