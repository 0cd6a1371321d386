#include "fbtcp.h"

#include "cancelSignal.h"
#include "sockops.h"
#include "tcpClient.h"
#include "tcpServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace {

std::atomic<fb_tcp::StartProbe> g_startProbe{nullptr};

// Safety net for Cleanup: every wait of a cut-short operation ends at once, so
// workers normally finish within a few milliseconds; a worker that still runs
// after this is fenced off instead of waited for.
constexpr std::chrono::milliseconds kCleanupWaitLimit{1000};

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

// ---- engine lifetime and edge detection -----------------------------------------------

fb_tcp::fb_tcp() : m_cancel(stcp::CancelSignal::create()) {}

fb_tcp* fb_tcp::instance() noexcept {
    static fb_tcp* inst = nullptr;
    static std::once_flag flag;
    try {
        std::call_once(flag, [] { inst = new (std::nothrow) fb_tcp; });
    } catch (...) {
        return nullptr;
    }
    return inst;
}

bool fb_tcp::IsRisingEdge(const std::uint64_t& instance, const bool& execute) {
    std::lock_guard lock(m_mutex);
    auto [it, inserted] = m_edges.try_emplace(instance, false);
    const bool rising = execute && !it->second;
    it->second = execute;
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
    auto& inst = *main->pInstance;
    const auto address = reinterpret_cast<std::uint64_t>(&inst);
    const bool execute = inst.xExecute != 0;
    bool running = false;
    try {
        if (!IsRisingEdge(address, execute)) {
            return;
        }
        Job job;
        bool takeAgain = false;
        {
            std::lock_guard lock(m_registryMutex);
            auto it = m_running.find(address);
            if (it != m_running.end()) {
                // Never two workers on one instance: the edge is ignored. If the
                // running operation is one that a Cleanup cut short, the edge is
                // taken again at a later call, once that worker is gone.
                takeAgain = it->second != m_generation;
            } else {
                m_running.emplace(address, m_generation);
                running = true;
                job = Job{address, m_generation, m_cancel};
            }
        }
        if (!running) {
            if (takeAgain) {
                std::lock_guard lock(m_mutex);
                if (auto it = m_edges.find(address); it != m_edges.end()) {
                    it->second = false;
                }
            }
            return;
        }
        storeBusy(inst.xBusy, 1);
        if (StartWorker(job, std::make_shared<Main>(*main))) {
            return;
        }
    } catch (...) {
        if (!running && !execute) {
            return;
        }
    }
    // The operation could not be started (no memory, no thread): report it as
    // failed and leave the instance idle.
    WriteFailure(inst);
    if (running) {
        std::lock_guard lock(m_registryMutex);
        m_running.erase(address);
    }
    m_workersDone.notify_all();
    storeBusy(inst.xBusy, 0);
}

// ---- workers ------------------------------------------------------------------------

// The only place that hands an operation to a worker: an idle one, or a new
// thread when none is idle. False when neither was possible.
template <class Main>
bool fb_tcp::StartWorker(const Job& job, const std::shared_ptr<Main>& main) noexcept {
    try {
        return m_workers.run([this, job, main] { RunWorker(job, main); });
    } catch (...) {
        return false;
    }
}

template <class Main>
void fb_tcp::RunWorker(const Job& job, const std::shared_ptr<Main>& main) noexcept {
    if (StartProbe probe = g_startProbe.load(std::memory_order_relaxed)) {
        probe(main->pInstance);
    }
    try {
        TTcp(job, main);
    } catch (...) {
        Publish(job, [&] { WriteFailure(*main->pInstance); });
    }
    Finish(job, main->pInstance->xBusy);
}

void fb_tcp::Finish(const Job& job, std::uint8_t& xBusy) noexcept {
    {
        std::lock_guard lock(m_registryMutex);
        m_running.erase(job.instance);
        if (job.generation >= m_fence) {
            storeBusy(xBusy, 0);
        }
    }
    m_workersDone.notify_all();
}

template <class Write> void fb_tcp::Publish(const Job& job, Write&& write) noexcept {
    try {
        std::shared_lock lock(m_publish);
        if (job.generation >= m_fence) {
            write();
        }
    } catch (...) {
    }
}

std::shared_ptr<stcp::TcpBase> fb_tcp::Find(const Job& job, const std::string& key) {
    std::lock_guard lock(m_registryMutex);
    if (job.generation != m_generation) {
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
    if (job.generation != m_generation) {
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
    if (job.generation != m_generation) {
        return false;
    }
    auto [it, inserted] = m_sockets.try_emplace(key);
    replaced = std::exchange(it->second, std::move(socket));
    return true;
}

void fb_tcp::ForgetLater(const Job& job, const std::string& key,
                         const std::shared_ptr<stcp::TcpBase>& client) {
    std::vector<std::shared_ptr<stcp::TcpBase>> forgotten; // released after the lock
    std::lock_guard lock(m_registryMutex);
    if (job.generation != m_generation) {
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

void fb_tcp::setClosedClientsKept(std::size_t count) {
    std::lock_guard lock(m_registryMutex);
    m_closedClientsKept = count;
}

void fb_tcp::Cleanup() noexcept {
    try {
        auto fresh = stcp::CancelSignal::create();
        std::unordered_map<std::string, std::shared_ptr<stcp::TcpBase>> released;
        std::shared_ptr<stcp::CancelSignal> cutShort;
        std::uint64_t last;
        {
            std::lock_guard lock(m_registryMutex);
            last = m_generation++;
            released.swap(m_sockets);
            m_closedClients.clear();
            cutShort = std::exchange(m_cancel, std::move(fresh));
        }
        if (cutShort) {
            cutShort->raise();
        }
        released.clear(); // closes every socket that no worker holds right now
        {
            std::unique_lock lock(m_registryMutex);
            m_workersDone.wait_for(lock, kCleanupWaitLimit, [&] {
                return std::none_of(m_running.begin(), m_running.end(),
                                    [&](const auto& entry) { return entry.second <= last; });
            });
        }
        {
            std::unique_lock publish(m_publish);
            std::lock_guard lock(m_registryMutex);
            m_fence = std::max(m_fence, last + 1); // Cleanups may overlap
        }
        // Edges are forgotten last: a block whose xExecute stays TRUE starts
        // again only once the sockets of the old generation are closed (the
        // workers that held them are done), so a listen restarted by a task that
        // keeps running finds its port free.
        std::lock_guard lock(m_mutex);
        m_edges.clear();
    } catch (...) {
    }
}

void fb_tcp::setStartProbe(StartProbe probe) noexcept {
    g_startProbe.store(probe, std::memory_order_relaxed);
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

void fb_tcp::TTcp(const Job& job, const std::shared_ptr<tagfb_socketlisten_main_struct>& main) {
    TcpListen(job, main);
}
void fb_tcp::TTcp(const Job& job, const std::shared_ptr<tagfb_socketaccept_main_struct>& main) {
    TcpAccept(job, main);
}
void fb_tcp::TTcp(const Job& job, const std::shared_ptr<tagfb_socketconnect_main_struct>& main) {
    TcpConnection(job, main);
}
void fb_tcp::TTcp(const Job& job, const std::shared_ptr<tagfb_socketsend_main_struct>& main) {
    TcpSend(job, main);
}
void fb_tcp::TTcp(const Job& job, const std::shared_ptr<tagfb_socketreceive_main_struct>& main) {
    TcpReceive(job, main);
}
void fb_tcp::TTcp(const Job& job, const std::shared_ptr<tagfb_socketclose_main_struct>& main) {
    TcpClose(job, main);
}

void fb_tcp::TcpListen(const Job& job,
                       const std::shared_ptr<tagfb_socketlisten_main_struct>& main) {
    auto& inst = *main->pInstance;
    const std::string address(boundedText(inst.sIPAddress));
    const std::uint32_t port = inst.udiPort;
    const unsigned int timeout = inst.udiTimeout;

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

void fb_tcp::TcpAccept(const Job& job,
                       const std::shared_ptr<tagfb_socketaccept_main_struct>& main) {
    auto& inst = *main->pInstance;
    const tagST_HSOCKET listen = inst.hListenSocket;
    const unsigned int timeout = inst.udiTimeout;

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

void fb_tcp::TcpConnection(const Job& job,
                           const std::shared_ptr<tagfb_socketconnect_main_struct>& main) {
    auto& inst = *main->pInstance;
    const std::string address(boundedText(inst.sIPAddress));
    const auto port = static_cast<unsigned short>(inst.udiPort & 0xFFFFu);
    const unsigned int timeout = inst.udiTimeout;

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
        ok = Register(job, key, client);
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

void fb_tcp::TcpSend(const Job& job, const std::shared_ptr<tagfb_socketsend_main_struct>& main) {
    auto& inst = *main->pInstance;
    const tagST_HSOCKET handle = inst.hSocket;
    const unsigned long length = inst.udiLength;
    const void* data = inst.pData;
    const unsigned int timeout = inst.udiTimeout;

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

void fb_tcp::TcpReceive(const Job& job,
                        const std::shared_ptr<tagfb_socketreceive_main_struct>& main) {
    auto& inst = *main->pInstance;
    const tagST_HSOCKET handle = inst.hSocket;
    const unsigned long length = inst.udiLength;
    void* buffer = inst.pBuffer;
    const unsigned int timeout = inst.udiTimeout;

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

void fb_tcp::TcpClose(const Job& job, const std::shared_ptr<tagfb_socketclose_main_struct>& main) {
    auto& inst = *main->pInstance;
    const tagST_HSOCKET handle = inst.hSocket;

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
