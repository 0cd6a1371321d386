/*
 * Checks the dialog that asks for a listening port: its look, which texts it accepts, and what it
 * keeps between showings. Answers queued in a SeamRecorder act as the user while ShowModal() runs.
 * The tests then compare the result, the port stored in ServerPort, which lies outside the form,
 * and the boxes shown. Text that is no integer ends in an error box, while a number out of range
 * ends in a message box, so the two are expected in separate columns.
 */
#include "dialogdriver.h"
#include "newserversock.h"
#include "seamrecorder.h"

using namespace dialogdriver;

class TestNewServerSock : public QObject {
    Q_OBJECT
private slots:
    void appearance();
    void results_data();
    void results();
    void reuseKeepsTheTexts();
};

void TestNewServerSock::appearance() {
    TfrmNewServerSock form;
    QCOMPARE(form.windowTitle(), QStringLiteral("创建Socket服务器"));
    QCOMPARE(Caption(form, "Label1"), QStringLiteral("监听端口:  "));
    QCOMPARE(Edit(form, "Edit1")->text(), QStringLiteral("60000"));
    QCOMPARE(Caption(form, "Button1"), QStringLiteral("确定"));
    QCOMPARE(Caption(form, "Button2"), QStringLiteral("取消"));
    QCOMPARE(form.findChild<QPushButton*>("Button1")->size(), QSize(80, 27));
    QVERIFY(form.findChild<QPushButton*>("Button1")->x() <
            form.findChild<QPushButton*>("Button2")->x());
    // The form's palette is read directly, so this holds without the window being shown.
    QCOMPARE(form.palette().color(QPalette::Window), QColor(255, 251, 240));
    QVERIFY(!form.isVisible());
}

// A row has the text to type, the button, the expected result and port, and then at most one of
// the two box texts.
void TestNewServerSock::results_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button"); // empty: the close box
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("default") << "60000"
                             << "Button1" << 1 << 60000 << ""
                             << "";
    QTest::newRow("other port") << "8080"
                                << "Button1" << 1 << 8080 << ""
                                << "";
    // Stored, then refused: the dialog stays open.
    QTest::newRow("above 65535") << "70000"
                                 << "Button1" << 2 << 70000 << ""
                                 << "端口号超出范围，请输入1到65535之间的端口号";
    // The digits in front are not used on their own: the conversion fails as a whole, and
    // ServerPort stays at -1 instead of becoming 6000.
    QTest::newRow("ends in a letter")
        << "6000a"
        << "Button1" << 2 << -1 << "'6000a' is not a valid integer value"
        << "";
    // Empty text is an error like any other bad number and is not read as 0, which would have led
    // to the range message.
    QTest::newRow("empty") << ""
                           << "Button1" << 2 << -1 << "'' is not a valid integer value"
                           << "";
    // 8080 would have been accepted, so the -1 shows that Button2 stores nothing.
    QTest::newRow("cancel") << "8080"
                            << "Button2" << 2 << -1 << ""
                            << "";
    QTest::newRow("close box") << "8080"
                               << "" << 2 << -1 << ""
                               << "";
}

void TestNewServerSock::results() {
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(int, port);
    QFETCH(QString, error);
    QFETCH(QString, message);
    SeamRecorder seams;
    TfrmNewServerSock form;
    // No row types -1, so this value afterwards means that the dialog did not store a port.
    ServerPort = -1;
    bool stayedOpen = false;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit1", text);
        if (!button.isEmpty())
            Press(shown, button.toLatin1().constData());
        // This has to be read inside the answer, because the dialog is closed once ShowModal() has
        // returned. mrNone means that no button has ended the showing yet. In the close box row
        // nothing was pressed, so the dialog counts as open there too.
        stayedOpen = shown.isVisible() && shown.ModalResult() == platform::mrNone;
    });
    QCOMPARE(form.ShowModal(), result);
    QCOMPARE(ServerPort, port);
    QCOMPARE(seams.Errors(), error.isEmpty() ? QStringList{} : QStringList{error});
    QCOMPARE(seams.Messages(), message.isEmpty() ? QStringList{} : QStringList{message});
    // A conversion error or a port out of range leaves the dialog open with
    // the text as typed.
    QCOMPARE(stayedOpen, !error.isEmpty() || !message.isEmpty() || button.isEmpty());
    // The form object outlives its showing, so the edit can still be read; neither success nor
    // refusal may rewrite the text.
    QCOMPARE(Edit(form, "Edit1")->text(), text);
}

void TestNewServerSock::reuseKeepsTheTexts() {
    SeamRecorder seams;
    TfrmNewServerSock form;
    seams.answers.push_back([](platform::TModalForm& shown) {
        Type(shown, "Edit1", QStringLiteral("1234"));
        Press(shown, "Button1");
    });
    QString shownSecondTime;
    // No button is pressed in this second showing, hence the mrCancel below, and ServerPort must
    // still have the 1234 from the first one.
    seams.answers.push_back(
        [&](platform::TModalForm& shown) { shownSecondTime = Edit(shown, "Edit1")->text(); });
    QCOMPARE(form.ShowModal(), platform::mrOk);
    QCOMPARE(ServerPort, 1234);
    QCOMPARE(form.ShowModal(), platform::mrCancel);
    QCOMPARE(shownSecondTime, QStringLiteral("1234"));
    QCOMPARE(ServerPort, 1234);
}

QTEST_MAIN(TestNewServerSock)
#include "tst_newserversock.moc"
