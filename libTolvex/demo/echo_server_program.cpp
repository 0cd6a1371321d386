#include "echo_server_program.h"

#include "block_lookup.h"

#include <cstring>

namespace demo {
namespace {

// The handle's remote part as address:port.
std::string peerName(const tagST_HSOCKET& handle) {
    return std::string(handle.sRemoteIP, strnlen(handle.sRemoteIP, sizeof handle.sRemoteIP)) + ":" +
           std::to_string(handle.udiRemotePort);
}

// Length of the received data in a buffer cleared before the receive.
std::uint32_t receivedLength(const std::uint8_t* buffer, std::uint32_t size) {
    while (size > 0 && buffer[size - 1] == 0)
        --size;
    return size;
}

} // namespace

EchoServerProgram::EchoServerProgram(const standin::Runtime& runtime,
                                     standin::InstanceMemory& memory, const std::string& address,
                                     std::uint32_t port, Log log)
    : log_(std::move(log)), address_(address), port_(port),
      listen_(findBlock<tagfb_socketlisten_main_struct>(runtime, "fb_socketlisten__main"),
              memory.allocate<tagfb_socketlisten_struct>()),
      accept_(findBlock<tagfb_socketaccept_main_struct>(runtime, "fb_socketaccept__main"),
              memory.allocate<tagfb_socketaccept_struct>()),
      reject_(findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main"),
              memory.allocate<tagfb_socketclose_struct>()) {
    auto receive = findBlock<tagfb_socketreceive_main_struct>(runtime, "fb_socketreceive__main");
    auto send = findBlock<tagfb_socketsend_main_struct>(runtime, "fb_socketsend__main");
    auto close = findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main");

    auto* l = listen_.instance();
    std::strncpy(l->sIPAddress, address.c_str(), 80); // a STRING(80): the rest stays NUL
    l->udiPort = port;
    l->udiTimeout = 0;
    accept_->udiTimeout = kAcceptTimeoutMs;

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
        peer.send->pData = peer.buffer;
        peer.send->udiTimeout = kSendTimeoutMs;
        peers_.push_back(peer);
    }
}

std::size_t EchoServerProgram::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    return sizeof(tagfb_socketlisten_struct) + sizeof(tagfb_socketaccept_struct) +
           sizeof(tagfb_socketclose_struct) + 3 * slack +
           kPeers * (sizeof(tagfb_socketreceive_struct) + sizeof(tagfb_socketsend_struct) +
                     sizeof(tagfb_socketclose_struct) + kBufferSize + 4 * slack);
}

void EchoServerProgram::cycle() {
    listenCycle();
    acceptCycle();
    for (int i = 0; i < kPeers; ++i)
        peerCycle(i, peers_[i]);
}

void EchoServerProgram::listenCycle() {
    // Listen at once, after a failure again every 2 s, and while listening
    // again every 5 s: an online change closes the server but keeps the
    // program's variables, and an accept cannot tell a server that is gone
    // from "no peer yet". While the server lives the attempt fails harmlessly.
    const auto now = std::chrono::steady_clock::now();
    if (!listen_.cycle(now >= retryAt_))
        return;
    const std::string where = address_ + ":" + std::to_string(port_);
    if (listen_->xError) {
        if (!listening_)
            log_("listening on " + where + " failed (is the port taken?); trying again in 2 s");
        retryAt_ = now + (listening_ ? kRelistenInterval : kRetryInterval);
        return;
    }
    log_(listening_ ? "listening on " + where + " again: the old server was gone"
                    : "listening on " + where);
    listening_ = true;
    retryAt_ = now + kRelistenInterval;
    // The same handle as before when listening again. An accept that runs now
    // took its input at its rising edge; the next one takes this value.
    accept_->hListenSocket = listen_->hSocket;
}

void EchoServerProgram::acceptCycle() {
    if (!listening_)
        return;
    // While a peer is being turned away no new accept starts, so no accepted
    // connection is ever left without an owner.
    if (accept_.cycle(!rejecting_) && accept_->xDone) {
        const tagST_HSOCKET handle = accept_->hSocket;
        bool served = false;
        for (int i = 0; i < kPeers && !served; ++i) {
            if (peers_[i].state == PeerState::Free) {
                startServing(peers_[i], handle);
                log_("peer " + peers_[i].name + " connected (slot " + std::to_string(i + 1) + ")");
                served = true;
            }
        }
        if (!served) {
            reject_->hSocket = handle;
            rejecting_ = true;
            log_("peer " + peerName(handle) + " turned away: all " + std::to_string(kPeers) +
                 " slots are busy");
        }
    }
    if (reject_.cycle(rejecting_))
        rejecting_ = false;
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
            std::memset(peer.buffer, 0, kBufferSize);
            peer.state = PeerState::Receiving;
        }
    }

    if (peer.close.cycle(peer.state == PeerState::Closing)) {
        log_(who() + (peer.close->xError ? "the connection was gone already"
                                         : "connection closed, slot free"));
        peer.state = PeerState::Free;
    }
}

} // namespace demo
