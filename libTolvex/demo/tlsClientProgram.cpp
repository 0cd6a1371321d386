/*
 * Runs one request and answer over TLS: set up the context, connect, send, receive, ask for the
 * connection's TLS status, close. cycle() moves through these steps and returns to Idle, where
 * start_ decides whether another run begins. Failures before there is a connection end the run at
 * once; later ones still pass through Closing. The results stay readable between runs through the
 * accessors.
 */
#include "tlsClientProgram.h"

#include "block_lookup.h"

#include <cstring>

namespace demo {

TlsClientProgram::TlsClientProgram(const standin::Runtime& runtime, standin::InstanceMemory& memory,
                                   const std::string& caFile, const std::string& server,
                                   const std::string& serverName, std::uint32_t port,
                                   const std::string& request)
    : context_(findBlock<tagfb_sockettlscontext_main_struct>(runtime, "fb_sockettlscontext__main"),
               memory.allocate<tagfb_sockettlscontext_struct>()),
      connect_(findBlock<tagfb_sockettlsconnect_main_struct>(runtime, "fb_sockettlsconnect__main"),
               memory.allocate<tagfb_sockettlsconnect_struct>()),
      send_(findBlock<tagfb_socketsend_main_struct>(runtime, "fb_socketsend__main"),
            memory.allocate<tagfb_socketsend_struct>()),
      receive_(findBlock<tagfb_socketreceiveex_main_struct>(runtime, "fb_socketreceiveex__main"),
               memory.allocate<tagfb_socketreceiveex_struct>()),
      status_(findBlock<tagfb_sockettlsstatus_main_struct>(runtime, "fb_sockettlsstatus__main"),
              memory.allocate<tagfb_sockettlsstatus_struct>()),
      close_(findBlock<tagfb_socketclose_main_struct>(runtime, "fb_socketclose__main"),
             memory.allocate<tagfb_socketclose_struct>()),
      request_(memory.allocate<std::uint8_t>(request.size() + 1)),
      answer_(memory.allocate<std::uint8_t>(kAnswerSize)) {
    // The context block and the connect block must carry the same number, since that is what ties
    // the connection to the CA file set here.
    context_->udiContext = kContext;
    copyText(context_->sCaFile, caFile);
    copyText(connect_->sIPAddress, server);
    connect_->udiPort = port;
    connect_->udiContext = kContext;
    copyText(connect_->sServerName, serverName);
    connect_->udiTimeout = 3000;
    // Only the request's own bytes are copied and sent; the extra byte allocated after them is not
    // part of the length.
    std::memcpy(request_, request.data(), request.size());
    send_->pData = request_;
    send_->udiLength = static_cast<std::uint32_t>(request.size());
    send_->udiTimeout = 1000;
    receive_->pBuffer = answer_;
    receive_->udiLength = kAnswerSize;
    receive_->udiTimeout = 2000;
}

// The request's length is not known here, so 80 bytes stand for it and its extra byte: up to 79
// characters are covered. The slack counts six instances and two buffers.
std::size_t TlsClientProgram::memoryNeeded() {
    constexpr std::size_t slack = 16;
    return sizeof(tagfb_sockettlscontext_struct) + sizeof(tagfb_sockettlsconnect_struct) +
           sizeof(tagfb_socketsend_struct) + sizeof(tagfb_socketreceiveex_struct) +
           sizeof(tagfb_sockettlsstatus_struct) + sizeof(tagfb_socketclose_struct) + 80 +
           kAnswerSize + 8 * slack;
}

std::string TlsClientProgram::answer() const {
    return std::string(reinterpret_cast<const char*>(answer_), answerLength_);
}

void TlsClientProgram::cycle() {
    // A startAgain() during a run stays pending until Idle is reached and then starts one run,
    // however often it was called.
    if (step_ == Step::Idle && start_) {
        start_ = false;
        // Only the error is reset. The answer, verified_ and cipher_ keep the values of the run
        // before until their steps are reached, so look at error() first.
        error_ = 0;
        step_ = Step::Context;
    }
    if (context_.cycle(step_ == Step::Context)) {
        if (context_->xError) {
            error_ = context_->udiErrorID;
            // There is no connection yet, so the run ends without Closing.
            step_ = Step::Idle;
        } else {
            step_ = Step::Connecting;
        }
    }
    if (connect_.cycle(step_ == Step::Connecting)) {
        if (connect_->xError) {
            error_ = connect_->udiErrorID;
            step_ = Step::Idle;
        } else {
            // Set before the step changes, because the send block runs further down in this same
            // call.
            send_->hSocket = connect_->hSocket;
            receive_->hSocket = connect_->hSocket;
            status_->hSocket = connect_->hSocket;
            close_->hSocket = connect_->hSocket;
            step_ = Step::Sending;
        }
    }
    if (send_.cycle(step_ == Step::Sending)) {
        if (send_->xError) {
            error_ = send_->udiErrorID;
            // Skips the answer and the status, but the open connection still has to be closed.
            step_ = Step::Closing;
        } else {
            step_ = Step::Receiving;
        }
    }
    if (receive_.cycle(step_ == Step::Receiving)) {
        // The length is taken on an error too, and the run goes on to Status either way, so the
        // connection's TLS details are read even when no answer came.
        answerLength_ = receive_->udiReceived;
        if (receive_->xError)
            error_ = receive_->udiErrorID;
        step_ = Step::Status;
    }
    if (status_.cycle(step_ == Step::Status)) {
        verified_ = status_->xVerified != 0;
        // Bounded by the field's size, so a name that fills it without a NUL is not read past its
        // end.
        cipher_ =
            std::string(status_->sCipher, ::strnlen(status_->sCipher, sizeof status_->sCipher));
        step_ = Step::Closing;
    }
    // Whatever the close reports, the run is over; error_ keeps the failure of an earlier step.
    if (close_.cycle(step_ == Step::Closing))
        step_ = Step::Idle;
}

} // namespace demo
