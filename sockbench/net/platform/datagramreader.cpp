#include "platform/datagramreader.h"

#include "platform/datagramreader_testing.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform {

namespace {

// Generous: a window that falls this far behind has stopped keeping up for
// good, and whole datagrams are dropped (and announced) from here on.
constexpr std::int64_t kDefaultQueueLimit = std::int64_t(256) << 20;
// Asked for so that a short stall of the reading thread (a loaded machine)
// costs nothing; the system grants at most its own maximum.
constexpr int kReceiveBuffer = 4 << 20;
// Room for the largest datagram there is.
constexpr size_t kLargestDatagram = 65536;

std::atomic<std::int64_t> queueLimitForTests{0};

} // namespace

namespace testing {
void SetDatagramQueueLimit(std::int64_t bytes) {
    queueLimitForTests = bytes;
}
} // namespace testing

std::int64_t DatagramReader::QueueLimit() {
    const std::int64_t lowered = queueLimitForTests.load();
    return lowered > 0 ? lowered : kDefaultQueueLimit;
}

DatagramReader::DatagramReader(int fd, Wake wake)
    : fd_(fd), wake_(std::move(wake)), queue_(QueueLimit()) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof(kReceiveBuffer));
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

DatagramReader::~DatagramReader() {
    Stop();
    if (stopFd_ >= 0)
        ::close(stopFd_);
}

void DatagramReader::Stop() {
    if (!thread_.joinable())
        return;
    stopping_ = true;
    if (stopFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopFd_, &one, sizeof(one));
    }
    thread_.join();
}

bool DatagramReader::Take(ReceivedDatagram& out) {
    return queue_.Take(out);
}

bool DatagramReader::Empty() const {
    return queue_.Empty();
}

void DatagramReader::Push(ReceivedDatagram&& entry) {
    if (queue_.Push(std::move(entry)) && wake_)
        wake_();
}

void DatagramReader::Run() {
    std::vector<char> buffer(kLargestDatagram);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (!stopping_) {
        if (::poll(fds, stopFd_ >= 0 ? 2 : 1, stopFd_ >= 0 ? -1 : 50) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (stopping_ || fds[0].revents & POLLNVAL)
            return;
        // Everything that waits, without going back to poll in between.
        while (!stopping_) {
            ReceivedDatagram entry;
            iovec vec{buffer.data(), buffer.size()};
            msghdr message{};
            message.msg_name = &entry.from;
            message.msg_namelen = sizeof(entry.from);
            message.msg_iov = &vec;
            message.msg_iovlen = 1;
            const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                if (errno == EINTR)
                    continue;
                entry.error = errno;
                Push(std::move(entry));
                break; // back to poll: a failed read never loops here
            }
            if (message.msg_flags & MSG_TRUNC) {
                entry.error = EMSGSIZE;
                Push(std::move(entry));
                continue;
            }
            entry.bytes = QByteArray(buffer.data(), n);
            Push(std::move(entry));
        }
    }
}

} // namespace platform
