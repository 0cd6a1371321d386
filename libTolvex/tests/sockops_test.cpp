// The wait primitive under signals and cancellation.
#include "netTestUtil.h"
#include "socket/cancelSignal.h"
#include "socket/sockops.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace stcp;
using namespace testutil;
using Clock = std::chrono::steady_clock;

namespace {

// Two connected stream sockets, each end owned by its UniqueFd and closed with the struct. If
// socketpair() fails, both ends stay unset and the constructor reports nothing.
struct SocketPair {
    UniqueFd a, b;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            a.reset(fds[0]);
            b.reset(fds[1]);
        }
    }
};

// An empty handler is needed: the default action of SIGUSR1 would end the process, and an ignored
// signal would not interrupt poll().
void ignoreSignal(int) {}

} // namespace

TEST(WaitFor, ResultsByReadinessAndCancel) {
    SocketPair idle;
    SocketPair readable;
    // Nothing reads this byte, so the socket stays readable for every case and both time-outs
    // below.
    ASSERT_EQ(::send(readable.b.get(), "x", 1, 0), 1);
    auto quiet = CancelSignal::create();
    auto raised = CancelSignal::create();
    ASSERT_TRUE(quiet && raised);
    raised->raise();

    struct Case {
        const char* name;
        int fd;
        short events;
        const CancelSignal* cancel;
        sockops::WaitResult expected;
    };
    const Case cases[] = {
        {"idle, no cancel", idle.a.get(), POLLIN, nullptr, sockops::WaitResult::Timeout},
        {"idle, quiet cancel", idle.a.get(), POLLIN, quiet.get(), sockops::WaitResult::Timeout},
        {"readable", readable.a.get(), POLLIN, quiet.get(), sockops::WaitResult::Ready},
        {"writable", idle.a.get(), POLLOUT, nullptr, sockops::WaitResult::Ready},
        {"raised beats ready", readable.a.get(), POLLIN, raised.get(),
         sockops::WaitResult::Cancelled},
        {"raised, idle", idle.a.get(), POLLIN, raised.get(), sockops::WaitResult::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 0 the answer must come from the state already there; with 20 ms a real wait may
        // happen. Both must agree, so a raised cancel is reported even when no waiting is allowed.
        for (unsigned int timeout : {0u, 20u}) {
            EXPECT_EQ(sockops::waitFor(c.fd, c.events, timeout, c.cancel), c.expected);
        }
    }
}

TEST(WaitFor, ASignalDoesNotCutTheWaitShort) {
    struct sigaction action {};
    action.sa_handler = ignoreSignal; // no SA_RESTART: poll() fails with EINTR
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
    SocketPair idle;
    // Starts as a value the test does not expect, so a waiter that stored nothing would fail the
    // check.
    sockops::WaitResult result = sockops::WaitResult::Ready;
    Clock::duration waited{};
    std::thread waiter([&] {
        const auto start = Clock::now();
        result = sockops::waitFor(idle.a.get(), POLLIN, 400, nullptr);
        waited = Clock::now() - start;
    });
    // The signals fall roughly 20 to 100 ms into the 400 ms wait, so each should interrupt a wait
    // with much of its time left.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(20ms);
        ::pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    // Joining comes before the old action is restored, so no late SIGUSR1 meets it in the waiter,
    // and before the waiter's results are read.
    waiter.join();
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result, sockops::WaitResult::Timeout);
    EXPECT_GE(waited, 400ms);
}

TEST(WaitFor, RaisingWakesAWaiterAtOnce) {
    SocketPair idle;
    auto cancel = CancelSignal::create();
    ASSERT_TRUE(cancel);
    sockops::WaitResult result = sockops::WaitResult::Ready;
    std::thread waiter(
        [&] { result = sockops::waitFor(idle.a.get(), POLLIN, 20000, cancel.get()); });
    // Gives the waiter time to block, so that the raise has to wake it.
    std::this_thread::sleep_for(20ms);
    const auto start = Clock::now();
    cancel->raise();
    waiter.join();
    EXPECT_EQ(result, sockops::WaitResult::Cancelled);
    // Half the 20 s time-out: a waiter that slept to the end fails, a slow machine does not.
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST(SendAll, SendsMoreThanTwoGibibytesInOneCall) {
#ifdef __SANITIZE_THREAD__
    // The thread checker shadows every byte that passes: minutes for 2 GiB, and
    // nothing here concerns threads. The other builds run it.
    GTEST_SKIP() << "too slow under the thread checker";
#endif
    // 33 views of one 64 MiB memory file side by side give a readable source of
    // more than 2 GiB that costs 64 MiB.
    const std::size_t piece = std::size_t{64} << 20;
    const std::size_t pieces = 33;
    UniqueFd memory(::memfd_create("send-source", MFD_CLOEXEC));
    ASSERT_TRUE(memory);
    ASSERT_EQ(::ftruncate(memory.get(), static_cast<off_t>(piece)), 0);
    // Reserves one contiguous range first, so the MAP_FIXED mappings below replace only pages of
    // this reservation.
    auto* base = static_cast<unsigned char*>(::mmap(
        nullptr, piece * pieces, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(base, MAP_FAILED);
    for (std::size_t i = 0; i < pieces; ++i) {
        ASSERT_NE(::mmap(base + i * piece, piece, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
                         memory.get(), 0),
                  MAP_FAILED);
    }
    // 2147487751 bytes: too large for a signed 32-bit count and for one Linux send, so sendAll
    // must carry on after a partial send. The 33 pieces hold 2214592512.
    const std::uint64_t length = (std::uint64_t{1} << 31) + 4096 + 7;
    ASSERT_LE(length, piece * pieces);

    SocketPair pair;
    std::uint64_t received = 0;
    // Must drain while sendAll runs, as the socket buffer holds far less than the whole length.
    // The loop ends when the shutdown below gives recv() a 0.
    std::thread reader([&] {
        std::vector<unsigned char> buf(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(pair.b.get(), buf.data(), buf.size(), 0);
            if (n <= 0) {
                break;
            }
            received += static_cast<std::uint64_t>(n);
        }
    });
    EXPECT_EQ(sockops::sendAll(pair.a.get(), base, length, 5000, nullptr), DataStatus::Ok);
    ::shutdown(pair.a.get(), SHUT_WR);
    reader.join();
    EXPECT_EQ(received, length);
    ::munmap(base, piece * pieces);
}

TEST(EndpointKey, UnsignedDecimalPortAfterAColon) {
    EXPECT_EQ(sockops::endpointKey("10.0.0.5", 49152), "10.0.0.5:49152");
    EXPECT_EQ(sockops::endpointKey("", 0), ":0");
    // The largest 32-bit value; formatted as signed it would read -1.
    EXPECT_EQ(sockops::endpointKey("1.2.3.4", 4294967295u), "1.2.3.4:4294967295");
}
