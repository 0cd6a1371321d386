// Plain-socket helpers for the tests: the other end of a connection, free ports,
// descriptor counting. Everything talks to 127.0.0.0/8 only.
#pragma once

#include "socket/uniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <netinet/in.h>
#include <string>

namespace testutil {

using namespace std::chrono_literals;

// The IPv4 address `ip` (dotted) and `port`.
sockaddr_in makeAddress(const char* ip, std::uint16_t port);

// A port below the ephemeral range that nothing listens on or is bound to
// right now. Different test processes start their search at different ports.
std::uint16_t freePort();

// Listening socket on ip:port (blocking), or an empty owner.
stcp::UniqueFd listenOn(const char* ip, std::uint16_t port, int backlog = 16);
// Blocking connect; empty owner on failure. `localIp`/`localPort` bind first
// (with address and port reuse) when given.
stcp::UniqueFd connectTo(const char* ip, std::uint16_t port, const char* localIp = nullptr,
                         std::uint16_t localPort = 0);
// Accepts one connection within `timeout`; empty owner otherwise.
stcp::UniqueFd acceptOne(int listenFd, std::chrono::milliseconds timeout = 5s);

// Reads until `n` bytes arrived, the peer closed, or `timeout` passed.
std::string readBytes(int fd, std::size_t n, std::chrono::milliseconds timeout = 5s);
// True when the peer closed the connection (EOF or reset) within `timeout`.
bool seesClose(int fd, std::chrono::milliseconds timeout = 5s);
bool sendText(int fd, const std::string& text);
// Makes the next close() send a reset instead of a FIN.
void setResetOnClose(int fd);

std::uint16_t localPortOf(int fd);
std::uint16_t peerPortOf(int fd);

// Entries of /proc/self/fd (the process's open descriptors).
std::size_t openDescriptorCount();

// The system call the thread `tid` of this process is blocked in right now
// (/proc/self/task/TID/syscall), or -1 while it runs or when it is gone.
long blockedInSyscall(const std::string& tid);
// Threads of this process blocked in poll() right now: transfers and accepts
// waiting on their sockets (nothing else in the tests' processes polls).
std::size_t threadsWaitingInPoll();

// Polls `condition` every millisecond until it holds or `limit` passes.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        struct timespec ts {
            0, 1000000
        };
        nanosleep(&ts, nullptr);
    }
    return true;
}

} // namespace testutil
