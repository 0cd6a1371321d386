// The datagram (UDP) socket of the socket layer: bound to a local address and
// port, it sends single datagrams to any address and takes the datagrams that
// arrive one at a time, and joins and leaves multicast groups.
#pragma once

#include "base/checkedMutex.h"
#include "socket/uniqueFd.h"
#include "status/statusBoard.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <netinet/in.h>

namespace stcp {

class CancelSignal;

// What an operation on a datagram socket came to.
enum class DatagramStatus : std::uint8_t {
    Ok = 0,    // sent, taken, joined, left or set
    Empty,     // nothing waits to be taken, or the system has no room for a send now
    Timeout,   // a wait ran out
    Closed,    // the socket is closed (by the program or an application event)
    Refused,   // the system refused; `error` holds its error number
    Taken,     // open: the address and port are taken
    NotMember, // leave: the socket is no member of that group on that interface
};

struct DatagramResult {
    DatagramStatus status = DatagramStatus::Ok;
    int error = 0; // the system's error number for Refused, Taken and NotMember
};

// A sendTo or take that the caller makes, passed down for the length of one
// call without being copied.
class DatagramAttempt {
public:
    template <class F>
    DatagramAttempt(F& f) // NOLINT: made from the caller's lambda
        : object_(&f), call_([](void* object) { return (*static_cast<F*>(object))(); }) {}
    DatagramResult operator()() const { return call_(object_); }

private:
    void* object_;
    DatagramResult (*call_)(void*);
};

// One datagram taken from the socket.
struct DatagramInfo {
    std::uint32_t size = 0;          // its own size, also when the buffer was smaller
    std::uint32_t copied = 0;        // bytes written to the buffer: the smaller of size and length
    std::uint32_t senderAddress = 0; // network byte order
    std::uint16_t senderPort = 0;
};

// Thread-safety: every method may be called from any thread at any time. Sends
// run side by side (each datagram goes out whole); receives take turns to wait
// (one waits in the system at a time, the others for their turn), and each
// takes the next datagram waiting. close() ends every wait at once; the
// descriptor closes when the last call has left it, which close() waits for,
// so the port is free when it returns.
class UdpSocket {
public:
    // Asked for when the program gives 0: room for about 2,500 datagrams of
    // 64 bytes (the system doubles it for its bookkeeping).
    static constexpr std::uint32_t kDefaultReceiveBuffer = 1u << 20;
    // The largest datagram IPv4 carries.
    static constexpr std::size_t kMaxPayload = 65507;

    // `cancel` (may be null) cuts every wait short once raised; the socket
    // then acts as closed.
    explicit UdpSocket(std::shared_ptr<const CancelSignal> cancel);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Makes the socket and binds it to `address` (network byte order; a
    // multicast group's address is allowed, to hear that group only) and
    // `port` (host order; 0 lets the system choose). Broadcasts may be sent
    // from it; it hears multicast datagrams only of the groups it joins
    // itself; it asks for `receiveBuffer` bytes of the system's buffer (0:
    // kDefaultReceiveBuffer), beyond the system's limit where the process has
    // the privilege. Once only, before the object is shared. Ok, Taken or
    // Refused.
    DatagramResult open(in_addr address, std::uint16_t port, std::uint32_t receiveBuffer);
    // The address and port bound (network byte order); false once closed.
    bool localAddress(sockaddr_in* out) const;

    // Hands one datagram of `length` bytes at `data` to the system without
    // waiting: Ok, Empty (no room now: wait with send()), Closed or Refused.
    DatagramResult sendTo(const sockaddr_in& to, const void* data, std::size_t length);
    // Takes the next waiting datagram without waiting, writing at most `length`
    // bytes of it to `buffer` (the rest of a larger one is lost) and what it
    // was to `info`: Ok, Empty, Closed or Refused.
    DatagramResult take(void* buffer, std::size_t length, DatagramInfo* info);

    // Runs `attempt` (a sendTo or take made by the caller) until it gives
    // anything but Empty, waiting up to `timeoutMs` in all between attempts
    // for room (send) or for a datagram (receive; receives wait one at a
    // time). The first attempt is made at once. Gives the last attempt's
    // result, or Timeout or Closed from a wait.
    DatagramResult send(unsigned int timeoutMs, DatagramAttempt attempt);
    DatagramResult receive(unsigned int timeoutMs, DatagramAttempt attempt);

    // Joins or leaves `group` on the interface whose address is `interface`
    // (INADDR_ANY: the system's choice by its routes). Joining a group the
    // socket is a member of there already changes nothing. Ok, Closed,
    // NotMember (leave) or Refused.
    DatagramResult join(in_addr group, in_addr interface);
    DatagramResult leave(in_addr group, in_addr interface);
    // The multicast datagrams it sends: their time-to-live (1 to 255), whether
    // members on this host get them too, and the interface they leave by
    // (INADDR_ANY: the system's choice). The interface is set first: a refused
    // one changes nothing. Ok, Closed or Refused.
    DatagramResult setMulticast(unsigned int ttl, bool loop, in_addr interface);

    // False when it was closed already.
    bool close() noexcept;
    bool isOpen() const;

    // The status cell this socket publishes its traffic to. Attached once,
    // before the socket's handle is given out.
    void attachStatus(StatusLease lease) noexcept;

private:
    using Clock = std::chrono::steady_clock;

    // The descriptor held for one call; -1 once closed.
    class Pin {
    public:
        explicit Pin(const UdpSocket& socket);
        ~Pin();
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        int fd() const noexcept { return fd_; }

    private:
        const UdpSocket& socket_;
        int fd_;
    };

    // Waits until `events` (POLLIN, POLLOUT) or the deadline: Ok, Timeout or Closed.
    DatagramResult wait(short events, Clock::time_point deadline) const;
    bool cancelled() const noexcept;
    DatagramResult membership(int option, in_addr group, in_addr interface);

    mutable Mutex mutex_;
    UniqueFd fd_ GUARDED_BY(mutex_);
    mutable int pins_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
    mutable std::condition_variable unpinned_; // waited on with mutex_
    TimedMutex receiving_;                     // the turn to wait for a datagram
    std::shared_ptr<const CancelSignal> cancel_;
    // Written by attachStatus before the socket is shared and released by
    // close() once no call holds a pin; used only by calls holding one (the
    // pin's lock orders both).
    StatusLease status_;
    // For the runtime's log: the address and port bound (written by open,
    // before the socket is shared), and the system's count of dropped
    // datagrams as last reported.
    sockaddr_in bound_{};
    std::atomic<std::uint32_t> droppedSeen_{0};
    // Publishes and logs the system's count of dropped datagrams when it grew.
    void noteDropped(std::uint32_t dropped) noexcept;
};

} // namespace stcp
