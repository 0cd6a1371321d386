#pragma once

#include "platform/datagramqueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace platform {

// Drains a datagram socket on a thread of its own, so that the kernel's
// receive buffer does not overflow while the user-interface thread is busy
// drawing. The datagrams wait in a bounded queue, in the order read, until
// the owner takes them on its own thread.
//
// The socket stays the owner's; it must outlive the reader (or Stop). The
// reader asks for a larger receive buffer on it (up to 4 MB).
class DatagramReader {
public:
    // Called on the reader's thread when the queue stops being empty: the
    // owner then takes until Take returns false (it may stop earlier and
    // come back; it is called again only after the queue was empty).
    using Wake = std::function<void()>;

    DatagramReader(int fd, Wake wake);
    ~DatagramReader();
    DatagramReader(const DatagramReader&) = delete;
    DatagramReader& operator=(const DatagramReader&) = delete;

    // Ends the reading thread at once; what is queued stays to be taken.
    void Stop();

    // Takes the oldest entry; false when the queue is empty.
    bool Take(ReceivedDatagram& out);
    bool Empty() const;

    // Bytes the queue may hold (datagram bytes plus a small overhead each).
    static std::int64_t QueueLimit();

private:
    void Run();
    void Push(ReceivedDatagram&& entry);

    const int fd_;
    int stopFd_ = -1;
    const Wake wake_;
    std::atomic<bool> stopping_{false};
    DatagramQueue queue_;
    std::thread thread_;
};

} // namespace platform
