// The function-block engine: turns the cyclic calls of the six socket blocks
// into one-shot operations on worker threads, and keeps the registry through
// which blocks name sockets by handle.
#pragma once

#include "fbrecords.h"
#include "piMutex.h"
#include "workerPool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace stcp {
class CancelSignal;
class TcpBase;
} // namespace stcp

class fb_tcp_testing;

// One engine per process, created on first use and never destroyed.
//
// The PLC task's side (the entry functions) is real-time safe: once an instance
// has been seen, an entry call allocates nothing, creates no thread and takes
// one lock, its shard of the edge table's (priority inheritance), which only
// entry calls take; instances spread over many shards, so tasks seldom meet. A
// rising edge hands its instance's record to the dispatcher through a lock-free
// list and a semaphore; the dispatcher, an ordinary thread, gives it to a
// worker of `m_workers` (starting one when none is idle).
//
// Inputs are taken at the rising edge: the entry call copies the instance into
// its slot, on the PLC task that writes the inputs, and the worker reads only
// that copy. So a program may pass its inputs on every call, as IEC calls do,
// also while the block is busy; a changed input counts from the next edge.
//
// Workers: `m_registryMutex` guards the registry and the generation and is
// never held across a socket wait. Calls on one socket are coordinated by the
// socket object itself. Workers write results into instance memory under
// `m_publish` (shared); Cleanup takes it exclusively to fence off every worker
// it has cut short and waited for in vain.
class fb_tcp {
public:
    // The engine, created on the first call. Null if it could not be created.
    // Never throws; thread-safe.
    static fb_tcp* instance() noexcept;

    // Body of a block's entry function: obtains the engine and runs FBTcp. Called
    // once per cycle by a PLC task with the block's main record. Never throws and
    // never waits for a socket operation.
    template <class Main> static void Entry(Main* main) noexcept;

    // Edge test and hand-off of the operation on a rising edge of xExecute.
    template <class Main> void FBTcp(Main* main) noexcept;

    // True when `execute` is TRUE and was FALSE (or unknown, or forgotten by a
    // Cleanup) at this instance's previous call; records `execute`. May throw
    // std::bad_alloc at an instance's first call.
    bool IsRisingEdge(const std::uint64_t& instance, const bool& execute);

    // Closes every registered socket, wakes every operation waiting on the
    // network, forgets every edge, and returns once every operation started
    // before it has written its (failure) result and cleared xBusy, or after a
    // safety limit: an operation still running then is fenced off (it reads and
    // writes no instance memory any more) and its block reports its failure and
    // clears xBusy at its instance's next call. From then on nothing started
    // before it registers a socket. Never throws; may be called from any thread.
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

    fb_tcp(const fb_tcp&) = delete;
    fb_tcp& operator=(const fb_tcp&) = delete;

private:
    friend class fb_tcp_testing;

    static constexpr std::size_t kLargestInstance =
        std::max({sizeof(tagfb_socketlisten_struct), sizeof(tagfb_socketaccept_struct),
                  sizeof(tagfb_socketconnect_struct), sizeof(tagfb_socketsend_struct),
                  sizeof(tagfb_socketreceive_struct), sizeof(tagfb_socketclose_struct)});

    // What the engine keeps per block instance, from its first call on (never
    // freed, so an entry call finds it without allocating).
    struct Slot {
        using Run = void (*)(fb_tcp&, Slot&) noexcept;

        std::uint64_t address = 0;
        // Its shard's mutex: xExecute at the latest call, and the edge epoch it
        // belongs to.
        bool lastExecute = false;
        std::uint64_t edgeEpoch = 0;
        // Generation of the running operation, 0 when none runs. Set by the
        // entry call that starts it, cleared by its worker's last step.
        std::atomic<std::uint64_t> running{0};
        // xBusy was left TRUE by an operation that a Cleanup fenced off; the
        // instance's next call reports the failure and clears it.
        std::atomic<bool> fencedBusy{false};
        // The operation handed off: written by the entry call, read by the worker.
        void* instance = nullptr;
        // The instance as it was at the rising edge: the operation's inputs.
        alignas(8) unsigned char inputs[kLargestInstance];
        Run run = nullptr;                   // runs the operation
        Run fail = nullptr;                  // reports it failed without running it
        Slot* nextPending = nullptr;         // the dispatcher's list
        std::atomic<Slot*> nextAll{nullptr}; // every slot, newest first
    };

    // What a worker knows besides the instance: the generation (Cleanup count)
    // it started in, and that generation's wake-up.
    struct Job {
        Slot* slot = nullptr;
        std::uint64_t generation = 0;
        std::shared_ptr<stcp::CancelSignal> cancel;
    };

    fb_tcp();
    bool startDispatcher() noexcept;
    void dispatch() noexcept;
    void handOff(Slot& slot) noexcept;
    Slot* SlotFor(const std::uint64_t& instance, const bool& execute, bool* rising);

    template <class Main> static void RunSlot(fb_tcp& engine, Slot& slot) noexcept;
    template <class Main> static void FailSlot(fb_tcp& engine, Slot& slot) noexcept;
    template <class Main> using InstanceOf = std::remove_pointer_t<decltype(Main::pInstance)>;
    template <class Main>
    void RunWorker(Job& job, const Main& main, const InstanceOf<Main>& in) noexcept;

    // Each operation reads its inputs from `in`, the copy taken at the rising
    // edge, and writes its outputs into the live instance through `main`.
    void TTcp(const Job& job, const tagfb_socketlisten_main_struct& main,
              const tagfb_socketlisten_struct& in);
    void TTcp(const Job& job, const tagfb_socketaccept_main_struct& main,
              const tagfb_socketaccept_struct& in);
    void TTcp(const Job& job, const tagfb_socketconnect_main_struct& main,
              const tagfb_socketconnect_struct& in);
    void TTcp(const Job& job, const tagfb_socketsend_main_struct& main,
              const tagfb_socketsend_struct& in);
    void TTcp(const Job& job, const tagfb_socketreceive_main_struct& main,
              const tagfb_socketreceive_struct& in);
    void TTcp(const Job& job, const tagfb_socketclose_main_struct& main,
              const tagfb_socketclose_struct& in);

    void TcpListen(const Job& job, const tagfb_socketlisten_main_struct& main,
                   const tagfb_socketlisten_struct& in);
    void TcpAccept(const Job& job, const tagfb_socketaccept_main_struct& main,
                   const tagfb_socketaccept_struct& in);
    void TcpConnection(const Job& job, const tagfb_socketconnect_main_struct& main,
                       const tagfb_socketconnect_struct& in);
    void TcpSend(const Job& job, const tagfb_socketsend_main_struct& main,
                 const tagfb_socketsend_struct& in);
    void TcpReceive(const Job& job, const tagfb_socketreceive_main_struct& main,
                    const tagfb_socketreceive_struct& in);
    void TcpClose(const Job& job, const tagfb_socketclose_main_struct& main,
                  const tagfb_socketclose_struct& in);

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
    // Stores a new client connection of the job's instance and closes and
    // forgets the connection that the same instance connected before. False as
    // for Register.
    bool RegisterClient(const Job& job, const std::string& key,
                        std::shared_ptr<stcp::TcpBase> client);
    // Runs `access` (the job's reads from or writes into instance memory) unless
    // a Cleanup has fenced the job off; false when it was fenced off.
    template <class Access> bool Publish(const Job& job, Access&& access);
    // Last step of every worker: clears xBusy (or leaves that to the next call
    // when the job was fenced off) and forgets the running operation.
    void Finish(const Job& job, std::uint8_t& xBusy) noexcept;
    // Notes a client connection that the close block has just closed. A closed
    // client stays registered (closing it again succeeds, a send reports 3)
    // until m_closedClientsKept later closes; then its entry goes, so a program
    // that connects and closes in a loop does not grow the registry.
    void ForgetLater(const Job& job, const std::string& key,
                     const std::shared_ptr<stcp::TcpBase>& client);
    bool AnyRunningOf(std::uint64_t lastGeneration) const noexcept;

    static constexpr std::size_t kClosedClientsKept = 1024;
    // Test seam (see fb_tcp_testing): runs on the worker before each operation.
    using StartProbe = void (*)(const void* instance) noexcept;
    static std::atomic<StartProbe> s_startProbe;

    // Entry side.
    struct EdgeShard {
        PiMutex mutex;                                 // only entry calls take it
        std::unordered_map<std::uint64_t, Slot> slots; // instance → its slot
    };
    static constexpr std::size_t kEdgeShards = 64;
    EdgeShard& ShardOf(std::uint64_t instance) noexcept {
        return m_edgeShards[(instance * 0x9E3779B97F4A7C15ull) >> 58]; // 64 shards
    }
    std::array<EdgeShard, kEdgeShards> m_edgeShards;
    std::atomic<Slot*> m_allSlots{nullptr};     // every slot, for Cleanup
    std::atomic<std::uint64_t> m_edgeEpoch{1};  // raised by Cleanup: edges forgotten
    std::atomic<std::uint64_t> m_generation{1}; // raised by Cleanup (under m_registryMutex)
    std::atomic<Slot*> m_pending{nullptr};      // handed off, not yet dispatched
    sem_t m_dispatchWake;

    // Worker side.
    std::mutex m_registryMutex;
    std::unordered_map<std::string, std::shared_ptr<stcp::TcpBase>> m_sockets; // key → socket
    // instance → the client connection it made last, and its key
    std::unordered_map<std::uint64_t, std::pair<std::string, std::weak_ptr<stcp::TcpBase>>>
        m_clientOf;
    std::deque<std::pair<std::string, std::weak_ptr<stcp::TcpBase>>>
        m_closedClients; // oldest first
    std::size_t m_closedClientsKept = kClosedClientsKept;
    std::shared_ptr<stcp::CancelSignal> m_cancel; // raised by the next Cleanup
    std::condition_variable m_workersDone;
    std::chrono::milliseconds m_cleanupWaitLimit{1000};

    std::shared_mutex m_publish;
    std::uint64_t m_fence = 0; // jobs of older generations read and write nothing more

    WorkerPool m_workers;
};
