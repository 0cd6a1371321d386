/*
 * Runs an echo server as a state machine per peer slot, advanced once per task cycle. The front
 * end offers each new handle to take(), which puts it in a free slot; peerCycle then moves the
 * slot from receiving to sending and back, or on to closing and free. Both directions share one
 * buffer per slot, which must be zeroed before each new receive because the data length is found
 * from its last non-zero byte.
 */
#include "echo_server_program.h"

#include "block_lookup.h"

#include <cstring>

namespace demo {
namespace {

// Length of the received data in a buffer cleared before the receive.
std::uint32_t receivedLength(const std::uint8_t* buffer, std::uint32_t size) {
    // The bytes 'a', 'b', 0, 0 give 2; a buffer of zeros gives 0, which the caller treats as
    // nothing to echo.
    while (size > 0 && buffer[size - 1] == 0)
        --size;
    return size;
}

} // namespace

EchoServerProgram::EchoServerProgram(const standin::Runtime& runtime,
                                     standin::InstanceMemory& memory, const std::string& address,
                                     std::uint32_t port, Log log)
    : log_(log), front_(runtime, memory, address, port, kPeers, log) {
    auto receive = findBlock<tagfb_socketreceive_main_struct>(runtime, "fb_socketreceive__main");
    auto send = findBlock<tagfb_socketsend_main_struct>(runtime, "fb_socketsend__main");
    auto close = findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main");

    peers_.reserve(kPeers);
    for (int i = 0; i < kPeers; ++i) {
        Peer peer{PeerState::Free,
                  {},
                  {receive, memory.allocate<tagfb_socketreceive_struct>()},
                  {send, memory.allocate<tagfb_socketsend_struct>()},
                  {close, memory.allocate<tagfb_socketclose_struct>()},
                  memory.allocate<std::uint8_t>(kBufferSize)};
        peer.receive->pBuffer = peer.buffer;
        peer.receive->udiLength = kBufferSize;
        peer.receive->udiTimeout = kReceiveTimeoutMs;
        // The send reads the very buffer the receive fills, so no copy is needed; the slot's state
        // keeps the two operations from running together.
        peer.send->pData = peer.buffer;
        peer.send->udiTimeout = kSendTimeoutMs;
        peers_.push_back(peer);
    }
}

std::size_t EchoServerProgram::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    // Four allocations per peer, each with 16 bytes of slack, make 64 extra bytes a slot. An
    // allocation added to the constructor must be added here too.
    return ServerFront::memoryNeeded() +
           kPeers * (sizeof(tagfb_socketreceive_struct) + sizeof(tagfb_socketsend_struct) +
                     sizeof(tagfb_socketclose_struct) + kBufferSize + 4 * slack);
}

void EchoServerProgram::cycle() {
    // The front end runs first, so a peer taken now starts its first receive in this same cycle.
    front_.cycle([this](const tagST_HSOCKET& handle) { return take(handle); });
    for (int i = 0; i < kPeers; ++i)
        peerCycle(i, peers_[i]);
}

bool EchoServerProgram::take(const tagST_HSOCKET& handle) {
    for (int i = 0; i < kPeers; ++i) {
        if (peers_[i].state == PeerState::Free) {
            startServing(peers_[i], handle);
            log_("peer " + peers_[i].name + " connected (slot " + std::to_string(i + 1) + ")");
            return true;
        }
    }
    return false;
}

void EchoServerProgram::startServing(Peer& peer, const tagST_HSOCKET& handle) {
    peer.name = peerName(handle);
    peer.receive->hSocket = handle;
    peer.send->hSocket = handle;
    peer.close->hSocket = handle;
    std::memset(peer.buffer, 0, kBufferSize);
    peer.state = PeerState::Receiving;
}

void EchoServerProgram::peerCycle(int slot, Peer& peer) {
    // Made only for a line that is logged, not on every cycle.
    auto who = [&] { return "slot " + std::to_string(slot + 1) + ", peer " + peer.name + ": "; };

    // All three blocks are called every cycle, whatever the state, because BlockCall needs a
    // further call to lower xExecute. A state set here already takes effect in the calls below, so
    // a send starts in the cycle its data arrived.
    if (peer.receive.cycle(peer.state == PeerState::Receiving)) {
        if (!peer.receive->xError) {
            std::uint32_t length = receivedLength(peer.buffer, kBufferSize);
            if (length > 0) {
                peer.send->udiLength = length;
                peer.state = PeerState::Sending;
                log_(who() + "received " + std::to_string(length) + " bytes, sending them back");
            }
        } else if (peer.receive->udiErrorID == 3) {
            log_(who() + "connection closed by the peer (or failed); closing it");
            peer.state = PeerState::Closing;
        }
        // udiErrorID 4: nothing arrived within the time-out; receive again.
    }

    if (peer.send.cycle(peer.state == PeerState::Sending)) {
        if (peer.send->xError) {
            log_(who() + "sending failed (udiErrorID " + std::to_string(peer.send->udiErrorID) +
                 "); closing the connection");
            peer.state = PeerState::Closing;
        } else {
            // Cleared only once the send has finished with it. Without this, 3 bytes arriving
            // after a 10-byte text would be measured as 10.
            std::memset(peer.buffer, 0, kBufferSize);
            peer.state = PeerState::Receiving;
        }
    }

    if (peer.close.cycle(peer.state == PeerState::Closing)) {
        log_(who() + (peer.close->xError ? "the connection was gone already"
                                         : "connection closed, slot free"));
        // The slot is freed even when the close reports an error; otherwise it would stay in
        // Closing and repeat the close.
        peer.state = PeerState::Free;
    }
}

} // namespace demo
