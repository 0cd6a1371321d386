// A PLC program of the TLS blocks: an echo server for one peer at a time. A
// transcription of libTolvex/plc/examples/TlsEchoServer.st onto the runtime
// stand-in: the same steps, context number, buffer and time-outs; BlockCall
// lowers xExecute in the call after an operation has finished.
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
class TlsEchoServerProgram {
public:
    static constexpr std::uint32_t kContext = 1;
    static constexpr std::uint32_t kBufferSize = 1024;
    static constexpr std::uint32_t kTimeoutMs = 1000;
    static constexpr std::chrono::seconds kRetryInterval{2};

    // Throws std::runtime_error when a block is not registered.
    TlsEchoServerProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                         const std::string& certFile, const std::string& keyFile,
                         std::uint32_t port);

    void cycle();

    std::uint32_t refused() const { return refused_; }
    std::uint32_t echoed() const { return echoed_; }
    // Times the program listened (again after an application event).
    std::uint32_t listened() const { return listened_; }
    static std::size_t memoryNeeded();

private:
    enum class Step { Context, Listening, Accepting, Receiving, Answering, Closing, Waiting };

    BlockCall<tagfb_sockettlscontext_main_struct> context_;
    BlockCall<tagfb_sockettlslisten_main_struct> listen_;
    BlockCall<tagfb_socketaccept_main_struct> accept_;
    BlockCall<tagfb_socketreceiveex_main_struct> receive_;
    BlockCall<tagfb_socketsend_main_struct> send_;
    BlockCall<tagfb_socketclose_main_struct> close_;
    standin::BlockEntry<tagfb_socketstatus_main_struct> statusEntry_;
    tagfb_socketstatus_struct* serverStatus_;
    std::uint8_t* buffer_;
    Step step_ = Step::Context;
    std::chrono::steady_clock::time_point retryAt_{};
    std::uint32_t refused_ = 0;
    std::uint32_t echoed_ = 0;
    std::uint32_t listened_ = 0;
};

} // namespace demo
