// Prints what the blocks cost: entry calls, a 64-byte round trip and a 1 MiB send
// through the component's entry functions, each next to the same work on plain
// sockets, how long a Cleanup takes with 64 receives waiting, and how long an
// operation takes from its rising edge until it starts on a worker; a request
// and its answer with a receive already waiting on the connection, and the
// entry-call latency of a task while other threads churn through operations;
// the status block's entry call; (u) a 64-byte datagram there and back through
// the UDP blocks against plain sockets, and 10,000 datagrams a second received
// by a program with a 1 ms cycle; (m) whole messages taken by framed receives
// against a plain loop doing the same framing; (n) connects by host name: the
// questions a reconnect every second puts to the name server, and the entry
// call's longest time while lookups run on the workers; (t) TLS: a handshake
// through fb_sockettlsconnect against an OpenSSL client loop, 1 MiB sent over
// TLS through fb_socketsend against a plain OpenSSL loop, and the entry call's
// longest time while threads churn through TLS handshakes.
// Run inside the test namespace: scripts/netns-run.sh build/libTolvex/bench/tolvex_bench
// (section n needs root or CAP_SYS_ADMIN there: it gives itself a mount
// namespace in which /etc/resolv.conf names a name server it runs).
#include "dnsStub.h"
#include "engine/fbtcp.h"
#include "engine/fbtcpTesting.h"
#include "records/fbrecords.h"
#include "status/statusBoard.h"
#include "tlsPki.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern "C" {
void fb_socketlisten__main(tagfb_socketlisten_main_struct*);
void fb_socketaccept__main(tagfb_socketaccept_main_struct*);
void fb_socketconnect__main(tagfb_socketconnect_main_struct*);
void fb_socketsend__main(tagfb_socketsend_main_struct*);
void fb_socketreceive__main(tagfb_socketreceive_main_struct*);
void fb_socketclose__main(tagfb_socketclose_main_struct*);
void fb_socketstatus__main(tagfb_socketstatus_main_struct*);
void fb_socketudpcreate__main(tagfb_socketudpcreate_main_struct*);
void fb_socketudpsendto__main(tagfb_socketudpsendto_main_struct*);
void fb_socketudpreceivefrom__main(tagfb_socketudpreceivefrom_main_struct*);
void fb_socketudpclose__main(tagfb_socketudpclose_main_struct*);
void fb_socketstatusex__main(tagfb_socketstatusex_main_struct*);
void fb_socketreceiveframe__main(tagfb_socketreceiveframe_main_struct*);
void fb_socketconnectname__main(tagfb_socketconnectname_main_struct*);
void fb_sockettlscontext__main(tagfb_sockettlscontext_main_struct*);
void fb_sockettlsconnect__main(tagfb_sockettlsconnect_main_struct*);
}

namespace {

using Clock = std::chrono::steady_clock;
using Nanos = std::chrono::duration<double, std::nano>;

struct Entries {
    void (*listen)(tagfb_socketlisten_main_struct*);
    void (*accept)(tagfb_socketaccept_main_struct*);
    void (*connect)(tagfb_socketconnect_main_struct*);
    void (*send)(tagfb_socketsend_main_struct*);
    void (*receive)(tagfb_socketreceive_main_struct*);
    void (*close)(tagfb_socketclose_main_struct*);
};

const Entries kComponent = {fb_socketlisten__main, fb_socketaccept__main,  fb_socketconnect__main,
                            fb_socketsend__main,   fb_socketreceive__main, fb_socketclose__main};
const Entries kCore = {
    fb_tcp::Entry<tagfb_socketlisten_main_struct>,  fb_tcp::Entry<tagfb_socketaccept_main_struct>,
    fb_tcp::Entry<tagfb_socketconnect_main_struct>, fb_tcp::Entry<tagfb_socketsend_main_struct>,
    fb_tcp::Entry<tagfb_socketreceive_main_struct>, fb_tcp::Entry<tagfb_socketclose_main_struct>};

void call(const Entries& e, tagfb_socketlisten_struct& i) {
    tagfb_socketlisten_main_struct m{&i};
    e.listen(&m);
}
void call(const Entries& e, tagfb_socketaccept_struct& i) {
    tagfb_socketaccept_main_struct m{&i};
    e.accept(&m);
}
void call(const Entries& e, tagfb_socketconnect_struct& i) {
    tagfb_socketconnect_main_struct m{&i};
    e.connect(&m);
}
void call(const Entries& e, tagfb_socketsend_struct& i) {
    tagfb_socketsend_main_struct m{&i};
    e.send(&m);
}
void call(const Entries& e, tagfb_socketreceive_struct& i) {
    tagfb_socketreceive_main_struct m{&i};
    e.receive(&m);
}
void call(const Entries& e, tagfb_socketclose_struct& i) {
    tagfb_socketclose_main_struct m{&i};
    e.close(&m);
}

void call(const Entries&, tagfb_socketreceiveframe_struct& i) {
    tagfb_socketreceiveframe_main_struct m{&i};
    fb_socketreceiveframe__main(&m);
}

void call(const Entries&, tagfb_socketconnectname_struct& i) {
    tagfb_socketconnectname_main_struct m{&i};
    fb_socketconnectname__main(&m);
}

template <class Inst> bool busy(Inst& i) {
    return std::atomic_ref<std::uint8_t>(i.xBusy).load(std::memory_order_acquire) != 0;
}

// One operation driven by back-to-back cyclic calls, as a task without a
// cycle time would: edge, calls until xBusy falls, one call with FALSE. The
// task yields the processor between calls (it does not sleep), so that on a
// small machine it does not starve the worker it waits for.
template <class Inst> void run(const Entries& e, Inst& i) {
    i.xExecute = 1;
    call(e, i);
    while (busy(i)) {
        std::this_thread::yield();
        call(e, i);
    }
    i.xExecute = 0;
    call(e, i);
}

template <class Inst> void startOnly(const Entries& e, Inst& i) {
    i.xExecute = 1;
    call(e, i);
    i.xExecute = 0;
}

template <std::size_t N> void setText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N - 1));
}

std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int plainListen(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 128);
    return fd;
}

int plainConnect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
    }
    return fd;
}

bool sendAll(int fd, const void* p, std::size_t n) {
    const auto* b = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t k = ::send(fd, b, n, MSG_NOSIGNAL);
        if (k <= 0) {
            return false;
        }
        b += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

bool recvAll(int fd, void* p, std::size_t n) {
    auto* b = static_cast<char*>(p);
    while (n > 0) {
        const ssize_t k = ::recv(fd, b, n, 0);
        if (k <= 0) {
            return false;
        }
        b += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

struct Stats {
    double median;
    double p999;
    double p99;
};

// The value at quantile `q` of samples already sorted.
double quantile(const std::vector<double>& sorted, double q) {
    return sorted[std::min(sorted.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(sorted.size())))];
}

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {quantile(v, 0.5), quantile(v, 0.999), quantile(v, 0.99)};
}

// A listening server of the blocks, with `count` accepted connections whose
// other ends are plain sockets.
struct BlockServer {
    const Entries& e;
    std::uint16_t port = freePort();
    tagfb_socketlisten_struct listen{};
    std::vector<tagST_HSOCKET> accepted;
    std::vector<int> peers;

    BlockServer(const Entries& entries, int count) : e(entries) {
        setText(listen.sIPAddress, "127.0.0.1");
        listen.udiPort = port;
        run(e, listen);
        if (listen.xError) {
            std::fprintf(stderr, "listen failed\n");
            std::exit(1);
        }
        for (int i = 0; i < count; ++i) {
            peers.push_back(plainConnect(port));
            auto a = std::make_unique<tagfb_socketaccept_struct>();
            a->hListenSocket = listen.hSocket;
            a->udiTimeout = 5000;
            run(e, *a);
            if (!a->xDone) {
                std::fprintf(stderr, "accept failed\n");
                std::exit(1);
            }
            accepted.push_back(a->hSocket);
        }
    }
    ~BlockServer() {
        for (int fd : peers) {
            ::close(fd);
        }
    }
};

// (a) a call that is not an edge, measured one by one.
Stats entryCall(const Entries& e) {
    tagfb_socketclose_struct idle{};
    call(e, idle); // the instance's first call inserts it in the edge table
    std::vector<double> samples;
    samples.reserve(200000);
    for (int i = 0; i < 200000; ++i) {
        const auto t0 = Clock::now();
        call(e, idle);
        samples.push_back(Nanos(Clock::now() - t0).count());
    }
    return stats(std::move(samples));
}

void benchEntryCalls() {
    const Stats idle = entryCall(kComponent);
    std::printf(
        "(a) non-edge entry call, idle:                       median %7.0f ns   p99.9 %7.0f ns\n",
        idle.median, idle.p999);

    BlockServer server(kComponent, 64);
    std::vector<std::unique_ptr<tagfb_socketreceive_struct>> receives;
    std::vector<unsigned char> buffer(64 * 16);
    for (int i = 0; i < 64; ++i) {
        auto r = std::make_unique<tagfb_socketreceive_struct>();
        r->hSocket = server.accepted[i];
        r->pBuffer = buffer.data() + 16 * i;
        r->udiLength = 16;
        r->udiTimeout = 10000;
        startOnly(kComponent, *r);
        receives.push_back(std::move(r));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // every worker is waiting
    int waiting = 0;
    for (auto& r : receives) {
        waiting += busy(*r);
    }
    const Stats loaded = entryCall(kComponent);
    std::printf(
        "(a) non-edge entry call, %2d receives waiting (10 s): median %7.0f ns   p99.9 %7.0f ns\n",
        waiting, loaded.median, loaded.p999);
    // End the receives: their peers go away.
    for (int& fd : server.peers) {
        ::close(fd);
        fd = -1;
    }
    server.peers.clear();
    for (auto& r : receives) {
        while (busy(*r)) {
            std::this_thread::yield();
        }
        call(kComponent, *r);
    }
}

// (b) a 64-byte message there and back: four block operations against four plain calls.
void benchRoundTrip() {
    const Entries& e = kComponent;
    BlockServer server(e, 0);
    auto accept = std::make_unique<tagfb_socketaccept_struct>();
    accept->hListenSocket = server.listen.hSocket;
    accept->udiTimeout = 5000;
    startOnly(e, *accept);
    auto connect = std::make_unique<tagfb_socketconnect_struct>();
    setText(connect->sIPAddress, "127.0.0.1");
    connect->udiPort = server.port;
    connect->udiTimeout = 2000;
    run(e, *connect);
    while (busy(*accept)) {
        std::this_thread::yield();
        call(e, *accept);
    }
    call(e, *accept);
    if (connect->xError || !accept->xDone) {
        std::fprintf(stderr, "round trip set-up failed\n");
        std::exit(1);
    }
    std::vector<unsigned char> message(64, 'm');
    std::vector<unsigned char> buffer(64);

    auto sendOp = [&](const tagST_HSOCKET& h) {
        tagfb_socketsend_struct s{};
        s.hSocket = h;
        s.pData = message.data();
        s.udiLength = 64;
        s.udiTimeout = 2000;
        run(e, s);
        return s.xError == 0;
    };
    auto receiveOp = [&](const tagST_HSOCKET& h) {
        // One receive takes what one read delivers; a short read is followed by more.
        std::size_t got = 0;
        while (got < 64) {
            tagfb_socketreceive_struct r{};
            r.hSocket = h;
            r.pBuffer = buffer.data() + got;
            r.udiLength = static_cast<std::uint32_t>(64 - got);
            r.udiTimeout = 2000;
            std::memset(buffer.data() + got, 0, 64 - got);
            run(e, r);
            if (r.xError) {
                return false;
            }
            while (got < 64 && buffer[got] == 'm') {
                ++got;
            }
        }
        return true;
    };

    constexpr int kRounds = 2000;
    std::vector<double> blocks;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        const bool ok = sendOp(connect->hSocket) && receiveOp(accept->hSocket) &&
                        sendOp(accept->hSocket) && receiveOp(connect->hSocket);
        blocks.push_back(Nanos(Clock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "block round trip failed\n");
            std::exit(1);
        }
    }

    const std::uint16_t port = freePort();
    const int listener = plainListen(port);
    const int client = plainConnect(port);
    const int peer = ::accept(listener, nullptr, nullptr);
    std::vector<double> plain;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        const bool ok = sendAll(client, message.data(), 64) && recvAll(peer, buffer.data(), 64) &&
                        sendAll(peer, message.data(), 64) && recvAll(client, buffer.data(), 64);
        plain.push_back(Nanos(Clock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "plain round trip failed\n");
            std::exit(1);
        }
    }
    ::close(client);
    ::close(peer);
    ::close(listener);
    const Stats b = stats(blocks);
    const Stats p = stats(plain);
    std::printf("(b) 64-byte round trip, blocks:        median %8.1f us   p99.9 %8.1f us\n",
                b.median / 1000, b.p999 / 1000);
    std::printf("(b) 64-byte round trip, plain sockets: median %8.1f us   p99.9 %8.1f us\n",
                p.median / 1000, p.p999 / 1000);
    std::printf("(b) ratio blocks / plain (medians): %.1f\n", b.median / p.median);
}

// (c) 1 MiB sent and fully read by the peer: one send block against a plain send loop.
void benchBulkSend() {
    const Entries& e = kComponent;
    constexpr std::size_t kSize = 1 << 20;
    const std::uint16_t port = freePort();
    const int listener = plainListen(port);

    auto connect = std::make_unique<tagfb_socketconnect_struct>();
    setText(connect->sIPAddress, "127.0.0.1");
    connect->udiPort = port;
    connect->udiTimeout = 2000;
    run(e, *connect);
    const int blockPeer = ::accept(listener, nullptr, nullptr);
    const int plainClient = plainConnect(port);
    const int plainPeer = ::accept(listener, nullptr, nullptr);
    if (connect->xError || blockPeer < 0 || plainPeer < 0) {
        std::fprintf(stderr, "bulk set-up failed\n");
        std::exit(1);
    }

    // The reader drains the peer that is measured, with blocking reads, and
    // checks that exactly the bytes sent arrived.
    std::vector<unsigned char> data(kSize);
    for (std::size_t i = 0; i < kSize; ++i) {
        data[i] = static_cast<unsigned char>(i * 7 % 251);
    }
    std::mutex mutex;
    std::condition_variable wake;
    int readFrom = -1;
    std::atomic<bool> readDone{false};
    std::atomic<bool> readIntact{false};
    bool stop = false;
    std::thread reader([&] {
        std::vector<unsigned char> buf(256 * 1024);
        for (;;) {
            int fd;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stop || readFrom >= 0; });
                if (stop) {
                    return;
                }
                fd = std::exchange(readFrom, -1);
            }
            std::size_t total = 0;
            bool intact = true;
            while (total < kSize) {
                const ssize_t n = ::recv(fd, buf.data(), std::min(buf.size(), kSize - total), 0);
                if (n <= 0) {
                    break;
                }
                intact = intact && std::memcmp(buf.data(), data.data() + total,
                                               static_cast<std::size_t>(n)) == 0;
                total += static_cast<std::size_t>(n);
            }
            readIntact = intact && total == kSize;
            readDone = true;
        }
    });
    auto expectRead = [&](int fd) {
        readDone = false;
        readIntact = false;
        std::lock_guard lock(mutex);
        readFrom = fd;
        wake.notify_one();
    };
    auto awaitRead = [&] {
        while (!readDone) {
            std::this_thread::yield();
        }
        return readIntact.load();
    };

    constexpr int kRounds = 100;
    std::vector<double> blocks, plain;
    for (int i = 0; i < kRounds; ++i) {
        expectRead(blockPeer);
        tagfb_socketsend_struct s{};
        s.hSocket = connect->hSocket;
        s.pData = data.data();
        s.udiLength = kSize;
        s.udiTimeout = 5000;
        // A round counts only if every byte arrived intact in both runs; a send
        // that failed leaves the reader short, so it ends the program at once.
        auto lost = [&](const char* what) {
            std::fprintf(stderr, "(c) round %d lost data: %s\n", i, what);
            std::exit(1);
        };
        const auto t0 = Clock::now();
        run(e, s);
        if (s.xError) {
            lost("fb_socketsend reported an error");
        }
        if (!awaitRead()) {
            lost("the block's peer did not get every byte intact");
        }
        blocks.push_back(Nanos(Clock::now() - t0).count());

        expectRead(plainPeer);
        const auto t1 = Clock::now();
        if (!sendAll(plainClient, data.data(), kSize)) {
            lost("the plain send failed");
        }
        if (!awaitRead()) {
            lost("the plain peer did not get every byte intact");
        }
        plain.push_back(Nanos(Clock::now() - t1).count());
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
        wake.notify_one();
    }
    reader.join();
    ::close(blockPeer);
    ::close(plainPeer);
    ::close(plainClient);
    ::close(listener);
    const Stats b = stats(blocks);
    const Stats p = stats(plain);
    std::printf("(c) 1 MiB send until read, fb_socketsend: median %8.1f us\n", b.median / 1000);
    std::printf("(c) 1 MiB send until read, plain loop:    median %8.1f us\n", p.median / 1000);
    std::printf("(c) ratio block / plain (medians): %.2f\n", b.median / p.median);
}

// (d) Cleanup while 64 receives wait with 10 s time-outs (engine of the core library).
void benchCleanup() {
    std::vector<double> samples;
    for (int round = 0; round < 5; ++round) {
        BlockServer server(kCore, 64);
        std::vector<std::unique_ptr<tagfb_socketreceive_struct>> receives;
        std::vector<unsigned char> buffer(16);
        for (int i = 0; i < 64; ++i) {
            auto r = std::make_unique<tagfb_socketreceive_struct>();
            r->hSocket = server.accepted[i];
            r->pBuffer = buffer.data();
            r->udiLength = 16;
            r->udiTimeout = 10000;
            startOnly(kCore, *r);
            receives.push_back(std::move(r));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = Clock::now();
        fb_tcp::instance()->Cleanup();
        samples.push_back(Nanos(Clock::now() - t0).count());
        for (auto& r : receives) {
            if (busy(*r)) {
                std::fprintf(stderr, "a receive was still busy after Cleanup\n");
            }
        }
    }
    const Stats s = stats(samples);
    std::printf("(d) Cleanup with 64 receives waiting: median %.2f ms, slowest of 5 %.2f ms\n",
                s.median / 1e6, s.p999 / 1e6);
}

// Reference: how long until a new thread runs, seen by a task that keeps
// calling (yielding) meanwhile; what each operation would cost without reused
// workers.
void benchThreadStart() {
    std::vector<double> samples;
    for (int i = 0; i < 500; ++i) {
        std::atomic<bool> started{false};
        const auto t0 = Clock::now();
        std::thread([&started] { started = true; }).detach();
        while (!started) {
            std::this_thread::yield();
        }
        samples.push_back(Nanos(Clock::now() - t0).count());
    }
    const Stats s = stats(samples);
    std::printf(
        "(ref) new thread running, seen by a yielding task: median %.1f us   p99.9 %.1f us\n",
        s.median / 1000, s.p999 / 1000);
}

// (e) From the call that sees the rising edge until the operation's first step
// runs on a worker (engine of the core library, whose start probe this program
// can set). The operation is a close on an all-zero handle, which ends at once.
std::atomic<std::int64_t> g_started{0};

void recordStart(const void*) noexcept {
    g_started.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
}

Stats edgeToStart(std::chrono::microseconds pause, int samples) {
    fb_tcp_testing::setStartProbe(recordStart);
    tagfb_socketclose_struct close{};
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        g_started.store(0, std::memory_order_relaxed);
        close.xExecute = 1;
        const auto t0 = Clock::now();
        call(kCore, close);
        std::int64_t started;
        while ((started = g_started.load(std::memory_order_acquire)) == 0) {
            std::this_thread::yield();
        }
        v.push_back(static_cast<double>(started - t0.time_since_epoch().count()));
        while (busy(close)) {
            std::this_thread::yield();
            call(kCore, close);
        }
        close.xExecute = 0;
        call(kCore, close);
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
    }
    fb_tcp_testing::setStartProbe(nullptr);
    return stats(std::move(v));
}

// The floor for (e) at 1 ms spacing: one thread asleep on a plain semaphore for
// 1 ms, woken by a post, seen by the same yielding wait as (e).
Stats semaphoreWake(int samples) {
    sem_t wake;
    ::sem_init(&wake, 0, 0);
    std::atomic<std::int64_t> woken{0};
    std::atomic<bool> stop{false};
    std::thread sleeper([&] {
        for (;;) {
            while (::sem_wait(&wake) != 0) {
            }
            if (stop.load(std::memory_order_acquire)) {
                return;
            }
            woken.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
        }
    });
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
        woken.store(0, std::memory_order_relaxed);
        const auto t0 = Clock::now();
        ::sem_post(&wake);
        std::int64_t at;
        while ((at = woken.load(std::memory_order_acquire)) == 0) {
            std::this_thread::yield();
        }
        v.push_back(static_cast<double>(at - t0.time_since_epoch().count()));
    }
    stop.store(true, std::memory_order_release);
    ::sem_post(&wake);
    sleeper.join();
    ::sem_destroy(&wake);
    return stats(std::move(v));
}

void benchEdgeToStart() {
    const std::size_t threadsBefore = fb_tcp_testing::workers(*fb_tcp::instance()).counts().started;
    const Stats back = edgeToStart(std::chrono::microseconds(0), 5000);
    std::printf("(e) rising edge to operation start, back to back:    median %6.1f us   p99 "
                "%6.1f us\n",
                back.median / 1000, back.p99 / 1000);
    const Stats paused = edgeToStart(std::chrono::microseconds(1000), 1000);
    std::printf("(e) rising edge to operation start, 1 ms apart:      median %6.1f us   p99 "
                "%6.1f us\n",
                paused.median / 1000, paused.p99 / 1000);
    std::printf("(e) worker threads started for these 6000 operations: %zu\n",
                fb_tcp_testing::workers(*fb_tcp::instance()).counts().started - threadsBefore);
    const Stats floor = semaphoreWake(1000);
    std::printf("(e) one semaphore wake after 1 ms asleep (floor):   median %6.1f us   p99 "
                "%6.1f us\n",
                floor.median / 1000, floor.p99 / 1000);
    std::printf("(e) ratio edge to start (1 ms apart) / semaphore wake (medians): %.2f\n",
                paused.median / floor.median);
}

// A block client connected to a plain peer that answers every 64-byte request
// with 64 bytes, on its own thread.
struct EchoPeer {
    std::uint16_t port = freePort();
    int listener = plainListen(port);
    int fd = -1;
    std::thread thread;

    void start() {
        fd = ::accept(listener, nullptr, nullptr);
        thread = std::thread([this] {
            char buf[64];
            while (recvAll(fd, buf, sizeof buf) && sendAll(fd, buf, sizeof buf)) {
            }
        });
    }
    ~EchoPeer() {
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
        }
        if (thread.joinable()) {
            thread.join();
        }
        ::close(fd);
        ::close(listener);
    }
};

// (f) Full duplex: a 64-byte request sent and its answer received while a
// receive with a 10 s time-out already waits on the same connection, against
// the same exchange with the receive started only after the send.
void benchFullDuplex() {
    const Entries& e = kComponent;
    EchoPeer peer;
    auto connect = std::make_unique<tagfb_socketconnect_struct>();
    setText(connect->sIPAddress, "127.0.0.1");
    connect->udiPort = peer.port;
    connect->udiTimeout = 2000;
    run(e, *connect);
    if (connect->xError) {
        std::fprintf(stderr, "(f) connect failed\n");
        std::exit(1);
    }
    peer.start();
    std::vector<unsigned char> request(64, 'q');
    std::vector<unsigned char> answer(64);
    auto send = std::make_unique<tagfb_socketsend_struct>();
    send->hSocket = connect->hSocket;
    send->pData = request.data();
    send->udiLength = 64;
    send->udiTimeout = 2000;
    auto receive = std::make_unique<tagfb_socketreceive_struct>();
    receive->hSocket = connect->hSocket;
    receive->pBuffer = answer.data();
    receive->udiLength = 64;
    receive->udiTimeout = 10000;
    auto finishReceive = [&] {
        while (busy(*receive)) {
            std::this_thread::yield();
            call(e, *receive);
        }
        receive->xExecute = 0;
        call(e, *receive);
    };
    // One read may deliver less than 64 bytes; the rest is read by plain
    // receives of the same kind, outside the timed part of no round.
    auto round = [&](bool receiveWaits) {
        std::memset(answer.data(), 0, answer.size());
        if (receiveWaits) {
            startOnly(e, *receive);
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // it waits now
        }
        const auto t0 = Clock::now();
        run(e, *send);
        if (!receiveWaits) {
            startOnly(e, *receive);
        }
        finishReceive();
        const double took = Nanos(Clock::now() - t0).count();
        std::size_t got = 0;
        while (got < answer.size() && answer[got] == 'q') {
            ++got;
        }
        // A receive that timed out before the answer came (a send held up behind
        // it) is followed by one that collects the answer.
        for (int more = 0; got < 64 && more < 5; ++more) {
            std::memset(answer.data(), 0, answer.size());
            run(e, *receive);
            for (std::size_t k = 0; k < answer.size() && answer[k] == 'q'; ++k) {
                ++got;
            }
        }
        if (send->xError || got != 64) {
            std::fprintf(stderr, "(f) exchange failed: send %u/%u receive %u/%u, %zu bytes\n",
                         send->xError, send->udiErrorID, receive->xError, receive->udiErrorID, got);
            std::exit(1);
        }
        return took;
    };
    std::vector<double> waiting, plain;
    for (int i = 0; i < 1000; ++i) {
        const double w = round(true);
        waiting.push_back(w);
        plain.push_back(round(false));
        if (w > 1e9 && i >= 2) {
            break; // a send that waits behind the receive: three rounds tell enough
        }
    }
    const Stats w = stats(waiting);
    const Stats p = stats(plain);
    std::printf("(f) request and answer, receive already waiting (10 s): median %8.1f us   p99 "
                "%8.1f us   (%zu rounds)\n",
                w.median / 1000, w.p99 / 1000, waiting.size());
    std::printf("(f) request and answer, receive started after the send:  median %8.1f us   p99 "
                "%8.1f us\n",
                p.median / 1000, p.p99 / 1000);
    std::printf("(f) ratio waiting / not waiting (medians): %.2f\n", w.median / p.median);
}

// (g) Entry-call latency under churn: one task calls entries every 100 us (a
// non-edge call and, every other cycle, the rising edge of a close that ends at
// once) while 8 threads start and finish operations as fast as they can.
// A task at SCHED_FIFO 80 where allowed (`*realTime`) calling every 100 us
// for `run`: `edge`, whose xExecute it raises once its operation has finished
// and lowers after, and an instance that is never started. The calls' times,
// sorted.
template <class Edge>
std::vector<double> taskCalls(Edge& edge, std::chrono::seconds run, bool* realTime) {
    std::vector<double> samples;
    std::thread task([&] {
        sched_param param{};
        param.sched_priority = 80;
        *realTime = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
        tagfb_socketreceive_struct idle{};
        call(kComponent, edge); // both instances seen once before the measurement
        call(kComponent, idle);
        samples.reserve(120000);
        timespec next;
        ::clock_gettime(CLOCK_MONOTONIC, &next);
        const auto end = Clock::now() + run;
        bool high = false;
        while (Clock::now() < end) {
            next.tv_nsec += 100000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            high = !high && !busy(edge);
            edge.xExecute = high ? 1 : 0;
            auto t0 = Clock::now();
            call(kComponent, edge);
            samples.push_back(Nanos(Clock::now() - t0).count());
            t0 = Clock::now();
            call(kComponent, idle);
            samples.push_back(Nanos(Clock::now() - t0).count());
        }
    });
    task.join();
    std::sort(samples.begin(), samples.end());
    return samples;
}

void benchChurn() {
    const Entries& e = kComponent;
    constexpr auto kRun = std::chrono::seconds(5);
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0};

    // Each churn thread: sends 64 bytes on its own connection (its peer drains
    // them) and closes on an all-zero handle, which finds nothing.
    const std::uint16_t port = freePort();
    const int listener = plainListen(port);
    std::vector<std::thread> churn;
    std::vector<int> drains;
    std::vector<std::thread> drainers;
    for (int t = 0; t < 8; ++t) {
        auto connect = std::make_shared<tagfb_socketconnect_struct>();
        setText(connect->sIPAddress, "127.0.0.1");
        connect->udiPort = port;
        connect->udiTimeout = 2000;
        run(e, *connect);
        const int fd = ::accept(listener, nullptr, nullptr);
        if (connect->xError || fd < 0) {
            std::fprintf(stderr, "(g) set-up failed\n");
            std::exit(1);
        }
        drains.push_back(fd);
        drainers.emplace_back([fd] {
            char buf[4096];
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        });
        churn.emplace_back([&, connect] {
            static const char data[64] = {};
            tagfb_socketsend_struct send{};
            send.hSocket = connect->hSocket;
            send.pData = const_cast<char*>(data);
            send.udiLength = sizeof data;
            send.udiTimeout = 2000;
            tagfb_socketclose_struct close{};
            while (!stop.load(std::memory_order_relaxed)) {
                run(e, send);
                run(e, close);
                churned.fetch_add(2, std::memory_order_relaxed);
            }
        });
    }

    tagfb_socketclose_struct edge{};
    bool realTime = false;
    std::vector<double> samples = taskCalls(edge, kRun, &realTime);
    stop = true;
    for (auto& t : churn) {
        t.join();
    }
    for (int fd : drains) {
        ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : drainers) {
        t.join();
    }
    for (int fd : drains) {
        ::close(fd);
    }
    ::close(listener);
    const auto at = [&](double q) { return quantile(samples, q); };
    std::printf("(g) entry calls every 100 us under churn (%s, %ld operations by 8 threads in "
                "5 s): median %.2f us   p99.99 %.2f us   max %.2f us   (%zu calls)\n",
                realTime ? "task at SCHED_FIFO 80" : "SCHED_FIFO refused, task at SCHED_OTHER",
                churned.load(), at(0.5) / 1000, at(0.9999) / 1000, samples.back() / 1000,
                samples.size());
}

// (s) The status block's entry call (answered from the status board in the
// call), for a connection's handle and for a handle that names nothing (every
// cell in use is looked at), with the cells of 64 connections in use and with
// every cell of the board claimed. Calls are timed 1000 at a time.
template <class Call> double nanosPerCall(Call call) {
    constexpr int kBatch = 1000;
    std::vector<double> perCall;
    for (int round = 0; round < 300; ++round) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            call();
        }
        perCall.push_back(Nanos(Clock::now() - t0).count() / kBatch);
    }
    return stats(std::move(perCall)).median;
}

void benchStatus() {
    BlockServer server(kComponent, 64);
    tagfb_socketstatus_struct status{};
    status.xEnable = 1;
    tagfb_socketstatus_main_struct main{&status};
    status.hSocket = server.accepted.back();
    const double found = nanosPerCall([&] { fb_socketstatus__main(&main); });
    const std::uint32_t state = status.udiState;
    status.hSocket.udiRemotePort ^= 0x4444;
    const double unknown = nanosPerCall([&] { fb_socketstatus__main(&main); });
    std::printf("(s) status entry call, 64 connections: connection (state %u) %6.1f ns   "
                "unknown handle %6.1f ns\n",
                state, found, unknown);

    stcp::StatusBoard board;
    std::vector<stcp::StatusLease> leases;
    for (std::size_t i = 0; i < stcp::StatusBoard::kCells; ++i) {
        leases.push_back(board.claim(i + 1, stcp::LinkState::Connected, 0x0100007F,
                                     static_cast<std::uint32_t>(i)));
    }
    stcp::StatusSnapshot snap;
    volatile bool sink = false;
    const double lastCell =
        nanosPerCall([&] { sink = board.read(stcp::StatusBoard::kCells, &snap); });
    const double noCell = nanosPerCall([&] { sink = board.read(0x5A5A5A5A, &snap); });
    std::printf("(s) status board read, all %zu cells claimed: the last cell %6.1f ns   "
                "no cell %6.1f ns\n",
                stcp::StatusBoard::kCells, lastCell, noCell);
}

// ---- (u) the UDP blocks ------------------------------------------------------------

void call(const Entries&, tagfb_socketudpcreate_struct& i) {
    tagfb_socketudpcreate_main_struct m{&i};
    fb_socketudpcreate__main(&m);
}
void call(const Entries&, tagfb_socketudpsendto_struct& i) {
    tagfb_socketudpsendto_main_struct m{&i};
    fb_socketudpsendto__main(&m);
}
void call(const Entries&, tagfb_socketudpreceivefrom_struct& i) {
    tagfb_socketudpreceivefrom_main_struct m{&i};
    fb_socketudpreceivefrom__main(&m);
}
void call(const Entries&, tagfb_socketudpclose_struct& i) {
    tagfb_socketudpclose_main_struct m{&i};
    fb_socketudpclose__main(&m);
}

// A UDP socket of the blocks on 127.0.0.1 at a port the system chooses.
tagST_HSOCKET udpSocket(std::uint32_t receiveBuffer = 0) {
    tagfb_socketudpcreate_struct c{};
    setText(c.sIPAddress, "127.0.0.1");
    c.udiReceiveBufferSize = receiveBuffer;
    run(kComponent, c);
    if (c.xError) {
        std::fprintf(stderr, "(u) create failed with %u\n", c.udiErrorID);
        std::exit(1);
    }
    return c.hSocket;
}

void udpClose(const tagST_HSOCKET& h) {
    tagfb_socketudpclose_struct c{};
    c.hSocket = h;
    run(kComponent, c);
}

int plainUdp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}

std::uint16_t portOf(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

sockaddr_in loopbackAt(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// (u1) A 64-byte datagram there and back: from one UDP socket of the blocks to
// another and back (four block operations: send, receive, send, receive),
// against the same on plain sockets; and a program asking a plain peer that
// answers at once (a send and a receive block), against plain calls.
void benchUdpRoundTrip() {
    const tagST_HSOCKET a = udpSocket(), b = udpSocket();
    std::vector<unsigned char> message(64, 'u'), buffer(64);
    auto sendOp = [&](const tagST_HSOCKET& from, std::uint32_t port) {
        tagfb_socketudpsendto_struct s{};
        s.hSocket = from;
        setText(s.sRemoteIP, "127.0.0.1");
        s.udiRemotePort = port;
        s.pData = message.data();
        s.udiLength = 64;
        s.udiTimeout = 2000;
        run(kComponent, s);
        return s.xError == 0;
    };
    auto receiveOp = [&](const tagST_HSOCKET& at) {
        tagfb_socketudpreceivefrom_struct r{};
        r.hSocket = at;
        r.pBuffer = buffer.data();
        r.udiLength = 64;
        r.udiTimeout = 2000;
        run(kComponent, r);
        return r.xError == 0 && r.udiReceived == 64;
    };
    constexpr int kRounds = 2000;
    std::vector<double> blocks;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        const bool ok =
            sendOp(a, b.udiLocalPort) && receiveOp(b) && sendOp(b, a.udiLocalPort) && receiveOp(a);
        blocks.push_back(Nanos(Clock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "(u1) block round trip failed\n");
            std::exit(1);
        }
    }
    const int pa = plainUdp(), pb = plainUdp();
    const sockaddr_in toA = loopbackAt(portOf(pa)), toB = loopbackAt(portOf(pb));
    auto plainHop = [&](int from, int to, const sockaddr_in& address) {
        return ::sendto(from, message.data(), 64, 0, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == 64 &&
               ::recv(to, buffer.data(), 64, 0) == 64;
    };
    std::vector<double> plain;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        const bool ok = plainHop(pa, pb, toB) && plainHop(pb, pa, toA);
        plain.push_back(Nanos(Clock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "(u1) plain round trip failed\n");
            std::exit(1);
        }
    }

    // The same question to a plain peer that answers every datagram at once.
    const int peer = plainUdp();
    std::atomic<bool> stop{false};
    std::thread answering([&] {
        char b64[64];
        while (!stop.load(std::memory_order_relaxed)) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(peer, b64, sizeof b64, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) {
                ::sendto(peer, b64, static_cast<std::size_t>(n), 0,
                         reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    });
    const std::uint16_t peerPort = portOf(peer);
    std::vector<double> asked, askedPlain;
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        const bool ok = sendOp(a, peerPort) && receiveOp(a);
        asked.push_back(Nanos(Clock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "(u1) question to the peer failed\n");
            std::exit(1);
        }
    }
    const sockaddr_in toPeer = loopbackAt(peerPort);
    for (int i = 0; i < kRounds; ++i) {
        const auto t0 = Clock::now();
        const bool ok = plainHop(pa, pa, toPeer);
        askedPlain.push_back(Nanos(Clock::now() - t0).count());
        if (!ok) {
            std::fprintf(stderr, "(u1) plain question failed\n");
            std::exit(1);
        }
    }
    stop = true;
    ::sendto(pa, message.data(), 1, 0, reinterpret_cast<const sockaddr*>(&toPeer), sizeof toPeer);
    answering.join();
    ::close(peer);
    ::close(pa);
    ::close(pb);
    udpClose(a);
    udpClose(b);

    const Stats bs = stats(blocks), ps = stats(plain), as = stats(asked), aps = stats(askedPlain);
    std::printf("(u1) 64-byte datagram round trip, blocks:        median %8.1f us   p99.9 %8.1f "
                "us\n",
                bs.median / 1000, bs.p999 / 1000);
    std::printf("(u1) 64-byte datagram round trip, plain sockets: median %8.1f us   p99.9 %8.1f "
                "us\n",
                ps.median / 1000, ps.p999 / 1000);
    std::printf("(u1) ratio blocks / plain (medians): %.1f\n", bs.median / ps.median);
    std::printf("(u1) question to a plain peer, send + receive blocks: median %8.1f us, plain "
                "calls %8.1f us, ratio %.1f\n",
                as.median / 1000, aps.median / 1000, as.median / aps.median);
}

// The datagrams the system dropped for the UDP socket bound to 127.0.0.1:port
// (the last column of /proc/net/udp).
long systemDrops(std::uint16_t port) {
    std::FILE* f = std::fopen("/proc/net/udp", "r");
    if (f == nullptr) {
        return -1;
    }
    char line[512];
    long drops = -1;
    char want[16];
    std::snprintf(want, sizeof want, ":%04X ", port);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const char* local = std::strchr(line, ':');
        if (local != nullptr && std::strncmp(local + 1 + 9, want, std::strlen(want)) == 0) {
            // The last field; the line ends in blanks.
            std::size_t end = std::strlen(line);
            while (end > 0 && std::isspace(static_cast<unsigned char>(line[end - 1]))) {
                line[--end] = '\0';
            }
            const char* last = std::strrchr(line, ' ');
            drops = last != nullptr ? std::atol(last + 1) : -1;
        }
    }
    std::fclose(f);
    return drops;
}

// (u2) 10,000 datagrams a second (10 every millisecond, numbered, 64 bytes,
// for 3 s) received by a program with a 1 ms cycle whose receive instances
// each start their next receive two cycles after they saw the last one done.
// Every datagram the system put into the socket's buffer must reach the
// program once: lost = sent - received - dropped by the system (buffer full).
void benchUdpIntake(int instances) {
    constexpr int kPerMs = 10;
    constexpr int kMs = 3000;
    constexpr int kSent = kPerMs * kMs;
    const tagST_HSOCKET h = udpSocket();
    const std::uint16_t port = static_cast<std::uint16_t>(h.udiLocalPort);
    struct Receive {
        tagfb_socketudpreceivefrom_struct inst{};
        unsigned char buffer[64]{};
        int phase = 0; // 0 edge due, 1 running, 2 lowering
    };
    std::vector<std::unique_ptr<Receive>> receives;
    for (int i = 0; i < instances; ++i) {
        auto r = std::make_unique<Receive>();
        r->inst.hSocket = h;
        r->inst.pBuffer = r->buffer;
        r->inst.udiLength = sizeof r->buffer;
        r->inst.udiTimeout = 100;
        receives.push_back(std::move(r));
    }
    std::vector<unsigned char> seen(kSent, 0);
    long received = 0, duplicates = 0, outOfOrder = 0, lastSequence = -1;
    std::atomic<bool> senderDone{false}, stop{false};
    std::atomic<long> receivedSoFar{0};
    std::thread task([&] {
        auto next = Clock::now();
        while (!stop.load(std::memory_order_acquire)) {
            for (auto& r : receives) {
                switch (r->phase) {
                case 0:
                    r->inst.xExecute = 1;
                    call(kComponent, r->inst);
                    r->phase = 1;
                    break;
                case 1:
                    call(kComponent, r->inst);
                    if (!busy(r->inst)) {
                        if (r->inst.xError == 0 && r->inst.udiReceived == 64) {
                            std::uint32_t sequence;
                            std::memcpy(&sequence, r->buffer, sizeof sequence);
                            if (sequence < static_cast<std::uint32_t>(kSent)) {
                                duplicates += seen[sequence]++ != 0;
                                outOfOrder += static_cast<long>(sequence) < lastSequence;
                                lastSequence = std::max<long>(lastSequence, sequence);
                                ++received;
                            }
                        }
                        r->phase = 2;
                    }
                    break;
                default:
                    r->inst.xExecute = 0;
                    call(kComponent, r->inst);
                    r->phase = 0;
                    break;
                }
            }
            receivedSoFar.store(received, std::memory_order_release);
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
    const int sender = plainUdp();
    const sockaddr_in to = loopbackAt(port);
    unsigned char datagram[64] = {};
    auto next = Clock::now();
    for (int ms = 0; ms < kMs; ++ms) {
        for (int k = 0; k < kPerMs; ++k) {
            const std::uint32_t sequence = static_cast<std::uint32_t>(ms * kPerMs + k);
            std::memcpy(datagram, &sequence, sizeof sequence);
            ::sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    }
    senderDone = true;
    // Let the program take what waits in the buffer: until nothing has come
    // for a second.
    long before = -1;
    while (receivedSoFar.load(std::memory_order_acquire) != before) {
        before = receivedSoFar.load(std::memory_order_acquire);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const long drops = systemDrops(port);
    // One more datagram brings the system's final count to the status block.
    const std::uint32_t marker = 0xFFFFFFFFu;
    std::memcpy(datagram, &marker, sizeof marker);
    ::sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    task.join();
    tagfb_socketstatusex_struct status{};
    status.xEnable = 1;
    status.hSocket = h;
    tagfb_socketstatusex_main_struct main{&status};
    fb_socketstatusex__main(&main);
    ::close(sender);
    for (auto& r : receives) {
        while (busy(r->inst)) {
            std::this_thread::yield();
            call(kComponent, r->inst);
        }
        r->inst.xExecute = 0;
        call(kComponent, r->inst);
    }
    udpClose(h);
    std::printf("(u2) 10,000 datagrams/s for 3 s, 1 ms cycle, %2d receive instances: sent %d, "
                "received %ld, dropped by the system (buffer full) %ld (status block: %u), lost "
                "by the blocks %ld, twice %ld, taken out of order by the instances %ld\n",
                instances, kSent, received, drops, status.udiDatagramsDropped,
                kSent - received - std::max(drops, 0L), duplicates, outOfOrder);
}

void benchUdp() {
    benchUdpRoundTrip();
    for (int instances : {1, 8, 32, 48}) {
        benchUdpIntake(instances);
    }
}

// (m) Whole messages. A plain peer streams kMessages small messages as fast as
// the connection takes them; the receiving side takes them one by one and
// checks each. Blocks: fb_socketreceiveframe, one operation per message, with
// two tasks: one that calls the block back to back, yielding between calls,
// as in (b) to (g); one that starts the next operation as soon as it sees
// xBusy fall, without calls in between (what a cycle time shorter than an
// operation would tend to). Plain: a loop over a blocking socket doing the
// same framing, the way a program without the blocks reads such messages:
// for Modbus TCP the 6 header bytes, then as many as the length field says
// (two reads per message, MSG_WAITALL); for CR LF lines, reads of up to 16 KiB
// into a buffer of its own, cut at each CR LF, the rest kept for the next line.
// Then Modbus TCP one request at a time: the peer sends the next request once
// the answer is back; the blocks take each request with a framed receive and
// answer with a send. Messages (exchanges) per second, the best of 3 rounds.
struct Framed {
    const char* name;
    std::string (*message)(std::uint32_t i);
    void (*frame)(tagfb_socketreceiveframe_struct& r);
    const char* plainLoop;
    // The plain loop: the next message read from a blocking socket into
    // `out`; false when the connection failed.
    bool (*plainNext)(int fd, std::string& buffered, std::string& out);
};

std::string mbapMessage(std::uint32_t i) {
    const unsigned char m[12] = {static_cast<unsigned char>(i >> 8),
                                 static_cast<unsigned char>(i),
                                 0,
                                 0,
                                 0,
                                 6,
                                 1,
                                 3,
                                 0,
                                 0,
                                 0,
                                 10};
    return std::string(reinterpret_cast<const char*>(m), sizeof m);
}
std::string lineMessage(std::uint32_t i) {
    return "line " + std::to_string(i % 100000 + 100000) + "\r\n"; // 13 bytes
}
void mbapFrame(tagfb_socketreceiveframe_struct& r) {
    r.udiMode = 3;
    r.udiLengthOffset = 4;
    r.udiLengthSize = 2;
}
void lineFrame(tagfb_socketreceiveframe_struct& r) {
    r.udiMode = 1;
    r.abyDelimiter[0] = '\r';
    r.abyDelimiter[1] = '\n';
    r.udiDelimiterLength = 2;
}
bool mbapPlain(int fd, std::string&, std::string& out) {
    unsigned char header[6];
    if (::recv(fd, header, 6, MSG_WAITALL) != 6) {
        return false;
    }
    const std::size_t rest = header[4] * 256u + header[5];
    out.assign(reinterpret_cast<const char*>(header), 6);
    out.resize(6 + rest);
    return ::recv(fd, out.data() + 6, rest, MSG_WAITALL) == static_cast<ssize_t>(rest);
}
bool linePlain(int fd, std::string& buffered, std::string& out) {
    for (;;) {
        const std::size_t end = buffered.find("\r\n");
        if (end != std::string::npos) {
            out.assign(buffered, 0, end + 2);
            buffered.erase(0, end + 2);
            return true;
        }
        char chunk[16384];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        buffered.append(chunk, static_cast<std::size_t>(n));
    }
}

// The task that starts each operation once it sees xBusy fall, with no calls
// while the operation runs.
template <class Inst> void runWatchingBusy(const Entries& e, Inst& i) {
    i.xExecute = 1;
    call(e, i);
    while (busy(i)) {
        __builtin_ia32_pause();
    }
    i.xExecute = 0;
    call(e, i);
}

constexpr std::uint32_t kMessages = 100000;
constexpr std::uint32_t kExchanges = 20000;

// The whole stream of kMessages messages, sent on `fd` from a thread of its own.
std::thread streamMessages(int fd, const Framed& f) {
    std::string stream;
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        stream += f.message(i);
    }
    return std::thread(
        [fd, stream = std::move(stream)] { sendAll(fd, stream.data(), stream.size()); });
}

// A framed receive on `h` into `buffer`, framed by `frame`.
tagfb_socketreceiveframe_struct framedReceive(const tagST_HSOCKET& h,
                                              std::vector<unsigned char>& buffer,
                                              void (*frame)(tagfb_socketreceiveframe_struct&)) {
    tagfb_socketreceiveframe_struct r{};
    r.hSocket = h;
    r.pBuffer = buffer.data();
    r.udiLength = static_cast<std::uint32_t>(buffer.size());
    r.udiTimeout = 5000;
    frame(r);
    return r;
}

template <class Run> double framedBlocksRate(const Framed& f, Run runOne) {
    BlockServer server(kComponent, 1);
    std::thread peer = streamMessages(server.peers[0], f);
    std::vector<unsigned char> buffer(256);
    tagfb_socketreceiveframe_struct r = framedReceive(server.accepted[0], buffer, f.frame);
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        runOne(kComponent, r);
        const std::string expected = f.message(i);
        if (r.xError || r.udiReceived != expected.size() ||
            std::memcmp(buffer.data(), expected.data(), expected.size()) != 0) {
            std::fprintf(stderr, "(m) %s: message %u arrived wrong (error %u)\n", f.name, i,
                         r.xError ? r.udiErrorID : 0u);
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.join();
    return kMessages / seconds;
}

// A plain connection on loopback: both ends, blocking.
struct PlainPair {
    std::uint16_t port = freePort();
    int listener = plainListen(port);
    int peer = plainConnect(port);
    int fd = ::accept(listener, nullptr, nullptr);
    ~PlainPair() {
        ::close(peer);
        ::close(fd);
        ::close(listener);
    }
};

double framedPlainRate(const Framed& f) {
    PlainPair pair;
    std::thread peer = streamMessages(pair.peer, f);
    std::string buffered, message;
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < kMessages; ++i) {
        if (!f.plainNext(pair.fd, buffered, message) || message != f.message(i)) {
            std::fprintf(stderr, "(m) %s: the plain loop read message %u wrong\n", f.name, i);
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.join();
    return kMessages / seconds;
}

// The Modbus client: a request, then its 12-byte answer, kExchanges times.
std::thread requestOneAtATime(int fd) {
    return std::thread([fd] {
        char answer[12];
        for (std::uint32_t i = 0; i < kExchanges; ++i) {
            const std::string request = mbapMessage(i);
            if (!sendAll(fd, request.data(), request.size()) || !recvAll(fd, answer, 12)) {
                return;
            }
        }
    });
}

double exchangeBlocksRate() {
    BlockServer server(kComponent, 1);
    std::vector<unsigned char> buffer(260);
    tagfb_socketreceiveframe_struct r = framedReceive(server.accepted[0], buffer, mbapFrame);
    tagfb_socketsend_struct s{};
    s.hSocket = server.accepted[0];
    s.pData = buffer.data(); // the answer: the request as it came
    s.udiLength = 12;
    s.udiTimeout = 5000;
    std::thread peer = requestOneAtATime(server.peers[0]);
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < kExchanges; ++i) {
        run(kComponent, r);
        if (r.xError || r.udiReceived != 12) {
            std::fprintf(stderr, "(m) request %u: error %u\n", i, r.udiErrorID);
            std::exit(1);
        }
        run(kComponent, s);
        if (s.xError) {
            std::fprintf(stderr, "(m) answer %u failed\n", i);
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.join();
    return kExchanges / seconds;
}

double exchangePlainRate() {
    PlainPair pair;
    std::thread peer = requestOneAtATime(pair.peer);
    std::string buffered, request;
    const auto t0 = Clock::now();
    for (std::uint32_t i = 0; i < kExchanges; ++i) {
        if (!mbapPlain(pair.fd, buffered, request) || !sendAll(pair.fd, request.data(), 12)) {
            std::fprintf(stderr, "(m) plain exchange %u failed\n", i);
            std::exit(1);
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    peer.join();
    return kExchanges / seconds;
}

template <class Measure> double best(Measure measure) {
    double rate = 0;
    for (int round = 0; round < 3; ++round) {
        rate = std::max(rate, measure());
    }
    return rate;
}

void benchFramedReceives() {
    const Framed framings[] = {
        {"Modbus TCP requests (12 bytes)", mbapMessage, mbapFrame, "header, then the rest",
         mbapPlain},
        {"CR LF lines (13 bytes)", lineMessage, lineFrame, "own buffer, cut at CR LF", linePlain},
    };
    for (const Framed& f : framings) {
        const double yielding =
            best([&] { return framedBlocksRate(f, [](auto& e, auto& i) { run(e, i); }); });
        const double watching = best(
            [&] { return framedBlocksRate(f, [](auto& e, auto& i) { runWatchingBusy(e, i); }); });
        const double plain = best([&] { return framedPlainRate(f); });
        std::printf("(m) %s streamed, fb_socketreceiveframe, task calling back to back: %9.0f "
                    "messages/s\n",
                    f.name, yielding);
        std::printf("(m) %s streamed, fb_socketreceiveframe, task seeing xBusy fall:    %9.0f "
                    "messages/s\n",
                    f.name, watching);
        std::printf("(m) %s streamed, plain loop (%s): %9.0f messages/s\n", f.name, f.plainLoop,
                    plain);
        std::printf("(m) ratio blocks / plain: %.2f (task calling back to back), %.2f (task "
                    "seeing xBusy fall)\n",
                    yielding / plain, watching / plain);
    }
    const double blocks = best(exchangeBlocksRate);
    const double plain = best(exchangePlainRate);
    std::printf("(m) Modbus TCP request and answer, one at a time: framed receive + send %7.0f "
                "exchanges/s, plain loop %7.0f exchanges/s, ratio %.2f\n",
                blocks, plain, blocks / plain);
}

// ---- (n) connects by host name ----------------------------------------------------------

// A mount namespace of the program's own in which /etc/resolv.conf names
// 127.0.0.53 and /etc/hosts holds only localhost. Before any thread starts.
bool useBenchNameFiles() {
    char folder[] = "/tmp/tolvex-bench-XXXXXX";
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mkdtemp(folder) == nullptr) {
        return false;
    }
    bool ok = ::mount("tmpfs", folder, "tmpfs", 0, "size=64k") == 0;
    const std::pair<const char*, const char*> files[] = {
        {"/etc/resolv.conf", "nameserver 127.0.0.53\noptions timeout:5 attempts:2\n"},
        {"/etc/hosts", "127.0.0.1 localhost\n"}};
    for (const auto& [target, text] : files) {
        const std::string path = std::string(folder) + (std::strrchr(target, '/'));
        FILE* f = ok ? std::fopen(path.c_str(), "w") : nullptr;
        ok = f != nullptr && std::fputs(text, f) >= 0;
        if (f != nullptr) {
            std::fclose(f);
        }
        ok = ok && ::mount(path.c_str(), target, nullptr, MS_BIND, nullptr) == 0;
    }
    ::umount2(folder, MNT_DETACH);
    ::rmdir(folder);
    return ok && std::system("echo 0 > /proc/sys/net/ipv4/ip_unprivileged_port_start") == 0;
}

// A program that connects by name once a second and closes again, for 20 s:
// the name server is asked once per kept period (its answer's time to live of
// 1 s is kept 10 s), against once per connect for a lookup at each connect.
void benchReconnectByName(dnsstub::DnsStub& stub) {
    const std::uint16_t port = freePort();
    const int listener = plainListen(port);
    stub.set("collector.bench.test", {dnsstub::Reply::Answer, {"127.0.0.1"}, 1});
    tagfb_socketconnectname_struct connect{};
    setText(connect.sHost, "collector.bench.test");
    connect.udiPort = port;
    connect.udiTimeout = 2000;
    tagfb_socketclose_struct close{};
    constexpr int kConnects = 21;
    int failed = 0;
    double longestConnectMs = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kConnects; ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        const auto t0 = Clock::now();
        run(kComponent, connect);
        longestConnectMs = std::max(
            longestConnectMs, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const int fd = ::accept(listener, nullptr, nullptr);
        failed += connect.xError != 0 || fd < 0;
        if (fd >= 0) {
            ::close(fd);
        }
        close.hSocket = connect.hSocket;
        run(kComponent, close);
    }
    ::close(listener);
    std::printf(
        "(n) %d connects by name, 1 s apart over %d s (%d failed): %d question(s) at the "
        "name server (at most one per 10 s kept), against %d for a lookup at every connect; "
        "longest connect %.2f ms\n",
        kConnects, kConnects - 1, failed, stub.queries("collector.bench.test"), kConnects,
        longestConnectMs);
}

// The entry call's time every 100 us on a task while 8 threads keep lookups
// running: names the name server never answers (ended by a 20 ms time-out)
// and names it has never seen (each asked anew), side by side.
void benchEntryWithLookups(dnsstub::DnsStub& stub) {
    constexpr auto kRun = std::chrono::seconds(5);
    stub.set("silent.bench.test", {dnsstub::Reply::Silent, {}, 0});
    std::atomic<bool> stop{false};
    std::atomic<long> lookups{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < 8; ++t) {
        churn.emplace_back([&, t] {
            tagfb_socketconnectname_struct c{};
            c.udiPort = 9;
            c.udiTimeout = 20;
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const std::string name =
                    t % 2 == 0 ? std::string("silent.bench.test")
                               : "n" + std::to_string(t) + "-" + std::to_string(i) + ".bench.test";
                setText(c.sHost, name.c_str());
                run(kComponent, c);
                lookups.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    tagfb_socketconnectname_struct edge{};
    setText(edge.sHost, "silent.bench.test");
    edge.udiTimeout = 2;
    bool realTime = false;
    const std::vector<double> samples = taskCalls(edge, kRun, &realTime);

    stop = true;
    for (auto& t : churn) {
        t.join();
    }
    const auto at = [&](double q) { return quantile(samples, q); };
    std::printf("(n) entry calls every 100 us with lookups running (%s, %ld lookups by 8 threads "
                "in 5 s, %d questions): median %.2f us   p99.99 %.2f us   max %.2f us   (%zu "
                "calls)\n",
                realTime ? "task at SCHED_FIFO 80" : "SCHED_FIFO refused, task at SCHED_OTHER",
                lookups.load(), stub.totalQueries(), at(0.5) / 1000, at(0.9999) / 1000,
                samples.back() / 1000, samples.size());
}

void benchNames() {
    dnsstub::DnsStub stub("127.0.0.53");
    if (!stub.ok()) {
        std::printf(
            "(n) skipped: no name server on 127.0.0.53:53 (run as root in the namespace)\n");
        return;
    }
    benchReconnectByName(stub);
    benchEntryWithLookups(stub);
}

// ---- (t) TLS -----------------------------------------------------------------

void call(const Entries&, tagfb_sockettlscontext_struct& i) {
    tagfb_sockettlscontext_main_struct m{&i};
    fb_sockettlscontext__main(&m);
}
void call(const Entries&, tagfb_sockettlsconnect_struct& i) {
    tagfb_sockettlsconnect_main_struct m{&i};
    fb_sockettlsconnect__main(&m);
}

// An OpenSSL server on blocking sockets, `threads` of them accepting on one
// listener: each connection's handshake, then it reads until the peer
// closes, counting the bytes.
class OpensslServer {
public:
    OpensslServer(const testpki::Pki& pki, int threads) : port_(freePort()) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, pki.server.cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, pki.server.key.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_set_num_tickets(ctx_, 0);
        listener_ = plainListen(port_);
        for (int t = 0; t < threads; ++t) {
            threads_.emplace_back([this] { serve(); });
        }
    }
    ~OpensslServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        for (auto& t : threads_) {
            t.join();
        }
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::uint16_t port() const { return port_; }
    // Waits until a connection has delivered `n` bytes in all.
    void awaitBytes(std::uint64_t n) {
        while (received_.load() < n) {
            std::this_thread::yield();
        }
        received_ = 0;
    }

private:
    void serve() {
        std::vector<unsigned char> buf(256 * 1024);
        while (!stop_) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            if (SSL_accept(ssl) == 1) {
                int n;
                while ((n = SSL_read(ssl, buf.data(), static_cast<int>(buf.size()))) > 0) {
                    received_ += static_cast<std::uint64_t>(n);
                }
            }
            SSL_free(ssl);
            ::close(fd);
        }
    }
    std::uint16_t port_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> received_{0};
    std::vector<std::thread> threads_;
};

// The TLS context 1 of the component, trusting the test CA.
void makeTlsContext(const testpki::Pki& pki) {
    auto context = std::make_unique<tagfb_sockettlscontext_struct>();
    context->udiContext = 1;
    setText(context->sCaFile, pki.caFile.c_str());
    run(kComponent, *context);
    if (context->xError) {
        std::fprintf(stderr, "(t) the TLS context failed: %u\n", context->udiErrorID);
        std::exit(1);
    }
}

std::unique_ptr<tagfb_sockettlsconnect_struct> tlsConnectBlock(std::uint16_t port) {
    auto connect = std::make_unique<tagfb_sockettlsconnect_struct>();
    setText(connect->sIPAddress, "127.0.0.1");
    connect->udiPort = port;
    connect->udiTimeout = 5000;
    connect->udiContext = 1;
    return connect;
}

// An OpenSSL client with the same check: the CA and the address.
struct OpensslClient {
    SSL_CTX* ctx;
    explicit OpensslClient(const testpki::Pki& pki) : ctx(SSL_CTX_new(TLS_client_method())) {
        SSL_CTX_load_verify_locations(ctx, pki.caFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    }
    ~OpensslClient() { SSL_CTX_free(ctx); }
    SSL* connect(std::uint16_t port, int* fd) {
        *fd = plainConnect(port);
        SSL* ssl = SSL_new(ctx);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), "127.0.0.1");
        SSL_set_fd(ssl, *fd);
        if (SSL_connect(ssl) != 1) {
            std::fprintf(stderr, "(t) the OpenSSL client's handshake failed\n");
            std::exit(1);
        }
        return ssl;
    }
};

void closeBlock(const tagST_HSOCKET& handle) {
    tagfb_socketclose_struct close{};
    close.hSocket = handle;
    run(kComponent, close);
}

void benchTlsHandshake(const testpki::Pki& pki, OpensslServer& server) {
    OpensslClient client(pki);
    constexpr int kRounds = 200;
    std::vector<double> blocks, plain;
    for (int i = 0; i < kRounds; ++i) {
        auto connect = tlsConnectBlock(server.port());
        const auto t0 = Clock::now();
        run(kComponent, *connect);
        blocks.push_back(Nanos(Clock::now() - t0).count());
        if (connect->xError) {
            std::fprintf(stderr, "(t) fb_sockettlsconnect failed: %u\n", connect->udiErrorID);
            std::exit(1);
        }
        closeBlock(connect->hSocket);

        int fd = -1;
        const auto t1 = Clock::now();
        SSL* ssl = client.connect(server.port(), &fd);
        plain.push_back(Nanos(Clock::now() - t1).count());
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    }
    const Stats b = stats(blocks), p = stats(plain);
    std::printf("(t) TLS 1.3 handshake (EC P-256, CA and address checked), fb_sockettlsconnect: "
                "median %7.1f us  p99 %7.1f us\n",
                b.median / 1000, b.p99 / 1000);
    std::printf("(t) TLS 1.3 handshake, OpenSSL client loop:                               "
                "median %7.1f us  p99 %7.1f us   ratio %.2f\n",
                p.median / 1000, p.p99 / 1000, b.median / p.median);
}

void benchTlsBulk(const testpki::Pki& pki, OpensslServer& server) {
    constexpr std::size_t kSize = 1 << 20;
    std::vector<unsigned char> data(kSize);
    for (std::size_t i = 0; i < kSize; ++i) {
        data[i] = static_cast<unsigned char>(i * 7 % 251);
    }
    auto connect = tlsConnectBlock(server.port());
    run(kComponent, *connect);
    OpensslClient client(pki);
    int fd = -1;
    SSL* ssl = client.connect(server.port(), &fd);
    if (connect->xError) {
        std::fprintf(stderr, "(t) bulk set-up failed\n");
        std::exit(1);
    }
    constexpr int kRounds = 100;
    std::vector<double> blocks, plain;
    for (int i = 0; i < kRounds; ++i) {
        tagfb_socketsend_struct s{};
        s.hSocket = connect->hSocket;
        s.pData = data.data();
        s.udiLength = kSize;
        s.udiTimeout = 5000;
        const auto t0 = Clock::now();
        run(kComponent, s);
        if (s.xError) {
            std::fprintf(stderr, "(t) fb_socketsend over TLS failed\n");
            std::exit(1);
        }
        server.awaitBytes(kSize);
        blocks.push_back(Nanos(Clock::now() - t0).count());

        const auto t1 = Clock::now();
        std::size_t sent = 0;
        while (sent < kSize) {
            const int n = SSL_write(ssl, data.data() + sent, static_cast<int>(kSize - sent));
            if (n <= 0) {
                std::fprintf(stderr, "(t) SSL_write failed\n");
                std::exit(1);
            }
            sent += static_cast<std::size_t>(n);
        }
        server.awaitBytes(kSize);
        plain.push_back(Nanos(Clock::now() - t1).count());
    }
    closeBlock(connect->hSocket);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(fd);
    const Stats b = stats(blocks), p = stats(plain);
    std::printf("(t) 1 MiB over TLS until read, fb_socketsend: median %8.1f us\n", b.median / 1000);
    std::printf("(t) 1 MiB over TLS until read, SSL_write loop: median %8.1f us   ratio %.2f "
                "(goal <= 1.25)\n",
                p.median / 1000, b.median / p.median);
}

// Entry calls every 100 us on a SCHED_FIFO task while 8 threads connect with
// TLS and close, over and over.
void benchTlsChurn(OpensslServer& server) {
    constexpr auto kRun = std::chrono::seconds(5);
    std::atomic<bool> stop{false};
    std::atomic<long> handshakes{0};
    std::vector<std::thread> churn;
    for (int t = 0; t < 8; ++t) {
        churn.emplace_back([&] {
            auto connect = tlsConnectBlock(server.port());
            while (!stop.load(std::memory_order_relaxed)) {
                run(kComponent, *connect);
                if (!connect->xError) {
                    handshakes.fetch_add(1, std::memory_order_relaxed);
                    closeBlock(connect->hSocket);
                }
            }
        });
    }
    tagfb_socketclose_struct edge{};
    bool realTime = false;
    std::vector<double> samples = taskCalls(edge, kRun, &realTime);
    stop = true;
    for (auto& t : churn) {
        t.join();
    }
    const auto at = [&](double q) { return quantile(samples, q); };
    std::printf("(t) entry calls every 100 us under TLS churn (%s, %ld handshakes by 8 threads in "
                "5 s): median %.2f us   p99.99 %.2f us   max %.2f us (goal < 50)\n",
                realTime ? "task at SCHED_FIFO 80" : "SCHED_FIFO refused, task at SCHED_OTHER",
                handshakes.load(), at(0.5) / 1000, at(0.9999) / 1000, samples.back() / 1000);
}

void benchTls() {
    const testpki::Pki& pki = testpki::get();
    makeTlsContext(pki); // the engine and its threads exist from here on
    // The OpenSSL loops write with write(): a peer's close would raise
    // SIGPIPE. Blocked in this thread and the server threads it starts only;
    // the component's threads keep theirs, and its sends never raise it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    OpensslServer server(pki, 8);
    benchTlsHandshake(pki, server);
    benchTlsBulk(pki, server);
    benchTlsChurn(server);
}

} // namespace

// With no argument every section runs; otherwise only the sections whose
// letters are given (for example `tolvex_bench e g`).
int main(int argc, char** argv) {
    const auto wanted = [&](char section) {
        if (argc < 2) {
            return true;
        }
        for (int i = 1; i < argc; ++i) {
            if (std::strchr(argv[i], section) != nullptr) {
                return true;
            }
        }
        return false;
    };
    // Before the engine's first thread: every worker must see the same files.
    const bool ownNames = wanted('n') && useBenchNameFiles();
    if (wanted('e')) {
        benchThreadStart();
        benchEdgeToStart();
    }
    if (wanted('a')) {
        benchEntryCalls();
    }
    if (wanted('b')) {
        benchRoundTrip();
    }
    if (wanted('c')) {
        benchBulkSend();
    }
    if (wanted('d')) {
        benchCleanup();
    }
    if (wanted('f')) {
        benchFullDuplex();
    }
    if (wanted('g')) {
        benchChurn();
    }
    if (wanted('s')) {
        benchStatus();
    }
    if (wanted('u')) {
        benchUdp();
    }
    if (wanted('m')) {
        benchFramedReceives();
    }
    if (wanted('n')) {
        if (ownNames) {
            benchNames();
        } else {
            std::printf("(n) skipped: no mount namespace of its own for the name files\n");
        }
    }
    if (wanted('t')) {
        benchTls();
    }
    return 0;
}
