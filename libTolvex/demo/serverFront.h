// What both example servers do before they serve a peer: listen, listen again
// now and then, keep one accept running, and turn a peer away when every slot
// is taken. A transcription of that part of libTolvex/plc/examples/
// EchoServer.st and ModbusServer.st onto the runtime stand-in.
#pragma once

#include "block_call.h"
#include "block_lookup.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace demo {

std::string peerName(const tagST_HSOCKET& handle);

class ServerFront {
public:
    static constexpr std::uint32_t kAcceptTimeoutMs = 200;
    static constexpr std::chrono::seconds kRetryInterval{2};    // after a failed listen
    static constexpr std::chrono::seconds kRelistenInterval{5}; // while listening

    using Log = std::function<void(const std::string&)>;
    // Places a peer in a free slot (and logs it), or returns false: every one
    // of the program's slots is taken.
    using Take = std::function<bool(const tagST_HSOCKET&)>;

    // Finds the blocks in the runtime's externals table and places the
    // instances in memory. Throws std::runtime_error when a block is not
    // registered, std::bad_alloc when memory is too small.
    ServerFront(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                const std::string& address, std::uint32_t port, int slots, Log log);

    // One task cycle: listening, then accepting (once listening).
    void cycle(const Take& take);

    static std::size_t memoryNeeded();

private:
    void listenCycle();
    void acceptCycle(const Take& take);

    Log log_;
    std::string address_;
    std::uint32_t port_;
    int slots_;
    bool listening_ = false;
    std::chrono::steady_clock::time_point retryAt_{};
    bool rejecting_ = false;
    BlockCall<tagfb_socketlisten_main_struct> listen_;
    BlockCall<tagfb_socketaccept_main_struct> accept_;
    BlockCall<tagfb_socketclose_main_struct> reject_;
};

} // namespace demo
