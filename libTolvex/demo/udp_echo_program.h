// A PLC program of the UDP blocks: an echo server that sends every datagram
// back to its sender. A transcription of libTolvex/plc/examples/UdpEcho.st
// onto the runtime stand-in: the same steps, buffer, time-outs and interval;
// BlockCall lowers xExecute in the call after an operation has finished.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

// Its instances and buffer live in the application's memory; cycle() is its
// body, called once per task cycle on the task thread, as are the counters.
class UdpEchoProgram {
public:
    static constexpr std::uint32_t kBufferSize = 1472; // one Ethernet frame's datagram
    static constexpr std::uint32_t kReceiveTimeoutMs = 1000;
    static constexpr std::uint32_t kSendTimeoutMs = 1000;
    static constexpr std::chrono::seconds kRetryInterval{2}; // after a failed create

    // Finds the blocks in the runtime's externals table and places every
    // instance in memory. Throws std::runtime_error when a block is not
    // registered, std::bad_alloc when memory is too small.
    UdpEchoProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                   const std::string& address, std::uint32_t port);

    void cycle();

    std::uint32_t echoed() const { return echoed_; }
    std::uint32_t tooLarge() const { return tooLarge_; }
    // Sockets created so far (again after an application event closed one).
    std::uint32_t created() const { return created_; }

    static std::size_t memoryNeeded();

private:
    enum class Step { Creating, Receiving, Answering, Waiting };

    BlockCall<tagfb_socketudpcreate_main_struct> create_;
    BlockCall<tagfb_socketudpreceivefrom_main_struct> receive_;
    BlockCall<tagfb_socketudpsendto_main_struct> sendTo_;
    std::uint8_t* buffer_;
    Step step_ = Step::Creating;
    std::chrono::steady_clock::time_point retryAt_{};
    std::uint32_t echoed_ = 0;
    std::uint32_t tooLarge_ = 0;
    std::uint32_t created_ = 0;
};

} // namespace demo
