/*
 * Runs openssl as a child process on pipes and gathers what it prints. The constructor spawns the
 * child and starts a reader thread, which appends the output to a buffer under the mutex and
 * signals the condition variable that waitFor and waitExit sleep on. End-of-file on the output
 * stands for the end of the child, so waitExit waits for it before it collects the exit status.
 */
#include "opensslPeer.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testpeer {

OpensslPeer::OpensslPeer(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the copies, so of these pipes the child keeps only its
    // standard streams. If it also kept in[1], closeInput would never give it end-of-file.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    const std::string program = "/usr/bin/openssl";
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent must drop its copies of the child's ends next: with out[1] still open here, the
    // reader would never see end-of-file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
        ::close(out[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start openssl");
    }
    reader_ = std::thread([this, fd = out[0]] { readAll(fd); });
}

OpensslPeer::~OpensslPeer() {
    // After waitExit has collected the child, its pid may belong to another process, so it must
    // not be signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    closeInput();
    if (reader_.joinable()) {
        reader_.join();
    }
}

void OpensslPeer::readAll(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool OpensslPeer::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return output_.find(text) != std::string::npos; });
}

int OpensslPeer::waitExit(std::chrono::milliseconds limit) {
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return ended_; })) {
            return -1;
        }
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    reaped_ = true;
    // Death by signal is reported as 128 plus the signal number: SIGKILL, 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool OpensslPeer::write(const std::string& text) {
    return stdin_ >= 0 &&
           ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void OpensslPeer::closeInput() {
    if (stdin_ >= 0) {
        ::close(stdin_);
        stdin_ = -1;
    }
}

std::string OpensslPeer::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

std::vector<std::string> serverArgs(unsigned short port, std::vector<std::string> extra) {
    std::vector<std::string> args = {"s_server", "-accept", "127.0.0.1:" + std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

} // namespace testpeer
