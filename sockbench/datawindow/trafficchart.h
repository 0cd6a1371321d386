#pragma once

#include "traffic/trafficseries.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QString>

class QComboBox;
class QPainter;
class QPushButton;
class QTimer;

// A data window's traffic chart (a small window of its own): bytes per second and messages per
// second, received and sent, over the last minute or the last hour, the
// newest second at the right. The window feeds it where it counts its bytes
// (Received, Sent: O(1), no allocation); it keeps the last hour from the
// moment it was made. It repaints twice a second, and only while it is shown.
class TrafficChart : public QFrame {
    Q_OBJECT
public:
    explicit TrafficChart(QWidget* parent = nullptr);

    // One receive or send event of the window, with its bytes.
    void Received(qint64 bytes) { series_.AddReceived(Now(), bytes); }
    void Sent(qint64 bytes) { series_.AddSent(Now(), bytes); }

    const TrafficSeries& Series() const { return series_; }
    // The clock's second the chart ends at (what Series() is fed with).
    qint64 Now() const { return clock_.elapsed() / 1000; }
    // The seconds shown: 60 (the default) or 3600.
    int Span() const;
    void SetSpan(int seconds);

    // The chart drawn as on screen, without its controls.
    QImage Image() const;
    QSize sizeHint() const override;
    // "保存图表…": asks for a file through the save-file seam and writes the
    // chart there as PNG; a file that cannot be written is reported.
    void SaveClick();
    bool SaveImage(const QString& path) const;

    QComboBox* SpanBox;
    QPushButton* SaveButton;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QRect PlotArea() const;
    void Render(QPainter& painter, const QRect& area) const;
    void RenderPane(QPainter& painter, const QRect& pane, bool messages) const;

    TrafficSeries series_;
    QElapsedTimer clock_;
    QTimer* repaint_;
};
