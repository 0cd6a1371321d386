#include "sending/sendschedule.h"

#include <limits>

namespace {
constexpr qint64 kNsPerMs = 1000000;
}

std::optional<int> ParseSendInterval(const QString& text, QString* error) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return 0;
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    // toLongLong takes a leading "+" and nothing else beyond digits and "-".
    if (ok && value >= 0 && value <= std::numeric_limits<int>::max())
        return static_cast<int>(value);
    if (error)
        *error = QStringLiteral("发送间隔\"%1\"无效，请输入1以上的整数毫秒数").arg(text);
    return std::nullopt;
}

SendSchedule::SendSchedule(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SendSchedule::OnTimeout);
}

void SendSchedule::Start(int intervalMs, int count) {
    ++generation_;
    intervalMs_ = intervalMs > 0 ? intervalMs : 1;
    count_ = count > 0 ? count : 0;
    fired_ = 0;
    next_ = 0;
    lastLatenessNs_ = 0;
    running_ = true;
    clock_.start();
    Arm();
}

void SendSchedule::Stop() {
    ++generation_;
    running_ = false;
    timer_.stop();
}

void SendSchedule::Arm() {
    const qint64 due = next_ * intervalMs_ * kNsPerMs;
    const qint64 wait = due - clock_.nsecsElapsed();
    // Rounded up: a timer never fires before its milliseconds are over, so
    // the tick is not early; an early wake-up is armed again anyway.
    timer_.start(wait > 0 ? static_cast<int>((wait + kNsPerMs - 1) / kNsPerMs) : 0);
}

void SendSchedule::OnTimeout() {
    if (!running_)
        return;
    const qint64 due = next_ * intervalMs_ * kNsPerMs;
    const qint64 now = clock_.nsecsElapsed();
    if (now < due) {
        Arm();
        return;
    }
    lastLatenessNs_ = now - due;
    const unsigned generation = generation_;
    emit Tick(++fired_);
    // Stopped, or started anew, by the handler.
    if (generation != generation_ || !running_)
        return;
    if (count_ > 0 && fired_ >= count_) {
        Stop();
        emit Finished();
        return;
    }
    // The next tick; if its time and later ones have passed meanwhile, the
    // latest of them goes out at once and the ones before it are skipped.
    const qint64 latest = clock_.nsecsElapsed() / (intervalMs_ * kNsPerMs);
    next_ = std::max(next_ + 1, latest);
    Arm();
}
