// A TLS echo server on 127.0.0.1 for the stress run: OpenSSL on blocking
// sockets, a thread per connection (the TLS sessions are few).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>

struct ssl_ctx_st;

namespace stress {

class TlsEchoServer {
public:
    // Listens at a port the system picks with this certificate and key.
    // Throws std::runtime_error when it cannot.
    TlsEchoServer(const std::string& certFile, const std::string& keyFile);
    ~TlsEchoServer(); // stop()
    TlsEchoServer(const TlsEchoServer&) = delete;
    TlsEchoServer& operator=(const TlsEchoServer&) = delete;

    std::uint16_t port() const { return port_; }
    // Closes every socket and ends every thread. Once.
    void stop();

    std::uint64_t handshakes() const { return handshakes_.load(); }
    std::uint64_t open() const { return open_.load(); }

private:
    void acceptLoop();
    void serve(int fd);

    ssl_ctx_st* ctx_ = nullptr;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> handshakes_{0}, open_{0};
    std::mutex mutex_;
    std::list<std::thread> connections_; // under mutex_
    std::list<int> fds_;                 // under mutex_: the connections' sockets
    std::thread acceptor_;
};

} // namespace stress
