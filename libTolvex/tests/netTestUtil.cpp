/*
 * Gives tests plain blocking IPv4 sockets to act as the far end of a connection, and ways to look
 * at the test process itself. A test usually takes a port from freePort(), opens sockets with
 * listenOn(), connectTo() or acceptOne(), which hand back a UniqueFd, and passes the raw
 * descriptor to the helpers that read, send or wait for a close. Failure shows in the result, as
 * an empty UniqueFd, a short string, false or port 0, so callers must check it. The counts at the
 * end come from Linux's /proc and serve to compare before and after an operation.
 */
#include "netTestUtil.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testutil {

// Takes dotted addresses only; host names are not looked up.
sockaddr_in makeAddress(const char* ip, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    return addr;
}

namespace {

bool portIsFree(std::uint16_t port) {
    stcp::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in any = makeAddress("0.0.0.0", port);
    return probe && ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

} // namespace

std::uint16_t freePort() {
    // Spreads test processes that run at once over the range, 30 ports apart: process id 1234
    // gives 34 * 30, so it starts at 21020.
    static std::uint16_t next = static_cast<std::uint16_t>(20000 + (::getpid() % 400) * 30);
    // 12000 tries cover 20000 to 31999 exactly once.
    for (int tries = 0; tries < 12000; ++tries) {
        const std::uint16_t port = next;
        // Advanced before the probe, so the next call moves on even if the caller has not bound
        // this port yet.
        next = next >= 31999 ? 20000 : static_cast<std::uint16_t>(next + 1);
        if (portIsFree(port)) {
            return port;
        }
    }
    return 0;
}

// SO_REUSEADDR allows the bind while earlier connections of the port linger in TIME_WAIT.
stcp::UniqueFd listenOn(const char* ip, std::uint16_t port, int backlog) {
    stcp::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = makeAddress(ip, port);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        return {};
    }
    return fd;
}

// With no localIp the system picks the source address and port. Otherwise the socket is bound
// first, and the reuse options let several such sockets share a local port towards different
// peers.
stcp::UniqueFd connectTo(const char* ip, std::uint16_t port, const char* localIp,
                         std::uint16_t localPort) {
    stcp::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (localIp != nullptr) {
        const int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        const sockaddr_in local = makeAddress(localIp, localPort);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            return {};
        }
    }
    const sockaddr_in addr = makeAddress(ip, port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return {};
    }
    return fd;
}

// Waits in poll first, since accept on a blocking socket has no time limit.
stcp::UniqueFd acceptOne(int listenFd, std::chrono::milliseconds timeout) {
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
        return {};
    }
    return stcp::UniqueFd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
}

std::string readBytes(int fd, std::size_t n, std::chrono::milliseconds timeout) {
    std::string out;
    // One deadline for the whole read: each poll gets only the time left, so a peer that trickles
    // bytes cannot extend it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
            break;
        }
        char buf[4096];
        // Never takes more than is still wanted; later bytes stay queued for the next call.
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
}

// Queued data is read and dropped, because the close becomes visible only behind it. A reset
// counts as a close; a time-out or another error does not.
bool seesClose(int fd, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) {
            return false;
        }
        char buf[4096];
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (got < 0) {
            return false;
        }
    }
}

// MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE that would
// end the test program. A partial send counts as failure.
bool sendText(int fd, const std::string& text) {
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

void setResetOnClose(int fd) {
    // Linger on with zero seconds: the later close drops unsent data and sends a reset instead of
    // an orderly end.
    const linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Tells which port the system chose for a socket bound to none; 0 if the call fails.
std::uint16_t localPortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

std::uint16_t peerPortOf(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            // Skips the "." and ".." entries.
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        ::closedir(dir);
        --count; // the directory stream's own descriptor
    }
    return count;
}

long blockedInSyscall(const std::string& tid) {
    // "7 0x7f... ..." while blocked in call 7; "running" (or nothing) otherwise.
    std::ifstream in("/proc/self/task/" + tid + "/syscall");
    long number = -1;
    // "running" does not parse as a number, and the file of a thread that has ended does not open;
    // both give -1.
    if (!(in >> number)) {
        return -1;
    }
    return number;
}

std::size_t threadsWaitingInPoll() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            const long call = blockedInSyscall(entry->d_name);
            // Both calls are checked, as the C library may enter the kernel through either. The
            // result is a snapshot, so tests repeat it until it settles.
            count += call == SYS_poll || call == SYS_ppoll;
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace testutil
