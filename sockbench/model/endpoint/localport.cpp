/*
 * Tests a UDP port by binding a temporary socket to it and closing that socket again, so the
 * answer holds only for that moment.
 */
#include "endpoint/localport.h"

#include "platform/winsock.h"

bool LocalPortInUse(int port) {
    winsock::WSADATA data{};
    // Failing to start or to get a socket also counts as in use.
    if (winsock::WSAStartup(winsock::MAKEWORD(1, 1), &data) != 0)
        return true;
    const winsock::SOCKET s = winsock::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == winsock::INVALID_SOCKET)
        return true;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port & 0xffff));
    const bool inUse = winsock::bind(s, reinterpret_cast<const sockaddr*>(&address),
                                     sizeof address) == winsock::SOCKET_ERROR;
    winsock::closesocket(s);
    return inUse;
}
