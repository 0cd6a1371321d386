/*
 * Checks typed intervals and runs the retry cycle of a connection. Schedule starts a one-shot wait
 * whose end raises Attempt; another attempt needs another Schedule.
 */
#include "endpoint/reconnector.h"

std::optional<int> ParseInterval(const QString& text, IntervalUnit unit) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Digits only: toInt alone would take "+5" and " 5".
    for (QChar c : trimmed) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    const qlonglong scale = unit == IntervalUnit::Seconds ? 1000 : 1;
    constexpr qlonglong kDayMs = 24LL * 60 * 60 * 1000;
    // The length test comes before the product: nine digits times 1000 cannot overflow 64 bits.
    // 86400 seconds is exactly a day and passes, 86401 does not. The day limit also makes the
    // result fit an int.
    if (!ok || value < 1 || trimmed.size() > 9 || value * scale > kDayMs)
        return std::nullopt;
    return static_cast<int>(value * scale);
}

Reconnector::Reconnector(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &Reconnector::Attempt);
}

QString Reconnector::IntervalText() const {
    return unit_ == IntervalUnit::Seconds ? QStringLiteral("%1秒").arg(intervalMs_ / 1000)
                                          : QStringLiteral("%1毫秒").arg(intervalMs_);
}

void Reconnector::SetEnabled(bool on, int intervalMs, IntervalUnit unit) {
    enabled_ = on;
    intervalMs_ = intervalMs;
    unit_ = unit;
    // Arming survives switching off. While on, a wait already running keeps its old interval.
    if (!on) {
        timer_.stop();
        retrying_ = false;
        attempts_ = 0;
    }
}

void Reconnector::Disarm() {
    armed_ = false;
    timer_.stop();
    retrying_ = false;
    attempts_ = 0;
}

bool Reconnector::Schedule() {
    if (!enabled_ || !armed_)
        return false;
    retrying_ = true;
    // Starting a running timer restarts it, so repeated calls still give one Attempt.
    timer_.start(intervalMs_);
    return true;
}

// Stays armed, so a later loss can be retried.
void Reconnector::Connected() {
    timer_.stop();
    retrying_ = false;
    attempts_ = 0;
}
