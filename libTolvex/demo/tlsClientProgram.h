// A PLC program of the TLS blocks: a client that checks its server against a
// CA, sends one line and reads the answer. A transcription of
// libTolvex/plc/examples/TlsClient.st onto the runtime stand-in: the same
// steps, context number, buffer and time-outs.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <cstdint>
#include <string>

namespace demo {

class TlsClientProgram {
public:
    static constexpr std::uint32_t kContext = 2;
    static constexpr std::uint32_t kAnswerSize = 256;

    // Throws std::runtime_error when a block is not registered.
    TlsClientProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                     const std::string& caFile, const std::string& server,
                     const std::string& serverName, std::uint32_t port, const std::string& request);

    void cycle();
    // Starts one more run (xStart); the first starts by itself.
    void startAgain() { start_ = true; }

    bool idle() const { return step_ == Step::Idle && !start_; }
    std::uint32_t error() const { return error_; }
    std::string answer() const;
    bool verified() const { return verified_; }
    std::string cipher() const { return cipher_; }
    static std::size_t memoryNeeded();

private:
    enum class Step { Idle, Context, Connecting, Sending, Receiving, Status, Closing };

    BlockCall<tagfb_sockettlscontext_main_struct> context_;
    BlockCall<tagfb_sockettlsconnect_main_struct> connect_;
    BlockCall<tagfb_socketsend_main_struct> send_;
    BlockCall<tagfb_socketreceiveex_main_struct> receive_;
    BlockCall<tagfb_sockettlsstatus_main_struct> status_;
    BlockCall<tagfb_socketclose_main_struct> close_;
    std::uint8_t* request_;
    std::uint8_t* answer_;
    std::uint32_t answerLength_ = 0;
    bool start_ = true;
    Step step_ = Step::Idle;
    std::uint32_t error_ = 0;
    bool verified_ = false;
    std::string cipher_;
};

} // namespace demo
