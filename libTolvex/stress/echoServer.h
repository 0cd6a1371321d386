// A plain TCP echo server on 127.0.0.1 for the stress run.
#pragma once

#include "socket/uniqueFd.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace stress {

// One thread with an epoll loop over non-blocking sockets: every byte received
// on a connection is sent back on it, in order; bytes that the peer cannot
// take yet wait in the connection's own buffer. A connection is closed when
// its peer closes it or fails.
class EchoServer {
public:
    struct Counts {
        std::uint64_t accepted = 0;
        std::uint64_t open = 0;
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
    };

    // Listens on 127.0.0.1 at a port the system picks and starts the thread.
    // Throws std::system_error when it cannot.
    EchoServer();
    ~EchoServer(); // stop()
    EchoServer(const EchoServer&) = delete;
    EchoServer& operator=(const EchoServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Closes every socket of the server and ends its thread. Thread-safe; once.
    void stop();

    // Thread-safe; the figures of a running server are a moment's snapshot.
    Counts counts() const;

private:
    void run();

    stcp::UniqueFd listen_;
    stcp::UniqueFd epoll_;
    stcp::UniqueFd wake_; // eventfd that stop() raises
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> accepted_{0}, open_{0}, bytesIn_{0}, bytesOut_{0};
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

} // namespace stress
