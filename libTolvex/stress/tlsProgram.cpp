/*
 * Drives the TLS sessions of one task as state machines, advanced once per task cycle. A shared
 * context is made first; each session then connects, sends random chunks, compares the echoes with
 * its own copy, closes and starts over. The block records and buffers lie in the application's
 * memory, where the component works on them, while the state and the reference copy stay outside
 * it. Results go into figures that outlive the program.
 */
#include "tlsProgram.h"

#include <algorithm>
#include <cstring>

namespace stress {

void TlsFigures::add(const TlsFigures& other) {
    contexts += other.contexts;
    handshakes += other.handshakes;
    for (std::size_t i = 0; i < connectFailedWith.size(); ++i) {
        connectFailedWith[i] += other.connectFailedWith[i];
    }
    chunksVerified += other.chunksVerified;
    bytesVerified += other.bytesVerified;
    mismatches += other.mismatches;
    transferFailures += other.transferFailures;
    for (const auto& note : other.mismatchNotes) {
        // Only five notes are kept over all tasks; the mismatch count itself is not capped.
        if (mismatchNotes.size() < 5) {
            mismatchNotes.push_back(note);
        }
    }
}

std::size_t TlsProgram::memoryNeeded(int sessions) {
    // Each session makes six allocations, four records and two buffers, hence 6 * slack. Another
    // allocation in the constructor must be added here too.
    constexpr std::size_t slack = 16; // alignment between records
    return sizeof(tagfb_sockettlscontext_struct) + slack +
           static_cast<std::size_t>(sessions) *
               (sizeof(tagfb_sockettlsconnect_struct) + sizeof(tagfb_socketsend_struct) +
                sizeof(tagfb_socketreceiveex_struct) + sizeof(tagfb_socketclose_struct) +
                2 * kChunkMax + 6 * slack);
}

TlsProgram::TlsProgram(const Blocks& blocks, ApplicationMemory& memory, int sessions,
                       const std::string& caFile, std::uint16_t port, std::uint32_t seed,
                       TlsFigures& figures)
    : context_(blocks.context, memory.allocate<tagfb_sockettlscontext_struct>()),
      figures_(figures) {
    context_->udiContext = kContext;
    // A path that is too long is cut, so that the field's last byte is never overwritten.
    std::memcpy(context_->sCaFile, caFile.data(),
                std::min(caFile.size(), sizeof context_->sCaFile - 1));
    sessions_.reserve(static_cast<std::size_t>(sessions));
    for (int i = 0; i < sessions; ++i) {
        // The generator's seed differs per session: seed 191 gives 1512530 for the first session
        // and 1512531 for the second.
        Session s{State::Idle,
                  {blocks.connect, memory.allocate<tagfb_sockettlsconnect_struct>()},
                  {blocks.send, memory.allocate<tagfb_socketsend_struct>()},
                  {blocks.receive, memory.allocate<tagfb_socketreceiveex_struct>()},
                  {blocks.close, memory.allocate<tagfb_socketclose_struct>()},
                  memory.allocate<std::uint8_t>(kChunkMax),
                  memory.allocate<std::uint8_t>(kChunkMax),
                  {},
                  0,
                  0,
                  std::minstd_rand(seed * 7919u + static_cast<std::uint32_t>(i) + 1)};
        std::memcpy(s.connect->sIPAddress, "127.0.0.1", 9);
        std::memcpy(s.connect->sServerName, "plc.test", 8);
        s.connect->udiPort = port;
        s.connect->udiTimeout = 5000;
        s.connect->udiContext = kContext;
        s.send->udiTimeout = 5000;
        s.send->pData = s.sendBuffer;
        s.receive->udiTimeout = 5000;
        s.receive->pBuffer = s.receiveBuffer;
        s.receive->udiLength = kChunkMax;
        sessions_.push_back(std::move(s));
    }
}

std::size_t TlsProgram::busyInstances() const {
    // The context belongs to all sessions and so counts once.
    std::size_t busy = standin::isBusy(context_->xBusy) ? 1 : 0;
    for (const Session& s : sessions_) {
        busy += standin::isBusy(s.connect->xBusy) + standin::isBusy(s.send->xBusy) +
                standin::isBusy(s.receive->xBusy) + standin::isBusy(s.close->xBusy);
    }
    return busy;
}

void TlsProgram::prepareChunk(Session& s) {
    // The length runs from 1 to kChunkMax, so a chunk is never empty and fits both buffers.
    const auto length = static_cast<std::uint32_t>(1 + s.random() % kChunkMax);
    s.sent.resize(length);
    for (auto& byte : s.sent) {
        byte = static_cast<std::uint8_t>(s.random());
    }
    std::memcpy(s.sendBuffer, s.sent.data(), length);
    s.send->udiLength = length;
    s.echoed = 0;
}

void TlsProgram::cycle() {
    // The context first (again after every download, which forgot it).
    if (context_.cycle(!contextReady_)) {
        if (context_->xError == 0) {
            // After an error the flag stays false, so the next cycle asks for the context again.
            contextReady_ = true;
            ++figures_.contexts;
        }
    }
    for (std::size_t i = 0; i < sessions_.size(); ++i) {
        step(static_cast<int>(i), sessions_[i]);
    }
}

void TlsProgram::step(int index, Session& s) {
    if (s.state == State::Idle && contextReady_) {
        s.state = State::Connecting;
    }
    // All four blocks are called in every cycle, and the state only decides which one is asked to
    // work. As they stand in session order, a session whose connect has just finished begins to
    // send in the same cycle.
    if (s.connect.cycle(s.state == State::Connecting)) {
        if (s.connect->xError) {
            ++figures_.connectFailedWith[std::min<std::uint32_t>(s.connect->udiErrorID, 32)];
            // Other errors leave the session in Connecting, so it tries again. With this code it
            // waits in Idle, as do sessions that close meanwhile, until cycle() has made a new
            // context.
            if (s.connect->udiErrorID == 20) {
                contextReady_ = false; // forgotten: make it again
                s.state = State::Idle;
            }
        } else {
            ++figures_.handshakes;
            s.send->hSocket = s.connect->hSocket;
            s.receive->hSocket = s.connect->hSocket;
            s.close->hSocket = s.connect->hSocket;
            // Between 1 and kRoundsMax chunks go over one connection before it is closed.
            s.roundsLeft = 1 + static_cast<std::uint32_t>(s.random() % kRoundsMax);
            prepareChunk(s);
            s.state = State::Sending;
        }
    }
    if (s.send.cycle(s.state == State::Sending)) {
        if (s.send->xError) {
            ++figures_.transferFailures;
            s.state = State::Closing;
        } else {
            s.state = State::Receiving;
        }
    }
    if (s.receive.cycle(s.state == State::Receiving)) {
        if (s.receive->xError) {
            ++figures_.transferFailures;
            s.state = State::Closing;
        } else {
            // An echo may come in pieces: of 1000 bytes sent, 600 and then 400 are each compared
            // at their offset, and the chunk counts as verified only at 1000. A success with 0
            // bytes, or more than was sent, is a mismatch.
            const std::uint32_t got = s.receive->udiReceived;
            if (got == 0 || s.echoed + got > s.sent.size() ||
                std::memcmp(s.receiveBuffer, s.sent.data() + s.echoed, got) != 0) {
                ++figures_.mismatches;
                if (figures_.mismatchNotes.size() < 5) {
                    figures_.mismatchNotes.push_back(
                        "TLS session " + std::to_string(index) + ": " + std::to_string(got) +
                        " bytes at " + std::to_string(s.echoed) + " of " +
                        std::to_string(s.sent.size()) + " differ from the bytes sent");
                }
                s.state = State::Closing;
            } else if ((s.echoed += got) == s.sent.size()) {
                ++figures_.chunksVerified;
                figures_.bytesVerified += s.sent.size();
                // The last round closes the connection; otherwise a new chunk with new random
                // bytes follows on it.
                if (--s.roundsLeft == 0) {
                    s.state = State::Closing;
                } else {
                    prepareChunk(s);
                    s.state = State::Sending;
                }
            }
        }
    }
    if (s.close.cycle(s.state == State::Closing)) {
        // The next cycle connects anew, provided the context is still ready.
        s.state = State::Idle;
    }
}

} // namespace stress
