// Reading and writing the blocks' records: text fields read within their
// bounds, each block's failure result, the transfer results and xBusy.
#pragma once

#include "records/fbrecords.h"
#include "socket/tcpBase.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace records {

// Text of a fixed-size field up to its first NUL, never beyond the field.
template <std::size_t N> inline std::string_view boundedText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

inline void storeBusy(std::uint8_t& xBusy, std::uint8_t value) {
    // Release: a PLC program that sees xBusy FALSE (acquire) finds every output in place.
    std::atomic_ref<std::uint8_t>(xBusy).store(value, std::memory_order_release);
}

inline std::uint8_t loadBusy(std::uint8_t& xBusy) {
    return std::atomic_ref<std::uint8_t>(xBusy).load(std::memory_order_acquire);
}

// A connection's handle into a block's output: both ends, dwReserved as it
// was (no connect writes it).
inline void writeConnectionHandle(tagST_HSOCKET& out, const tagST_HSOCKET& made) {
    std::memcpy(out.sLocalIP, made.sLocalIP, sizeof made.sLocalIP);
    out.udiLocalPort = made.udiLocalPort;
    std::memcpy(out.sRemoteIP, made.sRemoteIP, sizeof made.sRemoteIP);
    out.udiRemotePort = made.udiRemotePort;
}

// Each block's failure result.
inline void writeFailure(tagfb_socketlisten_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 0;
}
inline void writeFailure(tagfb_socketconnect_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 0;
}
inline void writeFailure(tagfb_socketaccept_struct& inst) {
    inst.xDone = 0;
    inst.xError = 1;
    inst.udiErrorID = 4;
}
inline void writeFailure(tagfb_socketsend_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
}
inline void writeFailure(tagfb_socketreceive_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
}
inline void writeFailure(tagfb_socketclose_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 1;
}
inline void writeFailure(tagfb_socketreceiveex_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
    inst.udiReceived = 0;
}
inline void writeFailure(tagfb_socketstopserver_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 1;
}

inline void writeFailure(tagfb_socketoption_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
}

// ---- datagram (UDP) sockets ----------------------------------------------------

// A UDP socket's handle: its remote part holds this text and port 0, which no
// TCP block writes (their remote parts are empty or dotted addresses).
inline constexpr char kDatagramMark[] = "UDP";
inline bool isDatagramHandle(const tagST_HSOCKET& handle) {
    return boundedText(handle.sRemoteIP) == kDatagramMark;
}
inline void markDatagramHandle(tagST_HSOCKET& handle) {
    std::memset(handle.sRemoteIP, 0, sizeof handle.sRemoteIP);
    std::memcpy(handle.sRemoteIP, kDatagramMark, sizeof kDatagramMark);
    handle.udiRemotePort = 0;
}

// The error numbers of the UDP blocks, one table for all of them.
namespace udp {
inline constexpr std::uint32_t kNoSocket = 1;      // the handle names no open UDP socket
inline constexpr std::uint32_t kInputRefused = 2;  // an input the block does not take
inline constexpr std::uint32_t kSystemRefused = 3; // the system refused the operation
inline constexpr std::uint32_t kTimeout = 4;       // a wait ran out
inline constexpr std::uint32_t kTruncated = 5;     // the datagram was larger than the buffer
inline constexpr std::uint32_t kTaken = 6;         // create: address and port taken
inline constexpr std::uint32_t kNotMember = 6;     // drop: not a member of that group there
} // namespace udp

inline void writeFailure(tagfb_socketudpcreate_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kSystemRefused;
}
inline void writeFailure(tagfb_socketudpsendto_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kNoSocket;
}
inline void writeFailure(tagfb_socketudpreceivefrom_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kNoSocket;
    inst.udiReceived = 0;
    inst.udiDatagramSize = 0;
    std::memset(inst.sRemoteIP, 0, sizeof inst.sRemoteIP);
    inst.udiRemotePort = 0;
}
inline void writeFailure(tagfb_socketudpclose_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kNoSocket;
}
inline void writeFailure(tagfb_socketudpaddmulticast_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kNoSocket;
}
inline void writeFailure(tagfb_socketudpdropmulticast_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kNoSocket;
}
inline void writeFailure(tagfb_socketudpoption_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = udp::kNoSocket;
}

inline void writeFailure(tagfb_socketreceiveframe_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
    inst.udiReceived = 0;
}

// The connect by name: a failed connect reports 0 as fb_socketconnect's does;
// the lookup's failures have numbers of their own.
namespace names {
inline constexpr std::uint32_t kConnectFailed = 0;  // as fb_socketconnect
inline constexpr std::uint32_t kNotFound = 10;      // the name server knows no such name
inline constexpr std::uint32_t kLookupTimeout = 11; // no answer within the time-out
inline constexpr std::uint32_t kLookupFailed = 12;  // the name servers failed or none answered
inline constexpr std::uint32_t kNoHostName = 13;    // the text is empty or no host name
} // namespace names

inline void writeFailure(tagfb_socketconnectname_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = names::kConnectFailed;
}
// The resolve block has no connect: a lookup it could not make (also one an
// application event cut short) is 12.
inline void writeFailure(tagfb_socketresolve_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = names::kLookupFailed;
    std::memset(inst.sIPAddress, 0, sizeof inst.sIPAddress);
    inst.udiAddresses = 0;
}

// The framed receive's error numbers: 3 and 4 as a receive's; 5 a message
// longer than the limit (skipped); 6 framing inputs that frame nothing; 7 a
// length field shorter than its own end.
inline void writeFrameResult(tagfb_socketreceiveframe_struct& inst, stcp::FrameStatus status) {
    inst.xError = status == stcp::FrameStatus::Ok ? 0 : 1;
    switch (status) {
    case stcp::FrameStatus::Ok:
        return;
    case stcp::FrameStatus::Timeout:
        inst.udiErrorID = 4;
        return;
    case stcp::FrameStatus::Error:
        inst.udiErrorID = 3;
        return;
    case stcp::FrameStatus::TooLong:
        inst.udiErrorID = 5;
        return;
    case stcp::FrameStatus::Invalid:
        inst.udiErrorID = 6;
        return;
    case stcp::FrameStatus::BadLength:
        inst.udiErrorID = 7;
        return;
    }
    inst.udiErrorID = 3;
}

// Send and receive: Ok → success, Timeout → 4, Error → 3.
template <class Inst> inline void writeTransferResult(Inst& inst, stcp::DataStatus status) {
    switch (status) {
    case stcp::DataStatus::Ok:
        inst.xError = 0;
        break;
    case stcp::DataStatus::Timeout:
        inst.xError = 1;
        inst.udiErrorID = 4;
        break;
    default:
        inst.xError = 1;
        inst.udiErrorID = 3;
        break;
    }
}

} // namespace records
