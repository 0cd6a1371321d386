#include "Unit1.h"
#include "datapanel.h"
#include "endpoint/mysocket.h"
#include "kindnamed.h"
#include "mainwindow/program.h"
#include "netfixtures.h"
#include "platform/clientsocket.h"
#include "platform/controls.h"
#include "platform/logmemo.h"
#include "platform/serversocket.h"
#include "platform/treeview.h"
#include "platform/winsock.h"
#include "seamrecorder.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>
#include <QUdpSocket>
#include <QtTest>

#include <arpa/inet.h>

#include <climits>
#include <memory>

namespace {

// Adds the values one at a time, so a zero is kept as a byte and does not end the array:
// Bytes({0x41, 0x00, 0x42}) has size 3. Values above 127 keep their bit pattern in the cast.
QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (int value : values)
        bytes += static_cast<char>(value);
    return bytes;
}

} // namespace

class TestDataPanel : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    // Conversions.
    void byteToHex_data();
    void byteToHex();
    void hexToInt_data();
    void hexToInt();
    void hexTextToBytes_data();
    void hexTextToBytes();
    void hexDisplayText_data();
    void hexDisplayText();
    void shownText_data();
    void shownText();
    void shownTextGivesOneVisibleCharacterForEveryByte();
    void wrappingCounter_data();
    void wrappingCounter();

    // The window.
    void controlsCarryTheirNames_data();
    void controlsCarryTheirNames();
    void layout();
    void choicesAreEachWindowsOwn();
    void counterText();
    void hexSwitchChangesOnlyTheCaption();
    void keyFilter_data();
    void keyFilter();
    void inputMethodTextIsFilteredInHexMode();
    void closeBoxOnlyMinimises();
    void releaseOutsideAHandlerDestroysAtOnce();
    void releaseDuringOwnHandlerWaitsForIt();
    void startServer();
    void startServerOnATakenPort();
    void stopServer_data();
    void stopServer();
    void stopClickWithoutMouseDoesNothing();
    void startClient();
    void startClientWithoutHost();
    void groupMessageReachesTheReceiveDisplay();

private:
    TMySocket* AddEndpoint(const char* kindText, QObject* socket);

    // Both are reset by cleanup() and not left to the destructor, which would destroy the members
    // in reverse order and so take the recorder away before the window.
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<SeamRecorder> seams_;
};

// Qt Test calls this before every row. The recorder comes first, so that it is in place while the
// forms are created, and the wait for exposure lets later checks of visibility and focus work on a
// window that is really on the screen.
void TestDataPanel::init() {
    seams_ = std::make_unique<SeamRecorder>();
    form_ = CreateProgramForms();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

// The reverse of init(): the recorder outlives the forms, so it is still in place while they are
// torn down.
void TestDataPanel::cleanup() {
    form_.reset();
    seams_.reset();
}

// An endpoint made the way creation makes one: node, window, status, record.
TMySocket* TestDataPanel::AddEndpoint(const char* kindText, QObject* socket) {
    TForm1& form = *form_;
    auto record = std::make_unique<TMySocket>(KindNamed(QString::fromLatin1(kindText)));
    record->Socket = socket;
    // A connection accepted by a server hangs below the server's node; the other kinds are found
    // under a node with their own name.
    const QString parent =
        record->Kind == kind::TcpServerClient ? QStringLiteral("TCP Server") : record->Kind;
    TTreeNode* node = form.TreeView1->AddChild(form.KindNode(parent), QStringLiteral("x[1]"));
    // Node, window and caller get the plain address, while the unique_ptr goes into SocketList at
    // the end. Moving the unique_ptr leaves the record where it is, so the addresses handed out
    // before stay good.
    node->Data = record.get();
    // A server starts out with 4, the index it also returns to when stopped, and goes to 3 while
    // it runs. Other kinds begin with 2.
    node->SetStateIndex(record->Kind == kind::TcpServer ? 4 : 2);
    record->Node = node;
    form.MakeDataWindow(record.get());
    form.RefreshStatus(record.get());
    // Done after the window exists, because selecting a node brings up the window of its endpoint.
    form.TreeView1->SetSelected(node);
    // The component belongs to the main window, as creation's do, and goes
    // with the endpoint.
    if (socket)
        socket->setParent(&form);
    return form.SocketList->Add(std::move(record));
}

// ---- Conversions ----

void TestDataPanel::byteToHex_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("hex");
    // The result always has two digits in upper case. 15 and 16 lie on either side of the carry
    // into the first digit: 0F, then 10.
    QTest::newRow("0") << 0 << "00";
    QTest::newRow("10") << 10 << "0A";
    QTest::newRow("15") << 15 << "0F";
    QTest::newRow("16") << 16 << "10";
    QTest::newRow("171") << 171 << "AB";
    QTest::newRow("255") << 255 << "FF";
}

void TestDataPanel::byteToHex() {
    QFETCH(int, value);
    QFETCH(QString, hex);
    QCOMPARE(ByteToHex(static_cast<std::uint8_t>(value)), hex);
}

void TestDataPanel::hexToInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("lower") << "0a" << 10;
    QTest::newRow("upper") << "FF" << 255;
    QTest::newRow("mixed") << "aB" << 171;
    // A space takes a digit's place with the value 0. After the A it shifts it up, 10 * 16 + 0 =
    // 0xA0; before the A it only leads, 0 * 16 + 10 = 0x0A.
    QTest::newRow("space after") << "A " << 0xA0;
    QTest::newRow("space before") << " A" << 0x0A;
    QTest::newRow("two spaces") << "  " << 0;
    QTest::newRow("largest") << "7FFFFFFF" << INT_MAX;
    // Eight F digits set all 32 bits, which a signed int reads as -1. The call must not stop at
    // INT_MAX.
    QTest::newRow("all bits") << "FFFFFFFF" << -1;
    // Nine digits are 36 bits. The leading 1 is pushed out at the top and the last eight digits
    // remain, 0x23456789.
    QTest::newRow("low 32 bits kept") << "123456789" << 0x23456789;
    // Unlike the space, a line break does not shift the digits before it: the result is 4, not
    // 0x40.
    QTest::newRow("line break adds no digit") << "4\r" << 4;
    QTest::newRow("non-digits add none") << "G1-" << 1;
    // These characters count as digits in Unicode terms, so a test by Unicode category would
    // wrongly accept them. Only the ASCII forms have a value here.
    QTest::newRow("full-width digits are not digits") << "\uFF11\uFF12" << 0;
}

void TestDataPanel::hexToInt() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(HexToInt(text), value);
}

void TestDataPanel::hexTextToBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("pairs of both cases") << "0a0B" << Bytes({0x0A, 0x0B});
    // 1 and 2 make the byte 0x12. The 3 has no partner and is dropped instead of being filled up
    // with a zero.
    QTest::newRow("odd length drops the last") << "123" << Bytes({0x12});
    QTest::newRow("one digit") << "1" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    // The space is the second half of the first pair, so "1 " gives 0x10, and the 2 is left
    // without a partner.
    QTest::newRow("space inside a pair") << "1 2" << Bytes({0x10});
    QTest::newRow("two spaces") << "  " << Bytes({0x00});
    QTest::newRow("space second") << "A " << Bytes({0xA0});
    QTest::newRow("space first") << " A" << Bytes({0x0A});
    // Spaces are not separators. The pairs are "41", " 4" and a lone 2, which gives 0x41 and 0x04
    // and drops the 2.
    QTest::newRow("space shifts the pairs") << "41 42" << Bytes({0x41, 0x04});
    QTest::newRow("every byte value") << "00FF7f80" << Bytes({0x00, 0xFF, 0x7F, 0x80});
    // Characters outside the digits and the space are left out before the
    // pairs are counted.
    QTest::newRow("lines") << "41\r\n42\r\n" << Bytes({0x41, 0x42});
    QTest::newRow("LF lines") << "41\n42" << Bytes({0x41, 0x42});
    // The break is taken out first, so the 4 and the 1 from different lines meet in one pair.
    QTest::newRow("break inside a pair") << "4\r\n1" << Bytes({0x41});
    QTest::newRow("digit and CR alone") << "4\r" << QByteArray();
    // Other punctuation does separate without harm: once it is removed, the digits read 41424344
    // and the pairs stay aligned.
    QTest::newRow("separators") << "41-42:43,44" << Bytes({0x41, 0x42, 0x43, 0x44});
    QTest::newRow("tab") << "41\t42" << Bytes({0x41, 0x42});
    QTest::newRow("Chinese text") << "数据41" << Bytes({0x41});
    QTest::newRow("full-width digits") << "\uFF14\uFF11" << QByteArray();
    QTest::newRow("nothing but breaks") << "\r\n\r\n" << QByteArray();
    // After the break is removed "4 1" remains. The space pairs with the 4 to give 0x40 and the 1
    // is dropped.
    QTest::newRow("spaces still count") << "4\r\n 1" << Bytes({0x40});
}

void TestDataPanel::hexTextToBytes() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(HexTextToBytes(text), bytes);
}

void TestDataPanel::hexDisplayText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The braces are there even with nothing between them. Each byte adds two digits and a space,
    // the last one too, so n bytes give 3n + 2 characters: 8 for "AB".
    QTest::newRow("empty") << QByteArray() << "{}";
    QTest::newRow("AB") << QByteArray("AB") << "{41 42 }";
    QTest::newRow("CR") << Bytes({0x0D}) << "{0D }";
    QTest::newRow("NUL") << Bytes({0x00}) << "{00 }";
    QTest::newRow("NUL inside") << Bytes({0x41, 0x00, 0x42}) << "{41 00 42 }";
    QTest::newRow("high bytes") << Bytes({0x80, 0xAB, 0xFF}) << "{80 AB FF }";
}

void TestDataPanel::hexDisplayText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(HexDisplayText(bytes), text);
}

void TestDataPanel::shownText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("AB") << "AB";
    QTest::newRow("empty") << QByteArray() << "";
    // Two bytes make one character here: C4 E3 is the first and BA C3 the second.
    QTest::newRow("GBK text") << QByteArray("\xc4\xe3\xba\xc3") << "你好";
    // Control characters appear as the Unicode control pictures, at 0x2400 plus the byte: 0x02
    // becomes U+2402 and 0x1B becomes U+241B. DEL, 0x7F, lies outside that run and has its own
    // picture, U+2421.
    QTest::newRow("NUL") << Bytes({0x00}) << "\u2400";
    QTest::newRow("NUL does not cut") << Bytes({0x41, 0x00, 0x42}) << "A\u2400B";
    QTest::newRow("trailing NULs") << Bytes({0x41, 0x00, 0x00}) << "A\u2400\u2400";
    QTest::newRow("framing bytes") << Bytes({0x02, 0x78, 0x03}) << "\u2402x\u2403";
    QTest::newRow("escape and DEL") << Bytes({0x1B, 0x7F}) << "\u241B\u2421";
    QTest::newRow("line breaks and tab stay") << QByteArray("a\r\nb\tc\rd\n") << "a\r\nb\tc\rd\n";
    // 0x81 opens a two-byte character, but 0x20 cannot complete one. Only the lead byte is
    // replaced; the space and the A after it must still be shown.
    QTest::newRow("bad trail byte keeps what follows") << Bytes({0x81, 0x20, 0x41}) << "\uFFFD A";
    QTest::newRow("lead byte at the end") << Bytes({0x41, 0x81}) << "A\uFFFD";
    QTest::newRow("lead byte before NUL") << Bytes({0x81, 0x00, 0x41}) << "\uFFFD\u2400A";
    QTest::newRow("lone FF") << Bytes({0xFF, 0x41}) << "\uFFFDA";
    // A well-formed pair without an assigned character becomes a single replacement character, not
    // one for each byte.
    QTest::newRow("user-defined area") << Bytes({0xAA, 0xA1}) << "\uFFFD";
    // GB18030 would read these four bytes as one character. Under GBK 0x30 cannot follow a lead
    // byte, so each 0x81 is replaced and each 0x30 is shown as the digit 0.
    QTest::newRow("four-byte sequences are not GBK")
        << QByteArray("\x81\x30\x81\x30") << "\uFFFD0\uFFFD0";
    // On its own 0x80 is no GBK lead byte; it is shown as the euro sign, as in the Windows code
    // page for simplified Chinese.
    QTest::newRow("euro sign") << Bytes({0x80}) << "\u20AC";
}

void TestDataPanel::shownText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(ShownText(bytes), text);
}

void TestDataPanel::shownTextGivesOneVisibleCharacterForEveryByte() {
    // A lone byte of any value is shown as exactly one character that is not
    // a control character (line breaks and the tab excepted), and in the
    // middle of other text it hides nothing after it. (A GBK lead byte takes
    // the next byte as its second half when that byte can be one; a space
    // cannot.)
    for (int value = 0; value < 256; ++value) {
        const QString alone = ShownText(Bytes({value}));
        QCOMPARE(alone.size(), 1);
        const char16_t u = alone[0].unicode();
        // DEL lies above 0x20 and yet is a control character, so it needs a test of its own.
        if (u != u'\t' && u != u'\r' && u != u'\n')
            QVERIFY2(u >= 0x20 && u != 0x7F, qPrintable(QString::number(value)));
        // The bytes are an opening bracket, the value, a space and a closing bracket. Exactly four
        // characters with the space and bracket at the end mean that the value became one
        // character and took neither neighbour with it.
        const QString framed = ShownText(Bytes({0x5B, value, 0x20, 0x5D}));
        QVERIFY2(framed.size() == 4 && framed.startsWith(u'[') && framed.endsWith(u" ]"),
                 qPrintable(QString::number(value)));
    }
}

void TestDataPanel::wrappingCounter_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<qint64>("amount");
    QTest::addColumn<int>("result");
    QTest::newRow("plain") << 0 << qint64(5) << 5;
    QTest::newRow("to the top") << INT_MAX - 3 << qint64(3) << INT_MAX;
    QTest::newRow("past the top") << INT_MAX << qint64(1) << INT_MIN;
    // Of the four steps the first reaches INT_MAX, the second wraps to INT_MIN and the last two
    // count on from there, which ends at INT_MIN + 2.
    QTest::newRow("well past the top") << INT_MAX - 1 << qint64(4) << INT_MIN + 2;
    QTest::newRow("negative up") << -5 << qint64(10) << 5;
    QTest::newRow("below the bottom") << INT_MIN << qint64(-1) << INT_MAX;
    // The amount is a 64-bit number. Only its remainder modulo 2^32 matters, so 2^32 + 3 adds 3.
    QTest::newRow("more than 32 bits") << 0 << (qint64(1) << 32) + 3 << 3;
}

void TestDataPanel::wrappingCounter() {
    QFETCH(int, start);
    QFETCH(qint64, amount);
    QFETCH(int, result);
    TWrappingInt32 counter = start;
    counter += amount;
    QCOMPARE(static_cast<int>(counter), result);
}

// ---- The window ----

void TestDataPanel::controlsCarryTheirNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QString>("caption");
    // The visibility and the captions are those of a window that has no endpoint yet, so the start
    // and stop buttons are expected hidden and without text. An empty caption is also what the
    // memos and the status bar give.
    const QList<std::tuple<const char*, const char*, bool, QString>> rows{
        {"GroupBox1", "QGroupBox", true, "Socket状态"},
        {"Label1", "platform::ElidingLabel", true, "linkstatus"},
        {"Label2", "platform::ElidingLabel", false, ""},
        {"Label3", "platform::ElidingLabel", true, ""},
        {"Label4", "platform::ElidingLabel", true, ""},
        {"Label5", "platform::ElidingLabel", true, ""},
        {"Label6", "platform::ElidingLabel", true, ""},
        {"Button5", "platform::SkinButton", false, ""},
        {"Button6", "platform::SkinButton", false, ""},
        {"ckwebsvr", "QCheckBox", false, "启动Web服务"},
        {"GroupBox3", "QGroupBox", true, "数据接收及提示窗口"},
        {"Memo2", "platform::LogMemo", true, ""},
        {"GroupBox2", "QGroupBox", true, "数据发送窗口(文本模式)"},
        {"Memo3", "platform::SendMemo", true, ""},
        {"Button11", "platform::SkinButton", true, "发送数据"},
        {"Label7", "QLabel", true, "重复发送次数       "},
        {"ComboBox2", "QComboBox", true, "1"},
        {"StatusBar2", "platform::StatusBar", true, ""},
        {"GroupBox8", "QGroupBox", true, ""},
        {"CheckBox2", "QCheckBox", true, " 显示十六进制值     "},
        {"ComboBox3", "QComboBox", true, "GBK"},
        {"Button2", "platform::SkinButton", true, "统计清零"},
        {"ButtonAutoReply", "platform::SkinButton", true, "自动应答(&A)…"},
    };
    for (const auto& [name, className, visible, caption] : rows)
        QTest::newRow(name) << name << className << visible << caption;
}

void TestDataPanel::controlsCarryTheirNames() {
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(bool, visible);
    QFETCH(QString, caption);
    auto* window = new TFrmData;
    // isVisible() is true only if all parents are shown as well, so the window has to be placed in
    // the exposed main window before the rows can be checked.
    form_->AddDataWindow(window);
    const QList<QWidget*> found = window->findChildren<QWidget*>(name);
    // Exactly one match: a second control of the same name would make a search by name ambiguous.
    QCOMPARE(found.size(), 1);
    QWidget* widget = found[0];
    // The meta object names the most derived class that carries Q_OBJECT, so a plain Qt control in
    // place of one of the platform classes fails the row.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    QCOMPARE(widget->isVisible(), visible);
    // Stays empty for controls of none of the types below, which agrees with their empty caption
    // in the table. Check boxes are read through the QAbstractButton branch.
    QString text;
    if (auto* box = qobject_cast<QGroupBox*>(widget))
        text = box->title();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(widget))
        text = button->text();
    else if (auto* combo = qobject_cast<QComboBox*>(widget))
        text = combo->currentText();
    QCOMPARE(text, caption);
}

void TestDataPanel::layout() {
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    TFrmData& window = *record->DataForm;
    QCOMPARE(window.windowTitle(), QStringLiteral("数据收发窗口"));
    auto* frame = qobject_cast<QMdiSubWindow*>(window.parentWidget());
    QVERIFY(frame);
    QVERIFY(frame->isMaximized());
    QCOMPARE(form_->MdiArea->activeSubWindow(), frame);
    // The frame comes up maximised and would have the size of the MDI area, so it is restored
    // before its designed size and the heights below are measured.
    frame->showNormal();
    QCOMPARE(frame->size(), QSize(511, 509));

    // From top to bottom the three areas; the status area at least as high
    // as designed, the receive area as designed.
    QVERIFY(window.GroupBox1->height() >= 81);
    QCOMPARE(window.GroupBox3->height(), 162);
    QVERIFY(window.GroupBox1->geometry().bottom() < window.GroupBox3->geometry().top());
    QVERIFY(window.GroupBox3->geometry().bottom() < window.GroupBox2->geometry().top());
    // QRect::bottom() is the last row inside the rectangle, so an area reaching down to the
    // window's edge ends at height() - 1.
    QCOMPARE(window.GroupBox2->geometry().bottom(), window.height() - 1);
    // The status area in two rows and three columns, laid out by the font:
    // state, peer address, peer port over buttons, cleared label, local port.
    const auto at = [](const QWidget* widget) { return widget->geometry(); };
    // Two labels share a row when their vertical ranges overlap, so differing heights or a slight
    // offset do no harm: with 10 to 24 and 12 to 30, both 10 < 30 and 12 < 24 hold. geometry() is
    // relative to the parent, so this is meant for controls with the same parent.
    const auto sameRow = [&](const QWidget* a, const QWidget* b) {
        return at(a).top() < at(b).bottom() && at(b).top() < at(a).bottom();
    };
    QVERIFY(sameRow(window.Label1, window.Label3));
    QVERIFY(sameRow(window.Label1, window.Label4));
    QVERIFY(sameRow(window.Label5, window.Label6));
    QVERIFY(at(window.Label1).right() < at(window.Label3).left());
    QVERIFY(at(window.Label3).right() < at(window.Label4).left());
    QCOMPARE(at(window.Label5).left(), at(window.Label3).left());
    QCOMPARE(at(window.Label6).left(), at(window.Label4).left());
    QVERIFY(at(window.Label5).top() > at(window.Label3).bottom());
    QVERIFY(at(window.Label6).top() > at(window.Label4).bottom());
    QVERIFY(window.Label4->geometry().right() < window.GroupBox1->width());
    // Hidden for a UDP endpoint; 80 x 27 at least when shown.
    QCOMPARE(window.Button5->minimumSize(), QSize(80, 27));
    QCOMPARE(window.Button6->minimumSize(), QSize(80, 27));

    // The send area: memo at the left, the column of 157 at the right, the
    // strip at the bottom.
    QCOMPARE(window.SendColumn->width(), 157);
    QVERIFY(window.Memo3->geometry().right() < window.SendColumn->geometry().left());
    QCOMPARE(window.GroupBox8->height(), 41);
    QVERIFY(window.SendColumn->geometry().bottom() < window.GroupBox8->geometry().top());
    QCOMPARE(window.Button11->size(), QSize(93, 25));
    QCOMPARE(window.Button2->size(), QSize(80, 25));
    QVERIFY(window.CheckBox2->x() < window.ComboBox3->x());
    QVERIFY(window.ComboBox3->geometry().right() < window.Button2->x());
    QCOMPARE(window.ComboBox2->width(), 97);
    QVERIFY(window.ComboBox2->isEditable());
    QStringList items;
    for (int i = 0; i < window.ComboBox2->count(); ++i)
        items << window.ComboBox2->itemText(i);
    QCOMPARE(items, (QStringList{"1", "10", "100", "1000", "10000"}));
    // Its list drops down with the counts; the arrow keys step through them,
    // and typed text is completed from them.
    window.ComboBox2->showPopup();
    QTRY_VERIFY(window.ComboBox2->view()->isVisible());
    QCOMPARE(window.ComboBox2->view()->model()->rowCount(), 5);
    window.ComboBox2->hidePopup();
    QTest::keyClick(window.ComboBox2, Qt::Key_Down);
    QCOMPARE(window.ComboBox2->currentText(), QStringLiteral("10"));
    QTest::keyClick(window.ComboBox2, Qt::Key_Up);
    QCOMPARE(window.ComboBox2->currentText(), QStringLiteral("1"));
    // Typed text is completed from the counts once the box has the focus.
    window.ComboBox2->setFocus();
    QTRY_VERIFY(window.ComboBox2->hasFocus());
    QCompleter* completer = window.ComboBox2->lineEdit()->completer();
    QVERIFY(completer);
    QCOMPARE(completer->completionMode(), QCompleter::InlineCompletion);
    QCOMPARE(completer->caseSensitivity(), Qt::CaseInsensitive);
    // Four of the five counts begin with 10: 10, 100, 1000 and 10000. Only 1 is left out, and the
    // first match in list order is 10 itself.
    completer->setCompletionPrefix(QStringLiteral("10"));
    QCOMPARE(completer->completionCount(), 4);
    QCOMPARE(completer->currentCompletion(), QStringLiteral("10"));
    // Selects the present text so that the typed 25 replaces it. Without this the digits would be
    // added to what is there.
    QTest::keyClick(window.ComboBox2, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(window.ComboBox2, QStringLiteral("25"));
    QTest::keyClick(window.ComboBox2, Qt::Key_Return);
    QCOMPARE(window.ComboBox2->currentText(), QStringLiteral("25"));
    // A typed count is not added to the list, which every window shows.
    QCOMPARE(window.ComboBox2->count(), 5);
    // The windows show the same list, so an entry that could be edited in one of them would change
    // in the others too.
    QVERIFY(!(window.ComboBox2->model()->flags(window.ComboBox2->model()->index(0, 0)) &
              Qt::ItemIsEditable));
    QVERIFY(window.Label7->y() > window.Button11->y());
    QVERIFY(window.ComboBox2->y() > window.Label7->y());
    QCOMPARE(window.StatusBar2->PanelCount(), 1);

    // Colours: cream areas, the receive memo's own light colour, a white send
    // memo.
    const QColor cream(255, 251, 240);
    QCOMPARE(window.GroupBox1->palette().color(QPalette::Window), cream);
    QCOMPARE(window.GroupBox2->palette().color(QPalette::Window), cream);
    QCOMPARE(window.SendColumn->palette().color(QPalette::Window), cream);
    QCOMPARE(window.Memo2->palette().color(QPalette::Base), QColor(247, 248, 253));
    QCOMPARE(window.Memo3->palette().color(QPalette::Base), QColor(Qt::white));
}

void TestDataPanel::choicesAreEachWindowsOwn() {
    // Windows offer the same counts and encodings, but what one window's
    // boxes show is its own.
    TFrmData first;
    TFrmData second;
    // Entry 1 is UTF-8, and entry 0, which a new window shows, is GBK. The second window must keep
    // its own choice although both offer the same entries.
    first.ComboBox3->setCurrentIndex(1);
    first.ComboBox2->setCurrentText(QStringLiteral("100"));
    QCOMPARE(first.Encoding(), TextEncoding::Utf8);
    QCOMPARE(first.ComboBox3->currentText(), QStringLiteral("UTF-8"));
    QCOMPARE(second.Encoding(), TextEncoding::Gbk);
    QCOMPARE(second.ComboBox3->currentText(), QStringLiteral("GBK"));
    QCOMPARE(second.ComboBox2->currentText(), QStringLiteral("1"));
    QCOMPARE(second.ComboBox3->count(), 2);
    QCOMPARE(second.ComboBox2->count(), 5);
    // A window that goes takes nothing of the others' choices with it.
    auto third = std::make_unique<TFrmData>();
    // If the lists belonged to one of the windows, destroying it would empty the boxes of the
    // rest. So a window made afterwards and one made before are both looked at.
    third.reset();
    TFrmData fourth;
    QCOMPARE(fourth.ComboBox3->count(), 2);
    QCOMPARE(fourth.ComboBox2->itemText(4), QStringLiteral("10000"));
    QCOMPARE(first.ComboBox3->currentText(), QStringLiteral("UTF-8"));
}

void TestDataPanel::counterText() {
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    TFrmData& window = *record->DataForm;
    // A new window's panel stays empty until the counters are first written.
    QCOMPARE(window.StatusBar2->PanelText(0), QString());
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
    QCOMPARE(static_cast<int>(window.RecvBytes), 0);

    window.SendBytes = 3;
    window.RecvBytes = 12;
    // Writing to the counters does not touch the panel. The text is made here, with the received
    // bytes first and the sent bytes second.
    window.ShowCounters();
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：12字节，发:3字节"));
    auto* panel = window.StatusBar2->findChild<QLabel*>(QStringLiteral("Panel0"));
    QVERIFY(panel);
    // The label inside the status bar may follow the stored panel text later, so it is waited for.
    QTRY_COMPARE(panel->text(), QStringLiteral("收：12字节，发:3字节"));
    window.RecvBytes = INT_MAX;
    // INT_MAX + 1 wraps to -2147483648, and the panel shows the negative number as it is.
    window.RecvBytes += 1;
    window.ShowCounters();
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：-2147483648字节，发:3字节"));

    QTest::mouseClick(window.Button2, Qt::LeftButton);
    QCOMPARE(static_cast<int>(window.SendBytes), 0);
    QCOMPARE(static_cast<int>(window.RecvBytes), 0);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：0字节，发:0字节"));

    // Reset on a window that never counted anything writes the text as well.
    TFrmData fresh;
    QTest::mouseClick(fresh.Button2, Qt::LeftButton);
    QCOMPARE(fresh.StatusBar2->PanelText(0), QStringLiteral("收：0字节，发:0字节"));
}

void TestDataPanel::hexSwitchChangesOnlyTheCaption() {
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    TFrmData& window = *record->DataForm;
    // Neither memo may be converted by the switch. "hello" is no valid hex text, so any attempt to
    // convert or filter it would be noticed.
    window.Memo3->setPlainText(QStringLiteral("hello"));
    window.Memo2->AppendLine(u"earlier line");
    QTest::mouseClick(window.CheckBox2, Qt::LeftButton);
    QVERIFY(window.CheckBox2->isChecked());
    QCOMPARE(window.GroupBox2->title(), QStringLiteral("数据发送窗口[HEX模式]"));
    QCOMPARE(window.Memo3->toPlainText(), QStringLiteral("hello"));
    // Text() closes every line with CR and LF, the last one included.
    QCOMPARE(window.Memo2->Text(), QStringLiteral("earlier line\r\n"));
    QTest::mouseClick(window.CheckBox2, Qt::LeftButton);
    QCOMPARE(window.GroupBox2->title(), QStringLiteral("数据发送窗口(文本模式)"));
    QCOMPARE(window.Memo3->toPlainText(), QStringLiteral("hello"));
}

void TestDataPanel::keyFilter_data() {
    // A row is played by keyFilter: the memo gets the text "before" with the cursor at its end,
    // one key event is sent with the given text, and the memo must then read "after".
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    // Text mode: everything passes.
    QTest::newRow("text: letter g") << false << "" << int(Qt::Key_G) << none << "g"
                                    << "g";
    QTest::newRow("text: space") << false << "a" << int(Qt::Key_Space) << none << " "
                                 << "a ";
    QTest::newRow("text: Enter") << false << "a" << int(Qt::Key_Return) << none << "\r"
                                 << "a\n";
    QTest::newRow("text: Tab") << false << "a" << int(Qt::Key_Tab) << none << "\t"
                               << "a\t";
    QTest::newRow("text: Chinese") << false << "" << int(Qt::Key_unknown) << none << "中"
                                   << "中";
    // The clipboard was filled with 4142 by keyFilter, so a paste that goes through leaves exactly
    // that.
    QTest::newRow("text: Ctrl+V pastes") << false << "" << int(Qt::Key_V) << ctrl << "\x16"
                                         << "4142";
    // For this key the whole memo is selected beforehand, so a cut that goes through leaves it
    // empty.
    QTest::newRow("text: Ctrl+X cuts") << false << "ab" << int(Qt::Key_X) << ctrl << "\x18"
                                       << "";
    // Hex mode: the 22 digit characters and backspace.
    QTest::newRow("hex: digit") << true << "4" << int(Qt::Key_7) << none << "7"
                                << "47";
    // Digits are kept in the case they were typed in; the filter only decides, it does not
    // rewrite.
    QTest::newRow("hex: lower f stays lower") << true << "" << int(Qt::Key_F) << none << "f"
                                              << "f";
    QTest::newRow("hex: upper C") << true << "" << int(Qt::Key_C) << none << "C"
                                  << "C";
    QTest::newRow("hex: backspace") << true << "41" << int(Qt::Key_Backspace) << none << "\b"
                                    << "4";
    QTest::newRow("hex: g") << true << "41" << int(Qt::Key_G) << none << "g"
                            << "41";
    QTest::newRow("hex: space") << true << "41" << int(Qt::Key_Space) << none << " "
                                << "41";
    QTest::newRow("hex: Enter") << true << "41" << int(Qt::Key_Return) << none << "\r"
                                << "41";
    QTest::newRow("hex: Tab") << true << "41" << int(Qt::Key_Tab) << none << "\t"
                              << "41";
    QTest::newRow("hex: Chinese") << true << "41" << int(Qt::Key_unknown) << none << "中"
                                  << "41";
    // The clipboard holds nothing but hex digits and is still not pasted: the control character
    // that comes with the key is not one of the accepted characters.
    QTest::newRow("hex: Ctrl+V") << true << "41" << int(Qt::Key_V) << ctrl << "\x16"
                                 << "41";
    // The same shortcut with a printable v as the event's text instead of the control character.
    // Neither form may paste or type anything.
    QTest::newRow("hex: Ctrl+V as the test tool types it")
        << true << "41" << int(Qt::Key_V) << ctrl << "v"
        << "41";
    // The text is selected as in text mode, so an unchanged memo shows that the cut itself was
    // stopped.
    QTest::newRow("hex: Ctrl+X") << true << "41" << int(Qt::Key_X) << ctrl << "\x18"
                                 << "41";
    // Keys that type no character are not filtered: Delete still deletes.
    QTest::newRow("hex: Delete") << true << "41" << int(Qt::Key_Delete) << none << ""
                                 << "4";
}

void TestDataPanel::keyFilter() {
    QFETCH(bool, hex);
    QFETCH(QString, before);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(QString, after);
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    TFrmData& window = *record->DataForm;
    window.CheckBox2->setChecked(hex);
    // Set for every row, so that a paste which should not happen would leave a visible trace in
    // any of them.
    QApplication::clipboard()->setText(QStringLiteral("4142"));
    window.Memo3->setPlainText(before);
    window.Memo3->setFocus();
    window.Memo3->moveCursor(QTextCursor::End);
    if (key == Qt::Key_X)
        window.Memo3->selectAll();
    // Delete removes what is to the right of the cursor, so the cursor steps back from the end:
    // with 41 it then stands before the 1, and 4 remains.
    if (key == Qt::Key_Delete)
        window.Memo3->moveCursor(QTextCursor::PreviousCharacter);
    // sendKeyEvent takes the event's text separately from the key, which lets a row send control
    // characters or a Chinese character that belongs to no key.
    QTest::sendKeyEvent(QTest::Click, window.Memo3, Qt::Key(key), text,
                        Qt::KeyboardModifiers(modifiers));
    QCOMPARE(window.Memo3->toPlainText(), after);
}

void TestDataPanel::inputMethodTextIsFilteredInHexMode() {
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    TFrmData& window = *record->DataForm;
    // Text from an input method comes as a commit string and not as a key press, so a filter on
    // key events alone would miss it. sendEvent delivers before it returns, which is why the event
    // can live on the stack.
    auto commit = [&window](const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(window.Memo3, &event);
    };
    commit(QStringLiteral("中4f"));
    QCOMPARE(window.Memo3->toPlainText(), QStringLiteral("中4f"));
    window.Memo3->clear();
    window.CheckBox2->setChecked(true);
    // Of the four characters only 4 and f are accepted. The ideograph and the full-width comma are
    // dropped singly, and the commit as a whole is not refused.
    commit(QStringLiteral("中4f，"));
    QCOMPARE(window.Memo3->toPlainText(), QStringLiteral("4f"));
}

void TestDataPanel::closeBoxOnlyMinimises() {
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    // A QPointer becomes null when its object is destroyed, so the check after close() tells a
    // minimised window from a deleted one.
    QPointer<TFrmData> window(record->DataForm);
    auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    // close() returns false when the close event was not accepted, which is how the window stays
    // alive.
    QVERIFY(!frame->close());
    QVERIFY(window);
    QVERIFY(frame->isMinimized());
    QCOMPARE(form_->MdiArea->subWindowList().size(), 1);
    // Selecting its endpoint brings it back.
    form_->TreeView1->SetSelected(nullptr);
    // AddEndpoint had already selected this node. The selection was dropped first, so that this
    // call is a real change.
    form_->TreeView1->SetSelected(record->Node);
    QVERIFY(frame->isMaximized());
}

void TestDataPanel::releaseOutsideAHandlerDestroysAtOnce() {
    TMySocket* record = AddEndpoint(kind::UdpClient, nullptr);
    QPointer<TFrmData> window(record->DataForm);
    QPointer<QWidget> frame(window->parentWidget());
    // No handler of the window is running at this point, so window and frame must both be gone
    // when the call returns. The checks below therefore do not wait.
    window->Release();
    QVERIFY(!window);
    QVERIFY(!frame);
    QVERIFY(form_->MdiArea->subWindowList().isEmpty());
    // The record stays in the list until cleanup while its window no longer exists, so the pointer
    // is cleared by hand.
    record->DataForm = nullptr;
}

void TestDataPanel::releaseDuringOwnHandlerWaitsForIt() {
    // The start button of a server on a taken port shows a message; while it
    // is shown the endpoint is deleted (as the message loop of a real box
    // would let happen). The window must outlive its handler, which must not
    // touch the deleted record afterwards.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::AnyIPv4, 0));
    auto* server = new platform::TServerSocket;
    server->SetPort(blocker.serverPort());
    TMySocket* record = AddEndpoint(kind::TcpServer, server);
    QPointer<TFrmData> window(record->DataForm);
    QPointer<QWidget> frame(window->parentWidget());
    bool aliveDuringHandler = false;
    // Called from within the click handler of window->Button5, at the moment the message would be
    // on the screen. Everything in here happens while that handler is still on the call stack.
    seams_->onBox = [&](const platform::ShownBox&) {
        TFrmData* form = record->DataForm;
        form->Release();
        // After Release the window is hidden and its link to the record is cut, but window and
        // frame still exist. The cleared MySocket is taken while the record itself is still alive.
        aliveDuringHandler = window && frame && !frame->isVisible() && !form->MySocket;
        // The order matters: the node is looked up through the record, so the record is removed
        // last. The pointers server and record are not used after this.
        delete server;
        form_->TreeView1->Delete(record->Node);
        form_->SocketList->Remove(record);
    };
    // This is the tool bar's button in the main window, not the one in the data window. It is
    // shown here so that it can serve as a marker: a status refresh would hide it again.
    form_->Button5->show();
    QTest::mouseClick(window->Button5, Qt::LeftButton);
    QCOMPARE(seams_->Messages(), QStringList{"Socket端口已经被占用!"});
    QVERIFY(aliveDuringHandler);
    // The handler stopped after the message: no status refresh ran (it would
    // have hidden the tool bar's button).
    QVERIFY(form_->Button5->isVisible());
    // The destruction was put off until the handler had returned, so the event loop needs a turn
    // before the window is gone.
    QTRY_VERIFY(!window);
    QVERIFY(!frame);
    QCOMPARE(form_->SocketList->Count(), 0);
}

void TestDataPanel::startServer() {
    const quint16 port = FreeTcpPort();
    auto* server = new platform::TServerSocket;
    server->SetPort(port);
    TMySocket* record = AddEndpoint(kind::TcpServer, server);
    // AddEndpoint leaves the port in the record unset. The number given here is the one expected
    // in the label for the local port.
    record->LocalPort = port;
    TFrmData& window = *record->DataForm;
    // Start and stop are never offered together: a stopped server has only start enabled, and a
    // successful start swaps the two.
    QVERIFY(window.Button5->isEnabled());
    QVERIFY(!window.Button6->isEnabled());

    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QVERIFY(seams_->boxes.isEmpty());
    QVERIFY(server->Active());
    QCOMPARE(record->Active, 1);
    QCOMPARE(record->Node->StateIndex(), 3);
    QCOMPARE(window.Label1->text(), QStringLiteral("已启动"));
    QCOMPARE(window.Label6->text(), QStringLiteral("本地端口:%1").arg(port));
    QVERIFY(!window.Button5->isEnabled());
    QVERIFY(window.Button6->isEnabled());

    // A real connection shows that the port is being listened on, beyond what the flags and labels
    // say.
    QTcpSocket peer;
    peer.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(peer.state(), QAbstractSocket::ConnectedState);
}

void TestDataPanel::startServerOnATakenPort() {
    // Holds the port for the whole test, so the server's attempt to listen on the same one has to
    // fail.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::AnyIPv4, 0));
    auto* server = new platform::TServerSocket;
    server->SetPort(blocker.serverPort());
    TMySocket* record = AddEndpoint(kind::TcpServer, server);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QCOMPARE(seams_->Messages(), QStringList{"Socket端口已经被占用!"});
    QVERIFY(!server->Active());
    // A failed start leaves the endpoint as it was: inactive, state index 4, and with start still
    // enabled so that it can be tried again.
    QCOMPARE(record->Active, 0);
    QCOMPARE(record->Node->StateIndex(), 4);
    QCOMPARE(window.Label1->text(), QStringLiteral("已停止"));
    QVERIFY(window.Button5->isEnabled());
    QVERIFY(!window.Button6->isEnabled());
}

void TestDataPanel::stopServer_data() {
    // The stop button has to act on the right and middle mouse button as well as on the left, so
    // the whole course is repeated for each.
    QTest::addColumn<int>("button");
    QTest::newRow("left") << int(Qt::LeftButton);
    QTest::newRow("right") << int(Qt::RightButton);
    QTest::newRow("middle") << int(Qt::MiddleButton);
}

void TestDataPanel::stopServer() {
    QFETCH(int, button);
    const quint16 port = FreeTcpPort();
    auto* server = new platform::TServerSocket;
    server->SetPort(port);
    // Gets one entry for each disconnect event of the server. The number of entries is what the
    // test compares.
    QStringList closed;
    server->OnClientDisconnect = [&closed](platform::TServerSocket*,
                                           platform::TCustomWinSocket* connection) {
        closed << QString::number(connection->RemotePort());
    };
    TMySocket* record = AddEndpoint(kind::TcpServer, server);
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QVERIFY(server->Active());

    QTcpSocket first;
    QTcpSocket second;
    first.connectToHost(QHostAddress::LocalHost, port);
    second.connectToHost(QHostAddress::LocalHost, port);
    // The server must have taken in both connections before the stop, otherwise fewer than two
    // would be there to close and the count of events would fall short.
    QTRY_COMPARE(server->Socket()->ActiveConnections(), 2);

    QTest::mouseClick(window.Button6, Qt::MouseButton(button));
    // Both connections were closed, each raising its close event, then the
    // server stopped listening.
    QCOMPARE(closed.size(), 2);
    QVERIFY(!server->Active());
    QCOMPARE(record->Active, 0);
    QCOMPARE(record->Node->StateIndex(), 4);
    QCOMPARE(window.Label1->text(), QStringLiteral("已停止"));
    QVERIFY(window.Button5->isEnabled());
    QVERIFY(!window.Button6->isEnabled());
    // The server side is closed when the click returns, but the two clients learn of it only
    // through the event loop.
    QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    QTRY_COMPARE(late.state(), QAbstractSocket::UnconnectedState);
    // Unconnected is also the state a socket starts in. The error is what shows that the attempt
    // was made and refused, so nothing listens on the port any more.
    QCOMPARE(late.error(), QAbstractSocket::ConnectionRefusedError);
    QVERIFY(seams_->boxes.isEmpty());
}

void TestDataPanel::stopClickWithoutMouseDoesNothing() {
    const quint16 port = FreeTcpPort();
    auto* server = new platform::TServerSocket;
    server->SetPort(port);
    TMySocket* record = AddEndpoint(kind::TcpServer, server);
    TFrmData& window = *record->DataForm;
    // The stop button is enabled only while the server runs, so the server is started first.
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QVERIFY(window.Button6->isEnabled());
    // Released away from the button: nothing. (Space or Enter on the
    // focused button does stop: the keyboard presses it as a release.)
    QTest::mousePress(window.Button6, Qt::LeftButton);
    // The negative position lies outside the button, so press and release together make no click
    // there.
    QTest::mouseRelease(window.Button6, Qt::LeftButton, {}, QPoint(-20, -20));
    QVERIFY(server->Active());
}

void TestDataPanel::startClient() {
    QTcpServer peer;
    QVERIFY(peer.listen(QHostAddress::AnyIPv4, 0));
    auto* client = new platform::TClientSocket;
    client->SetHost(QStringLiteral("127.0.0.1"));
    client->SetPort(peer.serverPort());
    TMySocket* record = AddEndpoint(kind::TcpClient, client);
    // The address goes into the record as well as into the component: AddEndpoint copies neither
    // way.
    record->RemoteIP = QStringLiteral("127.0.0.1");
    record->RemotePort = peer.serverPort();
    TFrmData& window = *record->DataForm;
    QTest::mouseClick(window.Button5, Qt::LeftButton);
    QVERIFY(seams_->boxes.isEmpty());
    // The local port is known at once; connected is shown only when the
    // connection is made.
    QVERIFY(record->LocalPort != 0);
    QCOMPARE(record->LocalPort, client->Socket()->LocalPort());
    QCOMPARE(window.Label6->text(), QStringLiteral("本地端口:%1").arg(record->LocalPort));
    // The event loop has had no chance to finish the connection yet, so the label must still say
    // disconnected although the local port is already shown.
    QCOMPARE(window.Label1->text(), QStringLiteral("已断开"));
    QCOMPARE(record->Active, 0);
    QTRY_VERIFY(peer.hasPendingConnections());
    // The peer sees the same port that was shown before the connection existed, so the number from
    // the start was the real one.
    QCOMPARE(peer.nextPendingConnection()->peerPort(), record->LocalPort);
}

void TestDataPanel::startClientWithoutHost() {
    auto* client = new platform::TClientSocket;
    // The port alone is set. With no host Open fails at once, so the message is there when the
    // click returns and nothing is waited for.
    client->SetPort(80);
    TMySocket* record = AddEndpoint(kind::TcpClient, client);
    QTest::mouseClick(record->DataForm->Button5, Qt::LeftButton);
    QCOMPARE(seams_->Messages(), QStringList{"连接失败!"});
    // A failed start must not leave a local port behind in the record.
    QCOMPARE(record->LocalPort, 0);
    QVERIFY(!client->Active());
}

void TestDataPanel::groupMessageReachesTheReceiveDisplay() {
    // A datagram socket registered to post message 0x401 to the window, as a
    // group endpoint's socket is.
    TMySocket* record = AddEndpoint(kind::UdpGroup, nullptr);
    TFrmData& window = *record->DataForm;
    record->GroupSock = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    QVERIFY(record->GroupSock != winsock::INVALID_SOCKET);
    // Zeroed by the braces, so the port is 0 and bind picks an unused one.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(
        winsock::bind(record->GroupSock, reinterpret_cast<const sockaddr*>(&local), sizeof(local)),
        0);
    // getsockname reads the size of the buffer from this variable and writes the size of the
    // address back. The call fills local with the port that was picked, which the sender needs.
    socklen_t length = sizeof(local);
    QCOMPARE(::getsockname(record->GroupSock, reinterpret_cast<sockaddr*>(&local), &length), 0);
    // The number itself, not the program's name for it: the window must act on 0x401.
    QCOMPARE(winsock::WSAAsyncSelect(record->GroupSock, &window, 0x401, winsock::FD_READ), 0);

    QUdpSocket sender;
    // Bound before anything is sent, so the sender's port is fixed and can be compared with the
    // one the window remembers.
    QVERIFY(sender.bind(QHostAddress::LocalHost, 0));
    // The literal is split because a hex escape takes in every hex digit that follows: \x00 and 1
    // written together would be one byte. The 7 bytes are 0x02, four letters, a NUL and the digit
    // 1, and the length is given because of the NUL.
    const QByteArray datagram("\x02"
                              "ping\x00"
                              "1",
                              7);
    sender.writeDatagram(datagram, QHostAddress::LocalHost, ntohs(local.sin_port));
    QTRY_COMPARE(window.Memo2->LineCount(), 1);
    // Only the end of the line is compared, since other text stands in front of it. Both control
    // bytes appear as pictures and the 1 after the NUL is not lost.
    QVERIFY(window.Memo2->Line(0).endsWith(QStringLiteral(" 收到数据：\u2402ping\u24001")));
    // Counts bytes received, not datagrams or characters of the display.
    QCOMPARE(static_cast<int>(window.RecvBytes), 7);
    QCOMPARE(window.StatusBar2->PanelText(0), QStringLiteral("收：7字节，发:0字节"));
    // The sender's port becomes the port that the group's sends go to.
    QCOMPARE(ntohs(record->GroupAddr.sin_port), sender.localPort());

    // A second datagram: one more message, one more line.
    window.CheckBox2->setChecked(true);
    sender.writeDatagram(QByteArray("AB"), QHostAddress::LocalHost, ntohs(local.sin_port));
    QTRY_COMPARE(window.Memo2->LineCount(), 2);
    // With the hex box checked the line carries the bytes in both forms, the hex group in braces
    // and then the plain text.
    QVERIFY(window.Memo2->Line(1).endsWith(QStringLiteral(" 收到数据：{41 42 }AB")));
    // The test opened this descriptor itself and so closes it itself.
    winsock::closesocket(record->GroupSock);
}

// Creates the application object before the test object runs, which the widgets need. The
// generated moc code is included after it because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(TestDataPanel)
#include "tst_datapanel.moc"
