// `openssl s_server` or `openssl s_client` as a child process: a real TLS
// peer for the tests, with its input and output on pipes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace testpeer {

class OpensslPeer {
public:
    // Starts /usr/bin/openssl with `args` (e.g. {"s_server", "-accept", ...}).
    explicit OpensslPeer(std::vector<std::string> args);
    ~OpensslPeer();
    OpensslPeer(const OpensslPeer&) = delete;
    OpensslPeer& operator=(const OpensslPeer&) = delete;

    // Waits until its output (stdout and stderr) contains `text`.
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the process has ended; its exit status, or -1 after `limit`.
    int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool write(const std::string& text);
    void closeInput();
    std::string output() const;

private:
    void readAll(int fd);

    pid_t pid_ = -1;
    int stdin_ = -1;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    bool reaped_ = false;
    std::thread reader_;
};

// An `openssl s_server` on 127.0.0.1:`port` with `extra` arguments, waited
// for until it listens. Its answers: what its input gets.
std::vector<std::string> serverArgs(unsigned short port, std::vector<std::string> extra);

} // namespace testpeer
