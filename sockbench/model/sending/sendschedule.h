#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// The send interval as typed, in milliseconds: a whole number from 1 up, or
// 0 for an empty text or "0" (no interval: sends go back to back). Anything
// else ("abc", "-1", "0.5", a number beyond an int) gives nothing, and error
// says why in a sentence for the user.
std::optional<int> ParseSendInterval(const QString& text, QString* error = nullptr);

// Ticks at start + k·interval, k = 0, 1, 2, ... without drift: each tick is
// timed from the start, not from the tick before. A tick that comes late (the
// event loop was busy, a send took long) goes out at once; ticks missed
// meanwhile are skipped, not fired in a burst. With a count, it stops by
// itself after that many ticks. Use on the user-interface thread only.
class SendSchedule : public QObject {
    Q_OBJECT
public:
    explicit SendSchedule(QObject* parent = nullptr);

    // Starts anew (a running schedule starts over); count 0: until stopped.
    void Start(int intervalMs, int count);
    void Stop();
    bool Running() const { return running_; }
    int IntervalMs() const { return intervalMs_; }
    // How late the latest tick came after its due time, in nanoseconds.
    qint64 LastLatenessNs() const { return lastLatenessNs_; }
    // While a tick is handled: its index k (due at start + k·interval); more
    // than the ticks so far when late ones were skipped.
    qint64 TickIndex() const { return next_; }

signals:
    // The number-th tick (from 1). The schedule may be stopped or started
    // anew from the handler.
    void Tick(int number);
    // The count was reached.
    void Finished();

private:
    void Arm();
    void OnTimeout();

    QTimer timer_;
    QElapsedTimer clock_;
    int intervalMs_ = 0;
    int count_ = 0;
    int fired_ = 0;
    qint64 next_ = 0; // index of the next due tick
    qint64 lastLatenessNs_ = 0;
    unsigned generation_ = 0;
    bool running_ = false;
};
