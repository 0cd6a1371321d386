// A PLC program of the socket blocks with framed receives: a Modbus-TCP-style
// server of sixteen holding registers for several peers. It is a
// transcription of libTolvex/plc/examples/ModbusServer.st onto the runtime
// stand-in: the same steps, slots, framing, time-outs and answers; only the
// log lines are its own, and BlockCall lowers xExecute in the call after an
// operation has finished.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"
#include "serverFront.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace demo {

// One application of the server. Its block instances, buffers and registers
// live in the application's memory; cycle() is its body, called once per
// task cycle on the task thread.
class ModbusServerProgram {
public:
    static constexpr int kPeers = 4;
    static constexpr int kRegisters = 16;
    static constexpr std::uint32_t kMessageMax = 260; // Modbus TCP's largest message
    static constexpr std::uint32_t kRequestTimeoutMs = 200;
    static constexpr std::uint32_t kAnswerTimeoutMs = 2000;

    using Log = std::function<void(const std::string&)>;

    // Throws std::runtime_error when a block is not registered, std::bad_alloc
    // when memory is too small.
    ModbusServerProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                        const std::string& address, std::uint32_t port, Log log);

    void cycle();

    static std::size_t memoryNeeded();

private:
    enum class PeerState { Free, Receiving, Answering, Closing };

    struct Peer {
        PeerState state = PeerState::Free;
        std::string name;
        BlockCall<tagfb_socketreceiveframe_main_struct> request;
        BlockCall<tagfb_socketsend_main_struct> answer;
        BlockCall<tagfb_socketclose_main_struct> close;
        std::uint8_t* requestBuffer;
        std::uint8_t* answerBuffer;
    };

    bool take(const tagST_HSOCKET& handle);
    void peerCycle(int slot, Peer& peer);
    // The answer to the request in the peer's buffer, or false for bytes that
    // are no request (too short, another protocol): they get none.
    bool answer(Peer& peer);

    Log log_;
    ServerFront front_;
    std::uint16_t* registers_; // in application memory
    std::vector<Peer> peers_;
};

} // namespace demo
