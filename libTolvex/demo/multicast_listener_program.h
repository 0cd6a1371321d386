// A PLC program of the UDP blocks that hears the announcements of a multicast
// group. A transcription of libTolvex/plc/examples/MulticastListener.st onto
// the runtime stand-in.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

// Its instances and buffer live in the application's memory; cycle() and the
// accessors run on the task thread.
class MulticastListenerProgram {
public:
    static constexpr std::uint32_t kBufferSize = 256;
    static constexpr std::uint32_t kReceiveTimeoutMs = 1000;
    static constexpr std::chrono::seconds kRetryInterval{2};

    // `interface`: the address of the interface to join the group on; empty:
    // the system's choice.
    MulticastListenerProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                             const std::string& group, std::uint32_t port,
                             const std::string& interface);

    void cycle();

    std::uint32_t heard() const { return heard_; }
    // The latest announcement and its sender.
    std::string last() const;
    std::string from() const { return from_; }

    static std::size_t memoryNeeded();

private:
    enum class Step { Creating, Joining, Receiving, Closing, Waiting };

    BlockCall<tagfb_socketudpcreate_main_struct> create_;
    BlockCall<tagfb_socketudpaddmulticast_main_struct> join_;
    BlockCall<tagfb_socketudpreceivefrom_main_struct> receive_;
    BlockCall<tagfb_socketudpclose_main_struct> close_;
    std::uint8_t* buffer_;
    Step step_ = Step::Creating;
    std::chrono::steady_clock::time_point retryAt_{};
    std::uint32_t lastSize_ = 0;
    std::string from_;
    std::uint32_t heard_ = 0;
};

} // namespace demo
