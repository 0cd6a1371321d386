// Reconnecting TCP clients and their connection options: which intervals are
// taken, a server that goes away and comes back, "断开" and "删除" while a
// retry waits, and the default that retries nothing.
#include "dialogs/connoptions.h"
#include "endpoint/reconnector.h"
#include "netfixtures.h"
#include "platform/clientsocket.h"
#include "workbench.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QTcpServer>
#include <QtTest>

// Makes the enum storable in a QVariant, which addColumn and QFETCH rely on in the interval table.
// It has to stay at global scope and ahead of the first use.
Q_DECLARE_METATYPE(IntervalUnit)

namespace {

// Answers the next connection-options dialog: reconnect with the interval as
// typed, keep-alive as given, then OK.
void AnswerOptions(Workbench& bench, bool reconnect, const QString& interval, IntervalUnit unit,
                   bool keepAlive = false) {
    // The lambda copies its arguments because it runs later, when the dialog opens, and
    // AnswerOptions has returned by then. Queue it before the click that opens the dialog.
    bench.seams->answers.push_back([=](platform::TModalForm& form) {
        // The cast is unchecked, so the next modal form shown after queuing this answer must be a
        // connection-options dialog.
        auto& dialog = static_cast<TfrmConnOptions&>(form);
        dialog.CheckReconnect->setChecked(reconnect);
        dialogdriver::Type(dialog, "EditInterval", interval);
        dialog.ComboUnit->setCurrentIndex(unit == IntervalUnit::Seconds ? 0 : 1);
        dialog.CheckKeepAlive->setChecked(keepAlive);
        dialogdriver::Press(dialog, "Button1");
    });
}

// The log lines of the window after their time of day.
QStringList Events(const TFrmData& window) {
    QStringList lines;
    // Only the first space splits a line: "12:00:01 a b" becomes "a b". A line without a space
    // would become an empty string.
    for (int i = 0; i < window.Memo2->LineCount(); ++i)
        lines << window.Memo2->Line(i).section(u' ', 1);
    return lines;
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls init and cleanup around each test function and each data row, so queued
    // answers, recorded boxes and clients never carry over.
    void init() { bench_ = std::make_unique<Workbench>(); }
    // Destroys the bench here rather than in the next init, where the assignment would build the
    // new bench while the old one still lived.
    void cleanup() { bench_.reset(); }

    void intervalParsing_data();
    void intervalParsing();
    void badIntervalIsRefusedAndChangesNothing();
    void serverGoesAwayAndComesBack();
    void failedFirstConnectIsRetried();
    void disconnectButtonStopsRetrying();
    void deleteWhileWaitingIsSafe();
    void offByDefaultRetriesNothing();
    void optionsButtonOnlyForTcp();

private:
    std::unique_ptr<Workbench> bench_;
};

void TestReconnect::intervalParsing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<IntervalUnit>("unit");
    QTest::addColumn<int>("ms"); // 0: refused
    const auto s = IntervalUnit::Seconds;
    const auto ms = IntervalUnit::Milliseconds;
    QTest::newRow("1 s") << "1" << s << 1000;
    QTest::newRow("3 s padded") << " 3 " << s << 3000;
    QTest::newRow("1 ms") << "1" << ms << 1;
    QTest::newRow("250 ms") << "250" << ms << 250;
    // A day is the upper limit and is itself accepted: 86400 * 1000 = 86400000 ms. The next row,
    // one second more, is refused.
    QTest::newRow("a day in s") << "86400" << s << 86400000;
    QTest::newRow("over a day") << "86401" << s << 0;
    // Too large for a 32-bit int, so it must be refused and not wrap round to some shorter
    // interval.
    QTest::newRow("huge") << "99999999999" << ms << 0;
    QTest::newRow("zero") << "0" << s << 0;
    QTest::newRow("zeros") << "000" << ms << 0;
    QTest::newRow("negative") << "-5" << s << 0;
    // A sign is refused even where the number behind it would be in range.
    QTest::newRow("plus") << "+5" << s << 0;
    QTest::newRow("fraction") << "1.5" << s << 0;
    QTest::newRow("letters") << "abc" << s << 0;
    QTest::newRow("unit typed") << "5s" << s << 0;
    QTest::newRow("empty") << "" << ms << 0;
    // Unicode counts this character as a decimal digit, so a check by QChar::isDigit would let it
    // pass; only ASCII digits are wanted.
    QTest::newRow("full-width digits") << "５" << s << 0;
}

void TestReconnect::intervalParsing() {
    QFETCH(QString, text);
    QFETCH(IntervalUnit, unit);
    QFETCH(int, ms);
    // A refusal is an empty optional, folded to 0 here so that one int column serves both
    // outcomes. That works because 0 is not an acceptable interval in either unit.
    QCOMPARE(ParseInterval(text, unit).value_or(0), ms);
}

void TestReconnect::badIntervalIsRefusedAndChangesNothing() {
    TMySocket* client = bench_->CreateClient(FreeTcpPort());
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    bool stayedOpen = false;
    bench_->seams->answers.push_back([&](platform::TModalForm& form) {
        auto& dialog = static_cast<TfrmConnOptions&>(form);
        dialog.CheckReconnect->setChecked(true);
        dialogdriver::Type(dialog, "EditInterval", "0");
        // This setting is valid by itself. It is ticked so that the check on KeepAlive below can
        // show that a refused dialog applies none of its fields, not just the bad one.
        dialog.CheckKeepAlive->setChecked(true);
        dialogdriver::Press(dialog, "Button1");
        // OK was pressed, yet no result is set: the dialog refused to close.
        stayedOpen = dialog.ModalResult() == platform::mrNone;
    });
    QTest::mouseClick(window.ButtonConnOptions, Qt::LeftButton);
    QVERIFY(stayedOpen);
    QCOMPARE(bench_->seams->Messages().size(), 1);
    QVERIFY(bench_->seams->Messages()[0].contains(QStringLiteral("重连间隔")));
    QVERIFY(!window.Reconnect->Enabled());
    QVERIFY(!window.KeepAlive);
}

void TestReconnect::serverGoesAwayAndComesBack() {
    // The port is chosen once and kept, because the second listener must come up exactly where the
    // client keeps trying.
    const quint16 port = FreeTcpPort();
    auto listener = std::make_unique<QTcpServer>();
    QVERIFY(listener->listen(QHostAddress::LocalHost, port));
    TMySocket* client = bench_->CreateClient(port);
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    AnswerOptions(*bench_, true, "50", IntervalUnit::Milliseconds);
    QTest::mouseClick(window.ButtonConnOptions, Qt::LeftButton);
    QVERIFY(window.Reconnect->Enabled());

    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_COMPARE(client->Active, 1);
    QTRY_VERIFY(listener->hasPendingConnections());
    // The server goes: its connection closes, nobody listens.
    std::unique_ptr<QTcpSocket> accepted(listener->nextPendingConnection());
    // The server is the parent of the sockets it accepts. Without this, destroying the listener
    // would delete the socket that the unique_ptr also owns.
    accepted->setParent(nullptr);
    // The listener goes before the connection closes, so no retry can find the port still open.
    listener.reset();
    accepted->close();
    QTRY_COMPARE(client->Active, 0);
    QCOMPARE(window.Label1->text(), QStringLiteral("正在重连…"));
    // The node's state is 5 while a retry is pending, 1 once connected and 2 when disconnected
    // with no retry to come, as the checks in these tests show.
    QCOMPARE(client->Node->StateIndex(), 5);
    // Attempts fail (refused) until it is back.
    QTRY_VERIFY(Events(window).filter(QStringLiteral("第2次重新连接：失败")).size() == 1);
    // Two failures have been logged by now, which proves that a failed retry schedules another
    // one.
    listener = std::make_unique<QTcpServer>();
    QVERIFY(listener->listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE(client->Active, 1);
    QCOMPARE(client->Node->StateIndex(), 1);
    QCOMPARE(window.Label1->text(), QStringLiteral("已连接"));

    const QStringList events = Events(window);
    QCOMPARE(events.first(), QStringLiteral("连接已断开，50毫秒后重新连接"));
    QVERIFY2(events.last().startsWith(QStringLiteral("第")) &&
                 events.last().endsWith(QStringLiteral("次重新连接：成功")),
             qPrintable(events.join('\n')));
    // One line per attempt: every failure but the last attempt, which
    // succeeded.
    const int attempts = events.last().mid(1).section(u'次', 0, 0).toInt();
    // If attempt 3 succeeds, the last line yields "3" between its first character and 次. The log
    // then holds the disconnect line, failures 1 and 2 and the success: 4 lines, or 1 + 3.
    QCOMPARE(events.size(), 1 + attempts);
    for (int i = 1; i < attempts; ++i)
        QCOMPARE(events[i], QStringLiteral("第%1次重新连接：失败(%2)，50毫秒后再试")
                                .arg(i)
                                .arg(qt_error_string(ECONNREFUSED)));
    // Failed retries are reported in the log alone; a message box per attempt would pile up.
    QVERIFY(bench_->seams->boxes.isEmpty());
}

void TestReconnect::failedFirstConnectIsRetried() {
    const quint16 port = FreeTcpPort();
    TMySocket* client = bench_->CreateClient(port);
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    // A full second leaves time to open the listener after the first failure is seen, so the very
    // first retry succeeds and the last line can name attempt 1.
    AnswerOptions(*bench_, true, "1", IntervalUnit::Seconds);
    QTest::mouseClick(window.ButtonConnOptions, Qt::LeftButton);
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_VERIFY(window.Memo2->LineCount() >= 1);
    // A connect that never succeeded is worded differently from a lost connection, but starts the
    // same retry cycle.
    QCOMPARE(Events(window).first(),
             QStringLiteral("连接失败(%1)，1秒后重新连接").arg(qt_error_string(ECONNREFUSED)));
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, port));
    QTRY_COMPARE_WITH_TIMEOUT(client->Active, 1, 10000);
    QCOMPARE(Events(window).last(), QStringLiteral("第1次重新连接：成功"));
}

void TestReconnect::disconnectButtonStopsRetrying() {
    const quint16 port = FreeTcpPort();
    TMySocket* client = bench_->CreateClient(port);
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    AnswerOptions(*bench_, true, "30", IntervalUnit::Milliseconds);
    QTest::mouseClick(window.ButtonConnOptions, Qt::LeftButton);
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    // Three lines mean the failed first connect and at least two failed retries, so the cycle is
    // well under way when the button is pressed.
    QTRY_VERIFY(Events(window).size() >= 3);
    QVERIFY(window.Button6->isVisible());
    QTest::mouseClick(window.Button6, Qt::LeftButton);
    // Counted after the click, so a line written by the click itself is included and the later
    // comparison catches only lines from further retries.
    const int lines = window.Memo2->LineCount();
    QVERIFY(!window.Reconnect->Retrying());
    QCOMPARE(window.Label1->text(), QStringLiteral("已断开"));
    QCOMPARE(client->Node->StateIndex(), 2);
    // A server that comes now is not connected to.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, port));
    // Ten times the 30 ms interval, enough for a surviving timer to show itself.
    QTest::qWait(300);
    QCOMPARE(window.Memo2->LineCount(), lines);
    QVERIFY(!listener.hasPendingConnections());
    QCOMPARE(client->Active, 0);
}

void TestReconnect::deleteWhileWaitingIsSafe() {
    const quint16 port = FreeTcpPort();
    TMySocket* client = bench_->CreateClient(port);
    QVERIFY(client);
    // A QPointer turns null when the window is destroyed, so the end of the test can check for
    // that without touching a dead object.
    QPointer<TFrmData> window(client->DataForm);
    AnswerOptions(*bench_, true, "20", IntervalUnit::Milliseconds);
    QTest::mouseClick(window->ButtonConnOptions, Qt::LeftButton);
    QTest::mouseClick(window->Button5, Qt::LeftButton);
    QTRY_VERIFY(window->Reconnect->Retrying() && window->Memo2->LineCount() >= 2);
    bench_->Select(client);
    bench_->PressDelete();
    QCOMPARE(bench_->form->SocketList->Count(), 0);
    // Timers that were due run now; nothing of the endpoint is touched.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, port));
    QTest::qWait(200);
    QVERIFY(!listener.hasPendingConnections());
    // Polled, because the window may be destroyed only after control returns to the event loop.
    QTRY_VERIFY(window.isNull());
}

void TestReconnect::offByDefaultRetriesNothing() {
    const quint16 port = FreeTcpPort();
    // This listener stays open to the end, so an unwanted retry would succeed and appear as a
    // pending connection.
    auto listener = std::make_unique<QTcpServer>();
    QVERIFY(listener->listen(QHostAddress::LocalHost, port));
    TMySocket* client = bench_->CreateClient(port);
    QVERIFY(client);
    TFrmData& window = *client->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QTRY_VERIFY(listener->hasPendingConnections());
    std::unique_ptr<QTcpSocket> accepted(listener->nextPendingConnection());
    accepted->setParent(nullptr);
    accepted->close();
    QTRY_COMPARE(client->Active, 0);
    QTest::qWait(200);
    QVERIFY(!listener->hasPendingConnections());
    // With reconnecting off, even the loss of the connection writes no log line; the label and the
    // node alone show it.
    QCOMPARE(window.Memo2->LineCount(), 0);
    QCOMPARE(window.Label1->text(), QStringLiteral("已断开"));
    QCOMPARE(client->Node->StateIndex(), 2);
}

void TestReconnect::optionsButtonOnlyForTcp() {
    const struct {
        TMySocket* record;
        bool shown;
    } cases[] = {
        {bench_->CreateServer(FreeTcpPort()), true},
        {bench_->CreateClient(FreeTcpPort()), true},
        {bench_->CreateUdpServer(FreeUdpPort()), false},
    };
    for (const auto& c : cases) {
        QVERIFY(c.record);
        bench_->Select(c.record);
        QCOMPARE(c.record->DataForm->ButtonConnOptions->isVisible(), c.shown);
    }
    // A server's dialog offers keep-alive only.
    bench_->seams->answers.push_back([](platform::TModalForm& form) {
        auto& dialog = static_cast<TfrmConnOptions&>(form);
        // A failing QVERIFY returns from this lambda only, leaving the button unpressed; the test
        // function goes on but is already marked as failed.
        QVERIFY(!dialog.CheckReconnect->isVisible());
        QVERIFY(dialog.CheckKeepAlive->isVisible());
        dialog.CheckKeepAlive->setChecked(true);
        dialogdriver::Press(dialog, "Button1");
    });
    QTest::mouseClick(cases[0].record->DataForm->ButtonConnOptions, Qt::LeftButton);
    QVERIFY(cases[0].record->DataForm->KeepAlive);
    // A server has the Reconnect object too, so it must stay off after its dialog is accepted.
    QVERIFY(!cases[0].record->DataForm->Reconnect->Enabled());
}

// QTEST_MAIN creates the application object that widgets need. The .moc include after it supplies
// the meta-object code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
