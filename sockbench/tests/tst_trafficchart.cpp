// A data window's traffic chart: shown from the log's menu, fed by the real
// window's counting of datagrams from and to a peer on loopback, saved as
// PNG, and gone again without a trace in the window.
#include "datawindow/trafficchart.h"
#include "logmenu.h"
#include "netfixtures.h"
#include "workbench.h"

#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

const QString kChart = QStringLiteral("流量图表(&G)");

// The series' traffic over the chart's last minute, summed.
TrafficSecond LastMinute(const TrafficChart& chart) {
    TrafficSecond sum;
    const qint64 now = chart.Now();
    for (qint64 s = now - 59; s <= now; ++s) {
        const TrafficSecond second = chart.Series().At(s);
        sum.ReceivedBytes += second.ReceivedBytes;
        sum.SentBytes += second.SentBytes;
        sum.ReceivedMessages += second.ReceivedMessages;
        sum.SentMessages += second.SentMessages;
    }
    return sum;
}

// A "UDP Client" window and the peer it sends to, which sends back.
struct UdpPair {
    UdpPair() {
        peerPort = FreeUdpPort();
        localPort = FreeUdpPort();
        peer.bind(QHostAddress::LocalHost, peerPort);
        record = bench.CreateUdpClient(localPort, peerPort);
        window = record ? record->DataForm : nullptr;
    }
    bool PeerSends(const QByteArray& datagram) {
        const int before = window->RecvBytes;
        if (peer.writeDatagram(datagram, QHostAddress::LocalHost, localPort) != datagram.size())
            return false;
        return QTest::qWaitFor([&] { return window->RecvBytes == before + datagram.size(); });
    }
    Workbench bench;
    QUdpSocket peer;
    quint16 peerPort = 0;
    quint16 localPort = 0;
    TMySocket* record = nullptr;
    TFrmData* window = nullptr;
};

} // namespace

class TestTrafficChart : public QObject {
    Q_OBJECT
private slots:
    void chartShowsTheWindowsTraffic();
    void savedAsPng();
    void hiddenAgainLeavesTheWindowAsItWas();
};

void TestTrafficChart::chartShowsTheWindowsTraffic() {
    UdpPair pair;
    QVERIFY(pair.window);
    TFrmData& window = *pair.window;
    QVERIFY(!window.Chart);
    QVERIFY(!TickedInMenu(*window.Memo2, kChart));
    QVERIFY(ChooseInMenu(*window.Memo2, kChart));
    QVERIFY(window.Chart);
    QVERIFY(window.ChartShown());
    QVERIFY(QTest::qWaitForWindowExposed(window.Chart));
    QVERIFY(TickedInMenu(*window.Memo2, kChart));
    QCOMPARE(window.Chart->Span(), 60);
    QCOMPARE(window.Chart->windowTitle(),
             QStringLiteral("流量图表 - ") + pair.record->Node->Text());

    // A NUL and an empty datagram count as what they are.
    QVERIFY(pair.PeerSends(QByteArray("ab\0cd", 5)));
    QVERIFY(pair.PeerSends(QByteArray(1000, 'x')));
    QVERIFY(pair.PeerSends(QByteArray("")));
    TypeAndSend(window, QStringLiteral("hello"), QStringLiteral("3"));
    QCOMPARE(int(window.SendBytes), 15);
    const TrafficSecond seen = LastMinute(*window.Chart);
    QCOMPARE(seen.ReceivedBytes, 1005u);
    QCOMPARE(seen.ReceivedMessages, 3u);
    QCOMPARE(seen.SentBytes, 15u);
    QCOMPARE(seen.SentMessages, 3u);
    // The hour holds the same.
    window.Chart->SpanBox->setCurrentIndex(1);
    QCOMPARE(window.Chart->Span(), 3600);
}

void TestTrafficChart::savedAsPng() {
    UdpPair pair;
    QVERIFY(pair.window);
    TFrmData& window = *pair.window;
    QVERIFY(ChooseInMenu(*window.Memo2, kChart));
    QVERIFY(QTest::qWaitForWindowExposed(window.Chart));
    QVERIFY(pair.PeerSends(QByteArray(300, 'y')));

    QTemporaryDir dir;
    pair.bench.seams->savePath = dir.filePath(QStringLiteral("chart.png"));
    QTest::mouseClick(window.Chart->SaveButton, Qt::LeftButton);
    QImage saved;
    QVERIFY(saved.load(pair.bench.seams->savePath, "PNG"));
    QCOMPARE(saved.size(), window.Chart->Image().size());
    QVERIFY(!saved.isNull());
    QVERIFY(pair.bench.seams->Messages().isEmpty());

    // A file that cannot be written is told, and nothing else happens.
    pair.bench.seams->savePath = dir.filePath(QStringLiteral("missing/chart.png"));
    QTest::mouseClick(window.Chart->SaveButton, Qt::LeftButton);
    QCOMPARE(pair.bench.seams->Messages().size(), 1);
    QVERIFY(pair.bench.seams->Messages().front().contains(QStringLiteral("图表无法保存")));
    QVERIFY(!QFile::exists(pair.bench.seams->savePath));
}

void TestTrafficChart::hiddenAgainLeavesTheWindowAsItWas() {
    UdpPair pair;
    QVERIFY(pair.window);
    TFrmData& window = *pair.window;
    QWidget* frame = window.parentWidget();
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    QApplication::processEvents();
    const QImage before = frame->grab().toImage();
    const QRect geometry = frame->geometry();

    QVERIFY(ChooseInMenu(*window.Memo2, kChart));
    QVERIFY(QTest::qWaitForWindowExposed(window.Chart));
    QVERIFY(ChooseInMenu(*window.Memo2, kChart));
    QVERIFY(!window.ChartShown());
    QVERIFY(!window.Chart->isVisible());
    QVERIFY(!TickedInMenu(*window.Memo2, kChart));
    QApplication::processEvents();
    QCOMPARE(frame->geometry(), geometry);
    QCOMPARE(frame->grab().toImage(), before);

    // Its close box hides it too; the menu shows it again.
    QVERIFY(ChooseInMenu(*window.Memo2, kChart));
    QVERIFY(QTest::qWaitForWindowExposed(window.Chart));
    window.Chart->close();
    QVERIFY(!window.ChartShown());
    QVERIFY(!TickedInMenu(*window.Memo2, kChart));
}

QTEST_MAIN(TestTrafficChart)
#include "tst_trafficchart.moc"
