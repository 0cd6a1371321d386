/*
 * Each session is a state machine that creates a UDP socket, perhaps waits on it in silence, then
 * sends and receives for some rounds, closes it and starts again. cycle() steps every session
 * once, and step() calls all four blocks each time, with the enable input true only in the state
 * that belongs to the block. sendNext() builds a datagram whose bytes follow from its id, sequence
 * number and position, so checkEcho() can compute what must come back without keeping a copy. The
 * outcome goes into the shared UdpFigures.
 */
#include "udpProgram.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace stress {
namespace {

constexpr std::size_t kMismatchNotes = 8;
constexpr std::uint32_t kHeader = 8; // the session's id and the datagram's sequence number

// The payload byte at `at` (from kHeader on) of datagram `sequence` of session `id`.
std::uint8_t payloadByte(std::uint32_t id, std::uint32_t sequence, std::uint32_t at) {
    // The sum wraps to a byte. Id 1, sequence 2, position 8 gives 31 + 14 + 8 = 53; the next
    // sequence number shifts every byte by 7, so a mix-up of two datagrams shows.
    return static_cast<std::uint8_t>(id * 31u + sequence * 7u + at);
}

std::uint32_t word(const std::uint8_t* at) {
    std::uint32_t value;
    // memcpy permits any alignment and keeps the host's byte order, the one in which sendNext()
    // wrote the word.
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

void UdpFigures::add(const UdpFigures& other) {
    create.add(other.create);
    sendTo.add(other.sendTo);
    receiveFrom.add(other.receiveFrom);
    close.add(other.close);
    verified += other.verified;
    truncated += other.truncated;
    lost += other.lost;
    late += other.late;
    quietWaits += other.quietWaits;
    mismatches += other.mismatches;
    // The counters add up in full, but only the first notes are kept, up to the limit.
    for (const std::string& note : other.mismatchNotes)
        if (mismatchNotes.size() < kMismatchNotes)
            mismatchNotes.push_back(note);
}

std::size_t UdpProgram::memoryNeeded(int sessions) {
    constexpr std::size_t slack = 16;
    // Must match what the constructor allocates: four instances and two buffers per session, with
    // 16 spare bytes for each of the six. The buffers and the slack alone take 700 + 512 + 96 =
    // 1308 bytes. A new allocation there needs its share here.
    return static_cast<std::size_t>(sessions) *
           (sizeof(tagfb_socketudpcreate_struct) + sizeof(tagfb_socketudpsendto_struct) +
            sizeof(tagfb_socketudpreceivefrom_struct) + sizeof(tagfb_socketudpclose_struct) +
            kLargest + kBuffer + 6 * slack);
}

UdpProgram::UdpProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
                       std::uint16_t echoPort, std::uint32_t seed, UdpFigures& figures)
    : figures_(figures), echoPort_(echoPort) {
    sessions_.reserve(static_cast<std::size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        // The id is seed * 1009 + i, so seed 2 and session 3 give 2021; neighbouring seeds share
        // no id while there are at most 1009 sessions. The braces are evaluated from left to
        // right, which fixes the order of the allocations.
        Session s{State::Creating,
                  {blocks.create, memory.allocate<tagfb_socketudpcreate_struct>()},
                  {blocks.sendTo, memory.allocate<tagfb_socketudpsendto_struct>()},
                  {blocks.receiveFrom, memory.allocate<tagfb_socketudpreceivefrom_struct>()},
                  {blocks.close, memory.allocate<tagfb_socketudpclose_struct>()},
                  memory.allocate<std::uint8_t>(kLargest),
                  memory.allocate<std::uint8_t>(kBuffer),
                  seed * 1009u + static_cast<std::uint32_t>(i),
                  0,
                  0,
                  0,
                  std::minstd_rand(seed * 7877u + static_cast<std::uint32_t>(i) + 1u)};
        std::strcpy(s.create->sIPAddress, "127.0.0.1");
        s.create->udiPort = 0;
        std::strcpy(s.sendTo->sRemoteIP, "127.0.0.1");
        s.sendTo->udiRemotePort = echoPort;
        // These pointers lead into application memory and not into `s`, so they stay valid when
        // the session is moved into the vector.
        s.sendTo->pData = s.sendBuffer;
        s.sendTo->udiTimeout = kEchoTimeoutMs;
        s.receiveFrom->pBuffer = s.receiveBuffer;
        s.receiveFrom->udiLength = kBuffer;
        sessions_.push_back(std::move(s));
    }
}

void UdpProgram::cycle() {
    for (std::size_t i = 0; i < sessions_.size(); ++i)
        step(static_cast<int>(i), sessions_[i]);
}

std::size_t UdpProgram::busyInstances() const {
    std::size_t busy = 0;
    // A session adds one for each of its instances that is busy, so it can count more than once.
    for (const Session& s : sessions_)
        busy += standin::isBusy(s.create->xBusy) + standin::isBusy(s.sendTo->xBusy) +
                standin::isBusy(s.receiveFrom->xBusy) + standin::isBusy(s.close->xBusy);
    return busy;
}

// A datagram of kHeader to kLargest bytes, larger than the receive's buffer
// about one time in four.
void UdpProgram::sendNext(Session& s) {
    // step() resets the number to 0 for a new socket, so the first datagram is 1 and an
    // acknowledged value of 0 means that none has come back.
    ++s.sequence;
    // The remainder runs from 0 to 692, which gives 8 to 700 bytes. The 188 lengths above 512 are
    // the ones that must come back cut.
    const std::uint32_t length =
        kHeader + static_cast<std::uint32_t>(s.random() % (kLargest - kHeader + 1));
    std::memcpy(s.sendBuffer, &s.id, 4);
    std::memcpy(s.sendBuffer + 4, &s.sequence, 4);
    for (std::uint32_t at = kHeader; at < length; ++at)
        s.sendBuffer[at] = payloadByte(s.id, s.sequence, at);
    // checkEcho() later compares this length with the size of the echo, so it must stay unchanged
    // until the next send.
    s.sendTo->udiLength = length;
    s.state = State::Sending;
}

void UdpProgram::step(int index, Session& s) {
    // The blocks are called in the order of the states, so a state set here already enables a
    // later block in the same cycle. A return to Sending from the receive part takes effect in the
    // next cycle.
    if (s.create.cycle(s.state == State::Creating)) {
        if (s.create->xError) {
            // The state stays Creating, which is what brings the next attempt.
            figures_.create.recordFailure(s.create->udiErrorID); // tried again
        } else {
            ++figures_.create.completed;
            // The other three blocks work on the handle of this socket and need it renewed after
            // every create.
            s.sendTo->hSocket = s.create->hSocket;
            s.receiveFrom->hSocket = s.create->hSocket;
            s.close->hSocket = s.create->hSocket;
            s.sequence = s.acknowledged = 0;
            s.roundsLeft = 1 + static_cast<std::uint32_t>(s.random() % kRoundsMax);
            if (s.random() % 2 == 0) {
                // From 50 to 2049 ms. The send branch puts kEchoTimeoutMs back before a receive
                // that expects an echo.
                s.receiveFrom->udiTimeout =
                    50 + static_cast<std::uint32_t>(s.random() % kQuietWaitMaxMs);
                s.state = State::Quiet;
            } else {
                sendNext(s);
            }
        }
    }

    if (s.sendTo.cycle(s.state == State::Sending)) {
        if (s.sendTo->xError) {
            figures_.sendTo.recordFailure(s.sendTo->udiErrorID);
            s.state = State::Closing;
        } else {
            ++figures_.sendTo.completed;
            s.receiveFrom->udiTimeout = kEchoTimeoutMs;
            s.state = State::Receiving;
        }
    }

    if (s.receiveFrom.cycle(s.state == State::Receiving || s.state == State::Quiet)) {
        // Both states share this instance, so the state decides what a result means: a time-out is
        // the expected end of Quiet but a lost echo in Receiving.
        const auto& r = *s.receiveFrom.instance();
        if (s.state == State::Quiet) {
            // Error 5 reports a datagram larger than the buffer, so it too proves that something
            // arrived.
            if (!r.xError || r.udiErrorID == 5) {
                mismatch(index, "a datagram arrived on a socket nobody had sent to");
                s.state = State::Closing;
            } else if (r.udiErrorID == 4) {
                ++figures_.quietWaits;
                sendNext(s);
            } else {
                figures_.receiveFrom.recordFailure(r.udiErrorID);
                s.state = State::Closing;
            }
        } else if (r.xError && r.udiErrorID == 4) {
            ++figures_.lost; // its echo may still come: a late one
            // This holds only when no round is left, since sendNext() sets Sending over it. The
            // acknowledged number stays as it was, so the missing echo is still accepted later.
            s.state = State::Closing;
            if (--s.roundsLeft > 0)
                sendNext(s);
        } else if (r.xError && r.udiErrorID != 5) {
            figures_.receiveFrom.recordFailure(r.udiErrorID);
            s.state = State::Closing;
        } else {
            ++figures_.receiveFrom.completed;
            // Error 5 comes here as well, because a cut echo is a valid result. checkEcho()
            // chooses the next state.
            checkEcho(index, s);
        }
    }

    if (s.close.cycle(s.state == State::Closing)) {
        if (s.close->xError)
            figures_.close.recordFailure(s.close->udiErrorID);
        else
            ++figures_.close.completed;
        // A failed close is counted but does not hold the session up; it goes on to a new socket
        // either way.
        s.state = State::Creating;
    }
}

// One echo taken: it must be the datagram in flight or a late one of this
// socket, never one seen before, with its own size, the right bytes (the first
// kBuffer of a larger one, reported with 5) and the echo server as sender.
void UdpProgram::checkEcho(int index, Session& s) {
    const auto& r = *s.receiveFrom.instance();
    const bool cut = r.xError != 0; // 5
    std::string problem;
    char sender[16];
    // The copy is terminated by force, so that strcmp and the note below cannot run past the
    // field.
    std::memcpy(sender, r.sRemoteIP, sizeof sender);
    sender[15] = '\0';
    // With fewer than 8 bytes received, the buffer would still hold the header of an earlier
    // datagram.
    const std::uint32_t id = r.udiReceived >= kHeader ? word(s.receiveBuffer) : 0;
    const std::uint32_t sequence = r.udiReceived >= kHeader ? word(s.receiveBuffer + 4) : 0;
    // The tests go from the sender to the sizes to the header, and the first that fails supplies
    // the note. For the sizes, a datagram of 600 bytes must report error 5 and 512 bytes copied,
    // one of 512 bytes no error and all 512.
    if (std::strcmp(sender, "127.0.0.1") != 0 || r.udiRemotePort != echoPort_) {
        problem = std::string("a datagram from ") + sender + ":" + std::to_string(r.udiRemotePort);
    } else if (cut != (r.udiDatagramSize > kBuffer) ||
               r.udiReceived != std::min(r.udiDatagramSize, kBuffer)) {
        problem = "a datagram of " + std::to_string(r.udiDatagramSize) + " bytes reported with " +
                  std::to_string(r.udiReceived) + " bytes copied and error " +
                  std::to_string(cut ? r.udiErrorID : 0);
    } else if (r.udiReceived < kHeader || id != s.id) {
        problem = "a datagram of another socket or none sent";
    } else if (sequence <= s.acknowledged || sequence > s.sequence) {
        // With 3 acknowledged and 5 sent last, 4 is a late echo and 5 the one in flight; 3 would
        // be a repeat and 6 was never sent.
        problem = "datagram " + std::to_string(sequence) + " where " +
                  std::to_string(s.acknowledged) + " had come and " + std::to_string(s.sequence) +
                  " was the last sent";
    } else {
        // Only the bytes copied are compared, against the sequence number received, so late echoes
        // are checked as strictly as the current one.
        for (std::uint32_t at = kHeader; at < r.udiReceived && problem.empty(); ++at)
            if (s.receiveBuffer[at] != payloadByte(s.id, sequence, at))
                problem = "byte " + std::to_string(at) + " of datagram " +
                          std::to_string(sequence) + " differs";
    }
    if (!problem.empty()) {
        mismatch(index, problem);
        s.state = State::Closing;
        return;
    }
    // From here on the same datagram fails the range test if it comes again.
    s.acknowledged = sequence;
    // The state stays Receiving and no round is used up, so the receive block runs again for the
    // current echo.
    if (sequence != s.sequence) {
        ++figures_.late; // the one in flight is still to come
        return;
    }
    // Only the newest datagram can be checked for size, as udiLength describes the last send
    // alone.
    if (sequence == s.sequence && r.udiDatagramSize != s.sendTo->udiLength) {
        mismatch(index, "datagram " + std::to_string(sequence) + " came back with " +
                            std::to_string(r.udiDatagramSize) + " bytes, sent with " +
                            std::to_string(s.sendTo->udiLength));
        s.state = State::Closing;
        return;
    }
    ++(cut ? figures_.truncated : figures_.verified);
    if (--s.roundsLeft > 0) {
        sendNext(s);
    } else {
        s.state = State::Closing;
    }
}

void UdpProgram::mismatch(int index, const std::string& problem) {
    // Every mismatch counts, even when its note is dropped because the list is full.
    ++figures_.mismatches;
    if (figures_.mismatchNotes.size() < kMismatchNotes)
        figures_.mismatchNotes.push_back("UDP session " + std::to_string(index) + ": " + problem);
}

} // namespace stress
