// Plain blocking sockets on 127.0.0.1 for tests that talk to the blocks from
// outside the PLC.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace loopback {

// Owns one socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void close();

    // Sends all of data; false on error.
    bool sendAll(const std::string& data);
    // Receives until `count` bytes arrived, the peer closed or `limit` passed;
    // returns what arrived.
    std::string receive(std::size_t count, std::chrono::milliseconds limit);
    // True when the peer closed or reset the connection within `limit` (any
    // data still queued is read and dropped).
    bool closedByPeer(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a port the system chose.
class Listener {
public:
    Listener();
    std::uint16_t port() const { return port_; }
    // Accepts one connection within `limit`; invalid socket on time-out.
    Socket accept(std::chrono::milliseconds limit);

private:
    Socket socket_;
    std::uint16_t port_ = 0;
};

// Connects to 127.0.0.1:port; retries refused connections until `limit`.
Socket connectTo(std::uint16_t port, std::chrono::milliseconds limit);

// A port on 127.0.0.1 that was free a moment ago (for a server the test starts
// elsewhere), chosen outside the range the system hands out to outgoing
// connections.
std::uint16_t freePort();

} // namespace loopback
