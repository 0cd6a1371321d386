// A data window's encoding choice (ComboBox3, "GBK" or "UTF-8"): how received
// bytes are shown and how typed text is sent, through a real UDP endpoint and
// a peer on loopback.
#include "encoding/textencoding.h"
#include "netfixtures.h"
#include "workbench.h"

#include <QNetworkDatagram>

namespace {

// The expected GBK bytes come from the program's own encoder, so these rows show that the window
// picks that encoding. The UTF-8 rows of sent_data() spell their bytes out instead.
QByteArray Gbk(const QString& text) {
    return EncodeText(text, TextEncoding::Gbk);
}

// The part of the last received line after " 收到数据：".
QString LastReceived(const TFrmData& window) {
    // Cuts off the label by its length, six characters, without checking that the line really
    // begins with it.
    return AfterTime(window, static_cast<int>(window.Memo2->LineCount()) - 1)
        .mid(QStringLiteral(" 收到数据：").size());
}

} // namespace

// Each row makes a new endpoint, sets the encoding and the hex box, and passes one datagram
// between it and a plain QUdpSocket. received() compares what the log shows, sent() what arrives
// at the peer and what the log says about it.
class TestEncoding : public QObject {
    Q_OBJECT
private slots:
    void choiceOffersGbkFirst();
    void received_data();
    void received();
    void sent_data();
    void sent();
};

// GBK has to be the choice in a new window, both in the box and in Encoding(), before the user has
// touched anything.
void TestEncoding::choiceOffersGbkFirst() {
    Workbench bench;
    TMySocket* record = bench.CreateUdpServer(FreeUdpPort());
    QVERIFY(record);
    QComboBox* choice = record->DataForm->ComboBox3;
    QCOMPARE(choice->count(), 2);
    QCOMPARE(choice->itemText(0), QStringLiteral("GBK"));
    QCOMPARE(choice->itemText(1), QStringLiteral("UTF-8"));
    QCOMPARE(choice->currentText(), QStringLiteral("GBK"));
    QCOMPARE(record->DataForm->Encoding(), TextEncoding::Gbk);
    // It sits in the strip beside the hex check box.
    QCOMPARE(choice->parentWidget(), record->DataForm->CheckBox2->parentWidget());
}

void TestEncoding::received_data() {
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    const QByteArray utf8 = QStringLiteral("温度 21℃").toUtf8();
    QTest::newRow("GBK text as GBK")
        << "GBK" << false << Gbk(QStringLiteral("温度 21℃")) << QStringLiteral("温度 21℃");
    QTest::newRow("UTF-8 text as UTF-8") << "UTF-8" << false << utf8 << QStringLiteral("温度 21℃");
    // UTF-8 bytes read as GBK give some other text; DecodeText() supplies it, so the row asks only
    // that the window really decodes as GBK.
    QTest::newRow("UTF-8 text as GBK is not the text")
        << "GBK" << false << utf8 << DecodeText(utf8, TextEncoding::Gbk);
    // The literal is split because a hex escape takes in every hex digit that follows: written in
    // one piece, the B would become part of the escape.
    QTest::newRow("UTF-8 with an invalid byte in the middle") << "UTF-8" << false
                                                              << QByteArray("A\xFF"
                                                                            "B")
                                                              << QStringLiteral("A\uFFFDB");
    // Each byte of the unfinished character shows as one �.
    QTest::newRow("UTF-8 cut in the middle of a character")
        << "UTF-8" << false << QByteArray("ok\xE4\xB8") << QStringLiteral("ok\uFFFD\uFFFD");
    QTest::newRow("UTF-8 lone continuation byte, then text")
        << "UTF-8" << false << QByteArray("\x80xyz") << QStringLiteral("\uFFFDxyz");
    // The length of 5 is given because the NUL would otherwise end the array after one byte. NUL
    // is shown as the sign U+2400, and the CR LF turns into a line break, so it is not in the
    // expected text.
    QTest::newRow("UTF-8 with NUL and CR LF")
        << "UTF-8" << false << QByteArray("a\0b\r\n", 5) << QStringLiteral("a\u2400b");
    // The hex view puts the bytes in braces and the decoded text after them.
    QTest::newRow("UTF-8 with the hex view")
        << "UTF-8" << true << QByteArray("\xE4\xB8\xAD") << QStringLiteral("{E4 B8 AD }中");
}

void TestEncoding::received() {
    QFETCH(QString, encoding);
    QFETCH(bool, hex);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    Workbench bench;
    const quint16 port = FreeUdpPort();
    TMySocket* record = bench.CreateUdpServer(port);
    QVERIFY(record);
    TFrmData* window = record->DataForm;
    // Both settings are made before the datagram goes out, so they are in force when it arrives.
    window->ComboBox3->setCurrentText(encoding);
    window->CheckBox2->setChecked(hex);
    QUdpSocket peer;
    QCOMPARE(peer.writeDatagram(bytes, QHostAddress::LocalHost, port), bytes.size());
    QTRY_VERIFY(window->Memo2->LineCount() > 0);
    // A CR LF in the data starts a further (here empty) line.
    const bool lineBreak = bytes.endsWith("\r\n");
    if (lineBreak) {
        // The line break leaves an empty last line, so the text itself is in the line before it,
        // at LineCount() - 2.
        QCOMPARE(window->Memo2->Line(window->Memo2->LineCount() - 1), QString());
        QCOMPARE(AfterTime(*window, static_cast<int>(window->Memo2->LineCount()) - 2)
                     .mid(QStringLiteral(" 收到数据：").size()),
                 shown);
    } else {
        QCOMPARE(LastReceived(*window), shown);
    }
    // The counters count the raw bytes.
    QCOMPARE(static_cast<int>(window->RecvBytes), bytes.size());
}

void TestEncoding::sent_data() {
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");
    QTest::newRow("GBK") << "GBK" << false << QStringLiteral("中文") << Gbk(QStringLiteral("中文"))
                         << QStringLiteral("中文[1次]");
    QTest::newRow("UTF-8") << "UTF-8" << false << QStringLiteral("中文")
                           << QByteArray("\xE4\xB8\xAD\xE6\x96\x87") << QStringLiteral("中文[1次]");
    // A line break is typed as LF and sent as CR LF. The log breaks there too, so its first line
    // ends after "a" and the count follows further down.
    QTest::newRow("UTF-8 with line breaks")
        << "UTF-8" << false << QStringLiteral("a\n€") << QByteArray("a\r\n\xE2\x82\xAC")
        << QStringLiteral("a");
    QTest::newRow("UTF-8 takes what GBK cannot hold")
        << "UTF-8" << false << QStringLiteral("😀") << QByteArray("\xF0\x9F\x98\x80")
        << QStringLiteral("😀[1次]");
    // FF41 is sent as the two bytes FF and 41. The log decodes them as UTF-8, where FF is invalid
    // and becomes U+FFFD, while 41 is the letter A.
    QTest::newRow("hex digits are bytes whatever the encoding")
        << "UTF-8" << true << QStringLiteral("FF41")
        << QByteArray("\xFF"
                      "A")
        << QStringLiteral("{FF 41 }\uFFFDA[1次]");
}

// The peer binds to port 0, so the system picks a free port, and the endpoint is then made with
// that port as its target.
void TestEncoding::sent() {
    QFETCH(QString, encoding);
    QFETCH(bool, hex);
    QFETCH(QString, typed);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, logged);
    Workbench bench;
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress::LocalHost, 0));
    TMySocket* record = bench.CreateUdpClient(FreeUdpPort(), peer.localPort());
    QVERIFY(record);
    TFrmData* window = record->DataForm;
    window->ComboBox3->setCurrentText(encoding);
    TypeAndSend(*window, typed, QStringLiteral("1"), hex);
    QTRY_VERIFY(peer.hasPendingDatagrams());
    // One datagram must hold the whole text, since only the first one is read and compared.
    QCOMPARE(peer.receiveDatagram().data(), bytes);
    QCOMPARE(static_cast<int>(window->SendBytes), bytes.size());
    QCOMPARE(AfterTime(*window, 0), QStringLiteral(" 发送数据：") + logged);
    QVERIFY(bench.seams->boxes.isEmpty());
}

QTEST_MAIN(TestEncoding)
#include "tst_encoding.moc"
