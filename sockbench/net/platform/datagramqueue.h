#pragma once

#include "platform/threadsafety.h"

#include <QByteArray>

#include <netinet/in.h>

#include <cstdint>
#include <deque>

namespace platform {

// One entry of a reader's queue: a datagram as read, a failed read, or a
// notice that datagrams were dropped at this point because the queue was full.
struct ReceivedDatagram {
    QByteArray bytes;
    sockaddr_in from{};
    int error = 0;                 // errno of a failed read; 0 otherwise
    std::int64_t droppedCount = 0; // > 0: a drop notice, no datagram
    std::int64_t droppedBytes = 0;
};

// The datagrams a reading thread has read and the user-interface thread has
// not yet taken, in order, bounded in bytes. Past the limit whole datagrams
// are dropped, counted in a notice that takes their place. Once full, the
// queue takes datagrams again only after a thirty-second of the limit has
// been taken out: a window that keeps falling behind then gets one notice
// for each stretch of drops instead of one after nearly every datagram.
// Safe to use from two threads.
class DatagramQueue {
public:
    explicit DatagramQueue(std::int64_t limit);

    // Adds an entry (a datagram or a failed read; not a notice); true when
    // the queue was empty before, so the taker is to be woken.
    bool Push(ReceivedDatagram&& entry) EXCLUDES(mutex_);

    // Takes the oldest entry; false when the queue is empty.
    bool Take(ReceivedDatagram& out) EXCLUDES(mutex_);
    bool Empty() const EXCLUDES(mutex_);

    // What an entry costs against the limit besides its bytes.
    static constexpr std::int64_t kEntryOverhead = 128;

private:
    const std::int64_t limit_;
    const std::int64_t resumeBelow_;
    // The reading thread pushes, the user-interface thread takes: every
    // member below is touched only with the lock held.
    mutable Mutex mutex_;
    std::deque<ReceivedDatagram> queue_ GUARDED_BY(mutex_);
    std::int64_t queuedBytes_ GUARDED_BY(mutex_) = 0;
    bool dropping_ GUARDED_BY(mutex_) = false;
};

} // namespace platform
