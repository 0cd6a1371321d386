/*
 * Accepts TLS connections on a loopback port and sends back whatever each one delivers. One thread
 * accepts and starts a thread per connection, which does the handshake, echoes until the peer
 * closes or an error occurs, and closes its socket. The mutex guards the lists of sockets and
 * threads, through which stopping reaches connections that are blocked in a read. The counters are
 * atomic, so the run can poll them meanwhile.
 */
#include "tlsEchoServer.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace stress {

TlsEchoServer::TlsEchoServer(const std::string& certFile, const std::string& keyFile) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("TLS echo server: no context");
    }
    // A TLS 1.3 server would otherwise send session tickets after the handshake, on top of the
    // echo.
    SSL_CTX_set_num_tickets(ctx_, 0);
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 128) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        throw std::runtime_error("TLS echo server: cannot listen");
    }
    // The bind asked for port 0, so the port the system chose is read back.
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TlsEchoServer::~TlsEchoServer() {
    stop();
    SSL_CTX_free(ctx_);
}

void TlsEchoServer::acceptLoop() {
    while (!stopped_) {
        const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Shutting down the listening socket makes accept4() fail, and the loop condition then
            // sees stopped_.
            continue;
        }
        std::lock_guard lock(mutex_);
        // A connection accepted while stop() was beginning is closed unserved.
        if (stopped_) {
            ::close(fd);
            break;
        }
        fds_.push_back(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsEchoServer::serve(int fd) {
    // OpenSSL writes here with write(): a peer that closed would raise SIGPIPE.
    // Blocked in this thread only, so that one raised by the component (whose
    // sends never may) still ends the run.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    ++open_;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        char buffer[16384];
        int n;
        while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
            if (SSL_write(ssl, buffer, n) != n) {
                break;
            }
        }
    }
    SSL_free(ssl);
    {
        // Closed under the lock, so that stop() never shuts a number down
        // that a new connection has been given meanwhile.
        std::lock_guard lock(mutex_);
        fds_.remove(fd);
        ::close(fd);
    }
    --open_;
}

void TlsEchoServer::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (stopped_.exchange(true)) {
        return;
    }
    ::shutdown(listen_, SHUT_RDWR);
    // Once the acceptor has ended, no connection can be added behind the shutdown below.
    acceptor_.join();
    ::close(listen_);
    std::list<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        for (int fd : fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Joined outside the lock, because serve() needs it to remove its socket before it can
        // end.
        threads.swap(connections_);
    }
    for (auto& t : threads) {
        t.join();
    }
}

} // namespace stress
