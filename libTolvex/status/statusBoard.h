// What the status block reports about each socket, published by the workers
// that own the sockets and read by PLC tasks without a lock: a fixed array of
// cells made with the engine, each claimed by one server or connection for its
// life.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace stcp {

// A socket's state as the status block reports it (its udiState).
enum class LinkState : std::uint8_t {
    Unknown = 0,      // the handle names no socket
    Listening = 1,    // a server that accepts connections
    Connected = 2,    // a connection with no end seen yet
    ClosedByPeer = 3, // the peer closed its side (a receive read the end)
    Reset = 4,        // the peer reset the connection (ECONNRESET, EPIPE)
    Dead = 5,         // the peer stopped answering (ETIMEDOUT, EHOSTUNREACH, ...)
    Closed = 6,       // closed by this program (fb_socketclose)
    Datagram = 7,     // an open datagram (UDP) socket; it has no peer and no end
};

// The state an error number of a failed transfer means, or Connected for one
// that says nothing about the peer.
LinkState stateOfError(int error) noexcept;

// One socket's published status. Every field is an atomic of its own: the
// counters only grow, and the identity is guarded by `seq`.
//
// Order, without a fence (which the thread checker cannot see): every write of
// a field is a release, every read an acquire. A reader that loads any value
// written after a claim or release made `seq` odd has therefore synchronised
// with that write, so its second load of `seq` sees the odd value or a later
// one, and it drops the cell. On x86-64 these are plain loads and stores.
struct StatusCell {
    // Odd while the cell is being claimed or released; a reader that sees it
    // change while it reads throws the reading away.
    std::atomic<std::uint32_t> seq{0};
    std::atomic<std::uint64_t> key{0}; // identity of the handle; 0 = free
    std::atomic<std::uint8_t> state{0};
    std::atomic<std::int32_t> lastError{0};
    // The peer's address (network byte order) in the low 32 bits, its port
    // above: one word, so that a datagram socket's latest sender, which
    // changes, is never read half old and half new.
    std::atomic<std::uint64_t> peer{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint32_t> order{0}; // claims before this one, + 1
    // Datagram sockets only.
    std::atomic<std::uint64_t> datagramsSent{0};
    std::atomic<std::uint64_t> datagramsReceived{0};
    std::atomic<std::uint64_t> datagramsTruncated{0}; // larger than the buffer they went to
    std::atomic<std::uint32_t> datagramsDropped{0};   // by the system: its buffer was full
};

// What a reader copies out of a cell.
struct StatusSnapshot {
    LinkState state = LinkState::Unknown;
    std::int32_t lastError = 0;
    std::uint32_t peerAddress = 0; // network byte order
    std::uint32_t peerPort = 0;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t datagramsSent = 0;
    std::uint64_t datagramsReceived = 0;
    std::uint64_t datagramsTruncated = 0;
    std::uint32_t datagramsDropped = 0;
};

class StatusBoard;

// A claimed cell, released when the lease goes. Move-only. Thread-safety: the
// updates may run on any number of threads at once.
class StatusLease {
public:
    StatusLease() = default;
    StatusLease(StatusLease&& other) noexcept;
    StatusLease& operator=(StatusLease&& other) noexcept;
    StatusLease(const StatusLease&) = delete;
    StatusLease& operator=(const StatusLease&) = delete;
    ~StatusLease();

    explicit operator bool() const noexcept { return cell_ != nullptr; }

    void addSent(std::uint64_t bytes) noexcept;
    void addReceived(std::uint64_t bytes) noexcept;
    // Records the error; an end of the connection (stateOfError) is kept only
    // as the first end seen, so the cause stays visible. True when this error
    // recorded the end.
    bool noteError(int error) noexcept;
    // The first end seen: ClosedByPeer, Reset, Dead or Closed. False when an
    // end was recorded before.
    bool end(LinkState state) noexcept;

    // A datagram socket's traffic: one datagram of `bytes` sent; one
    // received (`truncated`: it did not fit the buffer it went to) from the
    // sender given, which becomes the cell's peer; the system's count of the
    // datagrams it dropped for this socket.
    void addDatagramSent(std::uint64_t bytes) noexcept;
    void addDatagramReceived(std::uint64_t bytes, bool truncated, std::uint32_t senderAddress,
                             std::uint32_t senderPort) noexcept;
    void setDatagramsDropped(std::uint32_t count) noexcept;

private:
    friend class StatusBoard;
    explicit StatusLease(StatusCell* cell) noexcept : cell_(cell) {}
    void release() noexcept;

    StatusCell* cell_ = nullptr;
};

// Thread-safety: claim from any thread; read from any thread, without a lock,
// without allocating and without waiting (a PLC task's entry call).
class StatusBoard {
public:
    static constexpr std::size_t kCells = 4096;

    StatusBoard();
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // A cell for the socket whose handle has identity `key` (not 0), or an
    // empty lease when every cell is taken (the socket works; its status reads
    // as unknown). A cell claimed before under the same key is left as it is;
    // the reader finds the newer one first.
    StatusLease claim(std::uint64_t key, LinkState state, std::uint32_t peerAddress,
                      std::uint32_t peerPort) noexcept;
    // The newest cell with identity `key`; false when none.
    bool read(std::uint64_t key, StatusSnapshot* out) const noexcept;

private:
    std::unique_ptr<StatusCell[]> cells_;
    // Cells ever claimed: readers scan only these.
    std::atomic<std::size_t> used_{0};
    // Claims count up, so that among two cells of one key the newer is known.
    std::atomic<std::uint32_t> claims_{0};
};

} // namespace stcp
