/*
 * Serves a small table of 16-bit registers to several Modbus TCP peers, one state machine per
 * slot, advanced once per task cycle. A framed receive delivers a whole request, answer() checks
 * it and builds the reply in a second buffer, and the send block returns it before the slot
 * receives again. All peers share the registers, and since cycle() handles the slots one after
 * another, each request is carried out whole before the next.
 */
#include "modbusServerProgram.h"

#include <cstring>

namespace demo {

ModbusServerProgram::ModbusServerProgram(const standin::Runtime& runtime,
                                         standin::InstanceMemory& memory,
                                         const std::string& address, std::uint32_t port, Log log)
    : log_(log), front_(runtime, memory, address, port, kPeers, log),
      registers_(memory.allocate<std::uint16_t>(kRegisters)) {
    auto request =
        findBlock<tagfb_socketreceiveframe_main_struct>(runtime, "fb_socketreceiveframe__main");
    auto answer = findBlock<tagfb_socketsend_main_struct>(runtime, "fb_socketsend__main");
    auto close = findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main");

    peers_.reserve(kPeers);
    for (int i = 0; i < kPeers; ++i) {
        Peer peer{PeerState::Free,
                  {},
                  {request, memory.allocate<tagfb_socketreceiveframe_struct>()},
                  {answer, memory.allocate<tagfb_socketsend_struct>()},
                  {close, memory.allocate<tagfb_socketclose_struct>()},
                  memory.allocate<std::uint8_t>(kMessageMax),
                  memory.allocate<std::uint8_t>(kMessageMax)};
        // A request ends where the MBAP header's length field says: 2 bytes
        // at offset 4, most significant first, counting the bytes after it.
        auto& r = *peer.request.instance();
        r.udiLength = kMessageMax;
        r.pBuffer = peer.requestBuffer;
        r.udiTimeout = kRequestTimeoutMs;
        r.udiMode = 3;
        // The field ends at byte 6, so a length of 6 makes a message of 6 + 6 = 12 bytes, the size
        // answer() requires for both functions.
        r.udiLengthOffset = 4;
        r.udiLengthSize = 2;
        r.xLengthLittleEndian = 0;
        r.diLengthAdjust = 0;
        r.udiMaxLength = kMessageMax;
        peer.answer->pData = peer.answerBuffer;
        peer.answer->udiTimeout = kAnswerTimeoutMs;
        peers_.push_back(peer);
    }
}

std::size_t ModbusServerProgram::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    // The registers take one slack and each peer five, one per allocation in the constructor; the
    // two must change together.
    return ServerFront::memoryNeeded() + kRegisters * sizeof(std::uint16_t) + slack +
           kPeers * (sizeof(tagfb_socketreceiveframe_struct) + sizeof(tagfb_socketsend_struct) +
                     sizeof(tagfb_socketclose_struct) + 2 * kMessageMax + 5 * slack);
}

void ModbusServerProgram::cycle() {
    front_.cycle([this](const tagST_HSOCKET& handle) { return take(handle); });
    for (int i = 0; i < kPeers; ++i)
        peerCycle(i, peers_[i]);
}

bool ModbusServerProgram::take(const tagST_HSOCKET& handle) {
    for (int i = 0; i < kPeers; ++i) {
        Peer& peer = peers_[i];
        if (peer.state == PeerState::Free) {
            peer.name = peerName(handle);
            peer.request->hSocket = handle;
            peer.answer->hSocket = handle;
            peer.close->hSocket = handle;
            peer.state = PeerState::Receiving;
            log_("peer " + peer.name + " connected (slot " + std::to_string(i + 1) + ")");
            return true;
        }
    }
    return false;
}

bool ModbusServerProgram::answer(Peer& peer) {
    const std::uint8_t* in = peer.requestBuffer;
    std::uint8_t* out = peer.answerBuffer;
    const std::uint32_t length = peer.request->udiReceived;
    // Eight bytes are the 7-byte header and the function code, the least that can be answered.
    // Bytes 2 and 3 are the protocol identifier, which is 0 for Modbus.
    if (length < 8 || in[2] != 0 || in[3] != 0)
        return false;
    const std::uint8_t function = in[7];
    // In a request shorter than 12 bytes these may be leftovers of an earlier one, still inside
    // the buffer; the length check below rejects it before they are used.
    const unsigned start = in[8] * 256u + in[9];
    const unsigned count = in[10] * 256u + in[11]; // function 6: the value
    std::memcpy(out, in, 7);                       // transaction, protocol, unit
    out[7] = function;
    std::uint8_t exception = 0;
    std::uint32_t answerLength = 0;
    // The first failing check picks the exception code, so the order matters. With 16 registers,
    // start 10 and count 6 pass (16), while count 7 gives 17 and exception 2.
    if (function != 3 && function != 6) {
        exception = 1;
    } else if (length != 12) {
        exception = 3;
    } else if (function == 3 && (count == 0 || count > 125)) {
        exception = 3;
    } else if (function == 3 && start + count > kRegisters) {
        exception = 2;
    } else if (function == 6 && start > kRegisters - 1) {
        exception = 2;
    } else if (function == 3) {
        out[8] = static_cast<std::uint8_t>(count * 2);
        for (unsigned j = 0; j < count; ++j) {
            // Registers go out high byte first: 0x1234 becomes 0x12, 0x34.
            out[9 + 2 * j] = static_cast<std::uint8_t>(registers_[start + j] >> 8);
            out[10 + 2 * j] = static_cast<std::uint8_t>(registers_[start + j]);
        }
        answerLength = 9 + 2 * count;
    } else {
        registers_[start] = static_cast<std::uint16_t>(count);
        // A successful write is answered by repeating the request's address and value.
        std::memcpy(out + 8, in + 8, 4);
        answerLength = 12;
    }
    if (exception != 0) {
        // The high bit marks an exception, so function 3 comes back as 0x83 with the code after
        // it.
        out[7] = static_cast<std::uint8_t>(function | 0x80);
        out[8] = exception;
        answerLength = 9;
    }
    // Replaces the length copied from the request. The first 6 bytes are not counted: reading two
    // registers gives 9 + 4 = 13 bytes and a field of 7. The shortest answer is 9 bytes, so the
    // subtraction cannot wrap.
    out[4] = static_cast<std::uint8_t>((answerLength - 6) >> 8);
    out[5] = static_cast<std::uint8_t>(answerLength - 6);
    peer.answer->udiLength = answerLength;
    return true;
}

void ModbusServerProgram::peerCycle(int slot, Peer& peer) {
    auto who = [&] { return "slot " + std::to_string(slot + 1) + ", peer " + peer.name + ": "; };

    if (peer.request.cycle(peer.state == PeerState::Receiving)) {
        if (!peer.request->xError) {
            // Bytes that are no request leave the state at Receiving, so the peer stays connected
            // and the next receive follows.
            if (answer(peer))
                peer.state = PeerState::Answering;
            else
                log_(who() + "no Modbus request; ignored");
        } else if (peer.request->udiErrorID == 3) {
            log_(who() + "connection closed by the peer (or failed); closing it");
            peer.state = PeerState::Closing;
        } else if (peer.request->udiErrorID == 5) {
            log_(who() + "a request longer than " + std::to_string(kMessageMax) +
                 " bytes was skipped");
        }
        // 4: no whole request yet; receive again.
    }

    if (peer.answer.cycle(peer.state == PeerState::Answering)) {
        // A failed send closes the connection; after a good one the slot waits for the next
        // request, so a peer has one request in work at a time.
        peer.state = peer.answer->xError ? PeerState::Closing : PeerState::Receiving;
    }

    if (peer.close.cycle(peer.state == PeerState::Closing)) {
        log_(who() + (peer.close->xError ? "the connection was gone already"
                                         : "connection closed, slot free"));
        // Freed whether or not the close succeeded, so that a connection already gone does not
        // hold its slot.
        peer.state = PeerState::Free;
    }
}

} // namespace demo
