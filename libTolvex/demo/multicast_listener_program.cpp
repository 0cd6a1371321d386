/*
 * Creates a UDP socket on the group's port, joins the group and then receives one announcement
 * after another into a single buffer. cycle() runs the blocks in the order of the steps and hands
 * the new socket's handle to the join, receive and close blocks. The buffer and lastSize_ together
 * hold the latest text, which last() copies out. A failed create or join leads to a pause of two
 * seconds and a new socket.
 */
#include "multicast_listener_program.h"

#include "block_lookup.h"

#include <algorithm>
#include <cstring>

namespace demo {

MulticastListenerProgram::MulticastListenerProgram(const standin::Runtime& runtime,
                                                   standin::InstanceMemory& memory,
                                                   const std::string& group, std::uint32_t port,
                                                   const std::string& interface)
    : create_(findBlock<tagfb_socketudpcreate_main_struct>(runtime, "fb_socketudpcreate__main"),
              memory.allocate<tagfb_socketudpcreate_struct>()),
      join_(findBlock<tagfb_socketudpaddmulticast_main_struct>(runtime,
                                                               "fb_socketudpaddmulticast__main"),
            memory.allocate<tagfb_socketudpaddmulticast_struct>()),
      receive_(findBlock<tagfb_socketudpreceivefrom_main_struct>(runtime,
                                                                 "fb_socketudpreceivefrom__main"),
               memory.allocate<tagfb_socketudpreceivefrom_struct>()),
      close_(findBlock<tagfb_socketudpclose_main_struct>(runtime, "fb_socketudpclose__main"),
             memory.allocate<tagfb_socketudpclose_struct>()),
      buffer_(memory.allocate<std::uint8_t>(kBufferSize)) {
    copyText(create_->sIPAddress, "0.0.0.0");
    create_->udiPort = port;
    copyText(join_->sMulticastIP, group);
    copyText(join_->sInterfaceIP, interface);
    // One byte less than the buffer, so that the text always ends in a NUL.
    receive_->udiLength = kBufferSize - 1;
    receive_->pBuffer = buffer_;
    receive_->udiTimeout = kReceiveTimeoutMs;
}

// Four block instances and the buffer make five allocations, each with 16 bytes of slack; keep
// this in step with the constructor.
std::size_t MulticastListenerProgram::memoryNeeded() {
    constexpr std::size_t slack = 16;
    return sizeof(tagfb_socketudpcreate_struct) + sizeof(tagfb_socketudpaddmulticast_struct) +
           sizeof(tagfb_socketudpreceivefrom_struct) + sizeof(tagfb_socketudpclose_struct) +
           kBufferSize + 5 * slack;
}

// The length comes from lastSize_, not from a NUL, so a NUL inside an announcement is kept. Before
// the first announcement the result is empty.
std::string MulticastListenerProgram::last() const {
    return std::string(reinterpret_cast<const char*>(buffer_), lastSize_);
}

void MulticastListenerProgram::cycle() {
    if (create_.cycle(step_ == Step::Creating)) {
        if (create_->xError) {
            // No socket came of it, so there is nothing to close and the pause begins at once.
            retryAt_ = std::chrono::steady_clock::now() + kRetryInterval;
            step_ = Step::Waiting;
        } else {
            join_->hSocket = create_->hSocket;
            receive_->hSocket = create_->hSocket;
            close_->hSocket = create_->hSocket;
            step_ = Step::Joining;
        }
    }
    // A failed join leaves an open socket behind, which is why it goes through Closing before the
    // pause.
    if (join_.cycle(step_ == Step::Joining))
        step_ = join_->xError ? Step::Closing : Step::Receiving;
    // The step stays at Receiving after a success and after errors other than 1, so the next
    // receive follows without a new join.
    if (receive_.cycle(step_ == Step::Receiving)) {
        if (!receive_->xError) {
            // What is left of a longer announcement before.
            if (receive_->udiReceived < lastSize_)
                std::memset(buffer_ + receive_->udiReceived, 0, lastSize_ - receive_->udiReceived);
            lastSize_ = receive_->udiReceived;
            // The read stops at 16 characters even without a NUL; a dotted IPv4 address has at
            // most 15.
            from_.assign(receive_->sRemoteIP, strnlen(receive_->sRemoteIP, 16));
            ++heard_;
        } else if (receive_->udiErrorID == 1) {
            step_ = Step::Creating; // closed by an application event
        }                           // 4: none this second; 5: too long for the buffer
    }
    if (close_.cycle(step_ == Step::Closing)) {
        retryAt_ = std::chrono::steady_clock::now() + kRetryInterval;
        step_ = Step::Waiting;
    }
    // Checked after the blocks have run, so the create itself starts in the next call.
    if (step_ == Step::Waiting && std::chrono::steady_clock::now() >= retryAt_)
        step_ = Step::Creating;
}

} // namespace demo
