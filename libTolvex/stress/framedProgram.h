// The PLC program of framed sessions in a stress task: each connects to an
// echo server, sends batches of messages of one framing in two pieces cut at
// any byte, the second some cycles after the first, and takes the echo back
// with framed receives of short time-outs, so that messages arrive split and
// joined and receives end mid-message; some messages are too long and must
// be skipped, the next one arriving intact.
#pragma once

#include "applicationMemory.h"
#include "block_call.h"
#include "clientProgram.h"
#include "records/fbrecords.h"

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace stress {

struct FramedFigures {
    BlockFigures receive;                   // the framed receives
    std::uint64_t messagesVerified = 0;     // whole and equal to the message sent
    std::uint64_t tooLongSkipped = 0;       // reported as too long where one was sent
    std::uint64_t mismatches = 0;           // anything else
    std::vector<std::string> mismatchNotes; // the first few

    void add(const FramedFigures& other);
};

class FramedProgram {
public:
    static constexpr std::uint32_t kBuffer = 256;    // the receive buffer
    static constexpr std::uint32_t kMaxLength = 128; // udiMaxLength: longer is too long
    static constexpr std::uint32_t kBatchMax = 4;    // messages per send
    static constexpr std::uint32_t kSendBuffer = kBatchMax * 200;

    struct Blocks {
        standin::BlockEntry<tagfb_socketconnect_main_struct> connect;
        standin::BlockEntry<tagfb_socketsend_main_struct> send;
        standin::BlockEntry<tagfb_socketreceiveframe_main_struct> receiveFrame;
        standin::BlockEntry<tagfb_socketclose_main_struct> close;
    };

    // As ClientProgram: `sessions` sessions, session i to
    // ports[(first + i) % ports.size()] on 127.0.0.1.
    FramedProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
                  const std::vector<std::uint16_t>& ports, int first, std::uint32_t seed,
                  FramedFigures& figures);

    void cycle();
    std::size_t busyInstances() const;
    static std::size_t memoryNeeded(int sessions);

private:
    enum class Framing { Lines, LengthField, Fixed };
    enum class State { Connecting, Sending, Receiving, BatchDone, Closing };
    struct Expected {
        std::string bytes;
        bool tooLong;
    };
    struct Session {
        State state = State::Connecting;
        Framing framing = Framing::Lines;
        demo::BlockCall<tagfb_socketconnect_main_struct> connect;
        demo::BlockCall<tagfb_socketsend_main_struct> send;
        demo::BlockCall<tagfb_socketreceiveframe_main_struct> receive;
        demo::BlockCall<tagfb_socketclose_main_struct> close;
        std::uint8_t* sendBuffer;
        std::uint8_t* receiveBuffer;
        std::deque<Expected> expected; // the echo still to come, in order
        std::uint32_t batchesLeft = 0;
        std::minstd_rand random;
        std::uint32_t restAt = 0;    // where the batch's second piece starts
        std::uint32_t batchEnd = 0;  // its length
        std::uint32_t restDelay = 0; // cycles until the second piece goes
        bool restSent = false;
    };

    void step(int index, Session& s);
    void startConnection(Session& s);
    void prepareBatch(Session& s);
    std::string message(Session& s, bool tooLong);
    void received(int index, Session& s);
    void mismatch(int index, const std::string& problem);

    FramedFigures& figures_;
    std::vector<Session> sessions_;
};

} // namespace stress
