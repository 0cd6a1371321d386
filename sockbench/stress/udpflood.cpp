/*
 * Keeps a bounded number of datagrams under way to one loopback port and accounts for them on
 * arrival. Start prepares a connected socket and launches Run, which sends until a limit, a stop
 * or an error; the receiver's counter and the kernel's drop count tell it when the window has room
 * again. DatagramLedger shares no state with the sender: it matches arriving bytes against its own
 * plan and turns gaps in the order into drops.
 */
#include "udpflood.h"

#include "procstats.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace stress {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the kernel charges a receiving socket for a datagram beyond its bytes
// (buffer head and bookkeeping), rounded up.
constexpr std::size_t kKernelOverhead = 1024;

} // namespace

UdpFlood::UdpFlood(std::uint16_t port, DatagramPlan plan, FloodLimits limits,
                   const std::atomic<std::uint64_t>& received)
    : port_(port), plan_(plan), limits_(limits), received_(received) {}

// The thread is stopped and joined before the descriptor closes, since Run sends on it until its
// loop ends.
UdpFlood::~UdpFlood() {
    RequestStop();
    Join();
    if (fd_ >= 0)
        ::close(fd_);
}

bool UdpFlood::Start() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        failure_ = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        failure_ = std::string("bind: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port_);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Fixing the peer lets Run use plain send, and lets the kernel report a refused port as an
    // error of a later send.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        failure_ = std::string("connect: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void UdpFlood::Join() {
    if (thread_.joinable())
        thread_.join();
}

std::uint64_t UdpFlood::KernelDrops() const {
    return UdpDrops(port_).value_or(0);
}

void UdpFlood::Run() {
    // Kernel memory of each datagram still on its way, oldest first.
    std::deque<std::size_t> inFlight;
    std::size_t inFlightBytes = 0;
    std::uint64_t sent = 0;
    std::uint64_t bytes = 0;
    std::uint64_t drops = 0;
    auto settle = [&] {
        // sent - inFlight.size() is how many are already settled. With 10 sent, 4 in flight and
        // done at 8, 6 are settled, so the two oldest leave the window.
        const std::uint64_t done = received_.load(std::memory_order_acquire) + drops;
        while (!inFlight.empty() && sent - inFlight.size() < done) {
            inFlightBytes -= inFlight.front();
            inFlight.pop_front();
        }
    };
    while (!stop_.load(std::memory_order_relaxed) && sent < limits_.maxDatagrams) {
        const int size = plan_.Size(sent);
        if (bytes + static_cast<std::uint64_t>(size) > limits_.maxBytes)
            break;
        const std::size_t charge = static_cast<std::size_t>(size) + kKernelOverhead;
        // Wait for room in the window; after a while without progress, look
        // whether the kernel dropped some of what is on its way.
        auto waitingSince = Clock::now();
        bool waited = false;
        // An empty window admits a datagram of any size, so one larger than windowBytes cannot
        // stall the loop. With the default 128 KiB, two of 65,507 bytes are charged 66,531 each,
        // 133,062 together, so the second waits.
        for (settle(); !inFlight.empty() &&
                       (inFlight.size() >= static_cast<std::size_t>(limits_.windowDatagrams) ||
                        inFlightBytes + charge > limits_.windowBytes);
             settle()) {
            if (stop_.load(std::memory_order_relaxed))
                break;
            waited = true;
            std::this_thread::sleep_for(100us);
            if (Clock::now() - waitingSince > 20ms) {
                // Lost datagrams never raise the receiver's count, so without this a window full
                // of them would never empty.
                drops = KernelDrops();
                waitingSince = Clock::now();
            }
        }
        if (stop_.load(std::memory_order_relaxed))
            break;
        if (waited)
            windowWaits_.fetch_add(1, std::memory_order_relaxed);
        const std::string datagram = plan_.Bytes(sent);
        const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), 0);
        if (n != static_cast<ssize_t>(datagram.size())) {
            failure_ = "send of datagram " + std::to_string(sent) + " (" +
                       std::to_string(datagram.size()) +
                       " bytes): " + (n < 0 ? std::strerror(errno) : "sent " + std::to_string(n));
            break;
        }
        inFlight.push_back(charge);
        inFlightBytes += charge;
        ++sent;
        bytes += datagram.size();
        sentBytes_.store(bytes, std::memory_order_relaxed);
        sent_.store(sent, std::memory_order_release);
    }
    // Comes after any write to failure_, so a reader that sees Finished true may read the text.
    finished_.store(true, std::memory_order_release);
}

bool DatagramLedger::Arrived(const char* data, std::size_t size, std::uint64_t sentSoFar) {
    // The bound includes sentSoFar itself because Run raises its count only after send returns.
    // With next_ at 3 and a match at 5, 3 and 4 become dropped and next_ moves to 6; without a
    // match next_ stays.
    for (std::uint64_t index = next_; index <= sentSoFar; ++index) {
        if (!plan_.Matches(index, data, size))
            continue;
        DropBefore(index);
        next_ = index + 1;
        ++received_;
        receivedBytes_ += size;
        return true;
    }
    ++unmatched_;
    return false;
}

void DatagramLedger::Close(std::uint64_t sent) {
    DropBefore(sent);
}

// Leaves next_ at index, or untouched when it is already there or past it, so a repeated Close
// with the same count adds nothing.
void DatagramLedger::DropBefore(std::uint64_t index) {
    for (; next_ < index; ++next_) {
        ++dropped_;
        droppedBytes_ += static_cast<std::uint64_t>(plan_.Size(next_));
    }
}

} // namespace stress
