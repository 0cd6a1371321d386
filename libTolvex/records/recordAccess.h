// Reading and writing the blocks' records: text fields read within their
// bounds, each block's failure result, the transfer results and xBusy.
#pragma once

#include "records/fbrecords.h"
#include "socket/tcpBase.h"
#include "socket/tlsResult.h"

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

// ---- TLS ---------------------------------------------------------------------------

// The TLS error numbers, one table for the TLS blocks and for fb_socketaccept on
// a TLS server (below 20: the plain blocks' own numbers).
namespace tls {
inline constexpr std::uint32_t kNoContext = 20;       // udiContext names no context made
inline constexpr std::uint32_t kInputRefused = 21;    // settings or inputs that cannot work
inline constexpr std::uint32_t kFileUnreadable = 22;  // a CA, certificate or key file
inline constexpr std::uint32_t kNotTrusted = 23;      // the peer's chain leads to no trusted CA
inline constexpr std::uint32_t kExpired = 24;         // the peer's certificate has expired
inline constexpr std::uint32_t kNotYetValid = 25;     // ... is not valid yet
inline constexpr std::uint32_t kNameMismatch = 26;    // ... names another host or address
inline constexpr std::uint32_t kHandshakeFailed = 27; // any other handshake failure
inline constexpr std::uint32_t kNoTls = 28;           // the peer spoke no TLS
inline constexpr std::uint32_t kTimeout = 29;         // the handshake did not finish in time
inline constexpr std::uint32_t kPskRefused = 30;      // the pre-shared key did not match
inline constexpr std::uint32_t kPeerRefused = 31;     // the peer refused our certificate (or lack)
inline constexpr std::uint32_t kNotTls = 32;          // status: the handle names no TLS connection

// The number of a failure; 0 for None, Cancelled and NoConnection, which keep
// the block's plain failure result.
inline std::uint32_t errorNumber(stcp::TlsError error) {
    switch (error) {
    case stcp::TlsError::InputRefused:
        return kInputRefused;
    case stcp::TlsError::FileUnreadable:
        return kFileUnreadable;
    case stcp::TlsError::NotTrusted:
        return kNotTrusted;
    case stcp::TlsError::Expired:
        return kExpired;
    case stcp::TlsError::NotYetValid:
        return kNotYetValid;
    case stcp::TlsError::NameMismatch:
        return kNameMismatch;
    case stcp::TlsError::HandshakeFailed:
        return kHandshakeFailed;
    case stcp::TlsError::NoTls:
        return kNoTls;
    case stcp::TlsError::Timeout:
        return kTimeout;
    case stcp::TlsError::PskRefused:
        return kPskRefused;
    case stcp::TlsError::PeerRefused:
        return kPeerRefused;
    case stcp::TlsError::None:
    case stcp::TlsError::Cancelled:
    case stcp::TlsError::NoConnection:
        break;
    }
    return 0;
}
} // namespace tls

inline void writeFailure(tagfb_sockettlscontext_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = tls::kInputRefused;
}
// 0, as fb_socketconnect: no connection came about.
inline void writeFailure(tagfb_sockettlsconnect_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 0;
}
inline void writeFailure(tagfb_sockettlslisten_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 0;
}
inline void writeFailure(tagfb_sockettlsstatus_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = tls::kNotTls;
    inst.xVerified = 0;
    inst.udiVersion = 0;
    inst.diVerifyResult = 0;
    std::memset(inst.sCipher, 0, sizeof inst.sCipher);
    std::memset(inst.sPeerSubject, 0, sizeof inst.sPeerSubject);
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
