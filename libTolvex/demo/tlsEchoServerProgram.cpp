/*
 * Serves one TLS peer at a time and sends back whatever it receives. cycle() sets up the context,
 * listens, accepts, and then alternates between receiving and answering until the connection ends,
 * after which it accepts the next peer on the same listening socket. A failed context or listen is
 * tried again from the context after two seconds. While accepting, a separate status query finds
 * out whether the server still exists.
 */
#include "tlsEchoServerProgram.h"

#include "block_lookup.h"

namespace demo {

TlsEchoServerProgram::TlsEchoServerProgram(const standin::Runtime& runtime,
                                           standin::InstanceMemory& memory,
                                           const std::string& certFile, const std::string& keyFile,
                                           std::uint32_t port)
    : context_(findBlock<tagfb_sockettlscontext_main_struct>(runtime, "fb_sockettlscontext__main"),
               memory.allocate<tagfb_sockettlscontext_struct>()),
      listen_(findBlock<tagfb_sockettlslisten_main_struct>(runtime, "fb_sockettlslisten__main"),
              memory.allocate<tagfb_sockettlslisten_struct>()),
      accept_(findBlock<tagfb_socketaccept_main_struct>(runtime, "fb_socketaccept__main"),
              memory.allocate<tagfb_socketaccept_struct>()),
      receive_(findBlock<tagfb_socketreceiveex_main_struct>(runtime, "fb_socketreceiveex__main"),
               memory.allocate<tagfb_socketreceiveex_struct>()),
      send_(findBlock<tagfb_socketsend_main_struct>(runtime, "fb_socketsend__main"),
            memory.allocate<tagfb_socketsend_struct>()),
      close_(findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main"),
             memory.allocate<tagfb_socketclose_struct>()),
      statusEntry_(findBlock<tagfb_socketstatus_main_struct>(runtime, "fb_socketstatus__main")),
      serverStatus_(memory.allocate<tagfb_socketstatus_struct>()),
      buffer_(memory.allocate<std::uint8_t>(kBufferSize)) {
    context_->udiContext = kContext;
    copyText(context_->sCertFile, certFile);
    copyText(context_->sKeyFile, keyFile);
    copyText(listen_->sIPAddress, "0.0.0.0");
    listen_->udiPort = port;
    listen_->udiContext = kContext;
    accept_->udiTimeout = kTimeoutMs;
    // Receive and send share one buffer, so the answer needs no copy. This holds because the steps
    // never let the two run at once: new data must not arrive before the answer has gone out.
    receive_->udiLength = kBufferSize;
    receive_->pBuffer = buffer_;
    receive_->udiTimeout = kTimeoutMs;
    send_->pData = buffer_;
    send_->udiTimeout = kTimeoutMs;
}

// Seven instances, the status one included, and the buffer make eight allocations with 16 bytes of
// slack each.
std::size_t TlsEchoServerProgram::memoryNeeded() {
    constexpr std::size_t slack = 16; // alignment between records
    return sizeof(tagfb_sockettlscontext_struct) + sizeof(tagfb_sockettlslisten_struct) +
           sizeof(tagfb_socketaccept_struct) + sizeof(tagfb_socketreceiveex_struct) +
           sizeof(tagfb_socketsend_struct) + sizeof(tagfb_socketclose_struct) +
           sizeof(tagfb_socketstatus_struct) + kBufferSize + 8 * slack;
}

void TlsEchoServerProgram::cycle() {
    // Checked before the blocks, so the context is set up in the very call in which the pause
    // ends.
    if (step_ == Step::Waiting && std::chrono::steady_clock::now() >= retryAt_)
        step_ = Step::Context;
    // Shared by the context and listen failures; both start over from the context, not from the
    // step that failed.
    auto wait = [this] {
        retryAt_ = std::chrono::steady_clock::now() + kRetryInterval;
        step_ = Step::Waiting;
    };
    if (context_.cycle(step_ == Step::Context)) {
        if (context_->xError)
            wait();
        else
            step_ = Step::Listening;
    }
    if (listen_.cycle(step_ == Step::Listening)) {
        if (listen_->xError) {
            wait();
        } else {
            ++listened_;
            accept_->hListenSocket = listen_->hSocket;
            step_ = Step::Accepting;
        }
    }
    if (accept_.cycle(step_ == Step::Accepting)) {
        if (!accept_->xError) {
            // The accepted handle goes to the three blocks that serve the peer; the listening
            // handle stays in accept_ for the next one.
            receive_->hSocket = accept_->hSocket;
            send_->hSocket = accept_->hSocket;
            close_->hSocket = accept_->hSocket;
            step_ = Step::Receiving;
        } else if (accept_->udiErrorID >= 20) {
            // The step stays at Accepting, and the server's state is not queried for such an
            // error.
            ++refused_; // that peer was refused; take the next
        } else {
            // Answered in the call: a server that no longer listens is gone.
            serverStatus_->xEnable = 1;
            // This block is called directly and its result read on the next line, so it needs no
            // step of its own. State 1 leaves the step at Accepting; any other goes back to the
            // context without the two-second pause.
            serverStatus_->hSocket = listen_->hSocket;
            statusEntry_(serverStatus_);
            if (serverStatus_->udiState != 1)
                step_ = Step::Context; // an application event closed it
        }
    }
    if (receive_.cycle(step_ == Step::Receiving)) {
        if (!receive_->xError) {
            // Only the bytes just received go back: after 10 bytes the answer is 10 long, whatever
            // older data follows in the buffer.
            send_->udiLength = receive_->udiReceived;
            step_ = Step::Answering;
        } else if (receive_->udiErrorID != 4) {
            step_ = Step::Closing; // the peer closed, or the connection failed
        }
    }
    if (send_.cycle(step_ == Step::Answering)) {
        if (send_->xError) {
            step_ = Step::Closing;
        } else {
            // Counts answers, not bytes. The next receive starts in the following call, as its
            // block has already run in this one.
            ++echoed_;
            step_ = Step::Receiving;
        }
    }
    // Only the peer's connection is closed, so the program can accept again without listening
    // anew.
    if (close_.cycle(step_ == Step::Closing))
        step_ = Step::Accepting;
}

} // namespace demo
