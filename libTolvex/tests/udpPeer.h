// A plain UDP socket for the tests: the other end of the UDP blocks' datagrams.
#pragma once

#include "socket/uniqueFd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace udppeer {

struct Datagram {
    std::string bytes;
    std::string fromIp;
    std::uint16_t fromPort = 0;
    int ttl = -1; // the time-to-live it arrived with
};

// Blocking, bound to `ip`:`port` (0: a port the system chooses), allowed to
// send broadcasts. Reports the time-to-live of what it receives.
class Peer {
public:
    explicit Peer(const char* ip = "127.0.0.1", std::uint16_t port = 0);

    std::uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }

    bool sendTo(const char* ip, std::uint16_t port, const std::string& bytes);
    // The next datagram within `limit`, or nothing.
    std::optional<Datagram> receive(std::chrono::milliseconds limit);
    // Joins `group` on the interface with address `interface`.
    bool join(const char* group, const char* interface);

private:
    stcp::UniqueFd fd_;
    std::uint16_t port_ = 0;
};

} // namespace udppeer
