/*
 * Runs a UDP echo server as a state machine that advances once per task cycle. All three blocks
 * are called every cycle, but only the one whose step is active is told to execute. Because they
 * are called in the order create, receive, send, a finished create or receive can start its
 * successor in the same cycle.
 */
#include "udp_echo_program.h"

#include "block_lookup.h"

#include <cstring>

namespace demo {

UdpEchoProgram::UdpEchoProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                               const std::string& address, std::uint32_t port)
    : create_(findBlock<tagfb_socketudpcreate_main_struct>(runtime, "fb_socketudpcreate__main"),
              memory.allocate<tagfb_socketudpcreate_struct>()),
      receive_(findBlock<tagfb_socketudpreceivefrom_main_struct>(runtime,
                                                                 "fb_socketudpreceivefrom__main"),
               memory.allocate<tagfb_socketudpreceivefrom_struct>()),
      sendTo_(findBlock<tagfb_socketudpsendto_main_struct>(runtime, "fb_socketudpsendto__main"),
              memory.allocate<tagfb_socketudpsendto_struct>()),
      buffer_(memory.allocate<std::uint8_t>(kBufferSize)) {
    copyText(create_->sIPAddress, address);
    create_->udiPort = port;
    create_->udiReceiveBufferSize = 0;
    receive_->udiLength = kBufferSize;
    // Receive and send share this buffer: a new receive starts only once the send has finished, so
    // the answer's bytes stay intact.
    receive_->pBuffer = buffer_;
    receive_->udiTimeout = kReceiveTimeoutMs;
    sendTo_->pData = buffer_;
    sendTo_->udiTimeout = kSendTimeoutMs;
}

std::size_t UdpEchoProgram::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    // The constructor makes four allocations, hence 4 * 16 = 64 bytes of slack; another allocation
    // there must be added here.
    return sizeof(tagfb_socketudpcreate_struct) + sizeof(tagfb_socketudpreceivefrom_struct) +
           sizeof(tagfb_socketudpsendto_struct) + kBufferSize + 4 * slack;
}

void UdpEchoProgram::cycle() {
    if (create_.cycle(step_ == Step::Creating)) {
        if (create_->xError) {
            retryAt_ = std::chrono::steady_clock::now() + kRetryInterval;
            step_ = Step::Waiting;
        } else {
            ++created_;
            receive_->hSocket = create_->hSocket;
            sendTo_->hSocket = create_->hSocket;
            step_ = Step::Receiving;
        }
    }
    if (receive_.cycle(step_ == Step::Receiving)) {
        if (!receive_->xError) {
            // An empty datagram is answered with an empty one.
            sendTo_->udiLength = receive_->udiReceived;
            std::memcpy(sendTo_->sRemoteIP, receive_->sRemoteIP, sizeof sendTo_->sRemoteIP);
            sendTo_->udiRemotePort = receive_->udiRemotePort;
            step_ = Step::Answering;
        } else if (receive_->udiErrorID == 5) {
            ++tooLarge_;
        } else if (receive_->udiErrorID == 1) {
            step_ = Step::Creating; // the socket was closed by an application event
        }                           // 4: nothing arrived; receive again
    }
    if (sendTo_.cycle(step_ == Step::Answering)) {
        if (!sendTo_->xError)
            ++echoed_;
        // A failed send is neither retried nor counted. After error 1 the new create starts next
        // cycle, as create_ was already called in this one.
        step_ = sendTo_->xError && sendTo_->udiErrorID == 1 ? Step::Creating : Step::Receiving;
    }
    // While waiting, no block is told to execute; create_ sees the change of step in the next
    // cycle.
    if (step_ == Step::Waiting && std::chrono::steady_clock::now() >= retryAt_)
        step_ = Step::Creating;
}

} // namespace demo
