#include "serverFront.h"

#include <cstring>
#include <stdexcept>

namespace demo {

std::string peerName(const tagST_HSOCKET& handle) {
    return std::string(handle.sRemoteIP, strnlen(handle.sRemoteIP, sizeof handle.sRemoteIP)) + ":" +
           std::to_string(handle.udiRemotePort);
}

ServerFront::ServerFront(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                         const std::string& address, std::uint32_t port, int slots, Log log)
    : log_(std::move(log)), address_(address), port_(port), slots_(slots),
      listen_(findBlock<tagfb_socketlisten_main_struct>(runtime, "fb_socketlisten__main"),
              memory.allocate<tagfb_socketlisten_struct>()),
      accept_(findBlock<tagfb_socketaccept_main_struct>(runtime, "fb_socketaccept__main"),
              memory.allocate<tagfb_socketaccept_struct>()),
      reject_(findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main"),
              memory.allocate<tagfb_socketclose_struct>()) {
    auto* l = listen_.instance();
    std::strncpy(l->sIPAddress, address.c_str(), 80); // a STRING(80): the rest stays NUL
    l->udiPort = port;
    l->udiTimeout = 0;
    accept_->udiTimeout = kAcceptTimeoutMs;
}

std::size_t ServerFront::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    return sizeof(tagfb_socketlisten_struct) + sizeof(tagfb_socketaccept_struct) +
           sizeof(tagfb_socketclose_struct) + 3 * slack;
}

void ServerFront::cycle(const Take& take) {
    listenCycle();
    acceptCycle(take);
}

void ServerFront::listenCycle() {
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

void ServerFront::acceptCycle(const Take& take) {
    if (!listening_)
        return;
    // While a peer is being turned away no new accept starts, so no accepted
    // connection is ever left without an owner.
    if (accept_.cycle(!rejecting_) && accept_->xDone) {
        const tagST_HSOCKET handle = accept_->hSocket;
        if (!take(handle)) {
            reject_->hSocket = handle;
            rejecting_ = true;
            log_("peer " + peerName(handle) + " turned away: all " + std::to_string(slots_) +
                 " slots are busy");
        }
    }
    if (reject_.cycle(rejecting_))
        rejecting_ = false;
}

} // namespace demo
