#include "traffic/trafficseries.h"

#include <algorithm>

TrafficSeries::TrafficSeries() : ring_(kSeconds) {}

TrafficSecond& TrafficSeries::Slot(qint64 second) {
    AdvanceTo(second);
    // A second from before the newest (the clock went back) counts into the
    // newest: it never overwrites a second with other traffic.
    const qint64 index = newest_ % kSeconds;
    return ring_[static_cast<std::size_t>(index < 0 ? index + kSeconds : index)];
}

void TrafficSeries::AddReceived(qint64 second, qint64 bytes) {
    TrafficSecond& slot = Slot(second);
    slot.ReceivedBytes += static_cast<quint64>(std::max<qint64>(bytes, 0));
    ++slot.ReceivedMessages;
}

void TrafficSeries::AddSent(qint64 second, qint64 bytes) {
    TrafficSecond& slot = Slot(second);
    slot.SentBytes += static_cast<quint64>(std::max<qint64>(bytes, 0));
    ++slot.SentMessages;
}

void TrafficSeries::AdvanceTo(qint64 second) {
    if (second <= newest_)
        return;
    // Only the slots of the seconds passed are cleared: at most the whole
    // ring, however long the gap.
    const qint64 passed = std::min<qint64>(second - newest_, kSeconds);
    for (qint64 s = second - passed + 1; s <= second; ++s) {
        const qint64 index = s % kSeconds;
        ring_[static_cast<std::size_t>(index < 0 ? index + kSeconds : index)] = {};
    }
    newest_ = second;
}

TrafficSecond TrafficSeries::At(qint64 second) const {
    if (second > newest_ || second <= newest_ - kSeconds)
        return {};
    const qint64 index = second % kSeconds;
    return ring_[static_cast<std::size_t>(index < 0 ? index + kSeconds : index)];
}
