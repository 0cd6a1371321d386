#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

class QObject;

// The few calls of the classic Windows socket interface that the workbench's
// multicast endpoints and its local-port probe make, on Linux sockets.
// Differences from the original interface, kept deliberately small:
//  - error numbers are Linux errno values (WSAEWOULDBLOCK is EWOULDBLOCK);
//  - every call sets the last error: 0 on success, errno on failure;
//  - option numbers are those of the original interface and are translated;
//  - datagram sockets are made with broadcast permission (SO_BROADCAST), so
//    that a send to a broadcast address that the user typed goes out instead
//    of being refused.
// All calls must be made on the user-interface thread, because the readiness
// notifications of WSAAsyncSelect are delivered through its event loop.
// A socket given to WSAAsyncSelect is read on a thread of its own, so that the
// system drops no datagram while the user interface is busy: recvfrom then
// takes the datagrams from that thread's queue, in the order they came.
namespace winsock {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int WSAEWOULDBLOCK = EWOULDBLOCK;
inline constexpr int WSAEMSGSIZE = EMSGSIZE;
inline constexpr int WSAENOBUFS = ENOBUFS;

// Option levels and numbers as the original interface (version 1.1) numbers
// them; setsockopt translates them to Linux's.
inline constexpr int WS_IPPROTO_IP = 0;
inline constexpr int WS_IP_MULTICAST_IF = 2;
inline constexpr int WS_IP_MULTICAST_TTL = 3;
inline constexpr int WS_IP_MULTICAST_LOOP = 4;
inline constexpr int WS_IP_ADD_MEMBERSHIP = 5;
inline constexpr int WS_IP_DROP_MEMBERSHIP = 6;
inline constexpr int WS_SOL_SOCKET = 0xffff;
inline constexpr int WS_SO_REUSEADDR = 0x0004;
inline constexpr int WS_SO_BROADCAST = 0x0020;

// Readiness events of WSAAsyncSelect.
inline constexpr long FD_READ = 0x01;

struct WSADATA {
    std::uint16_t wVersion;
    std::uint16_t wHighVersion;
};

constexpr std::uint16_t MAKEWORD(std::uint8_t low, std::uint8_t high) {
    return static_cast<std::uint16_t>(low | (high << 8));
}

// The event code and the error code packed into the second parameter of a
// readiness message.
constexpr int WSAGETSELECTEVENT(long long lParam) {
    return static_cast<int>(lParam & 0xffff);
}
constexpr int WSAGETSELECTERROR(long long lParam) {
    return static_cast<int>((lParam >> 16) & 0xffff);
}

// Starts the socket library. Always succeeds on Linux; reports version 1.1 or
// the requested one if lower.
int WSAStartup(std::uint16_t versionRequested, WSADATA* data);

// The calls below return SOCKET_ERROR (INVALID_SOCKET for socket) on failure
// and leave the reason in WSAGetLastError.
SOCKET socket(int af, int type, int protocol);
int bind(SOCKET s, const sockaddr* name, int namelen);
int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);

// Makes the socket non-blocking and, for events == FD_READ, sends the window
// message msg to window from its event loop whenever a datagram waits:
// wParam = the socket, lParam = FD_READ in the low 16 bits, error 0 in the
// high 16 bits. After a message, the next one comes only after recvfrom has
// been called on the socket, so one message stands for at least one waiting
// datagram. Messages come a few milliseconds' worth per pass of the event
// loop. events == 0 stops the messages. The notifications (and the reading
// thread) end when the window is destroyed or the socket is closed; datagrams
// read but not yet received then go with them.
int WSAAsyncSelect(SOCKET s, QObject* window, unsigned msg, long events);

// Receives one datagram. A datagram longer than len fills the buffer and
// fails with WSAEMSGSIZE, as the original interface does. fromlen is in and
// out: the room in from, then the size stored. While messages are asked for,
// flags are ignored, and where the reading thread had to drop datagrams
// because too many waited, one call fails with WSAENOBUFS in their place
// (WSAGetLastDropped tells how many).
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int closesocket(SOCKET s);

// Dotted-decimal text to an address in network byte order; INADDR_NONE when
// the text is not an address.
std::uint32_t inet_addr(const char* cp);

int WSAGetLastError();

// Not in the original interface: the datagrams dropped that the last recvfrom
// failing with WSAENOBUFS stands for.
struct DroppedDatagrams {
    long long count = 0;
    long long bytes = 0;
};
DroppedDatagrams WSAGetLastDropped();

} // namespace winsock
