#include "fbtcp.h"

#include "cancelSignal.h"
#include "sockops.h"
#include "tcpClient.h"
#include "tcpServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// Text of a fixed-size field up to its first NUL, never beyond the field.
template <std::size_t N> std::string_view boundedText(const char (&field)[N]) {
    return {field, ::strnlen(field, N)};
}

// Writes at most 15 characters and a NUL into a handle's address field; the
// rest of the field is zeroed.
void writeAddress(char (&field)[16], std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof field - n);
}

void storeBusy(std::uint8_t& xBusy, std::uint8_t value) {
    // Release: a PLC program that sees xBusy FALSE (acquire) finds every output in place.
    std::atomic_ref<std::uint8_t>(xBusy).store(value, std::memory_order_release);
}

// Each block's failure result.
void WriteFailure(tagfb_socketlisten_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 0;
}
void WriteFailure(tagfb_socketconnect_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 0;
}
void WriteFailure(tagfb_socketaccept_struct& inst) {
    inst.xDone = 0;
    inst.xError = 1;
    inst.udiErrorID = 4;
}
void WriteFailure(tagfb_socketsend_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
}
void WriteFailure(tagfb_socketreceive_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 3;
}
void WriteFailure(tagfb_socketclose_struct& inst) {
    inst.xError = 1;
    inst.udiErrorID = 1;
}

// Send and receive: Ok → success, Timeout → 4, Error → 3.
template <class Inst> void WriteTransferResult(Inst& inst, stcp::DataStatus status) {
    switch (status) {
    case stcp::DataStatus::Ok:
        inst.xError = 0;
        break;
    case stcp::DataStatus::Timeout:
        inst.xError = 1;
        inst.udiErrorID = 4;
        break;
    default:
        inst.xError = 1;
        inst.udiErrorID = 3;
        break;
    }
}

} // namespace

std::atomic<fb_tcp::StartProbe> fb_tcp::s_startProbe{nullptr};

// ---- engine lifetime and the dispatcher --------------------------------------------

// Safety net for Cleanup: every wait of a cut-short operation ends at once, so
// workers normally finish within a few milliseconds; a worker that still runs
// after m_cleanupWaitLimit is fenced off instead of waited for.

fb_tcp::fb_tcp() : m_cancel(stcp::CancelSignal::create()) {
    ::sem_init(&m_dispatchWake, 0, 0);
}

fb_tcp* fb_tcp::instance() noexcept {
    static fb_tcp* inst = nullptr;
    static std::once_flag flag;
    try {
        std::call_once(flag, [] {
            inst = new (std::nothrow) fb_tcp;
            if (inst != nullptr && !inst->startDispatcher()) {
                delete inst;
                inst = nullptr;
            }
        });
    } catch (...) {
        return nullptr;
    }
    return inst;
}

// The dispatcher runs with ordinary time-sharing scheduling, set explicitly, so
// that it never takes over the real-time scheduling of the PLC task whose
// first call created the engine.
bool fb_tcp::startDispatcher() noexcept {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = 0;
    pthread_t thread;
    const bool started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                         ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                         ::pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0 &&
                         ::pthread_attr_setschedparam(&attr, &param) == 0 &&
                         ::pthread_create(
                             &thread, &attr,
                             [](void* engine) -> void* {
                                 static_cast<fb_tcp*>(engine)->dispatch();
                                 return nullptr;
                             },
                             this) == 0;
    ::pthread_attr_destroy(&attr);
    return started;
}

// Takes the handed-off instances in the order of their edges and gives each to
// a worker. After a batch it looks for more for a short while before it sleeps,
// so that operations started one after the other do not each pay for a wake-up.
void fb_tcp::dispatch() noexcept {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        while (::sem_wait(&m_dispatchWake) != 0 && errno == EINTR) {
        }
        auto spinEnd = Clock::now() + std::chrono::microseconds(20);
        for (;;) {
            Slot* list = m_pending.exchange(nullptr, std::memory_order_acquire);
            if (list == nullptr) {
                if (Clock::now() >= spinEnd) {
                    break;
                }
                ::sched_yield();
                continue;
            }
            Slot* ordered = nullptr;
            while (list != nullptr) {
                Slot* next = list->nextPending;
                list->nextPending = ordered;
                ordered = list;
                list = next;
            }
            while (ordered != nullptr) {
                Slot* slot = ordered;
                ordered = slot->nextPending;
                slot->nextPending = nullptr;
                const bool started = m_workers.run([this, slot] { slot->run(*this, *slot); });
                if (!started) {
                    // No worker (no thread, no memory): the operation fails.
                    slot->run = slot->fail;
                    slot->run(*this, *slot);
                }
            }
            spinEnd = Clock::now() + std::chrono::microseconds(20);
        }
    }
}

void fb_tcp::handOff(Slot& slot) noexcept {
    Slot* head = m_pending.load(std::memory_order_relaxed);
    do {
        slot.nextPending = head;
    } while (!m_pending.compare_exchange_weak(head, &slot, std::memory_order_release,
                                              std::memory_order_relaxed));
    ::sem_post(&m_dispatchWake);
}

// ---- edge detection and the entry call -------------------------------------------------

fb_tcp::Slot* fb_tcp::SlotFor(const std::uint64_t& instance, const bool& execute, bool* rising) {
    EdgeShard& shard = ShardOf(instance);
    std::lock_guard lock(shard.mutex);
    auto it = shard.slots.find(instance);
    if (it == shard.slots.end()) {
        it = shard.slots.try_emplace(instance).first; // the only allocation of the entry side
        Slot& fresh = it->second;
        fresh.address = instance;
        Slot* head = m_allSlots.load(std::memory_order_relaxed);
        do {
            fresh.nextAll.store(head, std::memory_order_relaxed);
        } while (!m_allSlots.compare_exchange_weak(head, &fresh, std::memory_order_release,
                                                   std::memory_order_relaxed));
    }
    Slot& slot = it->second;
    const std::uint64_t epoch = m_edgeEpoch.load(std::memory_order_acquire);
    const bool before = slot.edgeEpoch == epoch && slot.lastExecute;
    *rising = execute && !before;
    slot.lastExecute = execute;
    slot.edgeEpoch = epoch;
    return &slot;
}

bool fb_tcp::IsRisingEdge(const std::uint64_t& instance, const bool& execute) {
    bool rising = false;
    SlotFor(instance, execute, &rising);
    return rising;
}

template <class Main> void fb_tcp::Entry(Main* main) noexcept {
    if (main == nullptr || main->pInstance == nullptr) {
        return;
    }
    if (fb_tcp* engine = instance()) {
        engine->FBTcp(main);
        return;
    }
    // Without an engine no edge can be told apart; report the failure for as
    // long as the program asks for the operation.
    auto& inst = *main->pInstance;
    if (inst.xExecute != 0) {
        WriteFailure(inst);
        storeBusy(inst.xBusy, 0);
    }
}

template <class Main> void fb_tcp::FBTcp(Main* main) noexcept {
    using Instance = InstanceOf<Main>;
    Instance& inst = *main->pInstance;
    const auto address = reinterpret_cast<std::uint64_t>(&inst);
    const bool execute = inst.xExecute != 0;
    Slot* slot = nullptr;
    bool rising = false;
    try {
        slot = SlotFor(address, execute, &rising);
    } catch (...) {
        // No memory for a new instance: it cannot run.
        if (execute) {
            WriteFailure(inst);
            storeBusy(inst.xBusy, 0);
        }
        return;
    }
    if (slot->fencedBusy.load(std::memory_order_relaxed) &&
        slot->fencedBusy.exchange(false, std::memory_order_acq_rel)) {
        // A Cleanup fenced this instance's operation off; the instance has
        // survived (it is called again), so its block ends with its failure.
        WriteFailure(inst);
        storeBusy(inst.xBusy, 0);
    }
    if (!rising) {
        return;
    }
    const std::uint64_t generation = m_generation.load(std::memory_order_acquire);
    std::uint64_t idle = 0;
    if (!slot->running.compare_exchange_strong(idle, generation, std::memory_order_acq_rel)) {
        // Never two workers on one instance: the edge is ignored. If the running
        // operation is one that a Cleanup cut short, the edge is taken again at
        // a later call, once that worker is gone.
        if (idle != generation) {
            std::lock_guard lock(ShardOf(address).mutex);
            slot->lastExecute = false;
        }
        return;
    }
    slot->instance = &inst;
    // The inputs as they are now, at the edge, on the task that writes them.
    static_assert(sizeof inst <= sizeof slot->inputs && std::is_trivially_copyable_v<Instance>);
    std::memcpy(slot->inputs, &inst, sizeof inst);
    slot->run = &RunSlot<Main>;
    slot->fail = &FailSlot<Main>;
    storeBusy(inst.xBusy, 1);
    handOff(*slot);
}

// ---- workers ------------------------------------------------------------------------

template <class Main> void fb_tcp::RunSlot(fb_tcp& engine, Slot& slot) noexcept {
    Job job;
    job.slot = &slot;
    job.generation = slot.running.load(std::memory_order_acquire);
    const Main main{static_cast<decltype(Main::pInstance)>(slot.instance)};
    InstanceOf<Main> in;
    std::memcpy(&in, slot.inputs, sizeof in);
    engine.RunWorker(job, main, in);
}

template <class Main> void fb_tcp::FailSlot(fb_tcp& engine, Slot& slot) noexcept {
    Job job;
    job.slot = &slot;
    job.generation = slot.running.load(std::memory_order_acquire);
    const Main main{static_cast<decltype(Main::pInstance)>(slot.instance)};
    try {
        engine.Publish(job, [&] { WriteFailure(*main.pInstance); });
    } catch (...) {
    }
    engine.Finish(job, main.pInstance->xBusy);
}

template <class Main>
void fb_tcp::RunWorker(Job& job, const Main& main, const InstanceOf<Main>& in) noexcept {
    if (StartProbe probe = s_startProbe.load(std::memory_order_relaxed)) {
        probe(main.pInstance);
    }
    bool cutShort = true;
    try {
        {
            std::lock_guard lock(m_registryMutex);
            if (job.generation == m_generation.load(std::memory_order_relaxed)) {
                job.cancel = m_cancel;
                cutShort = false;
            }
        }
        if (cutShort) {
            // A Cleanup ran between the edge and this start.
            Publish(job, [&] { WriteFailure(*main.pInstance); });
        } else {
            TTcp(job, main, in);
        }
    } catch (...) {
        try {
            Publish(job, [&] { WriteFailure(*main.pInstance); });
        } catch (...) {
        }
    }
    Finish(job, main.pInstance->xBusy);
}

void fb_tcp::Finish(const Job& job, std::uint8_t& xBusy) noexcept {
    {
        std::lock_guard lock(m_registryMutex);
        if (job.generation >= m_fence) {
            storeBusy(xBusy, 0);
        } else {
            job.slot->fencedBusy.store(true, std::memory_order_release);
        }
        job.slot->running.store(0, std::memory_order_release);
    }
    m_workersDone.notify_all();
}

template <class Access> bool fb_tcp::Publish(const Job& job, Access&& access) {
    std::shared_lock lock(m_publish);
    if (job.generation < m_fence) {
        return false;
    }
    access();
    return true;
}

std::shared_ptr<stcp::TcpBase> fb_tcp::Find(const Job& job, const std::string& key) {
    std::lock_guard lock(m_registryMutex);
    if (job.generation != m_generation.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    auto it = m_sockets.find(key);
    return it == m_sockets.end() ? nullptr : it->second;
}

std::shared_ptr<stcp::TcpBase> fb_tcp::FindForHandle(const Job& job, const tagST_HSOCKET& handle) {
    std::string connection, local;
    getConnectionKey(&connection, handle);
    getLocalKey(&local, handle);
    std::lock_guard lock(m_registryMutex);
    if (job.generation != m_generation.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    auto it = m_sockets.find(connection);
    if (it == m_sockets.end()) {
        it = m_sockets.find(local);
    }
    return it == m_sockets.end() ? nullptr : it->second;
}

bool fb_tcp::Register(const Job& job, const std::string& key,
                      std::shared_ptr<stcp::TcpBase> socket) {
    std::shared_ptr<stcp::TcpBase> replaced; // closed after the lock is released
    std::lock_guard lock(m_registryMutex);
    if (job.generation != m_generation.load(std::memory_order_relaxed)) {
        return false;
    }
    auto [it, inserted] = m_sockets.try_emplace(key);
    replaced = std::exchange(it->second, std::move(socket));
    return true;
}

bool fb_tcp::RegisterClient(const Job& job, const std::string& key,
                            std::shared_ptr<stcp::TcpBase> client) {
    std::shared_ptr<stcp::TcpBase> replaced, previous; // closed after the lock is released
    {
        std::lock_guard lock(m_registryMutex);
        if (job.generation != m_generation.load(std::memory_order_relaxed)) {
            return false;
        }
        auto [it, inserted] = m_sockets.try_emplace(key);
        replaced = std::exchange(it->second, client);
        auto& mine = m_clientOf[job.slot->address];
        if (auto before = m_sockets.find(mine.first); before != m_sockets.end() &&
                                                      before->first != key &&
                                                      before->second == mine.second.lock()) {
            // Only the connection this instance made, not a newer one of
            // another instance that happens to have the same key.
            previous = std::move(before->second);
            m_sockets.erase(before);
        }
        mine = {key, client};
    }
    const std::string none;
    if (replaced) {
        replaced->closeConnection(none);
    }
    if (previous) {
        previous->closeConnection(none);
    }
    return true;
}

void fb_tcp::ForgetLater(const Job& job, const std::string& key,
                         const std::shared_ptr<stcp::TcpBase>& client) {
    std::vector<std::shared_ptr<stcp::TcpBase>> forgotten; // released after the lock
    std::lock_guard lock(m_registryMutex);
    if (job.generation != m_generation.load(std::memory_order_relaxed)) {
        return;
    }
    m_closedClients.emplace_back(key, client);
    while (m_closedClients.size() > m_closedClientsKept) {
        auto [oldKey, old] = std::move(m_closedClients.front());
        m_closedClients.pop_front();
        // Only the entry that was closed goes, not a newer connection that
        // happens to have the same addresses and ports.
        auto it = m_sockets.find(oldKey);
        if (it != m_sockets.end() && it->second == old.lock()) {
            forgotten.push_back(std::move(it->second));
            m_sockets.erase(it);
        }
    }
}

bool fb_tcp::AnyRunningOf(std::uint64_t lastGeneration) const noexcept {
    for (Slot* s = m_allSlots.load(std::memory_order_acquire); s != nullptr;
         s = s->nextAll.load(std::memory_order_relaxed)) {
        const std::uint64_t running = s->running.load(std::memory_order_acquire);
        if (running != 0 && running <= lastGeneration) {
            return true;
        }
    }
    return false;
}

void fb_tcp::Cleanup() noexcept {
    try {
        auto fresh = stcp::CancelSignal::create();
        std::unordered_map<std::string, std::shared_ptr<stcp::TcpBase>> released;
        std::shared_ptr<stcp::CancelSignal> cutShort;
        std::uint64_t last;
        std::chrono::milliseconds limit;
        {
            std::lock_guard lock(m_registryMutex);
            last = m_generation.load(std::memory_order_relaxed);
            m_generation.store(last + 1, std::memory_order_release);
            released.swap(m_sockets);
            m_closedClients.clear();
            m_clientOf.clear();
            cutShort = std::exchange(m_cancel, std::move(fresh));
            limit = m_cleanupWaitLimit;
        }
        if (cutShort) {
            cutShort->raise();
        }
        released.clear(); // closes every socket that no worker holds right now
        {
            std::unique_lock lock(m_registryMutex);
            m_workersDone.wait_for(lock, limit, [&] { return !AnyRunningOf(last); });
        }
        {
            std::unique_lock publish(m_publish);
            std::lock_guard lock(m_registryMutex);
            m_fence = std::max(m_fence, last + 1); // Cleanups may overlap
            // Operations still running now are fenced off: they read and write
            // no instance memory any more, and their blocks end at their
            // instances' next call.
            for (Slot* s = m_allSlots.load(std::memory_order_acquire); s != nullptr;
                 s = s->nextAll.load(std::memory_order_relaxed)) {
                const std::uint64_t running = s->running.load(std::memory_order_acquire);
                if (running != 0 && running <= last) {
                    s->fencedBusy.store(true, std::memory_order_release);
                }
            }
        }
        // Edges are forgotten last: a block whose xExecute stays TRUE starts
        // again only once the sockets of the old generation are closed (the
        // workers that held them are done), so a listen restarted by a task that
        // keeps running finds its port free.
        m_edgeEpoch.fetch_add(1, std::memory_order_acq_rel);
    } catch (...) {
    }
}

// ---- keys ---------------------------------------------------------------------------

void fb_tcp::getLocalKey(std::string* key, const tagST_HSOCKET& handle) {
    const auto ip = boundedText(handle.sLocalIP);
    *key = stcp::sockops::endpointKey(std::string(ip).c_str(), handle.udiLocalPort);
}

void fb_tcp::getRemoteKey(std::string* key, const tagST_HSOCKET& handle) {
    const auto ip = boundedText(handle.sRemoteIP);
    *key = stcp::sockops::endpointKey(std::string(ip).c_str(), handle.udiRemotePort);
}

void fb_tcp::getConnectionKey(std::string* key, const tagST_HSOCKET& handle) {
    std::string remote;
    getLocalKey(key, handle);
    getRemoteKey(&remote, handle);
    *key += '>';
    *key += remote;
}

// ---- the six operations -------------------------------------------------------------

void fb_tcp::TTcp(const Job& job, const tagfb_socketlisten_main_struct& main,
                  const tagfb_socketlisten_struct& in) {
    TcpListen(job, main, in);
}
void fb_tcp::TTcp(const Job& job, const tagfb_socketaccept_main_struct& main,
                  const tagfb_socketaccept_struct& in) {
    TcpAccept(job, main, in);
}
void fb_tcp::TTcp(const Job& job, const tagfb_socketconnect_main_struct& main,
                  const tagfb_socketconnect_struct& in) {
    TcpConnection(job, main, in);
}
void fb_tcp::TTcp(const Job& job, const tagfb_socketsend_main_struct& main,
                  const tagfb_socketsend_struct& in) {
    TcpSend(job, main, in);
}
void fb_tcp::TTcp(const Job& job, const tagfb_socketreceive_main_struct& main,
                  const tagfb_socketreceive_struct& in) {
    TcpReceive(job, main, in);
}
void fb_tcp::TTcp(const Job& job, const tagfb_socketclose_main_struct& main,
                  const tagfb_socketclose_struct& in) {
    TcpClose(job, main, in);
}

// Each operation reads its inputs from the copy taken at the edge and writes
// its results once, at its end, through Publish: a worker that a Cleanup has
// fenced off touches the instance no more.

void fb_tcp::TcpListen(const Job& job, const tagfb_socketlisten_main_struct& main,
                       const tagfb_socketlisten_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const std::uint32_t port = in.udiPort;
    const unsigned int timeout = in.udiTimeout;

    auto server = std::make_shared<stcp::TcpServer>(job.cancel);
    bool ok = server->listenTcp(address.c_str(), static_cast<unsigned short>(port & 0xFFFFu),
                                timeout) == stcp::TcpState::Listening;
    tagST_HSOCKET handle{};
    if (ok) {
        writeAddress(handle.sLocalIP, address);
        handle.udiLocalPort = port; // all 32 bits, so the key matches what the program sees
        std::string key;
        getLocalKey(&key, handle);
        ok = Register(job, key, server);
    }
    server.reset(); // the registry keeps it; a refused server closes here

    Publish(job, [&] {
        if (!ok) {
            WriteFailure(inst);
            return;
        }
        inst.xError = 0;
        std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
        inst.hSocket.udiLocalPort = handle.udiLocalPort;
        std::memset(inst.hSocket.sRemoteIP, 0, sizeof inst.hSocket.sRemoteIP);
        inst.hSocket.udiRemotePort = 0;
    });
}

void fb_tcp::TcpAccept(const Job& job, const tagfb_socketaccept_main_struct& main,
                       const tagfb_socketaccept_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& listen = in.hListenSocket;
    const unsigned int timeout = in.udiTimeout;

    std::string key;
    getLocalKey(&key, listen);
    // A handle that names a client connection (or nothing) is not found.
    auto server = std::dynamic_pointer_cast<stcp::TcpServer>(Find(job, key));
    char ip[16] = {};
    unsigned short port = 0;
    stcp::TcpState state = stcp::TcpState::Disconnected;
    if (server) {
        state = server->Accept(ip, port, timeout);
    }
    server.reset();

    Publish(job, [&] {
        if (state != stcp::TcpState::Connected) {
            WriteFailure(inst);
            if (ip[0] != '\0') {
                // A peer refused as already recorded is still shown.
                std::memcpy(inst.hSocket.sRemoteIP, ip, sizeof ip);
            }
            return;
        }
        inst.xDone = 1;
        inst.xError = 0;
        inst.hSocket.dwReserved = listen.dwReserved;
        inst.hSocket.udiLocalPort = listen.udiLocalPort;
        std::memcpy(inst.hSocket.sLocalIP, listen.sLocalIP, sizeof listen.sLocalIP);
        std::memcpy(inst.hSocket.sRemoteIP, ip, sizeof ip);
        inst.hSocket.udiRemotePort = port;
    });
}

void fb_tcp::TcpConnection(const Job& job, const tagfb_socketconnect_main_struct& main,
                           const tagfb_socketconnect_struct& in) {
    auto& inst = *main.pInstance;
    const std::string address(boundedText(in.sIPAddress));
    const auto port = static_cast<unsigned short>(in.udiPort & 0xFFFFu);
    const unsigned int timeout = in.udiTimeout;

    auto client = std::make_shared<stcp::TcpClient>(job.cancel);
    bool ok = client->connectTo(address.c_str(), port, timeout) == stcp::TcpState::Connected;
    tagST_HSOCKET handle{};
    sockaddr_in local{};
    if (ok) {
        // The connection's own address and port, with the server's, make its
        // key unique, so every client connection has a handle of its own.
        ok = client->localAddress(&local);
    }
    if (ok) {
        handle.udiLocalPort = stcp::sockops::dottedAddress(local, handle.sLocalIP);
        handle.udiRemotePort = stcp::sockops::dottedAddress(client->serverAddr, handle.sRemoteIP);
        std::string key;
        getConnectionKey(&key, handle);
        ok = RegisterClient(job, key, client);
    }
    client.reset();

    Publish(job, [&] {
        if (!ok) {
            WriteFailure(inst);
            return;
        }
        inst.xError = 0;
        std::memcpy(inst.hSocket.sLocalIP, handle.sLocalIP, sizeof handle.sLocalIP);
        inst.hSocket.udiLocalPort = handle.udiLocalPort;
        std::memcpy(inst.hSocket.sRemoteIP, handle.sRemoteIP, sizeof handle.sRemoteIP);
        inst.hSocket.udiRemotePort = handle.udiRemotePort;
    });
}

void fb_tcp::TcpSend(const Job& job, const tagfb_socketsend_main_struct& main,
                     const tagfb_socketsend_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;
    const unsigned long length = in.udiLength;
    const void* data = in.pData;
    const unsigned int timeout = in.udiTimeout;

    stcp::DataStatus status = stcp::DataStatus::Error;
    if (data != nullptr || length == 0) {
        std::string key;
        if (auto socket = FindForHandle(job, handle)) {
            getRemoteKey(&key, handle);
            status = socket->sendData(data, length, timeout, key);
        }
    }
    Publish(job, [&] { WriteTransferResult(inst, status); });
}

void fb_tcp::TcpReceive(const Job& job, const tagfb_socketreceive_main_struct& main,
                        const tagfb_socketreceive_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;
    const unsigned long length = in.udiLength;
    void* buffer = in.pBuffer;
    const unsigned int timeout = in.udiTimeout;

    stcp::DataStatus status = stcp::DataStatus::Error;
    std::vector<unsigned char> bytes;
    if (buffer != nullptr || length == 0) {
        std::string key;
        if (auto socket = FindForHandle(job, handle)) {
            getRemoteKey(&key, handle);
            bytes = socket->receiveData(length, &status, timeout, key);
        }
    }
    Publish(job, [&] {
        WriteTransferResult(inst, status);
        if (status == stcp::DataStatus::Ok && !bytes.empty()) {
            std::memcpy(buffer, bytes.data(), std::min<std::size_t>(bytes.size(), length));
        }
    });
}

void fb_tcp::TcpClose(const Job& job, const tagfb_socketclose_main_struct& main,
                      const tagfb_socketclose_struct& in) {
    auto& inst = *main.pInstance;
    const tagST_HSOCKET& handle = in.hSocket;

    bool closed = false;
    std::string key;
    if (auto socket = FindForHandle(job, handle)) {
        const auto* client = dynamic_cast<const stcp::TcpClient*>(socket.get());
        const bool openClient = client != nullptr && client->holdsSocket();
        getRemoteKey(&key, handle);
        closed = socket->closeConnection(key);
        if (openClient) {
            getConnectionKey(&key, handle);
            ForgetLater(job, key, socket);
        }
    }
    Publish(job, [&] {
        if (closed) {
            inst.xError = 0;
        } else {
            WriteFailure(inst);
        }
    });
}

// The entry functions of the six blocks are built from these.
template void fb_tcp::Entry(tagfb_socketlisten_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketaccept_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketconnect_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketsend_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketreceive_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketclose_main_struct*) noexcept;
