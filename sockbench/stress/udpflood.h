#pragma once

#include "plan.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// The UDP side of the stress: a sender that floods one port on 127.0.0.1 from a
// thread of its own, and the ledger that the receiving side keeps.
namespace stress {

// How far the flood may go.
struct FloodLimits {
    std::uint64_t maxDatagrams = 0;
    std::uint64_t maxBytes = 0;
    // At most this many datagrams, and this much kernel memory (a datagram's
    // length plus the kernel's overhead per datagram), are on their way at
    // once: sent, but neither received by the workbench nor counted as
    // dropped by the kernel. Keeps the receiving socket's buffer from
    // overflowing.
    int windowDatagrams = 64;
    std::size_t windowBytes = 128 * 1024;
};

// Sends the datagrams of a DatagramPlan, in order, from a socket bound to
// 127.0.0.1, until RequestStop or a limit. Before each datagram it waits while
// the window is full; what has arrived is what the receiving side reports
// through `received`, what the kernel dropped is read from /proc/net/udp.
//
// Start, RequestStop and Join belong to one controlling thread; the counters
// may be read from any thread.
class UdpFlood {
public:
    UdpFlood(std::uint16_t port, DatagramPlan plan, FloodLimits limits,
             const std::atomic<std::uint64_t>& received);
    ~UdpFlood();
    UdpFlood(const UdpFlood&) = delete;
    UdpFlood& operator=(const UdpFlood&) = delete;

    // False (with the reason in Failure) when the socket cannot be made.
    bool Start();
    void RequestStop() { stop_.store(true, std::memory_order_relaxed); }
    void Join();

    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    // Datagrams sent so far and their bytes.
    std::uint64_t Sent() const { return sent_.load(std::memory_order_acquire); }
    std::uint64_t SentBytes() const { return sentBytes_.load(std::memory_order_relaxed); }
    std::uint64_t WindowWaits() const { return windowWaits_.load(std::memory_order_relaxed); }
    // Valid once Finished is true.
    const std::string& Failure() const { return failure_; }

private:
    void Run();
    std::uint64_t KernelDrops() const;

    const std::uint16_t port_;
    const DatagramPlan plan_;
    const FloodLimits limits_;
    const std::atomic<std::uint64_t>& received_;
    int fd_ = -1;
    std::string failure_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::uint64_t> sentBytes_{0};
    std::atomic<std::uint64_t> windowWaits_{0};
    std::thread thread_;
};

// The receiving side's account of the flood: which datagrams arrived, in
// order, with exactly their bytes. The kernel keeps a socket's datagrams in
// the order they were sent, so a datagram that arrives after others were
// skipped means those were dropped. Use on one thread.
class DatagramLedger {
public:
    explicit DatagramLedger(DatagramPlan plan) : plan_(plan) {}

    // A datagram arrived. sentSoFar is the sender's count read after it
    // arrived: the datagram is one of those, or the one being sent. Returns
    // false when it is none of the datagrams not yet accounted for.
    bool Arrived(const char* data, std::size_t size, std::uint64_t sentSoFar);
    // Once the sender has stopped after `sent` datagrams: those after the last
    // that arrived never will; they count as dropped.
    void Close(std::uint64_t sent);

    std::uint64_t Received() const { return received_; }
    std::uint64_t ReceivedBytes() const { return receivedBytes_; }
    std::uint64_t Dropped() const { return dropped_; }
    std::uint64_t DroppedBytes() const { return droppedBytes_; }
    std::uint64_t Unmatched() const { return unmatched_; }

private:
    // Counts every datagram before `index` not yet accounted for as dropped.
    void DropBefore(std::uint64_t index);

    const DatagramPlan plan_;
    std::uint64_t next_ = 0;
    std::uint64_t received_ = 0;
    std::uint64_t receivedBytes_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t droppedBytes_ = 0;
    std::uint64_t unmatched_ = 0;
};

} // namespace stress
