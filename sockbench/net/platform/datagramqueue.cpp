#include "platform/datagramqueue.h"

namespace platform {

DatagramQueue::DatagramQueue(std::int64_t limit)
    : limit_(limit), resumeBelow_(limit - limit / 32) {}

bool DatagramQueue::Push(ReceivedDatagram&& entry) {
    const std::int64_t cost = entry.bytes.size() + kEntryOverhead;
    const MutexLock lock(mutex_);
    const bool wasEmpty = queue_.empty();
    if (dropping_ && queuedBytes_ + cost <= resumeBelow_)
        dropping_ = false;
    if (dropping_ || queuedBytes_ + cost > limit_) {
        dropping_ = true;
        // Consecutive drops share one notice, so notices never outnumber
        // the datagrams between them.
        if (queue_.empty() || queue_.back().droppedCount == 0)
            queue_.push_back(ReceivedDatagram{});
        queue_.back().droppedCount += 1;
        queue_.back().droppedBytes += entry.bytes.size();
    } else {
        queuedBytes_ += cost;
        queue_.push_back(std::move(entry));
    }
    return wasEmpty;
}

bool DatagramQueue::Take(ReceivedDatagram& out) {
    const MutexLock lock(mutex_);
    if (queue_.empty())
        return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    if (out.droppedCount == 0)
        queuedBytes_ -= out.bytes.size() + kEntryOverhead;
    return true;
}

bool DatagramQueue::Empty() const {
    const MutexLock lock(mutex_);
    return queue_.empty();
}

} // namespace platform
