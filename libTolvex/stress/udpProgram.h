// The UDP part of a stress task's PLC program: sessions of the UDP blocks that
// send numbered datagrams to an echo server and check every one that comes
// back, some of them larger than the receive buffer.
#pragma once

#include "applicationMemory.h"
#include "block_call.h"
#include "clientProgram.h"
#include "records/fbrecords.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace stress {

// What a task's UDP sessions did, summed over every application it ran.
struct UdpFigures {
    BlockFigures create, sendTo, receiveFrom, close;
    std::uint64_t verified = 0;   // echoes equal to the datagram sent, byte for byte
    std::uint64_t truncated = 0;  // echoes larger than the buffer, reported as such and right
    std::uint64_t lost = 0;       // receives that ran out waiting for an echo
    std::uint64_t late = 0;       // echoes of an earlier datagram whose receive had run out
    std::uint64_t quietWaits = 0; // receives on a socket nobody sent to, ended by their time-out
    std::uint64_t mismatches = 0; // wrong bytes, sizes, senders, counts or a datagram twice
    std::vector<std::string> mismatchNotes;

    void add(const UdpFigures& other);
};

// One application's UDP sessions for one task; cycle() runs once per task
// cycle on the task thread, and only there are the figures written.
class UdpProgram {
public:
    static constexpr std::uint32_t kBuffer = 512;   // bytes of a receive's buffer
    static constexpr std::uint32_t kLargest = 700;  // bytes of the largest datagram sent
    static constexpr std::uint32_t kRoundsMax = 16; // datagrams per socket
    static constexpr std::uint32_t kEchoTimeoutMs = 2000;
    static constexpr std::uint32_t kQuietWaitMaxMs = 2000;

    struct Blocks {
        standin::BlockEntry<tagfb_socketudpcreate_main_struct> create;
        standin::BlockEntry<tagfb_socketudpsendto_main_struct> sendTo;
        standin::BlockEntry<tagfb_socketudpreceivefrom_main_struct> receiveFrom;
        standin::BlockEntry<tagfb_socketudpclose_main_struct> close;
    };

    // Places the instances and buffers of `sessions` sessions in memory; they
    // send to 127.0.0.1:`echoPort`. `seed` makes each application's data
    // different. Throws std::bad_alloc when memory is too small.
    UdpProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
               std::uint16_t echoPort, std::uint32_t seed, UdpFigures& figures);

    void cycle();

    // Instances whose xBusy is TRUE now. Call only while the task is stopped.
    std::size_t busyInstances() const;

    static std::size_t memoryNeeded(int sessions);

private:
    // Quiet: a receive on the new socket before anything was sent, which
    // ends with its time-out; it keeps operations waiting on the network for
    // the downloads to cut short.
    enum class State { Creating, Quiet, Sending, Receiving, Closing };

    struct Session {
        State state = State::Creating;
        demo::BlockCall<tagfb_socketudpcreate_main_struct> create;
        demo::BlockCall<tagfb_socketudpsendto_main_struct> sendTo;
        demo::BlockCall<tagfb_socketudpreceivefrom_main_struct> receiveFrom;
        demo::BlockCall<tagfb_socketudpclose_main_struct> close;
        std::uint8_t* sendBuffer;       // in application memory
        std::uint8_t* receiveBuffer;    // in application memory
        std::uint32_t id = 0;           // in every datagram, with its sequence number
        std::uint32_t sequence = 0;     // of the datagram in flight
        std::uint32_t acknowledged = 0; // highest sequence echoed so far
        std::uint32_t roundsLeft = 0;
        std::minstd_rand random;
    };

    void step(int index, Session& s);
    void sendNext(Session& s);
    void checkEcho(int index, Session& s);
    void mismatch(int index, const std::string& problem);

    UdpFigures& figures_;
    std::uint16_t echoPort_;
    std::vector<Session> sessions_;
};

} // namespace stress
