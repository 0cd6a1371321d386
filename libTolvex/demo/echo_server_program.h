// A PLC program built only from the six socket blocks: a TCP echo server that
// serves several peers at once. It is a transcription of
// libTolvex/plc/examples/EchoServer.st onto the runtime stand-in: the same
// steps, slots, time-outs and intervals; only the log lines are its own, and
// BlockCall lowers xExecute in the call after an operation has finished.
#pragma once

#include "block_call.h"
#include "instance_memory.h"
#include "records/fbrecords.h"
#include "runtime.h"
#include "serverFront.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace demo {

// One application of the echo server. Its block instances and buffers live in
// the application's memory; cycle() is its body, called once per task cycle on
// the task thread. Every step it takes is reported through `log`.
//
// The receive block reports no byte count, so each peer's buffer is cleared
// before a receive and the data end at its last non-zero byte: text is echoed
// exactly, trailing NUL bytes of a received chunk are not.
class EchoServerProgram {
public:
    static constexpr int kPeers = 8;
    static constexpr std::uint32_t kBufferSize = 1024;
    static constexpr std::uint32_t kReceiveTimeoutMs = 200;
    static constexpr std::uint32_t kSendTimeoutMs = 2000;

    using Log = std::function<void(const std::string&)>;

    // Finds the blocks in the runtime's externals table and places every
    // instance in memory. Throws std::runtime_error when a block is not
    // registered, std::bad_alloc when memory is too small.
    EchoServerProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                      const std::string& address, std::uint32_t port, Log log);

    void cycle();

    // Bytes of application memory the program needs.
    static std::size_t memoryNeeded();

private:
    enum class PeerState { Free, Receiving, Sending, Closing };

    struct Peer {
        PeerState state = PeerState::Free;
        std::string name; // address:port of the peer
        BlockCall<tagfb_socketreceive_main_struct> receive;
        BlockCall<tagfb_socketsend_main_struct> send;
        BlockCall<tagfb_socketclose_main_struct> close;
        std::uint8_t* buffer;
    };

    // Serves a new peer in a free slot; false when every slot is busy.
    bool take(const tagST_HSOCKET& handle);
    void peerCycle(int slot, Peer& peer);
    void startServing(Peer& peer, const tagST_HSOCKET& handle);

    Log log_;
    ServerFront front_;
    std::vector<Peer> peers_;
};

} // namespace demo
