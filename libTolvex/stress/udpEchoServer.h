// A plain UDP echo server on 127.0.0.1 for the stress run.
#pragma once

#include "socket/uniqueFd.h"

#include <atomic>
#include <cstdint>
#include <thread>

namespace stress {

// One thread that sends every datagram it receives back to its sender, as it
// came. Its socket has a large buffer, so that it seldom drops a datagram.
class UdpEchoServer {
public:
    // Binds 127.0.0.1 at a port the system picks and starts the thread.
    // Throws std::system_error when it cannot.
    UdpEchoServer();
    ~UdpEchoServer(); // stop()
    UdpEchoServer(const UdpEchoServer&) = delete;
    UdpEchoServer& operator=(const UdpEchoServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Closes the socket and ends the thread. Thread-safe; once.
    void stop();
    std::uint64_t echoed() const { return echoed_.load(std::memory_order_relaxed); }

private:
    void run();

    stcp::UniqueFd socket_;
    stcp::UniqueFd wake_; // eventfd that stop() raises
    std::uint16_t port_ = 0;
    std::atomic<std::uint64_t> echoed_{0};
    std::atomic<bool> stopped_{false};
    std::thread thread_;
};

} // namespace stress
