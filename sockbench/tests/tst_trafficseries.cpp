// The per-second traffic without a window, on a clock the test turns: idle
// seconds, the hour's window moving, both directions, long gaps and a clock
// that goes back.
#include "traffic/trafficseries.h"

#include <QtTest>

class TestTrafficSeries : public QObject {
    Q_OBJECT
private slots:
    void countsBothDirectionsPerSecond();
    void idleSecondsAreZeros();
    void windowMoves_data();
    void windowMoves();
    void clockGoingBackLosesNothing();
};

void TestTrafficSeries::countsBothDirectionsPerSecond() {
    TrafficSeries series;
    series.AddReceived(10, 100);
    series.AddReceived(10, 5);
    series.AddSent(10, 7);
    series.AddSent(11, 1);
    QCOMPARE(series.At(10), (TrafficSecond{105, 7, 2, 1}));
    QCOMPARE(series.At(11), (TrafficSecond{0, 1, 0, 1}));
    QCOMPARE(series.Newest(), 11);
    // An empty datagram is a message of no bytes.
    series.AddReceived(11, 0);
    QCOMPARE(series.At(11), (TrafficSecond{0, 1, 1, 1}));
}

void TestTrafficSeries::idleSecondsAreZeros() {
    TrafficSeries series;
    series.AddReceived(1, 50);
    series.AdvanceTo(5);
    QCOMPARE(series.Newest(), 5);
    for (qint64 s = 2; s <= 5; ++s)
        QCOMPARE(series.At(s), TrafficSecond{});
    QCOMPARE(series.At(1).ReceivedBytes, 50u);
    // Nothing after the newest second.
    QCOMPARE(series.At(6), TrafficSecond{});
}

void TestTrafficSeries::windowMoves_data() {
    QTest::addColumn<qint64>("gap"); // seconds from the first traffic to the second
    QTest::addColumn<bool>("firstKept");
    QTest::newRow("within the hour") << qint64(TrafficSeries::kSeconds - 1) << true;
    QTest::newRow("just out") << qint64(TrafficSeries::kSeconds) << false;
    QTest::newRow("one ring later, same slot") << qint64(TrafficSeries::kSeconds * 2) << false;
    QTest::newRow("days") << qint64(86400 * 3 + 17) << false;
}

void TestTrafficSeries::windowMoves() {
    QFETCH(qint64, gap);
    QFETCH(bool, firstKept);
    TrafficSeries series;
    const qint64 start = 1000;
    for (qint64 s = start - 5; s < start; ++s)
        series.AddSent(s, 1);
    series.AddReceived(start, 40);
    series.AddReceived(start + gap, 2);
    QCOMPARE(series.At(start).ReceivedBytes, firstKept ? 40u : 0u);
    // The newest second holds only its own traffic, even where its slot
    // held older traffic.
    QCOMPARE(series.At(start + gap), (TrafficSecond{2, 0, 1, 0}));
    // Every second between reads as zeros.
    qint64 nonZero = 0;
    for (qint64 s = start + gap - TrafficSeries::kSeconds + 1; s < start + gap; ++s)
        nonZero += series.At(s) == TrafficSecond{} ? 0 : 1;
    QCOMPARE(nonZero, firstKept ? qint64(1) : qint64(0));
}

void TestTrafficSeries::clockGoingBackLosesNothing() {
    TrafficSeries series;
    series.AddReceived(500, 10);
    series.AddReceived(400, 3); // back
    series.AddSent(-20, 4);     // before the clock's start
    QCOMPARE(series.Newest(), 500);
    QCOMPARE(series.At(500), (TrafficSecond{13, 4, 2, 1}));
    QCOMPARE(series.At(400), TrafficSecond{});
    // Going forward again continues from the newest second.
    series.AddReceived(501, 1);
    QCOMPARE(series.At(501), (TrafficSecond{1, 0, 1, 0}));
    QCOMPARE(series.At(500).ReceivedBytes, 13u);
}

QTEST_GUILESS_MAIN(TestTrafficSeries)
#include "tst_trafficseries.moc"
