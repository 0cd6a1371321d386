#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// The unit an interval is typed in.
enum class IntervalUnit { Seconds, Milliseconds };

// A typed interval in milliseconds: a whole number of at least 1 in the unit,
// at most a day; letters, signs, fractions, 0 and blanks give nothing.
std::optional<int> ParseInterval(const QString& text, IntervalUnit unit);

// The retrying of one TCP client: after its connection ends by the peer or an
// attempt fails, it waits one interval and asks for the next attempt, until
// a connection is up or the user ends it. Off by default.
class Reconnector : public QObject {
    Q_OBJECT
public:
    explicit Reconnector(QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    int IntervalMs() const { return intervalMs_; }
    IntervalUnit Unit() const { return unit_; }
    // The interval as typed, with its unit: "3秒", "500毫秒".
    QString IntervalText() const;
    // Turning it off ends any wait.
    void SetEnabled(bool on, int intervalMs, IntervalUnit unit);

    // The user asked for a connection ("连接"): a lost one is retried.
    void Arm() { armed_ = true; }
    // The user ended it ("断开", "删除"): nothing more is tried.
    void Disarm();

    // The connection ended or an attempt failed: when on and armed, waits one
    // interval and raises Attempt; returns whether it will.
    bool Schedule();
    // An attempt starts (numbered from 1 since the connection was last up).
    int BeginAttempt() { return ++attempts_; }
    // The connection is up: the count starts again.
    void Connected();
    // Between a lost connection and the next one: waiting or trying.
    bool Retrying() const { return retrying_; }
    int Attempts() const { return attempts_; }

signals:
    void Attempt();

private:
    QTimer timer_;
    bool enabled_ = false;
    bool armed_ = false;
    bool retrying_ = false;
    int intervalMs_ = 1000;
    IntervalUnit unit_ = IntervalUnit::Seconds;
    int attempts_ = 0;
};
