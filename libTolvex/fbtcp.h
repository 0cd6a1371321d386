// The function-block engine: turns the cyclic calls of the six socket blocks
// into one-shot operations on worker threads, and keeps the registry through
// which blocks name sockets by handle.
#pragma once

#include "fbrecords.h"
#include "workerPool.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace stcp {
class CancelSignal;
class TcpBase;
} // namespace stcp

// One engine per process, created on first use and never destroyed.
//
// Locking: `m_mutex` guards only the edge table, so the PLC tasks' cyclic edge
// test never meets a worker. `m_registryMutex` guards the registry, the table
// of running operations and the generation. Neither is held across a socket
// wait, and the two are never held together. Calls on one socket are serialised
// by that socket object itself. Workers write into instance memory under
// `m_publish` (shared); Cleanup takes it exclusively to fence off every worker
// it has cut short. Operations run on the threads of `m_workers`, whose lock is
// never held while an operation runs nor taken with either engine lock held.
class fb_tcp {
public:
    // The engine, created on the first call. Null if it could not be created.
    // Never throws; thread-safe.
    static fb_tcp* instance() noexcept;

    // Body of a block's entry function: obtains the engine and runs FBTcp. Called
    // once per cycle by a PLC task with the block's main record. Never throws and
    // never waits for a socket operation.
    template <class Main> static void Entry(Main* main) noexcept;

    // Edge test and start of the worker on a rising edge of xExecute.
    template <class Main> void FBTcp(Main* main) noexcept;

    // True when `execute` is TRUE and was FALSE (or unknown) at this instance's
    // previous call; records `execute`. Takes `m_mutex` briefly. May throw
    // std::bad_alloc at an instance's first call.
    bool IsRisingEdge(const std::uint64_t& instance, const bool& execute);

    // Closes every registered socket, wakes every operation waiting on the
    // network, forgets every edge, and returns once every operation started
    // before it has written its (failure) result and cleared xBusy. From then on
    // nothing started before it writes into instance memory or registers a
    // socket. Never throws; may be called from any thread.
    void Cleanup() noexcept;

    // Local key (sLocalIP ":" udiLocalPort) and remote key (sRemoteIP ":"
    // udiRemotePort) of a handle; the address fields are read within their 16
    // bytes. Use no engine state.
    static void getLocalKey(std::string* key, const tagST_HSOCKET& handle);
    static void getRemoteKey(std::string* key, const tagST_HSOCKET& handle);
    // Registry key of a client connection: its local key, ">" and its remote
    // key. The local part alone does not name one connection: the system gives
    // connections to different servers the same local port.
    static void getConnectionKey(std::string* key, const tagST_HSOCKET& handle);

    // Seam for benchmarks and tests: when set, `probe` runs on the worker as the
    // first step of every operation, with the instance's address. It must return
    // quickly and may run on many workers at once. Thread-safe; null removes it.
    using StartProbe = void (*)(const void* instance) noexcept;
    static void setStartProbe(StartProbe probe) noexcept;

    // The worker threads that run the operations; for tests and benchmarks,
    // which read its counts and may change its limits.
    WorkerPool& workers() noexcept { return m_workers; }

    // How many client connections closed by the close block stay registered
    // (default kClosedClientsKept); for tests.
    void setClosedClientsKept(std::size_t count);
    static constexpr std::size_t kClosedClientsKept = 1024;

    fb_tcp(const fb_tcp&) = delete;
    fb_tcp& operator=(const fb_tcp&) = delete;

private:
    // What a worker knows besides its main record: the instance it serves, the
    // generation (Cleanup count) it started in, and that generation's wake-up.
    struct Job {
        std::uint64_t instance = 0;
        std::uint64_t generation = 0;
        std::shared_ptr<stcp::CancelSignal> cancel;
    };

    fb_tcp();

    template <class Main>
    bool StartWorker(const Job& job, const std::shared_ptr<Main>& main) noexcept;
    template <class Main>
    void RunWorker(const Job& job, const std::shared_ptr<Main>& main) noexcept;

    void TTcp(const Job& job, const std::shared_ptr<tagfb_socketlisten_main_struct>& main);
    void TTcp(const Job& job, const std::shared_ptr<tagfb_socketaccept_main_struct>& main);
    void TTcp(const Job& job, const std::shared_ptr<tagfb_socketconnect_main_struct>& main);
    void TTcp(const Job& job, const std::shared_ptr<tagfb_socketsend_main_struct>& main);
    void TTcp(const Job& job, const std::shared_ptr<tagfb_socketreceive_main_struct>& main);
    void TTcp(const Job& job, const std::shared_ptr<tagfb_socketclose_main_struct>& main);

    void TcpListen(const Job& job, const std::shared_ptr<tagfb_socketlisten_main_struct>& main);
    void TcpAccept(const Job& job, const std::shared_ptr<tagfb_socketaccept_main_struct>& main);
    void TcpConnection(const Job& job,
                       const std::shared_ptr<tagfb_socketconnect_main_struct>& main);
    void TcpSend(const Job& job, const std::shared_ptr<tagfb_socketsend_main_struct>& main);
    void TcpReceive(const Job& job, const std::shared_ptr<tagfb_socketreceive_main_struct>& main);
    void TcpClose(const Job& job, const std::shared_ptr<tagfb_socketclose_main_struct>& main);

    // The socket registered under `key`, or null (also for a job that a Cleanup
    // has cut short).
    std::shared_ptr<stcp::TcpBase> Find(const Job& job, const std::string& key);
    // The socket that a send, receive or close handle names: the client
    // connection registered under its connection key, else the server
    // registered under its local key (which picks one of its accepted
    // connections by the remote key). Null as for Find.
    std::shared_ptr<stcp::TcpBase> FindForHandle(const Job& job, const tagST_HSOCKET& handle);
    // Stores `socket` under `key`, replacing what was there. False (nothing
    // stored) when a Cleanup ran since the job started.
    bool Register(const Job& job, const std::string& key, std::shared_ptr<stcp::TcpBase> socket);
    // Runs `write` (the job's writes into instance memory) unless a Cleanup has
    // fenced the job off.
    template <class Write> void Publish(const Job& job, Write&& write) noexcept;
    // Last step of every worker: forgets the running operation and clears xBusy.
    void Finish(const Job& job, std::uint8_t& xBusy) noexcept;
    // Notes a client connection that the close block has just closed. A closed
    // client stays registered (closing it again succeeds, a send reports 3)
    // until m_closedClientsKept later closes; then its entry goes, so a program
    // that connects and closes in a loop does not grow the registry.
    void ForgetLater(const Job& job, const std::string& key,
                     const std::shared_ptr<stcp::TcpBase>& client);

    std::mutex m_mutex;
    std::unordered_map<std::uint64_t, bool> m_edges; // instance → xExecute at its last call

    std::mutex m_registryMutex;
    std::unordered_map<std::string, std::shared_ptr<stcp::TcpBase>> m_sockets; // key → socket
    std::unordered_map<std::uint64_t, std::uint64_t> m_running; // instance → generation of its op
    std::deque<std::pair<std::string, std::weak_ptr<stcp::TcpBase>>>
        m_closedClients; // oldest first
    std::size_t m_closedClientsKept = kClosedClientsKept;
    std::uint64_t m_generation = 1;
    std::shared_ptr<stcp::CancelSignal> m_cancel; // raised by the next Cleanup
    std::condition_variable m_workersDone;

    std::shared_mutex m_publish;
    std::uint64_t m_fence = 0; // jobs of older generations write nothing more

    WorkerPool m_workers;
};
