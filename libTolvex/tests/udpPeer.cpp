/*
 * Gives the tests a plain IPv4 socket to exchange datagrams with. The constructor creates and
 * binds it, and the other methods all work on that one descriptor. A failed bind resets the
 * descriptor and leaves the port at 0. Later failures show only in each method's result.
 */
#include "udpPeer.h"

#include "netTestUtil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

namespace udppeer {

using testutil::makeAddress;

Peer::Peer(const char* ip, std::uint16_t port)
    : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // Without IP_RECVTTL, recvmsg delivers no IP_TTL control message and receive() would leave ttl
    // at -1.
    const int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    ::setsockopt(fd_.get(), IPPROTO_IP, IP_RECVTTL, &one, sizeof one);
    sockaddr_in a = makeAddress(ip, port);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        fd_.reset();
        return;
    }
    // For port 0 the system picks the number during bind, so it is read back afterwards.
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
}

bool Peer::sendTo(const char* ip, std::uint16_t port, const std::string& bytes) {
    const sockaddr_in to = makeAddress(ip, port);
    // An empty string still sends a datagram: sendto returns 0, which equals the size, so the
    // result is true.
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), 0,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> Peer::receive(std::chrono::milliseconds limit) {
    // A timeout (0) and a poll error (-1) both end as nothing.
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
        return std::nullopt;
    }
    // Larger than the 65507 bytes an IPv4 UDP datagram can carry, so nothing is cut off.
    std::vector<char> buffer(70000);
    sockaddr_in from{};
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &message, 0);
    // Zero is a valid empty datagram, not an end of stream.
    if (n < 0) {
        return std::nullopt;
    }
    Datagram d;
    d.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    d.fromIp = ip;
    d.fromPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) {
            d.ttl = *reinterpret_cast<int*>(CMSG_DATA(c));
        }
    }
    return d;
}

bool Peer::join(const char* group, const char* interface) {
    ip_mreq request{};
    ::inet_pton(AF_INET, group, &request.imr_multiaddr);
    ::inet_pton(AF_INET, interface, &request.imr_interface);
    // Joining the same group twice on one interface gives false.
    return ::setsockopt(fd_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

} // namespace udppeer
