// Automatic replies: which rule answers which chunk, which tables are refused,
// and replies on real endpoints (sent back, logged, counted; the web page
// first; a server's rules on the connections it accepts).
#include "dialogs/autoreplydialog.h"
#include "netfixtures.h"
#include "sending/autoreply.h"
#include "workbench.h"

#include <QComboBox>
#include <QNetworkDatagram>
#include <QTableWidget>
#include <QUdpSocket>
#include <QtTest>

// These tests check automatic replies at two levels. The table-driven ones call AutoReplyRules and
// ParseHexBytes directly, while the others drive endpoint windows in a Workbench and talk to them
// over loopback sockets. A dialog is handled by an answer queued in the bench's recorder, which
// must be there before the click that opens the dialog. The rules and the encoding are declared as
// metatypes because the data tables carry them as columns.
Q_DECLARE_METATYPE(ReplyRule)
Q_DECLARE_METATYPE(QList<ReplyRule>)
Q_DECLARE_METATYPE(TextEncoding)

namespace {

// The parameters follow the order in which a rule reads, not the order of ReplyRule's fields,
// where enabled comes first and replyHex stands before reply. Left out, the last two give a text
// reply that is switched on.
ReplyRule Rule(MatchKind kind, const QString& pattern, const QString& reply, bool replyHex = false,
               bool enabled = true) {
    return ReplyRule{enabled, kind, pattern, replyHex, reply};
}

// Fills the dialog's table through its controls, as a user does, then
// presses the button.
void FillDialog(platform::TModalForm& form, const QList<ReplyRule>& rules, const char* button) {
    // The cast is unchecked, so this may only answer a click that opens the automatic-reply
    // dialog.
    auto& dialog = static_cast<TfrmAutoReply&>(form);
    // Row 0 is made current again before each removal. The loop ends only when the table is empty,
    // so a Remove button that deleted nothing would hang the test here.
    while (dialog.RuleTable->rowCount() > 0) {
        dialog.RuleTable->setCurrentCell(0, 0);
        QTest::mouseClick(dialog.ButtonRemove, Qt::LeftButton);
    }
    for (const ReplyRule& rule : rules) {
        QTest::mouseClick(dialog.ButtonAdd, Qt::LeftButton);
        // A new row is expected at the end, which keeps the rules in the order of the list.
        const int row = dialog.RuleTable->rowCount() - 1;
        dialog.RuleTable->item(row, TfrmAutoReply::ColEnabled)
            ->setCheckState(rule.enabled ? Qt::Checked : Qt::Unchecked);
        // The enum's numeric value serves as the index, so the entries of this box must stay in
        // the order of MatchKind.
        qobject_cast<QComboBox*>(dialog.RuleTable->cellWidget(row, TfrmAutoReply::ColKind))
            ->setCurrentIndex(static_cast<int>(rule.kind));
        dialog.RuleTable->item(row, TfrmAutoReply::ColPattern)->setText(rule.pattern);
        qobject_cast<QComboBox*>(dialog.RuleTable->cellWidget(row, TfrmAutoReply::ColForm))
            ->setCurrentIndex(rule.replyHex ? 1 : 0);
        dialog.RuleTable->item(row, TfrmAutoReply::ColReply)->setText(rule.reply);
    }
    dialogdriver::Press(dialog, button);
}

} // namespace

// QtTest runs init and cleanup around each data row as well as each plain test, so windows and
// rules never carry over from one row to the next.
class TestAutoReply : public QObject {
    Q_OBJECT
private slots:
    void init() { bench_ = std::make_unique<Workbench>(); }
    void cleanup() { bench_.reset(); }

    void ruleAnswersChunk_data();
    void ruleAnswersChunk();
    void unusableTableIsRefused_data();
    void unusableTableIsRefused();
    void strictHexBytes_data();
    void strictHexBytes();

    void udpServerAnswersSenderLogsAndCounts();
    void dialogRefusesBadExpressionWithQtMessage();
    void noRulesAnswersNothing();
    void webPageComesBeforeRules();
    void serverRulesAnswerAcceptedConnections();
    void rulesOrderIsKeptByMoveButtons();

private:
    std::unique_ptr<Workbench> bench_;
};

void TestAutoReply::ruleAnswersChunk_data() {
    QTest::addColumn<QList<ReplyRule>>("rules");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<TextEncoding>("encoding");
    QTest::addColumn<QByteArray>("reply"); // null: no reply
    using K = MatchKind;
    const auto gbk = TextEncoding::Gbk;
    const auto utf8 = TextEncoding::Utf8;
    QTest::newRow("contains") << QList{Rule(K::Contains, "PING", "PONG")} << QByteArray("xPINGy")
                              << gbk << QByteArray("PONG");
    QTest::newRow("contains miss")
        << QList{Rule(K::Contains, "PING", "PONG")} << QByteArray("PIN G") << gbk << QByteArray();
    // The trailing carriage return counts: Equals compares the whole chunk without trimming it.
    QTest::newRow("equals whole only")
        << QList{Rule(K::Equals, "AT", "OK")} << QByteArray("AT\r") << gbk << QByteArray();
    QTest::newRow("equals") << QList{Rule(K::Equals, "AT", "OK")} << QByteArray("AT") << gbk
                            << QByteArray("OK");
    QTest::newRow("expression") << QList{Rule(K::Expression, "^T=\\d+\\.\\d$", "ACK")}
                                << QByteArray("T=23.5") << gbk << QByteArray("ACK");
    QTest::newRow("expression miss") << QList{Rule(K::Expression, "^T=\\d+$", "ACK")}
                                     << QByteArray("T=23.5") << gbk << QByteArray();
    // Hex matches raw bytes: a NUL and a byte that is no character.
    QTest::newRow("hex with NUL") << QList{Rule(K::HexBytes, "00 FF", "06", true)}
                                  << QByteArray("\x02\x00\xff\x03", 4) << gbk << QByteArray("\x06");
    // Both bytes are present but in reverse order, so this fails only if order matters. The
    // pattern also shows that pairs may be written without a space.
    QTest::newRow("hex miss") << QList{Rule(K::HexBytes, "00FF", "06", true)}
                              << QByteArray("\xff\x00", 2) << gbk << QByteArray();
    // The explicit length of 5 keeps the bytes after the NUL, which the constructor would
    // otherwise cut off.
    QTest::newRow("text after NUL") << QList{Rule(K::Contains, "end", "E")}
                                    << QByteArray("a\0end", 5) << gbk << QByteArray("E");
    // Text rules see the chunk as the window decodes it.
    QTest::newRow("GBK text") << QList{Rule(K::Contains, "正常", "好")}
                              << QByteArray("\xd5\xfd\xb3\xa3") << gbk << QByteArray("\xba\xc3");
    // The same four bytes match in the row above; only the encoding differs here.
    QTest::newRow("GBK bytes under UTF-8")
        << QList{Rule(K::Contains, "正常", "好")} << QByteArray("\xd5\xfd\xb3\xa3") << utf8
        << QByteArray();
    // The reply is encoded like the chunk: the same character goes out as BA C3 under GBK and as
    // E5 A5 BD here.
    QTest::newRow("UTF-8 text, UTF-8 reply")
        << QList{Rule(K::Contains, "正常", "好")} << QByteArray("\xe6\xad\xa3\xe5\xb8\xb8") << utf8
        << QByteArray("\xe5\xa5\xbd");
    // Both rules match "AB", so a reply of "2" or "12" would show that the search did not stop at
    // the first.
    QTest::newRow("first match wins")
        << QList{Rule(K::Contains, "A", "1"), Rule(K::Contains, "AB", "2")} << QByteArray("AB")
        << gbk << QByteArray("1");
    QTest::newRow("switched-off rule is passed over")
        << QList{Rule(K::Contains, "A", "1", false, false), Rule(K::Contains, "AB", "2")}
        << QByteArray("AB") << gbk << QByteArray("2");
    QTest::newRow("hex reply") << QList{Rule(K::Contains, "Q", "01 02 0a", true)} << QByteArray("Q")
                               << gbk << QByteArray("\x01\x02\x0a");
}

void TestAutoReply::ruleAnswersChunk() {
    QFETCH(QList<ReplyRule>, rules);
    QFETCH(QByteArray, received);
    QFETCH(TextEncoding, encoding);
    QFETCH(QByteArray, reply);
    AutoReplyRules table;
    // Set reports a problem as text; an empty string means that the table was accepted.
    QCOMPARE(table.Set(rules), QString());
    const std::optional<QByteArray> answer = table.ReplyTo(received, encoding);
    // Null, not merely empty, marks a row without a reply. Once this comparison holds, the answer
    // can be dereferenced below exactly when one is expected.
    QCOMPARE(answer.has_value(), !reply.isNull());
    if (answer)
        QCOMPARE(*answer, reply);
}

void TestAutoReply::unusableTableIsRefused_data() {
    QTest::addColumn<ReplyRule>("rule");
    QTest::addColumn<QString>("message");
    using K = MatchKind;
    // The expected text is taken from Qt itself, so it follows the wording of the Qt in use.
    QTest::newRow("expression") << Rule(K::Expression, "a(b", "x")
                                << QRegularExpression("a(b").errorString();
    QTest::newRow("hex pattern letters") << Rule(K::HexBytes, "4G", "x") << "十六进制";
    QTest::newRow("hex pattern odd") << Rule(K::HexBytes, "414", "x") << "十六进制";
    // The pattern is fine and the 0x prefix is not, so the message has to name the reply content.
    QTest::newRow("hex reply") << Rule(K::Contains, "a", "0x41", true) << "应答内容";
    QTest::newRow("empty pattern") << Rule(K::Contains, "", "x") << "匹配内容不能为空";
    QTest::newRow("empty reply") << Rule(K::Contains, "a", "") << "应答内容不能为空";
    // Off, but still checked: switching it on later cannot bring it in.
    QTest::newRow("switched off") << Rule(K::Expression, "(", "x", false, false)
                                  << QRegularExpression("(").errorString();
}

void TestAutoReply::unusableTableIsRefused() {
    QFETCH(ReplyRule, rule);
    QFETCH(QString, message);
    AutoReplyRules table;
    const QList<ReplyRule> good{Rule(MatchKind::Contains, "A", "B")};
    QCOMPARE(table.Set(good), QString());
    // The bad rule stands second, after a good one, so the message must count rules from 1 and the
    // good one must not be taken over alone.
    const QString problem = table.Set({good[0], rule});
    QVERIFY2(problem.startsWith(QStringLiteral("第2条规则")), qPrintable(problem));
    QVERIFY2(problem.contains(message), qPrintable(problem));
    // The old table stays in force.
    QCOMPARE(table.Rules(), good);
    // Rules() shows only the stored list; this shows that matching still works from it.
    QCOMPARE(table.ReplyTo("A", TextEncoding::Gbk).value_or(QByteArray()), QByteArray("B"));
}

void TestAutoReply::strictHexBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // null: refused
    QTest::newRow("pairs") << "0aFF" << QByteArray("\x0a\xff");
    QTest::newRow("spaced") << " 01  02\t03 " << QByteArray("\x01\x02\x03");
    // White space may separate pairs but not the two digits of one byte.
    QTest::newRow("split pair") << "0 1" << QByteArray();
    QTest::newRow("odd") << "010" << QByteArray();
    QTest::newRow("prefix") << "0x01" << QByteArray();
    QTest::newRow("separator") << "01-02" << QByteArray();
    // Blank text is refused; it does not give an empty byte string.
    QTest::newRow("blank") << "  " << QByteArray();
    // These are digits to Unicode, but not hex digits here.
    QTest::newRow("full-width digit") << "０１" << QByteArray();
}

void TestAutoReply::strictHexBytes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> parsed = ParseHexBytes(text);
    QCOMPARE(parsed.has_value(), !bytes.isNull());
    if (parsed)
        QCOMPARE(*parsed, bytes);
}

void TestAutoReply::udpServerAnswersSenderLogsAndCounts() {
    const quint16 port = FreeUdpPort();
    TMySocket* server = bench_->CreateUdpServer(port);
    QVERIFY(server);
    TFrmData& window = *server->DataForm;
    QVERIFY(window.ButtonAutoReply->isVisible());
    // Clicking the button runs the dialog to its end, so its answer is queued first.
    bench_->seams->answers.push_back([](platform::TModalForm& form) {
        FillDialog(form,
                   {Rule(MatchKind::HexBytes, "00 01", "06 41", true),
                    Rule(MatchKind::Expression, "^GET (\\w+)$", "VALUE")},
                   "Button1");
    });
    QTest::mouseClick(window.ButtonAutoReply, Qt::LeftButton);
    QCOMPARE(bench_->seams->modalForms.last(), QStringLiteral("frmAutoReply"));
    QCOMPARE(window.ReplyRules.Rules().size(), 2);

    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    // The first datagram has 00 01 after another byte and the third fits the expression; the
    // second matches neither rule.
    for (const QByteArray& datagram :
         {QByteArray("\x09\x00\x01", 3), QByteArray("nothing"), QByteArray("GET temp")})
        peer.writeDatagram(datagram, QHostAddress::LocalHost, port);
    QList<QByteArray> replies;
    QTRY_VERIFY(window.Memo2->LineCount() >= 5);
    // Datagrams that arrived during the wait above are taken without waiting for a new signal. The
    // 200 ms of silence that end the loop also show that no further reply follows.
    while (peer.hasPendingDatagrams() || peer.waitForReadyRead(200))
        replies << peer.receiveDatagram().data();
    // The literal is split because the A would otherwise be read as another digit of the hex
    // escape.
    QCOMPARE(replies, (QList<QByteArray>{QByteArray("\x06"
                                                    "A"),
                                         "VALUE"}));
    QCOMPARE(window.Memo2->LineCount(), 5);
    // The log shows the control byte 06 as the visible symbol U+2406, followed by 41 as the letter
    // A.
    QCOMPARE(AfterTime(window, 1), QStringLiteral(" 发送数据：\u2406A[自动应答]"));
    QCOMPARE(AfterTime(window, 4), QStringLiteral(" 发送数据：VALUE[自动应答]"));
    // Two bytes for 06 41 and five for VALUE, the same 7 that the status bar shows.
    QCOMPARE(static_cast<int>(window.SendBytes), 2 + 5);
    QVERIFY(window.StatusBar2->PanelText(0).contains(QStringLiteral("发:7字节")));
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestAutoReply::dialogRefusesBadExpressionWithQtMessage() {
    TMySocket* server = bench_->CreateUdpServer(FreeUdpPort());
    QVERIFY(server);
    TFrmData& window = *server->DataForm;
    const QList<ReplyRule> kept{Rule(MatchKind::Contains, "A", "B")};
    QCOMPARE(window.ReplyRules.Set(kept), QString());
    bool stayedOpen = false;
    bench_->seams->answers.push_back([&](platform::TModalForm& form) {
        FillDialog(form, {Rule(MatchKind::Expression, "[0-9", "x")}, "Button1");
        // The result is read inside the answer, right after the press: mrNone means that the
        // dialog has not accepted the table.
        stayedOpen = form.ModalResult() == platform::mrNone;
    });
    QTest::mouseClick(window.ButtonAutoReply, Qt::LeftButton);
    QVERIFY(stayedOpen);
    QCOMPARE(bench_->seams->Messages().size(), 1);
    QVERIFY2(bench_->seams->Messages()[0].contains(QRegularExpression("[0-9").errorString()),
             qPrintable(bench_->seams->Messages()[0]));
    QCOMPARE(window.ReplyRules.Rules(), kept);

    // Cancel leaves the table as it was too.
    bench_->seams->answers.push_back([](platform::TModalForm& form) {
        // This rule is valid, so only the cancelling can keep it out of the table.
        FillDialog(form, {Rule(MatchKind::Contains, "C", "D")}, "Button2");
    });
    QTest::mouseClick(window.ButtonAutoReply, Qt::LeftButton);
    QCOMPARE(window.ReplyRules.Rules(), kept);
}

void TestAutoReply::noRulesAnswersNothing() {
    const quint16 port = FreeUdpPort();
    TMySocket* server = bench_->CreateUdpServer(port);
    QVERIFY(server);
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    peer.writeDatagram("PING", QHostAddress::LocalHost, port);
    // The logged line proves that the datagram was handled, so the silence checked next is not
    // just a late arrival.
    QTRY_COMPARE(server->DataForm->Memo2->LineCount(), 1);
    QVERIFY(!peer.waitForReadyRead(300));
    QCOMPARE(static_cast<int>(server->DataForm->SendBytes), 0);
}

void TestAutoReply::webPageComesBeforeRules() {
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    // The rule matches the request too, so its reply would show up if rules were applied before
    // the page or in addition to it.
    QCOMPARE(server->DataForm->ReplyRules.Set({Rule(MatchKind::Contains, "GET", "RULE")}),
             QString());
    QTest::mouseClick(server->DataForm->ckwebsvr, Qt::LeftButton);
    auto peer = ConnectPeer(port);
    QVERIFY(peer->waitForConnected(5000));
    peer->write("GET / HTTP/1.0\r\n\r\n");
    QByteArray reply;
    // The comma expression collects what has arrived and yields false, so polling goes on until
    // the server closes the connection. Bytes that came with the close are read afterwards.
    QTRY_VERIFY(peer->state() == QAbstractSocket::UnconnectedState ||
                (reply += peer->readAll(), false));
    reply += peer->readAll();
    QCOMPARE(reply, bench_->form->WebReply());
}

void TestAutoReply::serverRulesAnswerAcceptedConnections() {
    const quint16 port = FreeTcpPort();
    TMySocket* server = bench_->CreateServer(port);
    QVERIFY(server);
    // The rules are set on the listening endpoint only, before any peer connects; the accepted
    // connection has to answer by them.
    QCOMPARE(server->DataForm->ReplyRules.Set({Rule(MatchKind::Equals, "PING", "PONG")}),
             QString());
    auto peer = ConnectPeer(port);
    QVERIFY(peer->waitForConnected(5000));
    QTRY_COMPARE(ConnectionCount(*bench_->form), 1);
    peer->write("PING");
    QByteArray got;
    // TCP may deliver the reply in pieces, so they are added up until the whole is there.
    QTRY_VERIFY((got += peer->readAll()) == "PONG");
    // Item 0 is the server itself, so the accepted connection is item 1. The bytes and the log
    // line are checked in the connection's own window.
    TMySocket* connection = bench_->form->SocketList->Items(1);
    QCOMPARE(static_cast<int>(connection->DataForm->SendBytes), 4);
    QCOMPARE(AfterTime(*connection->DataForm, 1), QStringLiteral(" 发送数据：PONG[自动应答]"));
}

void TestAutoReply::rulesOrderIsKeptByMoveButtons() {
    AutoReplyRules rules;
    // Both rules match "A", so the reply tells which one stands first.
    QCOMPARE(rules.Set({Rule(MatchKind::Contains, "A", "1"), Rule(MatchKind::Contains, "A", "2")}),
             QString());
    TfrmAutoReply dialog(rules);
    // Row 1 is made current, and the Up button moves it to row 0. After Button1 the table answers
    // "2", and the rule replying "1" has become second.
    dialog.RuleTable->setCurrentCell(1, TfrmAutoReply::ColPattern);
    QTest::mouseClick(dialog.ButtonUp, Qt::LeftButton);
    QTest::mouseClick(dialog.Button1, Qt::LeftButton);
    QCOMPARE(dialog.ModalResult(), platform::mrOk);
    QCOMPARE(rules.ReplyTo("A", TextEncoding::Gbk).value_or(QByteArray()), QByteArray("2"));
    QCOMPARE(rules.Rules()[1].reply, QStringLiteral("1"));
}

QTEST_MAIN(TestAutoReply)
#include "tst_autoreply.moc"
