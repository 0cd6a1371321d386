#pragma once

#include "plan.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// TCP peers of the workbench's server: plain blocking sockets on 127.0.0.1,
// each on a thread of its own, never touching the user interface.
namespace stress {

// What one peer did.
struct PeerOutcome {
    RequestPlan::Kind kind = RequestPlan::Kind::Nothing;
    std::uint16_t localPort = 0;
    std::uint64_t sent = 0;
    double connectMs = 0;
    double totalMs = 0;
    // The connection was refused or reset before any reply byte came: what
    // the kernel does to a connection that the full listen queue turned away.
    bool resetBeforeReply = false;
    // Empty when the peer connected, sent, got the reply it expected and saw
    // the server close.
    std::string failure;
};

// Runs the peers in waves of `concurrency` peers at once; wave w starts no
// earlier than `spacing` x w after Start, and not before the previous wave has
// ended. Each peer connects, sends its request with one write (or shuts its
// sending side when it has nothing to send), reads until the server closes,
// compares what it read with the reply it expects (`reply` after a request,
// nothing after no request) and closes.
//
// Start, Join and Outcomes belong to one controlling thread; Finished and
// Completed may be read from any thread.
class PeerWaves {
public:
    PeerWaves(std::uint16_t port, std::string reply, RequestPlan plan, int peers, int concurrency,
              std::chrono::milliseconds spacing, std::chrono::seconds timeout);
    ~PeerWaves();
    PeerWaves(const PeerWaves&) = delete;
    PeerWaves& operator=(const PeerWaves&) = delete;

    void Start();
    void Join();
    // Every peer has ended (its outcome is written).
    bool Finished() const { return finished_.load(std::memory_order_acquire); }
    int Completed() const { return completed_.load(std::memory_order_relaxed); }
    // Valid once Finished is true or Join has returned.
    const std::vector<PeerOutcome>& Outcomes() const { return outcomes_; }

private:
    void RunWaves();
    void RunPeer(int peer);

    const std::uint16_t port_;
    const std::string reply_;
    const RequestPlan plan_;
    const int concurrency_;
    const std::chrono::milliseconds spacing_;
    const std::chrono::seconds timeout_;
    std::vector<PeerOutcome> outcomes_;
    std::atomic<bool> finished_{false};
    std::atomic<int> completed_{0};
    std::thread controller_;
};

} // namespace stress
