// A PLC program of the connect by host name: a client that reports to a
// named server once per interval, connecting anew each time. A
// transcription of libTolvex/plc/examples/NameClient.st onto the runtime
// stand-in: the same steps, line, time-outs and interval; BlockCall lowers
// xExecute in the call after an operation has finished.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace demo {

// Its instances and line live in the application's memory; cycle() is its
// body, called once per task cycle on the task thread, as are the counters.
class NameClientProgram {
public:
    static constexpr std::uint32_t kConnectTimeoutMs = 2000;
    static constexpr std::uint32_t kSendTimeoutMs = 1000;
    static constexpr std::uint32_t kLineSize = 81; // STRING(80)

    // Finds the blocks in the runtime's externals table and places every
    // instance in memory. Throws std::runtime_error when a block is not
    // registered, std::bad_alloc when memory is too small.
    NameClientProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                      const std::string& server, std::uint32_t port,
                      std::chrono::milliseconds interval = std::chrono::seconds(1));

    void cycle();

    std::uint32_t sent() const { return sent_; }
    std::uint32_t lastError() const { return lastError_; }
    std::uint32_t failed() const { return failed_; }

    static std::size_t memoryNeeded();

private:
    enum class Step { Waiting, Connecting, Sending, Closing };
    void wait();

    BlockCall<tagfb_socketconnectname_main_struct> connect_;
    BlockCall<tagfb_socketsend_main_struct> send_;
    BlockCall<tagfb_socketclose_main_struct> close_;
    char* line_;
    std::chrono::milliseconds interval_;
    Step step_ = Step::Waiting;
    std::chrono::steady_clock::time_point due_;
    std::uint32_t sent_ = 0;
    std::uint32_t lastError_ = 0;
    std::uint32_t failed_ = 0;
};

} // namespace demo
