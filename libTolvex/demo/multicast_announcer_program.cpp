/*
 * Sends one fixed text to a multicast group at intervals, driven by a step that cycle() moves on.
 * The constructor fills the inputs that stay the same; the handle from the create block is passed
 * on to the option, send and close blocks. Each call of cycle() runs all four blocks in turn, so a
 * step set by one is seen by those after it in the same call.
 */
#include "multicast_announcer_program.h"

#include "block_lookup.h"

#include <algorithm>
#include <cstring>

namespace demo {

namespace {

constexpr std::size_t kAnnouncementRoom = 81; // a STRING(80)

} // namespace

MulticastAnnouncerProgram::MulticastAnnouncerProgram(const standin::Runtime& runtime,
                                                     standin::InstanceMemory& memory,
                                                     const Settings& settings)
    : settings_(settings),
      create_(findBlock<tagfb_socketudpcreate_main_struct>(runtime, "fb_socketudpcreate__main"),
              memory.allocate<tagfb_socketudpcreate_struct>()),
      option_(findBlock<tagfb_socketudpoption_main_struct>(runtime, "fb_socketudpoption__main"),
              memory.allocate<tagfb_socketudpoption_struct>()),
      sendTo_(findBlock<tagfb_socketudpsendto_main_struct>(runtime, "fb_socketudpsendto__main"),
              memory.allocate<tagfb_socketudpsendto_struct>()),
      close_(findBlock<tagfb_socketudpclose_main_struct>(runtime, "fb_socketudpclose__main"),
             memory.allocate<tagfb_socketudpclose_struct>()) {
    copyText(create_->sIPAddress, "0.0.0.0");
    create_->udiPort = 0;
    option_->udiMulticastTtl = settings_.ttl;
    option_->xMulticastLoopOff = 0;
    copyText(option_->sMulticastInterface, settings_.interface);
    auto* text = memory.allocate<char>(kAnnouncementRoom);
    // At most 80 bytes are copied, which leaves the last one for the NUL that strlen relies on
    // below. The default text gives a length of 15; one of 100 characters is cut to 80.
    std::memcpy(text, settings_.announcement.data(),
                std::min(settings_.announcement.size(), kAnnouncementRoom - 1));
    copyText(sendTo_->sRemoteIP, settings_.group);
    sendTo_->udiRemotePort = settings_.port;
    sendTo_->pData = text;
    sendTo_->udiLength = static_cast<std::uint32_t>(std::strlen(text));
    sendTo_->udiTimeout = kSendTimeoutMs;
}

// Covers the constructor's five allocations, with 16 bytes of slack for each; another allocation
// there has to be added here too.
std::size_t MulticastAnnouncerProgram::memoryNeeded() {
    constexpr std::size_t slack = 16;
    return sizeof(tagfb_socketudpcreate_struct) + sizeof(tagfb_socketudpoption_struct) +
           sizeof(tagfb_socketudpsendto_struct) + sizeof(tagfb_socketudpclose_struct) +
           kAnnouncementRoom + 5 * slack;
}

void MulticastAnnouncerProgram::cycle() {
    const auto now = std::chrono::steady_clock::now();
    if (create_.cycle(step_ == Step::Creating)) {
        if (create_->xError) {
            nextAt_ = now + settings_.interval;
            step_ = Step::Waiting;
        } else {
            option_->hSocket = create_->hSocket;
            sendTo_->hSocket = create_->hSocket;
            close_->hSocket = create_->hSocket;
            step_ = Step::Setting;
        }
    }
    if (option_.cycle(step_ == Step::Setting)) {
        if (option_->xError) {
            // The socket exists by now, so it is closed before a new one is created. ready_ is
            // still false, so the wait after the close leads back to Creating.
            step_ = Step::Closing;
        } else {
            ready_ = true;
            nextAt_ = now + settings_.interval;
            step_ = Step::Waiting;
        }
    }
    if (step_ == Step::Waiting && now >= nextAt_)
        step_ = ready_ ? Step::Announcing : Step::Creating;
    if (sendTo_.cycle(step_ == Step::Announcing)) {
        // Counted from the end of the send: one that takes 50 ms makes the default period about
        // 1050 ms. A failed send waits just as long.
        nextAt_ = now + settings_.interval;
        step_ = Step::Waiting;
        if (!sendTo_->xError) {
            ++sent_;
        } else if (sendTo_->udiErrorID == 1) {
            // Waiting picks its next step by ready_: left true, a failed create would be followed
            // by a send on the old handle.
            ready_ = false; // closed by an application event
            step_ = Step::Creating;
        } // otherwise no route for now: the next one may go
    }
    if (close_.cycle(step_ == Step::Closing)) {
        nextAt_ = now + settings_.interval;
        step_ = Step::Waiting;
    }
}

} // namespace demo
