#pragma once

#include <QtGlobal>

#include <vector>

// What a data window received and sent in one second.
struct TrafficSecond {
    quint64 ReceivedBytes = 0;
    quint64 SentBytes = 0;
    quint32 ReceivedMessages = 0;
    quint32 SentMessages = 0;

    bool operator==(const TrafficSecond&) const = default;
};

// The traffic of the last hour, second by second: a ring of 3600 seconds
// that the window's counters feed. Adding is O(1) and allocates nothing; a
// second that passes without traffic reads as zeros. The seconds are those
// of a monotonic clock the owner gives with every call; a second older than
// the newest one seen (a clock that went back) counts into the newest, so
// nothing that was counted is lost or lands in a second already shown.
class TrafficSeries {
public:
    static constexpr int kSeconds = 3600;

    TrafficSeries();

    void AddReceived(qint64 second, qint64 bytes);
    void AddSent(qint64 second, qint64 bytes);
    // Moves the newest second forward to this one; the seconds between read
    // as zeros.
    void AdvanceTo(qint64 second);

    // The newest second seen (the clock's, as given).
    qint64 Newest() const { return newest_; }
    // The traffic of a second; zeros outside the last kSeconds up to Newest.
    TrafficSecond At(qint64 second) const;

private:
    TrafficSecond& Slot(qint64 second);

    std::vector<TrafficSecond> ring_;
    qint64 newest_ = 0;
};
