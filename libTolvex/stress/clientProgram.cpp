/*
 * Drives a set of client sessions that connect, send random chunks, check that the same bytes come
 * back, and close, over and over. Each cycle() calls step() for every session, which calls its
 * four blocks in turn and moves the session's state on when one finishes. Block records and
 * transfer buffers live in the application memory, while the expected bytes and progress stay in
 * the session. Since the received length is read off the buffer's content, the buffer has to be
 * cleared before each receive that may bring data. Results go to the caller's TaskFigures, which
 * must outlive the program.
 */
#include "clientProgram.h"

#include <algorithm>
#include <cstring>

namespace stress {
namespace {

// Limits the notes only, both when recording and when merging; the mismatch count goes on rising.
constexpr std::size_t kMismatchNotes = 8;

} // namespace

std::uint64_t BlockFigures::failed() const {
    std::uint64_t sum = 0;
    for (std::uint64_t n : failedWith)
        sum += n;
    return sum;
}

void BlockFigures::add(const BlockFigures& other) {
    completed += other.completed;
    for (std::size_t i = 0; i < failedWith.size(); ++i)
        failedWith[i] += other.failedWith[i];
}

// Error numbers beyond the table share its last entry: with ten entries, error 12 is counted at
// index 9.
void BlockFigures::recordFailure(std::uint32_t errorId) {
    ++failedWith[std::min<std::size_t>(errorId, failedWith.size() - 1)];
}

// Notes are taken over in order until the limit is reached, so those merged first are the ones
// kept.
void TaskFigures::add(const TaskFigures& other) {
    connect.add(other.connect);
    send.add(other.send);
    receive.add(other.receive);
    close.add(other.close);
    bytesSent += other.bytesSent;
    bytesVerified += other.bytesVerified;
    chunksVerified += other.chunksVerified;
    mismatches += other.mismatches;
    quietWaits += other.quietWaits;
    overlapped += other.overlapped;
    for (const std::string& note : other.mismatchNotes)
        if (mismatchNotes.size() < kMismatchNotes)
            mismatchNotes.push_back(note);
}

// Has to match the allocations in the constructor: four records and two buffers per session, hence
// six times the slack. An allocation added there without its share here can make allocate() throw.
std::size_t ClientProgram::memoryNeeded(int sessions) {
    constexpr std::size_t slack = 16; // alignment between records
    return static_cast<std::size_t>(sessions) *
           (sizeof(tagfb_socketconnect_struct) + sizeof(tagfb_socketsend_struct) +
            sizeof(tagfb_socketreceive_struct) + sizeof(tagfb_socketclose_struct) + 2 * kChunkMax +
            6 * slack);
}

ClientProgram::ClientProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
                             const std::vector<std::uint16_t>& ports, int first, std::uint32_t seed,
                             TaskFigures& figures)
    : figures_(figures) {
    // The blocks and buffers are in the application memory, so moving a Session into the vector
    // leaves the pointers stored in the records valid.
    sessions_.reserve(static_cast<std::size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        // The braces are evaluated left to right, so each session's records and buffers lie in the
        // area in this order. Sessions begin in Connecting, and the first cycle starts their
        // connects.
        Session s{State::Connecting,
                  {blocks.connect, memory.allocate<tagfb_socketconnect_struct>()},
                  {blocks.send, memory.allocate<tagfb_socketsend_struct>()},
                  {blocks.receive, memory.allocate<tagfb_socketreceive_struct>()},
                  {blocks.close, memory.allocate<tagfb_socketclose_struct>()},
                  memory.allocate<std::uint8_t>(kChunkMax),
                  memory.allocate<std::uint8_t>(kChunkMax),
                  {},
                  0,
                  0,
                  std::minstd_rand(seed * 7919u + static_cast<std::uint32_t>(i) + 1u),
                  false,
                  false,
                  false};
        std::strcpy(s.connect->sIPAddress, "127.0.0.1");
        // Spreads sessions over the ports in turn: with three ports and first = 5, the sessions
        // use indexes 2, 0, 1, 2 and so on. The list must not be empty, as its size is the
        // divisor.
        s.connect->udiPort = ports[static_cast<std::size_t>(first + i) % ports.size()];
        s.connect->udiTimeout = kConnectTimeoutMs;
        s.send->pData = s.sendBuffer;
        s.send->udiTimeout = kTransferTimeoutMs;
        s.receive->pBuffer = s.receiveBuffer;
        s.receive->udiLength = kChunkMax;
        s.receive->udiTimeout = kTransferTimeoutMs;
        sessions_.push_back(std::move(s));
    }
}

void ClientProgram::cycle() {
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        step(static_cast<int>(i), sessions_[i]);
}

// Counts up to four blocks per session and reads the flags without calling the blocks, so it does
// not advance an operation.
std::size_t ClientProgram::busyInstances() const {
    std::size_t busy = 0;
    for (const Session& s : sessions_)
        busy += standin::isBusy(s.connect->xBusy) + standin::isBusy(s.send->xBusy) +
                standin::isBusy(s.receive->xBusy) + standin::isBusy(s.close->xBusy);
    return busy;
}

// Every instance is called once per cycle, as a PLC program calls its blocks;
// a block whose operation finished starts the next state's block in the same
// cycle.
void ClientProgram::step(int index, Session& s) {
    // A failed connect leaves the state at Connecting, so the next cycle asks for it again.
    if (s.connect.cycle(s.state == State::Connecting)) {
        if (s.connect->xError) {
            figures_.connect.recordFailure(s.connect->udiErrorID); // tried again
        } else {
            ++figures_.connect.completed;
            // All three blocks need the handle before a state is chosen below, because the send or
            // receive may start later in this same call.
            s.send->hSocket = s.connect->hSocket;
            s.receive->hSocket = s.connect->hSocket;
            s.close->hSocket = s.connect->hSocket;
            // At least 1, because nextChunk() counts one off before it tests: with 3, the third
            // verified chunk leads to the close.
            s.roundsLeft = 1 + static_cast<std::uint32_t>(s.random() % kRoundsMax);
            // Half of the connections first listen in silence, which checks that no bytes turn up
            // before anything was sent.
            if (s.random() % 2 == 0) {
                startWaiting(s);
            } else {
                startChunk(s);
            }
        }
    }

    // Taken after the connect, so an exchange started there runs both blocks in this cycle. The
    // flags sendDone and receiveDone keep a finished half from being started again while the other
    // half is still working.
    const bool exchanging = s.state == State::Exchanging;
    if (s.send.cycle(s.state == State::Sending || (exchanging && !s.sendDone))) {
        if (s.send->xError) {
            figures_.send.recordFailure(s.send->udiErrorID);
        } else {
            ++figures_.send.completed;
            figures_.bytesSent += s.sent.size();
        }
        // In an exchange neither half may change the state alone; each sets its flag, and
        // finishExchange() decides once both are done.
        if (s.state == State::Exchanging) {
            s.sendDone = true;
            s.failed = s.failed || s.send->xError;
            finishExchange(s);
        } else if (s.send->xError) {
            s.state = State::Closing;
        } else {
            // Clears old data that would otherwise count as received, and restores the time-out
            // that startWaiting() may have shortened.
            std::memset(s.receiveBuffer, 0, kChunkMax);
            s.receive->udiTimeout = kTransferTimeoutMs;
            s.state = State::Receiving;
        }
    }

    if (s.receive.cycle(s.state == State::Receiving || s.state == State::Waiting ||
                        (exchanging && !s.receiveDone))) {
        if (s.state == State::Exchanging) {
            s.receiveDone = true;
            if (s.receive->xError) {
                figures_.receive.recordFailure(s.receive->udiErrorID);
                // 4: no echo yet; the rest is received once the send is done.
                s.failed = s.failed || s.receive->udiErrorID != 4;
            } else {
                ++figures_.receive.completed;
                s.failed = s.failed || !verifyReceived(index, s);
            }
            finishExchange(s);
        } else if (s.state == State::Waiting) {
            // Here a time-out is the wanted result, so error 4 is counted as a quiet wait and not
            // as a failure. Data is a mismatch, and other errors close the connection.
            if (!s.receive->xError) {
                mismatch(index, "bytes arrived on a connection that had sent nothing");
                s.state = State::Closing;
            } else if (s.receive->udiErrorID == 4) {
                ++figures_.quietWaits;
                startChunk(s);
            } else {
                figures_.receive.recordFailure(s.receive->udiErrorID);
                s.state = State::Closing;
            }
        } else if (s.receive->xError) {
            figures_.receive.recordFailure(s.receive->udiErrorID);
            // 4: nothing arrived within the time-out; wait again. 3: the
            // connection is gone.
            if (s.receive->udiErrorID != 4)
                s.state = State::Closing;
        } else {
            ++figures_.receive.completed;
            // An echo may come in pieces: for a chunk of 1000 bytes, receives of 600 and 400 each
            // complete here, and only the second one finishes the chunk.
            checkReceived(index, s);
        }
    }

    // Called last, so a Closing state set by any block above starts the close in the same cycle.
    if (s.close.cycle(s.state == State::Closing)) {
        if (s.close->xError)
            figures_.close.recordFailure(s.close->udiErrorID);
        else
            ++figures_.close.completed;
        // Reconnects even after a failed close, so a session never stops; the connect starts in
        // the next cycle.
        s.state = State::Connecting;
    }
}

// A chunk of 1 to kChunkMax bytes, none of them zero: the receive block tells
// no byte count, so the received length is where the cleared buffer's zeros
// begin.
void ClientProgram::prepareChunk(Session& s) {
    // The remainder runs from 0 to kChunkMax - 1, so adding 1 rules out an empty chunk and allows
    // a full one.
    const std::uint32_t length = 1 + static_cast<std::uint32_t>(s.random() % kChunkMax);
    s.sent.resize(length);
    // The remainder is 0 to 254, which gives byte values 1 to 255.
    for (std::uint8_t& b : s.sent)
        b = static_cast<std::uint8_t>(1 + s.random() % 255);
    // The echo is later compared with s.sent, not with this copy in the application memory.
    std::memcpy(s.sendBuffer, s.sent.data(), length);
    s.send->udiLength = length;
    s.echoed = 0;
}

// Half of the chunks are sent with their receive already started, so that a
// receive waits on the connection while the send goes out.
void ClientProgram::startChunk(Session& s) {
    prepareChunk(s);
    if (s.random() % 2 == 0) {
        s.state = State::Sending;
        return;
    }
    std::memset(s.receiveBuffer, 0, kChunkMax);
    s.receive->udiTimeout = kTransferTimeoutMs;
    // Both flags must be down before step() sees Exchanging, or a flag left from the last exchange
    // would keep that half from starting.
    s.sendDone = s.receiveDone = s.failed = false;
    ++figures_.overlapped;
    s.state = State::Exchanging;
}

// Reached only when the whole chunk has come back and matched.
void ClientProgram::nextChunk(Session& s) {
    ++figures_.chunksVerified;
    if (--s.roundsLeft > 0) {
        startChunk(s);
    } else {
        s.state = State::Closing;
    }
}

// Once both the send and the receive of an exchange have finished: close after
// a failure, receive the rest of the echo, or go on with the next chunk.
void ClientProgram::finishExchange(Session& s) {
    // Called after each half, so the first call returns here and the second one decides.
    if (!s.sendDone || !s.receiveDone) {
        return;
    }
    if (s.failed) {
        // Waiting for both halves before closing means that neither block is still working on the
        // connection when the close starts.
        s.state = State::Closing;
    } else if (s.echoed < s.sent.size()) {
        // The receive brought only part, or timed out with nothing. With 300 of 800 bytes echoed,
        // the Receiving state fetches the other 500; echoed keeps its value, so checking resumes
        // at byte 300.
        std::memset(s.receiveBuffer, 0, kChunkMax);
        s.state = State::Receiving;
    } else {
        nextChunk(s);
    }
}

void ClientProgram::startWaiting(Session& s) {
    std::memset(s.receiveBuffer, 0, kChunkMax);
    // Gives 50 up to 49 + kQuietWaitMaxMs. The shorter time-out stays in the record until the next
    // receive for a chunk sets it back.
    s.receive->udiTimeout = 50 + static_cast<std::uint32_t>(s.random() % kQuietWaitMaxMs);
    s.state = State::Waiting;
}

void ClientProgram::mismatch(int index, const std::string& problem) {
    ++figures_.mismatches;
    if (figures_.mismatchNotes.size() < kMismatchNotes)
        figures_.mismatchNotes.push_back("session " + std::to_string(index) + ": " + problem);
}

// Checks what one receive brought against the outstanding part of the chunk and
// counts it as echoed; false (and a mismatch recorded) when it is wrong.
bool ClientProgram::verifyReceived(int index, Session& s) {
    const std::uint8_t* got = s.receiveBuffer;
    // Sent bytes are never 0, so the first zero marks the end of the data. A buffer without a zero
    // gives kChunkMax.
    const std::uint32_t length =
        static_cast<std::uint32_t>(std::find(got, got + kChunkMax, 0) - got);
    // Cannot wrap, since echoed grows only by lengths that were checked against this value.
    const std::uint32_t expected = static_cast<std::uint32_t>(s.sent.size()) - s.echoed;
    std::string problem;
    // The order matters: the length is compared with the outstanding part first, because the
    // comparisons after it read that many bytes of s.sent and would run past its end.
    if (length == 0) {
        problem = "a successful receive brought no byte";
    } else if (length > expected) {
        problem = std::to_string(length) + " bytes arrived where " + std::to_string(expected) +
                  " were outstanding";
    } else if (!std::equal(got, got + length, s.sent.begin() + s.echoed)) {
        // Finds the first differing byte and reports its position in the whole chunk: with 300
        // bytes already echoed, a difference at index 4 of the buffer is byte 304.
        const auto at = std::mismatch(got, got + length, s.sent.begin() + s.echoed);
        problem = "byte " + std::to_string(s.echoed + (at.first - got)) + " of the chunk is " +
                  std::to_string(*at.first) + ", sent as " + std::to_string(*at.second);
    } else if (std::any_of(got + length, got + kChunkMax, [](std::uint8_t b) { return b != 0; })) {
        // Catches data behind the first zero: a buffer of 7, 9, 0, 0, 5 has length 2, and the 5 is
        // reported.
        problem = "bytes beyond the received data were written";
    }
    // On a mismatch echoed and bytesVerified stay as they were, so only checked bytes are counted.
    if (!problem.empty()) {
        mismatch(index, problem);
        return false;
    }
    s.echoed += length;
    figures_.bytesVerified += length;
    return true;
}

// Handles receives outside an exchange. When part of the echo is missing the state stays
// Receiving, so the block is asked for the rest in the next cycle.
void ClientProgram::checkReceived(int index, Session& s) {
    if (!verifyReceived(index, s)) {
        s.state = State::Closing;
    } else if (s.echoed < s.sent.size()) {
        std::memset(s.receiveBuffer, 0, kChunkMax); // the rest is still coming
    } else {
        nextChunk(s);
    }
}

} // namespace stress
