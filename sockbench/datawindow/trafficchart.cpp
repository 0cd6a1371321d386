#include "datawindow/trafficchart.h"

#include "platform/seams.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kReceivedColor(0x1f, 0x77, 0xb4);
const QColor kSentColor(0xd6, 0x27, 0x28);

// The top of a pane's scale: 1, 2 or 5 times a power of ten, at least 1.
double ScaleTop(double largest) {
    double step = 1;
    while (step * 10 <= largest)
        step *= 10;
    for (double factor : {1.0, 2.0, 5.0})
        if (largest <= step * factor)
            return step * factor;
    return step * 10;
}

// Bytes are scaled in K or M (of 1024) first, so that the marks are round
// in the unit they are shown in.
double UnitOf(double largest, bool messages) {
    if (messages)
        return 1;
    if (largest > 1024.0 * 1024.0)
        return 1024.0 * 1024.0;
    return largest > 1024.0 ? 1024.0 : 1;
}

QString RateText(double value, double unit) {
    const QString digits = QString::number(value / unit, 'g', 4);
    return unit >= 1024.0 * 1024.0 ? digits + u'M' : unit >= 1024.0 ? digits + u'K' : digits;
}

} // namespace

TrafficChart::TrafficChart(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setMinimumHeight(fontMetrics().height() * 12);
    clock_.start();

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("流量图表"), this));
    row->addStretch();
    SpanBox = new QComboBox(this);
    SpanBox->addItem(QStringLiteral("最近1分钟"), 60);
    SpanBox->addItem(QStringLiteral("最近1小时"), TrafficSeries::kSeconds);
    row->addWidget(SpanBox);
    SaveButton = new QPushButton(QStringLiteral("保存图表…"), this);
    row->addWidget(SaveButton);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 2, 4, 2);
    column->addLayout(row);
    column->addStretch();

    connect(SpanBox, &QComboBox::currentIndexChanged, this, [this] { update(); });
    connect(SaveButton, &QPushButton::clicked, this, &TrafficChart::SaveClick);
    repaint_ = new QTimer(this);
    repaint_->setInterval(500);
    connect(repaint_, &QTimer::timeout, this, [this] {
        series_.AdvanceTo(Now());
        update(PlotArea());
    });
}

QSize TrafficChart::sizeHint() const {
    const int line = fontMetrics().height();
    return {line * 36, line * 18};
}

int TrafficChart::Span() const {
    return SpanBox->currentData().toInt();
}

void TrafficChart::SetSpan(int seconds) {
    SpanBox->setCurrentIndex(std::max(0, SpanBox->findData(seconds)));
}

QRect TrafficChart::PlotArea() const {
    const int top = SaveButton->geometry().bottom() + 4;
    return contentsRect().adjusted(4, top, -4, -2);
}

QImage TrafficChart::Image() const {
    const QRect area = PlotArea();
    const qreal ratio = devicePixelRatioF();
    QImage image((QSizeF(area.size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(palette().color(QPalette::Base));
    QPainter painter(&image);
    Render(painter, QRect(QPoint(0, 0), area.size()));
    return image;
}

bool TrafficChart::SaveImage(const QString& path) const {
    return Image().save(path, "PNG");
}

void TrafficChart::SaveClick() {
    const QString path =
        platform::GetSaveFileName(QStringLiteral("保存图表"), QStringLiteral("traffic.png"));
    if (path.isEmpty())
        return;
    if (!SaveImage(path))
        platform::ShowMessage(QStringLiteral("图表无法保存到文件 %1").arg(path));
}

void TrafficChart::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    repaint_->start();
}

void TrafficChart::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    repaint_->stop();
}

void TrafficChart::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    const QRect area = PlotArea();
    painter.fillRect(area, palette().color(QPalette::Base));
    painter.translate(area.topLeft());
    Render(painter, QRect(QPoint(0, 0), area.size()));
}

void TrafficChart::Render(QPainter& painter, const QRect& area) const {
    const int gap = fontMetrics().height() / 2;
    const int half = (area.height() - gap) / 2;
    RenderPane(painter, QRect(area.left(), area.top(), area.width(), half), false);
    RenderPane(painter, QRect(area.left(), area.top() + half + gap, area.width(), half), true);
}

void TrafficChart::RenderPane(QPainter& painter, const QRect& pane, bool messages) const {
    const QFontMetrics metrics = fontMetrics();
    const int line = metrics.height();
    const int scaleWidth = metrics.horizontalAdvance(QStringLiteral("000.0M"));
    const QRect plot = pane.adjusted(scaleWidth + 4, line + line / 2, -2, -line);
    if (plot.width() < 4 || plot.height() < 4)
        return;

    // One bin per second, or per run of seconds that shares a pixel column:
    // a bin shows its busiest second, so a short burst stays visible.
    const int span = Span();
    const qint64 newest = series_.Newest() > Now() ? series_.Newest() : Now();
    const int bins = std::min(span, plot.width());
    std::vector<double> received(static_cast<std::size_t>(bins));
    std::vector<double> sent(static_cast<std::size_t>(bins));
    double largest = 0;
    for (int i = 0; i < span; ++i) {
        const TrafficSecond second = series_.At(newest - span + 1 + i);
        const auto bin = static_cast<std::size_t>(static_cast<qint64>(i) * bins / span);
        const double in = messages ? second.ReceivedMessages : double(second.ReceivedBytes);
        const double out = messages ? second.SentMessages : double(second.SentBytes);
        received[bin] = std::max(received[bin], in);
        sent[bin] = std::max(sent[bin], out);
        largest = std::max({largest, in, out});
    }
    const double unit = UnitOf(largest, messages);
    const double top = ScaleTop(largest / unit) * unit;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QColor text = palette().color(QPalette::Text);
    painter.setPen(text);
    painter.drawText(pane.left(), pane.top(), pane.width(), line, Qt::AlignLeft | Qt::AlignVCenter,
                     messages ? QStringLiteral("消息/秒") : QStringLiteral("字节/秒"));
    // The legend at the pane's top right.
    const QString inText = QStringLiteral("收");
    const QString outText = QStringLiteral("发");
    int x = plot.right() - metrics.horizontalAdvance(inText + outText) - 4 * line;
    for (const auto& [label, color] : {std::pair{inText, kReceivedColor}, {outText, kSentColor}}) {
        painter.fillRect(x, pane.top() + line / 2 - 1, line, 3, color);
        x += line + 2;
        painter.drawText(x, pane.top(), metrics.horizontalAdvance(label), line,
                         Qt::AlignLeft | Qt::AlignVCenter, label);
        x += metrics.horizontalAdvance(label) + line;
    }

    // Scale and grid: four steps.
    const QColor grid = palette().color(QPalette::Mid);
    for (int step = 0; step <= 4; ++step) {
        const int y = plot.bottom() - plot.height() * step / 4;
        painter.setPen(QPen(grid, 0, step == 0 ? Qt::SolidLine : Qt::DotLine));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(text);
        painter.drawText(pane.left(), y - line / 2, scaleWidth, line,
                         Qt::AlignRight | Qt::AlignVCenter, RateText(top * step / 4, unit));
    }
    // The time axis moves with the clock: the marks are the wall-clock times
    // of fixed seconds (every 10 s, every 10 min), so they slide leftwards.
    const QDateTime wallNow = QDateTime::currentDateTime();
    const qint64 wallSecond = wallNow.toSecsSinceEpoch();
    const int every = span <= 60 ? 10 : 600;
    for (qint64 ago = wallSecond % every; ago < span; ago += every) {
        const int tickX = plot.right() - int(qint64(plot.width()) * ago / span);
        painter.setPen(QPen(grid, 0, Qt::DotLine));
        painter.drawLine(tickX, plot.top(), tickX, plot.bottom());
        painter.setPen(text);
        const QString label = wallNow.addSecs(-ago).toString(span <= 60 ? u"HH:mm:ss" : u"HH:mm");
        const int width = metrics.horizontalAdvance(label);
        painter.drawText(tickX - width / 2, plot.bottom() + 1, width, line, Qt::AlignCenter, label);
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& [values, color] :
         {std::pair{&received, kReceivedColor}, {&sent, kSentColor}}) {
        QPainterPath path;
        for (int i = 0; i < bins; ++i) {
            const double px = plot.left() + (bins > 1 ? double(plot.width()) * i / (bins - 1) : 0);
            const double py = plot.bottom() - (*values)[std::size_t(i)] / top * plot.height();
            if (i == 0)
                path.moveTo(px, py);
            else
                path.lineTo(px, py);
        }
        painter.setPen(QPen(color, 1.5));
        painter.drawPath(path);
    }
    painter.restore();
}
