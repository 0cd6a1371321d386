/*
 * Sends a numbered line to a named server over a new connection each time. cycle() goes from
 * waiting to connecting, sending and closing, and the connect block's handle serves the other two
 * blocks. A failed connect goes straight back to waiting, while a failed send still closes its
 * connection first. The counters and the last error outlive the single report.
 */
#include "nameClientProgram.h"

#include "block_lookup.h"

#include <cstdio>
#include <cstring>

namespace demo {

// due_ starts one interval ahead, so the first connect is not made at once but after a full
// interval.
NameClientProgram::NameClientProgram(const standin::Runtime& runtime,
                                     standin::InstanceMemory& memory, const std::string& server,
                                     std::uint32_t port, std::chrono::milliseconds interval)
    : connect_(
          findBlock<tagfb_socketconnectname_main_struct>(runtime, "fb_socketconnectname__main"),
          memory.allocate<tagfb_socketconnectname_struct>()),
      send_(findBlock<tagfb_socketsend_main_struct>(runtime, "fb_socketsend__main"),
            memory.allocate<tagfb_socketsend_struct>()),
      close_(findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main"),
             memory.allocate<tagfb_socketclose_struct>()),
      line_(reinterpret_cast<char*>(memory.allocate<std::uint8_t>(kLineSize))), interval_(interval),
      due_(std::chrono::steady_clock::now() + interval) {
    copyText(connect_->sHost, server);
    connect_->udiPort = port;
    connect_->udiTimeout = kConnectTimeoutMs;
    send_->pData = line_;
    send_->udiTimeout = kSendTimeoutMs;
}

// Three block instances and the line make four allocations, each with its slack.
std::size_t NameClientProgram::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    return sizeof(tagfb_socketconnectname_struct) + sizeof(tagfb_socketsend_struct) +
           sizeof(tagfb_socketclose_struct) + kLineSize + 4 * slack;
}

// Ends a report, whether it failed to connect or was closed. With an interval of 1 s, a connect
// that gives up after 2 s is followed by the next one about 3 s after it began.
void NameClientProgram::wait() {
    step_ = Step::Waiting;
    due_ = std::chrono::steady_clock::now() + interval_;
}

void NameClientProgram::cycle() {
    // The timer: it runs while the program waits, so the next report begins
    // one interval after the last one ended.
    if (step_ == Step::Waiting && std::chrono::steady_clock::now() >= due_)
        step_ = Step::Connecting;
    if (connect_.cycle(step_ == Step::Connecting)) {
        if (connect_->xError) {
            // Kept until the next failure: a later success does not clear it, so compare failed()
            // to see whether an error is new.
            lastError_ = connect_->udiErrorID;
            ++failed_;
            wait();
        } else {
            send_->hSocket = connect_->hSocket;
            close_->hSocket = connect_->hSocket;
            // sent_ grows only after a successful send, so a failed report's number is used again:
            // with 3 sent, each try says "report 4" until one succeeds. The longest line has 18
            // characters and fits.
            std::snprintf(line_, kLineSize, "report %u\n", static_cast<unsigned>(sent_ + 1));
            // The NUL is not sent: "report 1" with its line feed is 9 bytes.
            send_->udiLength = static_cast<std::uint32_t>(std::strlen(line_));
            step_ = Step::Sending;
        }
    }
    if (send_.cycle(step_ == Step::Sending)) {
        if (send_->xError) {
            lastError_ = send_->udiErrorID;
            ++failed_;
        } else {
            ++sent_;
        }
        step_ = Step::Closing;
    }
    if (close_.cycle(step_ == Step::Closing))
        wait();
}

} // namespace demo
