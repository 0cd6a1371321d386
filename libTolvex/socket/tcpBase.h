// What the TCP socket layer shares: result codes and the abstract socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stcp {

// Result of one data transfer.
enum class DataStatus : std::uint8_t {
    Ok = 0,      // receive: at least one byte arrived; send: every byte was handed over
    Timeout = 1, // a wait ran out (for a receive also a wait that failed)
    Error = 2,   // no usable connection, closed by the peer, or a system error
};

// Result of connecting, listening and accepting; also the objects' current state.
enum class TcpState : std::uint8_t {
    Listening = 0,
    SocketFailed = 1,
    BindFailed = 2,
    ListenFailed = 3,
    SetupFailed = 4,
    Connected = 5,
    Disconnected = 6,
    Timeout = 7,
    Idle = 10,
};

// How a connection notices a peer that has gone silent (power loss, pulled
// cable: no FIN, no reset). Idle and interval are whole seconds for the
// system; the user time-out is milliseconds.
struct KeepAlive {
    bool enabled = true;
    unsigned int idleS = 20;            // quiet time before the first probe
    unsigned int intervalS = 5;         // between unanswered probes
    unsigned int count = 4;             // unanswered probes that end the connection
    unsigned int userTimeoutMs = 45000; // unacknowledged data (or probes) for this long ends it
};

// Result of one framed receive (a whole message).
enum class FrameStatus : std::uint8_t {
    Ok = 0,        // a whole message
    Timeout = 1,   // no whole message within the time-out; its bytes so far stay
    Error = 2,     // as DataStatus::Error
    TooLong = 3,   // a message longer than the limit, skipped
    BadLength = 4, // a length field that gives less than its own end
    Invalid = 5,   // the rule frames no message; nothing was read
};

struct FrameRule;
struct TlsInfo;

// What setting a connection's keep-alive came to.
enum class OptionResult : std::uint8_t {
    Ok = 0,
    NoConnection = 1, // the key names no open connection
    Refused = 2,      // the system refused a value
};

// Abstract socket through which the block engine sends, receives and closes
// without knowing whether it holds a client or a server. Time-outs are
// milliseconds per wait; 0 makes each wait a poll that returns at once. The key
// names one accepted connection of a server (peer address ":" peer port); a
// client ignores it.
//
// Thread-safety: the implementations serialise calls on one connection
// themselves, so any thread may call any object at any time.
class TcpBase {
public:
    TcpBase() {}
    virtual ~TcpBase() {}
    TcpBase(const TcpBase&) = delete;
    TcpBase& operator=(const TcpBase&) = delete;

    // Waits up to `timeout` for the connection to become readable and performs one
    // receive of at most `length` bytes. Returns 1..length bytes with *status Ok,
    // or nothing with *status Timeout or Error. A length of 0 never yields Ok.
    virtual std::vector<unsigned char> receiveData(const unsigned long& length, DataStatus* status,
                                                   const unsigned int& timeout,
                                                   const std::string& key) = 0;

    // Receives one whole message as `rule` frames it (FrameReader::next), within
    // `timeout`, also its wait for an earlier receive on the connection. Bytes
    // after it stay for the next receive of either kind, and a plain receive
    // takes them first.
    virtual FrameStatus receiveFrame(const FrameRule& rule, std::vector<unsigned char>* message,
                                     const unsigned int& timeout, const std::string& key) = 0;

    // Sends all `length` bytes at `data`, waiting up to `timeout` each time the
    // socket cannot take more. On Timeout or Error part of the data may be gone.
    virtual DataStatus sendData(const void* data, const unsigned long& length,
                                const unsigned int& timeout, const std::string& key) = 0;

    // Shuts the connection down and closes it. A client always returns true; a
    // server returns false when `key` names none of its connections.
    virtual bool closeConnection(const std::string& key) = 0;

    // Replaces the connection's keep-alive settings. Never waits.
    virtual OptionResult setKeepAlive(const KeepAlive& options, const std::string& key) = 0;

    // What the TLS handshake of the connection agreed on, copied to `out`;
    // false for a plain connection or none. Never waits.
    virtual bool tlsInfo(const std::string& /*key*/, TlsInfo* /*out*/) const { return false; }
};

} // namespace stcp
