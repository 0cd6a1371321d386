// The blocks of a UDP (datagram) socket, each run on a worker with the inputs
// taken at its edge: create, send to, receive from, close, joining and
// leaving multicast groups, and the multicast options. A datagram is read
// from the instance's memory (send) or written into it (receive) by the
// system call itself, made inside publish: a worker that a Cleanup has fenced
// off neither touches the program's buffer nor takes a datagram out of the
// socket, and a datagram taken is always delivered.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/sockops.h"
#include "socket/udpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <string>

using records::boundedText;
namespace udp = records::udp;

namespace {

// A dotted IPv4 address text within its field; false for anything else.
template <std::size_t N> bool addressOf(const char (&field)[N], in_addr* out) {
    const std::string text(boundedText(field));
    return ::inet_pton(AF_INET, text.c_str(), out) == 1;
}

// An interface named by its address; empty: the system's choice.
bool interfaceOf(const char (&field)[16], in_addr* out) {
    // Only an empty field means the system's choice; a text that is not an address is still an
    // error.
    if (boundedText(field).empty()) {
        out->s_addr = htonl(INADDR_ANY);
        return true;
    }
    return addressOf(field, out);
}

std::string dotted(in_addr address) {
    // The question mark stays if the conversion fails, so a log line always has something to
    // print.
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The error number of a result that ends an operation on an existing socket.
std::uint32_t errorOf(stcp::DatagramStatus status) {
    switch (status) {
    case stcp::DatagramStatus::Ok:
        return 0;
    // Both mean that nothing could be sent or taken in the time given, so the program sees one
    // number for them.
    case stcp::DatagramStatus::Timeout:
    case stcp::DatagramStatus::Empty:
        return udp::kTimeout;
    case stcp::DatagramStatus::Closed:
        return udp::kNoSocket;
    case stcp::DatagramStatus::NotMember:
        return udp::kNotMember;
    // These leave the switch and share the number below with any status not named here.
    case stcp::DatagramStatus::Refused:
    case stcp::DatagramStatus::Taken:
        break;
    }
    return udp::kSystemRefused;
}

// Success clears xError but leaves udiErrorID alone, so that number means something only while
// xError is set.
template <class Inst> void writeResult(Inst& inst, std::uint32_t error) {
    inst.xError = error == 0 ? 0 : 1;
    if (error != 0) {
        inst.udiErrorID = error;
    }
}

void writeSender(char (&field)[16], std::uint32_t& port, std::uint32_t address,
                 std::uint16_t senderPort) {
    in_addr a{};
    a.s_addr = address;
    std::memset(field, 0, sizeof field);
    ::inet_ntop(AF_INET, &a, field, sizeof field);
    port = senderPort;
}

} // namespace

// Opens the socket, builds the handle from the address it really got, and registers it under that
// handle's key. The handle reaches the instance only when all of this succeeded.
void fb_tcp::runOperation(const Job& job, const tagfb_socketudpcreate_main_struct& main,
                          const tagfb_socketudpcreate_struct& in) {
    auto& inst = *main.pInstance;
    std::uint32_t error = 0;
    tagST_HSOCKET handle{};
    in_addr address{};
    // A port above 65535 is refused here, not cut to 16 bits as the TCP blocks do: 70000 would
    // otherwise open port 4464. Port 0 is allowed and lets the system choose.
    if (in.udiPort > 0xFFFFu || !addressOf(in.sIPAddress, &address)) {
        error = udp::kInputRefused;
    } else {
        const auto port = static_cast<std::uint16_t>(in.udiPort);
        auto socket = std::make_shared<stcp::UdpSocket>(job.cancel);
        const stcp::DatagramResult opened = socket->open(address, port, in.udiReceiveBufferSize);
        sockaddr_in local{};
        if (opened.status == stcp::DatagramStatus::Ok && socket->localAddress(&local)) {
            // The port the system chose for 0, and the address in its dotted form.
            handle.udiLocalPort = stcp::sockops::dottedAddress(local, handle.sLocalIP);
            // Marked before the identity and the key are taken, so both come from the handle in
            // the form the program will hand back.
            records::markDatagramHandle(handle);
            // The status entry is attached before the socket is registered, so no other job can
            // find the socket without it.
            socket->attachStatus(
                statusBoard_.claim(handleIdentity(handle), stcp::LinkState::Datagram, 0, 0));
            std::string key;
            getLocalKey(&key, handle);
            error = registerDatagram(job, key, std::move(socket)) ? 0 : udp::kSystemRefused;
        } else if (opened.status == stcp::DatagramStatus::Taken) {
            // A taken port gets its own number and log kind, so the program can tell it from other
            // refusals by the system.
            error = udp::kTaken;
            stcp::runtimelog::report(stcp::runtimelog::Kind::PortTaken,
                                     "UDP socket on %s:%u failed: the address and port are taken",
                                     dotted(address).c_str(), static_cast<unsigned>(port));
        } else {
            error = udp::kSystemRefused;
            stcp::runtimelog::report(stcp::runtimelog::Kind::DatagramRefused,
                                     "UDP socket on %s:%u refused by the system (errno %d)",
                                     dotted(address).c_str(), static_cast<unsigned>(port),
                                     opened.error);
        }
    }
    publish(job, [&] {
        writeResult(inst, error);
        if (error == 0) {
            // dwReserved stays the program's, as listen and connect leave it.
            inst.hSocket.udiLocalPort = handle.udiLocalPort;
            std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
            // The remote fields go along although no peer exists: they belong to the marked
            // handle, and later blocks look the socket up by what the program hands back.
            inst.hSocket.udiRemotePort = handle.udiRemotePort;
            std::memcpy(inst.hSocket.sRemoteIP, handle.sRemoteIP, sizeof handle.sRemoteIP);
        }
    });
}

// Checks the inputs, finds the socket and leaves the waiting to socket->send, which is given one
// attempt as a function. An attempt that ends the operation writes the result in the same publish
// as the system call, so the two can't be separated by a Cleanup.
void fb_tcp::runOperation(const Job& job, const tagfb_socketudpsendto_main_struct& main,
                          const tagfb_socketudpsendto_struct& in) {
    auto& inst = *main.pInstance;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The cast may cut the port, 65616 to 80 for example, but the range check below refuses such
    // an input before the address is used.
    to.sin_port = htons(static_cast<std::uint16_t>(in.udiRemotePort));
    // Port 0 is no destination and is refused, unlike in create. A null pointer is fine with
    // length 0, which sends an empty datagram.
    if (!addressOf(in.sRemoteIP, &to.sin_addr) || in.udiRemotePort == 0 ||
        in.udiRemotePort > 0xFFFFu || in.udiLength > stcp::UdpSocket::kMaxPayload ||
        (in.pData == nullptr && in.udiLength != 0)) {
        publish(job, [&] { writeResult(inst, udp::kInputRefused); });
        return;
    }
    auto socket = findDatagram(job, in.hSocket);
    if (!socket) {
        publish(job, [&] { writeResult(inst, udp::kNoSocket); });
        return;
    }
    // Tells the code after the wait whether an attempt has already written the result, so that it
    // is written once.
    bool written = false;
    auto attempt = [&] {
        // Closed remains if publish doesn't run the function because the job is fenced off. The
        // result is then a final one and not Empty, which would look like a socket that is merely
        // not ready.
        stcp::DatagramResult sent{stcp::DatagramStatus::Closed};
        publish(job, [&] {
            sent = socket->sendTo(to, in.pData, in.udiLength);
            // Empty means that nothing went out yet, so the instance is left untouched for a later
            // attempt.
            if (sent.status != stcp::DatagramStatus::Empty) {
                writeResult(inst, errorOf(sent.status));
                written = true;
            }
        });
        return sent;
    };
    const stcp::DatagramResult result = socket->send(in.udiTimeout, attempt);
    socket.reset();
    // Reached without a written result when the time ran out, or when the socket was closed before
    // an attempt could finish.
    if (!written) {
        publish(job, [&] { writeResult(inst, errorOf(result.status)); });
    }
    // Logged after the result is published, so writing the log doesn't hold up the program's
    // answer.
    if (result.status == stcp::DatagramStatus::Refused) {
        stcp::runtimelog::report(stcp::runtimelog::Kind::DatagramRefused,
                                 "sending to %s:%u refused by the system (errno %d)",
                                 dotted(to.sin_addr).c_str(),
                                 static_cast<unsigned>(in.udiRemotePort), result.error);
    }
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketudpreceivefrom_main_struct& main,
                          const tagfb_socketudpreceivefrom_struct& in) {
    auto& inst = *main.pInstance;
    // The number is set after writeFailure, so it is the one that stays.
    const auto fail = [&](std::uint32_t error) {
        records::writeFailure(inst);
        inst.udiErrorID = error;
    };
    // A null buffer is allowed with length 0. A waiting datagram is then still taken, and its size
    // and sender are reported.
    if (in.pBuffer == nullptr && in.udiLength != 0) {
        publish(job, [&] { fail(udp::kInputRefused); });
        return;
    }
    auto socket = findDatagram(job, in.hSocket);
    if (!socket) {
        publish(job, [&] { fail(udp::kNoSocket); });
        return;
    }
    // Works as in the send block: set once an attempt has written the outcome, good or bad.
    bool written = false;
    auto attempt = [&] {
        // As in the send block, Closed is what a fenced-off job returns, since its function never
        // runs and no datagram is taken.
        stcp::DatagramResult taken{stcp::DatagramStatus::Closed};
        publish(job, [&] {
            stcp::DatagramInfo info;
            taken = socket->take(in.pBuffer, in.udiLength, &info);
            if (taken.status == stcp::DatagramStatus::Empty) {
                return;
            }
            // Set before the status is looked at, so a failure written here is not written a
            // second time after the wait.
            written = true;
            if (taken.status != stcp::DatagramStatus::Ok) {
                fail(errorOf(taken.status));
                return;
            }
            // An empty datagram is a datagram: success with a count of 0. A
            // larger one than the buffer fills it and says how large it was.
            inst.udiReceived = info.copied;
            inst.udiDatagramSize = info.size;
            writeSender(inst.sRemoteIP, inst.udiRemotePort, info.senderAddress, info.senderPort);
            // A cut datagram sets the error but still delivers its data: with a buffer of 100 and
            // a datagram of 150, 100 bytes, the size 150 and the sender are all written along with
            // kTruncated. A datagram of exactly 100 is a plain success.
            writeResult(inst, info.size > in.udiLength ? udp::kTruncated : 0);
        });
        return taken;
    };
    const stcp::DatagramResult result = socket->receive(in.udiTimeout, attempt);
    socket.reset();
    if (!written) {
        // No datagram was taken in this case, so there is no data to lose by reporting a failure.
        publish(job, [&] { fail(errorOf(result.status)); });
    }
}

// Takes the socket out of the registry and then closes it. Other jobs may still hold a reference
// to it, so dropping this one would not be enough to free the port; close has to be called.
void fb_tcp::runOperation(const Job& job, const tagfb_socketudpclose_main_struct& main,
                          const tagfb_socketudpclose_struct& in) {
    auto& inst = *main.pInstance;
    bool closed = false;
    if (auto socket = findDatagram(job, in.hSocket)) {
        std::string key;
        getLocalKey(&key, in.hSocket);
        // Done before the close, so that no new job finds a socket that is about to go.
        forgetDatagram(job, key, socket);
        // Ends every send and receive waiting on it and returns once the
        // descriptor is closed: the port is free when the block is done.
        closed = socket->close();
    }
    // Closing the same handle a second time finds nothing and reports kNoSocket.
    publish(job, [&] { writeResult(inst, closed ? 0 : udp::kNoSocket); });
}

// Joining and leaving differ only in the call made and the word in the log, so both blocks come
// here. The result is returned, not published; that is left to the caller.
std::uint32_t fb_tcp::changeMembership(const Job& job, const tagST_HSOCKET& handle,
                                       const char (&group)[16], const char (&interface)[16],
                                       bool join) {
    in_addr groupAddress{}, interfaceAddress{};
    if (!addressOf(group, &groupAddress) || !IN_MULTICAST(ntohl(groupAddress.s_addr)) ||
        !interfaceOf(interface, &interfaceAddress)) {
        return udp::kInputRefused;
    }
    auto socket = findDatagram(job, handle);
    if (!socket) {
        return udp::kNoSocket;
    }
    const stcp::DatagramResult result = join ? socket->join(groupAddress, interfaceAddress)
                                             : socket->leave(groupAddress, interfaceAddress);
    // Only a refusal by the system carries an errno worth logging; the other outcomes are told by
    // their number alone.
    if (result.status == stcp::DatagramStatus::Refused) {
        stcp::runtimelog::report(stcp::runtimelog::Kind::DatagramRefused,
                                 "%s group %s on %s refused by the system (errno %d)",
                                 join ? "joining" : "leaving", dotted(groupAddress).c_str(),
                                 interfaceAddress.s_addr == htonl(INADDR_ANY)
                                     ? "the system's choice of interface"
                                     : dotted(interfaceAddress).c_str(),
                                 result.error);
    }
    return errorOf(result.status);
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketudpaddmulticast_main_struct& main,
                          const tagfb_socketudpaddmulticast_struct& in) {
    auto& inst = *main.pInstance;
    const std::uint32_t error =
        changeMembership(job, in.hSocket, in.sMulticastIP, in.sInterfaceIP, true);
    publish(job, [&] { writeResult(inst, error); });
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketudpdropmulticast_main_struct& main,
                          const tagfb_socketudpdropmulticast_struct& in) {
    auto& inst = *main.pInstance;
    const std::uint32_t error =
        changeMembership(job, in.hSocket, in.sMulticastIP, in.sInterfaceIP, false);
    publish(job, [&] { writeResult(inst, error); });
}

void fb_tcp::runOperation(const Job& job, const tagfb_socketudpoption_main_struct& main,
                          const tagfb_socketudpoption_struct& in) {
    auto& inst = *main.pInstance;
    // 0 is the system's default of 1: a datagram that stays on its network.
    const unsigned int ttl = in.udiMulticastTtl == 0 ? 1 : in.udiMulticastTtl;
    in_addr interfaceAddress{};
    std::uint32_t error = 0;
    // The TTL field of an IPv4 packet has 8 bits, so 255 is the highest value and 256 is refused.
    if (ttl > 255 || !interfaceOf(in.sMulticastInterface, &interfaceAddress)) {
        error = udp::kInputRefused;
    } else if (auto socket = findDatagram(job, in.hSocket)) {
        // The loop input is an off switch: left at zero, the socket's host also gets its own
        // multicast datagrams. All three options are set in one call, so an input left at zero
        // puts its option back to the default and doesn't keep an earlier setting.
        const stcp::DatagramResult result =
            socket->setMulticast(ttl, in.xMulticastLoopOff == 0, interfaceAddress);
        error = errorOf(result.status);
        if (result.status == stcp::DatagramStatus::Refused) {
            stcp::runtimelog::report(stcp::runtimelog::Kind::DatagramRefused,
                                     "multicast interface %s refused by the system (errno %d)",
                                     dotted(interfaceAddress).c_str(), result.error);
        }
    } else {
        error = udp::kNoSocket;
    }
    publish(job, [&] { writeResult(inst, error); });
}
