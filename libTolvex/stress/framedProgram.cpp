/*
 * Runs echo sessions as state machines that check framed receives against a queue of the messages
 * sent. Each cycle steps every session once: a connect that succeeds draws a framing and a first
 * batch, the batch goes out in one or two pieces, and every receive result is matched with the
 * oldest outstanding message. When the queue is empty and both pieces are out, the next batch
 * follows or the connection closes and a new one is opened. Block instances and buffers lie in the
 * application's memory, while the queue and random generator stay in the session. Results go to a
 * figures object that the caller owns and must keep alive.
 */
#include "framedProgram.h"

#include <algorithm>
#include <cstring>

namespace stress {
namespace {

// Caps the stored texts only; the mismatch counter goes on past it.
constexpr std::size_t kMismatchNotes = 8;
constexpr std::uint32_t kFixedLength = 16;

} // namespace

// Adds every counter in full but takes over notes only until the cap is reached, so mismatches may
// exceed the number of notes.
void FramedFigures::add(const FramedFigures& other) {
    receive.add(other.receive);
    messagesVerified += other.messagesVerified;
    tooLongSkipped += other.tooLongSkipped;
    mismatches += other.mismatches;
    for (const std::string& note : other.mismatchNotes)
        if (mismatchNotes.size() < kMismatchNotes)
            mismatchNotes.push_back(note);
}

// Must cover what the constructor allocates for each session: four block records and two buffers,
// six allocations in all. The slack is counted once for each, enough for alignments up to 16.
std::size_t FramedProgram::memoryNeeded(int sessions) {
    constexpr std::size_t slack = 16; // alignment between records
    return static_cast<std::size_t>(sessions) *
           (sizeof(tagfb_socketconnect_struct) + sizeof(tagfb_socketsend_struct) +
            sizeof(tagfb_socketreceiveframe_struct) + sizeof(tagfb_socketclose_struct) +
            kSendBuffer + kBuffer + 6 * slack);
}

// Needs a non-empty ports list, since its size is the divisor that picks the port. Throws
// std::bad_alloc, through allocate, when the memory is too small.
FramedProgram::FramedProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
                             const std::vector<std::uint16_t>& ports, int first, std::uint32_t seed,
                             FramedFigures& figures)
    : figures_(figures) {
    sessions_.reserve(static_cast<std::size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        // The initialisers are positional and must follow the field order of Session. The + 1 in
        // the seed matters because minstd_rand replaces a seed of 0 by 1: with seed 0, sessions 0
        // and 1 would otherwise draw the same numbers.
        Session s{State::Connecting,
                  Framing::Lines,
                  {blocks.connect, memory.allocate<tagfb_socketconnect_struct>()},
                  {blocks.send, memory.allocate<tagfb_socketsend_struct>()},
                  {blocks.receiveFrame, memory.allocate<tagfb_socketreceiveframe_struct>()},
                  {blocks.close, memory.allocate<tagfb_socketclose_struct>()},
                  memory.allocate<std::uint8_t>(kSendBuffer),
                  memory.allocate<std::uint8_t>(kBuffer),
                  {},
                  0,
                  std::minstd_rand(seed * 104729u + static_cast<std::uint32_t>(i) + 1u)};
        std::strcpy(s.connect->sIPAddress, "127.0.0.1");
        s.connect->udiPort = ports[static_cast<std::size_t>(first + i) % ports.size()];
        s.connect->udiTimeout = ClientProgram::kConnectTimeoutMs;
        s.send->pData = s.sendBuffer;
        s.send->udiTimeout = ClientProgram::kTransferTimeoutMs;
        s.receive->pBuffer = s.receiveBuffer;
        s.receive->udiLength = kBuffer;
        s.receive->udiMaxLength = kMaxLength;
        sessions_.push_back(std::move(s));
    }
}

void FramedProgram::cycle() {
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        step(static_cast<int>(i), sessions_[i]);
}

std::size_t FramedProgram::busyInstances() const {
    std::size_t busy = 0;
    for (const Session& s : sessions_)
        busy += standin::isBusy(s.connect->xBusy) + standin::isBusy(s.send->xBusy) +
                standin::isBusy(s.receive->xBusy) + standin::isBusy(s.close->xBusy);
    return busy;
}

// Each connection takes one framing: CR LF lines, a 2-byte length at offset
// 4 counting the bytes after it (as Modbus TCP), or 16-byte records.
void FramedProgram::startConnection(Session& s) {
    auto& r = *s.receive.instance();
    s.framing = static_cast<Framing>(s.random() % 3);
    r.udiMode = s.framing == Framing::Lines ? 1 : s.framing == Framing::LengthField ? 3 : 2;
    r.abyDelimiter[0] = '\r';
    r.abyDelimiter[1] = '\n';
    r.udiDelimiterLength = 2;
    r.udiFixedLength = kFixedLength;
    r.udiLengthOffset = 4;
    r.udiLengthSize = 2;
    r.xLengthLittleEndian = 0;
    r.diLengthAdjust = 0;
    // A connection that ended early may have left messages here that will never be echoed.
    s.expected.clear();
    // Gives 1 to 8 batches, counting the one prepared just below.
    s.batchesLeft = 1 + static_cast<std::uint32_t>(s.random() % 8);
    prepareBatch(s);
}

// A message of the session's framing; a too long one is longer than
// kMaxLength. No framing's own bytes occur inside its data.
std::string FramedProgram::message(Session& s, bool tooLong) {
    const auto length = static_cast<std::uint32_t>(tooLong ? kMaxLength + 1 + s.random() % 60
                                                           : 8 + s.random() % 90);
    std::string m;
    switch (s.framing) {
    case Framing::Lines:
        // The characters run from '0' (48) to 'z' (48 + 74 = 122), so neither CR nor LF can end a
        // line early.
        for (std::uint32_t i = 0; i + 2 < length; ++i)
            m.push_back(static_cast<char>('0' + s.random() % 75));
        m += "\r\n";
        break;
    case Framing::LengthField: {
        // The header takes 6 bytes. A length of 20 gives 14 bytes after it, written high byte
        // first as 0, 14, which agrees with xLengthLittleEndian = 0.
        const std::uint32_t after = length - 6;
        m = {static_cast<char>(s.random()), static_cast<char>(s.random()),  0, 0,
             static_cast<char>(after >> 8), static_cast<char>(after & 0xFF)};
        for (std::uint32_t i = 0; i < after; ++i)
            m.push_back(static_cast<char>(s.random()));
        break;
    }
    case Framing::Fixed:
        for (std::uint32_t i = 0; i < kFixedLength; ++i)
            m.push_back(static_cast<char>(s.random()));
        break;
    }
    return m;
}

// Overwrites the send buffer, so no send may still be reading from it when this is called.
void FramedProgram::prepareBatch(Session& s) {
    const std::uint32_t count = 1 + static_cast<std::uint32_t>(s.random() % kBatchMax);
    std::string batch;
    for (std::uint32_t i = 0; i < count; ++i) {
        // About one message in eight is too long, except with fixed records, whose size cannot
        // vary.
        const bool tooLong = s.framing != Framing::Fixed && s.random() % 8 == 0;
        Expected e{message(s, tooLong), tooLong};
        batch += e.bytes;
        s.expected.push_back(std::move(e));
    }
    // The largest batch is 4 messages of 188 bytes, 752 in all, which fits the 800 bytes of
    // kSendBuffer. Raising the message lengths means checking this again.
    std::memcpy(s.sendBuffer, batch.data(), batch.size());
    s.batchEnd = static_cast<std::uint32_t>(batch.size());
    // The cut lies between 1 and batchEnd. With a batch of 40 bytes, 15 sends 15 and later 25; 40
    // sends everything at once, so restSent starts out true and no empty second piece is sent.
    s.restAt = 1 + static_cast<std::uint32_t>(s.random() % s.batchEnd);
    s.restDelay = static_cast<std::uint32_t>(s.random() % 30);
    s.restSent = s.restAt == s.batchEnd;
    s.send->pData = s.sendBuffer;
    s.send->udiLength = s.restAt;
    s.state = State::Sending;
}

// The blocks are cycled in a fixed order, so a state set by one can start the next in the same
// cycle: a finished connect starts the send, a finished send the receive. A failed connect leaves
// the state at Connecting, and the request is simply made again.
void FramedProgram::step(int index, Session& s) {
    if (s.connect.cycle(s.state == State::Connecting)) {
        if (!s.connect->xError) {
            s.send->hSocket = s.connect->hSocket;
            s.receive->hSocket = s.connect->hSocket;
            s.close->hSocket = s.connect->hSocket;
            startConnection(s);
        }
    }

    // The second piece goes while the framed receives wait for it, once the
    // send block is free again.
    const bool sendRest = (s.state == State::Receiving || s.state == State::BatchDone) &&
                          !s.restSent && !s.send.active() && s.restDelay-- == 0;
    // restDelay counts down only in cycles where the other conditions hold, as they are tested
    // first. It wraps below zero when it fires, which does no harm because restSent then blocks
    // the test until prepareBatch sets a new delay.
    if (sendRest) {
        s.send->pData = s.sendBuffer + s.restAt;
        s.send->udiLength = s.batchEnd - s.restAt;
        s.restSent = true;
    }
    // Both pieces end here. Only the first moves the session on to Receiving; the second must
    // leave Receiving or BatchDone as it is, unless it failed.
    if (s.send.cycle(s.state == State::Sending || sendRest)) {
        if (s.send->xError)
            s.state = State::Closing;
        else if (s.state == State::Sending)
            s.state = State::Receiving;
    }

    // Stays requested while messages are outstanding, so one receive follows another without a
    // change of state.
    if (s.receive.cycle(s.state == State::Receiving)) {
        received(index, s);
    }
    // Short and varying time-outs: many receives end with part of a message.
    if (!s.receive.active())
        s.receive->udiTimeout = 1 + static_cast<std::uint32_t>(s.random() % 20);

    // The receives may be through with a batch (a too long message is
    // reported before all its bytes are in) while its second piece is still
    // to go: the next batch follows it, never overtakes it.
    if (s.state == State::BatchDone && s.restSent && !s.send.active()) {
        // The send block is idle here, so prepareBatch may refill the buffer. With batchesLeft at
        // 1 the count drops to 0 and the connection closes.
        if (--s.batchesLeft > 0)
            prepareBatch(s);
        else
            s.state = State::Closing;
    }

    // The session reconnects whether or not the close reported an error, from the next cycle on,
    // since the connect block has already had its turn in this one.
    if (s.close.cycle(s.state == State::Closing)) {
        s.state = State::Connecting;
    }
}

// Judges one finished receive. Errors 4 and 3 return before the queue is touched; any other result
// uses up the oldest expected message, if there is one.
void FramedProgram::received(int index, Session& s) {
    const auto& r = *s.receive.instance();
    if (!r.xError) {
        ++figures_.receive.completed;
    } else {
        figures_.receive.recordFailure(r.udiErrorID);
    }
    // The message stays at the front of the queue, and a later receive must deliver it whole, not
    // just its remainder. The failure is counted, but not as a mismatch.
    if (r.xError && r.udiErrorID == 4)
        return; // the rest comes with the next receive
    if (r.xError && r.udiErrorID == 3) {
        s.state = State::Closing; // the connection is gone (a download closed it)
        return;
    }
    if (s.expected.empty()) {
        mismatch(index, "a receive ended with nothing outstanding");
        s.state = State::Closing;
        return;
    }
    // The echo keeps the order of sending, so the front entry is the only valid match.
    const Expected e = s.expected.front();
    s.expected.pop_front();
    if (e.tooLong) {
        // Error 5 is the one right answer to a too long message; for a message of normal length it
        // is a mismatch.
        if (r.xError && r.udiErrorID == 5) {
            ++figures_.tooLongSkipped;
        } else {
            mismatch(index, "a message of " + std::to_string(e.bytes.size()) +
                                " bytes was not reported as too long");
            s.state = State::Closing;
            return;
        }
    } else if (r.xError || r.udiReceived != e.bytes.size() ||
               std::memcmp(s.receiveBuffer, e.bytes.data(), e.bytes.size()) != 0) {
        // The size compared includes the delimiter or length header, so the block has to hand
        // these over with the data.
        mismatch(index, r.xError ? "error " + std::to_string(r.udiErrorID) + " for a message"
                                 : std::to_string(r.udiReceived) + " bytes for a message of " +
                                       std::to_string(e.bytes.size()));
        s.state = State::Closing;
        return;
    } else {
        ++figures_.messagesVerified;
    }
    if (s.expected.empty())
        s.state = State::BatchDone;
}

// Only records the problem; the callers set Closing themselves, so that the session starts afresh
// on a new connection.
void FramedProgram::mismatch(int index, const std::string& problem) {
    ++figures_.mismatches;
    if (figures_.mismatchNotes.size() < kMismatchNotes)
        figures_.mismatchNotes.push_back("framed session " + std::to_string(index) + ": " +
                                         problem);
}

} // namespace stress
