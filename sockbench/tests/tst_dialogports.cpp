// The port edits of the five creation dialogs take 1 to 65535. Runs in a
// namespace of its own in which every port may be bound (see CMakeLists.txt),
// so that the local-port probe passes the edges.
#include "dialogdriver.h"
#include "netfixtures.h"
#include "newclientsock.h"
#include "newgroupsock.h"
#include "newserversock.h"
#include "newudpserver.h"
#include "newudpsock.h"
#include "seamrecorder.h"

#include <memory>

using namespace dialogdriver;

namespace {

// Both the wording and the count matter: portRange compares the whole message list with this one
// text, so a second box or a reworded one makes the refused rows fail.
const QString kOutOfRange = QStringLiteral("端口号超出范围，请输入1到65535之间的端口号");

// One port edit of one dialog: the dialog, the texts its other edits get
// (valid ones, and an address that activation would replace), and the
// result variable the edit fills.
struct PortField {
    // Stays null when MakeField gets a dialog name it does not know, which is why both tests check
    // it before they use anything else in the field.
    std::unique_ptr<platform::TModalForm> form;
    QList<QPair<QString, QString>> others;
    // Not owned. It points at a port variable that outlives the dialog, so a value from an earlier
    // row is still in it until something overwrites it.
    int* result = nullptr;
};

// Builds the surroundings of one port edit. The edit's name matters just for TfrmNewUdpSock, which
// has two port edits; each is tested while the other holds a valid port. The edit under test is
// left out of the other texts, because the tests type it themselves.
PortField MakeField(const QString& dialog, const QString& edit) {
    // Goes into the local port edit while the remote port is tested. It has to be free, or the
    // local-port probe could refuse the dialog for a reason the row is not about.
    const QString freeUdp = QString::number(FreeUdpPort());
    const QString address = QStringLiteral("192.168.5.5");
    PortField field;
    if (dialog == QLatin1String("TfrmNewServerSock")) {
        field.form = std::make_unique<TfrmNewServerSock>();
        field.result = &ServerPort;
    } else if (dialog == QLatin1String("TfrmNewClientSock")) {
        field.form = std::make_unique<TfrmNewClientSock>();
        field.others = {{"Edit1", address}};
        field.result = &ClientPort;
    } else if (dialog == QLatin1String("TfrmNewUdpSock")) {
        field.form = std::make_unique<TfrmNewUdpSock>();
        if (edit == QLatin1String("Edit2")) {
            field.others = {{"Edit1", address}, {"Edit3", freeUdp}};
            field.result = &UdpRemotePort;
        } else {
            field.others = {{"Edit1", address}, {"Edit2", "6000"}};
            field.result = &UdpLocalPort;
        }
    } else if (dialog == QLatin1String("TfrmNewGroupSock")) {
        field.form = std::make_unique<TfrmNewGroupSock>();
        field.others = {{"Edit1", "224.1.1.9"}};
        field.result = &GroupPortValue;
    } else if (dialog == QLatin1String("TfrmNewUDPServer")) {
        field.form = std::make_unique<TfrmNewUDPServer>();
        field.result = &UdpServerPort;
    }
    return field;
}

} // namespace

class TestDialogPorts : public QObject {
    Q_OBJECT
private slots:
    void portRange_data();
    void portRange();
    void notANumberStaysTheConversionError_data();
    void notANumberStaysTheConversionError();
};

// Crosses six port edits with six values, which gives 36 rows named like "TfrmNewUdpSock Edit3
// 65536".
void TestDialogPorts::portRange_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("accepted");
    const QList<QPair<const char*, const char*>> fields{
        {"TfrmNewServerSock", "Edit1"}, {"TfrmNewClientSock", "Edit2"},
        {"TfrmNewUdpSock", "Edit2"},    {"TfrmNewUdpSock", "Edit3"},
        {"TfrmNewGroupSock", "Edit2"},  {"TfrmNewUDPServer", "Edit3"},
    };
    // Both sides of each edge: 0 and 1, 65535 and 65536. A check made after cutting to 16 bits
    // would see 70000 as 4464 and let it through.
    const QList<QPair<const char*, bool>> ports{
        {"0", false},     {"-1", false}, {"65536", false},
        {"70000", false}, {"1", true},   {"65535", true},
    };
    for (const auto& [dialog, edit] : fields) {
        for (const auto& [port, accepted] : ports) {
            QTest::addRow("%s %s %s", dialog, edit, port)
                << QString::fromLatin1(dialog) << QString::fromLatin1(edit)
                << QString::fromLatin1(port) << accepted;
        }
    }
}

void TestDialogPorts::portRange() {
    QFETCH(QString, dialog);
    QFETCH(QString, edit);
    QFETCH(QString, port);
    QFETCH(bool, accepted);
    PortField field = MakeField(dialog, edit);
    QVERIFY(field.form);
    *field.result = -12345;
    SeamRecorder seams;
    bool stayedOpen = false;
    QList<QPair<QString, QString>> typed = field.others;
    // The same list drives the typing, the reading back and the expected texts, so afterOk and
    // asTyped agree in order.
    typed.append({edit, port});
    QStringList afterOk;
    QWidget* focused = nullptr;
    // Queued before ShowModal, since the dialog has to be worked while it is open. The lambda just
    // notes what it sees: a failed QCOMPARE inside it would return from the lambda and not from
    // the test.
    seams.answers.push_back([&](platform::TModalForm& shown) {
        for (const auto& [name, text] : typed)
            Type(shown, name.toLatin1().constData(), text);
        Press(shown, "Button1");
        // Has to be read here, right after the press; once ShowModal has returned, the dialog is
        // closed and has its final result.
        stayedOpen = shown.isVisible() && shown.ModalResult() == platform::mrNone;
        for (const auto& [name, text] : typed)
            afterOk << Edit(shown, name.toLatin1().constData())->text();
        // The form's own focus widget, which Qt keeps even when the window is not the active one.
        focused = shown.focusWidget();
    });
    const int result = field.form->ShowModal();
    QStringList asTyped;
    for (const auto& [name, text] : typed)
        asTyped << text;
    QVERIFY(seams.Errors().isEmpty());
    if (accepted) {
        QCOMPARE(result, platform::mrOk);
        QCOMPARE(*field.result, port.toInt());
        QVERIFY(seams.Messages().isEmpty());
        return;
    }
    // Refused in the dialog: it stays open with every text as typed (no
    // address proposed anew), the refused edit has the focus, and nothing
    // was confirmed.
    QCOMPARE(seams.Messages(), QStringList{kOutOfRange});
    QVERIFY(stayedOpen);
    QCOMPARE(afterOk, asTyped);
    // The cast gives both sides the same type, as QCOMPARE needs. The edit still exists here
    // because the field owns the form until the test ends.
    QCOMPARE(focused, static_cast<QWidget*>(Edit(*field.form, edit.toLatin1().constData())));
    QCOMPARE(result, platform::mrCancel);
}

void TestDialogPorts::notANumberStaysTheConversionError_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("edit");
    QTest::newRow("server") << "TfrmNewServerSock"
                            << "Edit1";
    QTest::newRow("client") << "TfrmNewClientSock"
                            << "Edit2";
    QTest::newRow("udp client remote") << "TfrmNewUdpSock"
                                       << "Edit2";
    QTest::newRow("udp client local") << "TfrmNewUdpSock"
                                      << "Edit3";
    QTest::newRow("group") << "TfrmNewGroupSock"
                           << "Edit2";
    QTest::newRow("udp server") << "TfrmNewUDPServer"
                                << "Edit3";
}

void TestDialogPorts::notANumberStaysTheConversionError() {
    QFETCH(QString, dialog);
    QFETCH(QString, edit);
    PortField field = MakeField(dialog, edit);
    QVERIFY(field.form);
    SeamRecorder seams;
    seams.answers.push_back([&](platform::TModalForm& shown) {
        for (const auto& [name, text] : field.others)
            Type(shown, name.toLatin1().constData(), text);
        // The leading digits are out of range too. A dialog that read 70000 and dropped the x
        // would show the range message, and the empty message list below rules that out.
        Type(shown, edit.toLatin1().constData(), QStringLiteral("70000x"));
        Press(shown, "Button1");
    });
    QCOMPARE(field.form->ShowModal(), platform::mrCancel);
    QCOMPARE(seams.Errors(), QStringList{"'70000x' is not a valid integer value"});
    QVERIFY(seams.Messages().isEmpty());
}

QTEST_MAIN(TestDialogPorts)
#include "tst_dialogports.moc"
