// The PLC program of one stress task: client sessions built from the connect,
// send, receive and close blocks, each checking that every byte comes back.
#pragma once

#include "applicationMemory.h"
#include "block_call.h"
#include "records/fbrecords.h"
#include "runtime.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace stress {

// Results of one block type: operations that succeeded, and failures by the
// udiErrorID they reported.
struct BlockFigures {
    std::uint64_t completed = 0;
    std::array<std::uint64_t, 8> failedWith{}; // index = udiErrorID (7: any other)

    std::uint64_t failed() const;
    void add(const BlockFigures& other);
    void recordFailure(std::uint32_t errorId);
};

// What a task's sessions did, summed over every application it ran.
struct TaskFigures {
    BlockFigures connect, send, receive, close;
    std::uint64_t bytesSent = 0;            // by sends that succeeded
    std::uint64_t bytesVerified = 0;        // echoed back and equal to what was sent
    std::uint64_t chunksVerified = 0;       // chunks that came back whole
    std::uint64_t mismatches = 0;           // receives whose bytes were not the next ones sent
    std::uint64_t quietWaits = 0;           // receives on a quiet connection that timed out
    std::uint64_t overlapped = 0;           // chunks whose receive was started with their send
    std::vector<std::string> mismatchNotes; // the first few, for the report

    void add(const TaskFigures& other);
};

// One application's program for one task. Its block instances and data
// buffers live in the application's memory; the sessions' own state (what was
// sent, how much has come back) lives in the program. cycle() runs once per
// task cycle on the task thread; figures are written only there.
class ClientProgram {
public:
    static constexpr std::uint32_t kChunkMax = 1024; // bytes of one send
    static constexpr std::uint32_t kRoundsMax = 8;   // chunks per connection
    static constexpr std::uint32_t kConnectTimeoutMs = 5000;
    static constexpr std::uint32_t kTransferTimeoutMs = 5000;
    static constexpr std::uint32_t kQuietWaitMaxMs = 2000;

    struct Blocks {
        standin::BlockEntry<tagfb_socketconnect_main_struct> connect;
        standin::BlockEntry<tagfb_socketsend_main_struct> send;
        standin::BlockEntry<tagfb_socketreceive_main_struct> receive;
        standin::BlockEntry<tagfb_socketclose_main_struct> close;
    };

    // Places the instances and buffers of `sessions` sessions in memory. Session
    // i connects to ports[(first + i) % ports.size()] on 127.0.0.1. `seed`
    // makes each application's data different. Throws std::bad_alloc when memory
    // is too small.
    ClientProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
                  const std::vector<std::uint16_t>& ports, int first, std::uint32_t seed,
                  TaskFigures& figures);

    void cycle();

    // Instances whose xBusy is TRUE now: operations in flight. Call only while
    // the task is stopped.
    std::size_t busyInstances() const;

    // Bytes of application memory that `sessions` sessions need.
    static std::size_t memoryNeeded(int sessions);

private:
    // Waiting: a receive on a quiet connection (nothing sent, so nothing may
    // arrive) that ends with its time-out; it keeps operations waiting on the
    // network at any moment, for the downloads to cut short. Exchanging: the
    // receive for the echo is started in the same cycle as the send, so a send
    // and a receive run on the same connection at once.
    enum class State { Connecting, Waiting, Sending, Exchanging, Receiving, Closing };

    struct Session {
        State state = State::Connecting;
        demo::BlockCall<tagfb_socketconnect_main_struct> connect;
        demo::BlockCall<tagfb_socketsend_main_struct> send;
        demo::BlockCall<tagfb_socketreceive_main_struct> receive;
        demo::BlockCall<tagfb_socketclose_main_struct> close;
        std::uint8_t* sendBuffer;       // in application memory
        std::uint8_t* receiveBuffer;    // in application memory
        std::vector<std::uint8_t> sent; // the chunk in flight, as sent
        std::uint32_t echoed = 0;       // bytes of it verified so far
        std::uint32_t roundsLeft = 0;
        std::minstd_rand random;
        bool sendDone = false; // Exchanging: which of the two has finished
        bool receiveDone = false;
        bool failed = false; // Exchanging: close once both have finished
    };

    void step(int index, Session& s);
    void prepareChunk(Session& s);
    void startChunk(Session& s);
    void nextChunk(Session& s);
    void startWaiting(Session& s);
    void finishExchange(Session& s);
    void mismatch(int index, const std::string& problem);
    bool verifyReceived(int index, Session& s);
    void checkReceived(int index, Session& s);

    TaskFigures& figures_;
    std::vector<Session> sessions_;
};

} // namespace stress
