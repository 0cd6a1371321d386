/*
 * Checks the dialog that asks for a group address and port: its initial texts, what its two
 * buttons leave behind, and what a second showing displays. A test creates a SeamRecorder and
 * queues one answer per showing before it calls ShowModal(), which runs the answer as the user's
 * part. The outcome is then read from the return value, from GroupIPText and GroupPortValue, which
 * lie outside the form, and from the error boxes the recorder kept.
 */
#include "dialogdriver.h"
#include "newgroupsock.h"
#include "seamrecorder.h"

using namespace dialogdriver;

class TestNewGroupSock : public QObject {
    Q_OBJECT
private slots:
    void appearance();
    void results_data();
    void results();
    void reuseKeepsTheTexts();
};

void TestNewGroupSock::appearance() {
    TfrmNewGroupSock form;
    QCOMPARE(form.windowTitle(), QStringLiteral("创建UDP组播"));
    QCOMPARE(Caption(form, "Label1"), QStringLiteral("组播地址:  "));
    QCOMPARE(Caption(form, "Label2"), QStringLiteral("组播端口: "));
    QCOMPARE(Edit(form, "Edit1")->text(), QStringLiteral("224.1.1.1"));
    QCOMPARE(Edit(form, "Edit2")->text(), QStringLiteral("65000"));
    QCOMPARE(Caption(form, "Button1"), QStringLiteral("确定"));
    QCOMPARE(Caption(form, "Button2"), QStringLiteral("取消"));
}

// Each row gives the two texts to type and the button to press, then the expected result, stored
// values and error text. An empty error means that no error box may appear.
void TestNewGroupSock::results_data() {
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("groupIP");
    QTest::addColumn<int>("groupPort");
    QTest::addColumn<QString>("error");
    QTest::newRow("defaults") << "224.1.1.1"
                              << "65000"
                              << "Button1" << 1 << "224.1.1.1" << 65000 << "";
    // Not tested to be a multicast address.
    QTest::newRow("unicast address taken") << "10.0.0.1"
                                           << "5000"
                                           << "Button1" << 1 << "10.0.0.1" << 5000 << "";
    // The comma makes the whole text fail to convert, so the port is not cut to 65: GroupPortValue
    // keeps its -1. Button1 therefore does not end the dialog with 1, and it finishes with 2 once
    // the answer has returned.
    QTest::newRow("bad port") << "239.0.0.1"
                              << "65,000"
                              << "Button1" << 2 << "239.0.0.1" << -1
                              << "'65,000' is not a valid integer value";
    // The typed address and the valid port 1 are both dropped, so the values set in results() come
    // back.
    QTest::newRow("cancel") << "239.0.0.1"
                            << "1"
                            << "Button2" << 2 << "unchanged" << -1 << "";
}

void TestNewGroupSock::results() {
    QFETCH(QString, group);
    QFETCH(QString, port);
    QFETCH(QString, button);
    QFETCH(int, result);
    QFETCH(QString, groupIP);
    QFETCH(int, groupPort);
    QFETCH(QString, error);
    SeamRecorder seams;
    TfrmNewGroupSock form;
    // Neither value is typed by a row, so finding one afterwards proves that the dialog stored
    // nothing there.
    GroupIPText = QStringLiteral("unchanged");
    GroupPortValue = -1;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        Type(shown, "Edit1", group);
        Type(shown, "Edit2", port);
        Press(shown, button.toLatin1().constData());
    });
    QCOMPARE(form.ShowModal(), result);
    // The address was stored before the port failed to convert.
    QCOMPARE(GroupIPText, groupIP);
    QCOMPARE(GroupPortValue, groupPort);
    // The lists are compared whole, so an unexpected error box fails the rows that expect none.
    QCOMPARE(seams.Errors(), error.isEmpty() ? QStringList{} : QStringList{error});
}

// The first showing is confirmed with new texts, and the second one reads what the same form
// object still displays.
void TestNewGroupSock::reuseKeepsTheTexts() {
    SeamRecorder seams;
    TfrmNewGroupSock form;
    seams.answers.push_back([](platform::TModalForm& shown) {
        Type(shown, "Edit1", QStringLiteral("239.1.2.3"));
        Type(shown, "Edit2", QStringLiteral("5000"));
        Press(shown, "Button1");
    });
    QStringList second;
    // This answer reads the edits and presses nothing; the showing ends by itself when it returns.
    seams.answers.push_back([&](platform::TModalForm& shown) {
        second << Edit(shown, "Edit1")->text() << Edit(shown, "Edit2")->text();
    });
    form.ShowModal();
    form.ShowModal();
    QCOMPARE(second, (QStringList{"239.1.2.3", "5000"}));
}

QTEST_MAIN(TestNewGroupSock)
#include "tst_newgroupsock.moc"
