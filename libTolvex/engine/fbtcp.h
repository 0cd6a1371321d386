// The function-block engine: turns the cyclic calls of the socket blocks into
// one-shot operations on worker threads, keeps the registry through which
// blocks name sockets by handle, and answers the status block from what the
// workers publish.
//
// Where each part lives (folders under libTolvex/):
//   engine/edgeTable.{h,cpp}        the entry side's slots and edge test (and an instance's
//                                   life, as a state table)
//   engine/handOff.{h,cpp}          the lock-free hand-off to the dispatcher thread
//   engine/workerPool.{h,cpp}       the worker threads
//   engine/fbtcpEntry.cpp           the entry call, the engine's start, the worker's frame
//   engine/fbtcpRegistry.cpp        the registry of sockets by key
//   engine/fbtcpCleanup.cpp         Cleanup, the fence and every worker's last step
//   blocks/tcpServerBlocks.cpp      the operations of listen, accept and stop server
//   blocks/tcpConnectionBlocks.cpp  ... of connect, the keep-alive option and close
//   blocks/tcpTransferBlocks.cpp    ... of send, receive and receive with a count
//   blocks/tcpFramedReceiveBlocks.cpp ... of the receive of a whole message
//   blocks/statusBlock.cpp          the status block's entry call, the handles' identity
//   blocks/udpBlocks.cpp            the operations of the UDP (datagram) blocks
//   blocks/tlsBlocks.cpp            ... of the TLS context, connect, listen and status
//   records/recordAccess.h          text fields read within bounds, each block's failure
//                                   and transfer results, xBusy
#pragma once

#include "base/checkedMutex.h"
#include "engine/edgeTable.h"
#include "engine/handOff.h"
#include "engine/workerPool.h"
#include "records/fbrecords.h"
#include "socket/hostCache.h"
#include "socket/tcpBase.h"
#include "status/statusBoard.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace stcp {
class CancelSignal;
class TcpClient;
class TcpServer;
class TlsContext;
class UdpSocket;
} // namespace stcp

class fb_tcp_testing;

// One engine per process, created on first use and never destroyed.
//
// The PLC task's side (the entry functions) is real-time safe: once an instance
// has been seen, an entry call allocates nothing, creates no thread and takes
// one lock, its shard of the edge table's (priority inheritance), which only
// entry calls take (EdgeTable). A rising edge hands its instance's slot to the
// standby worker of `workers_` when that is idle (one semaphore post, no
// lock), else to the dispatcher (HandOff), which gives it to another idle
// worker or starts one.
//
// Inputs are taken at the rising edge: the entry call copies the instance into
// its slot, on the PLC task that writes the inputs, and the worker reads only
// that copy. So a program may pass its inputs on every call, as IEC calls do,
// also while the block is busy; a changed input counts from the next edge.
//
// Workers: `registryMutex_` guards the registry and the generation and is
// never held across a socket wait. Calls on one socket are coordinated by the
// socket object itself. Workers write results into instance memory under
// `publishMutex_` (shared); Cleanup takes it exclusively to fence off every
// worker it has cut short and waited for in vain.
//
// The three counters, each raised only by Cleanup:
//
// clang-format off
//   counter     written by (order)             read by (order)            why this order
//   ----------  -----------------------------  -------------------------  ---------------------------
//   generation_ Cleanup: +1 under              entry call: tags the       the worker compares its tag
//               registryMutex_ (release)       operation (acquire);       under registryMutex_, which
//                                              worker and registry:       orders it against Cleanup;
//                                              under registryMutex_       a stale tag only makes the
//                                              (relaxed)                  operation fail at its start
//   edge epoch  Cleanup: +1 as its very last   entry call, under its      acquire pairs with that
//   (EdgeTable) step (acq_rel)                 shard lock (acquire)       release: an edge taken in
//                                                                         the new epoch sees the
//                                                                         registry emptied, sockets
//                                                                         closed, the fence raised
//   fence_      Cleanup: to its generation+1,  publish(): publishMutex_   no atomic: the locks order
//               holding publishMutex_          shared; finish():          it. A worker past publish's
//               exclusively and                registryMutex_             check writes its outputs
//               registryMutex_                                            before Cleanup can raise
//                                                                         it, and none after
// clang-format on
//
// An instance's life (idle, edge taken, worker running, done, cut short,
// fenced off) is the state table beside BlockSlot in engine/edgeTable.h.
class fb_tcp {
public:
    // The engine, created on the first call. Null if it could not be created.
    // Never throws; thread-safe.
    static fb_tcp* instance() noexcept;

    // Body of a block's entry function: obtains the engine and runs handleCall. Called
    // once per cycle by a PLC task with the block's main record. Never throws and
    // never waits for a socket operation.
    template <class Main> static void Entry(Main* main) noexcept;

    // Edge test and hand-off of the operation on a rising edge of xExecute.
    template <class Main> void handleCall(Main* main) noexcept;

    // Body of the status block's entry function: answers in the call itself
    // from the status board, without a lock, an allocation or a wait.
    static void StatusEntry(tagfb_socketstatus_main_struct* main) noexcept;
    // The same with a datagram socket's counts.
    static void StatusExEntry(tagfb_socketstatusex_main_struct* main) noexcept;

    // The identity under which a handle's status is published: its local
    // address and port and its remote address and port, as the handle holds
    // them (text within its 16 bytes, ports with all 32 bits). Never 0.
    static std::uint64_t handleIdentity(const tagST_HSOCKET& handle) noexcept;

    // True when `execute` is TRUE and was FALSE (or unknown, or forgotten by a
    // Cleanup) at this instance's previous call; records `execute`. May throw
    // std::bad_alloc at an instance's first call.
    bool isRisingEdge(const std::uint64_t& instance, const bool& execute);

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

    using Slot = BlockSlot;
    // The status block's answer (both variants), in the caller's call.
    template <class Inst> static void answerStatus(Inst& inst) noexcept;
    // The rest of an edge once the slot is claimed and holds the inputs: sets
    // xBusy and hands the operation to a worker.
    template <class Instance> void startClaimed(Slot& slot, Instance& inst) noexcept;

    // What a worker knows besides the instance: the generation (Cleanup count)
    // it started in, and that generation's wake-up.
    struct Job {
        Slot* slot = nullptr;
        std::uint64_t generation = 0;
        std::shared_ptr<stcp::CancelSignal> cancel;
    };

    fb_tcp();
    // The hand-off's delivery: starts the slot's operation on a worker, or
    // reports its failure when no worker can be started.
    static void startOnWorker(void* engine, Slot& slot) noexcept;
    // The standby worker's way in (WorkerPool::tryRunDirect): runs the slot's
    // operation.
    static void runDirect(void* engine, void* slot) noexcept;

    template <class Main> static void runSlot(fb_tcp& engine, Slot& slot) noexcept;
    template <class Main> static void failSlot(fb_tcp& engine, Slot& slot) noexcept;
    template <class Main> using InstanceOf = std::remove_pointer_t<decltype(Main::pInstance)>;
    // Copies the instance, as it is at the edge, into the slot as the
    // operation's inputs, with the operation's run and fail functions.
    template <class Main>
    static void latchInputs(Slot& slot, const InstanceOf<Main>& inst) noexcept;
    template <class Main>
    void runWorker(Job& job, const Main& main, const InstanceOf<Main>& in) noexcept;

    // Each operation reads its inputs from `in`, the copy taken at the rising
    // edge, and writes its outputs into the live instance through `main`, once,
    // at its end, through publish: a worker that a Cleanup has fenced off
    // touches the instance no more. Defined in blocks/, a file per family.
    void runOperation(const Job& job, const tagfb_socketlisten_main_struct& main,
                      const tagfb_socketlisten_struct& in);
    void runOperation(const Job& job, const tagfb_socketaccept_main_struct& main,
                      const tagfb_socketaccept_struct& in);
    void runOperation(const Job& job, const tagfb_socketconnect_main_struct& main,
                      const tagfb_socketconnect_struct& in);
    void runOperation(const Job& job, const tagfb_socketsend_main_struct& main,
                      const tagfb_socketsend_struct& in);
    void runOperation(const Job& job, const tagfb_socketreceive_main_struct& main,
                      const tagfb_socketreceive_struct& in);
    void runOperation(const Job& job, const tagfb_socketclose_main_struct& main,
                      const tagfb_socketclose_struct& in);
    void runOperation(const Job& job, const tagfb_socketreceiveex_main_struct& main,
                      const tagfb_socketreceiveex_struct& in);
    void runOperation(const Job& job, const tagfb_socketstopserver_main_struct& main,
                      const tagfb_socketstopserver_struct& in);
    void runOperation(const Job& job, const tagfb_socketoption_main_struct& main,
                      const tagfb_socketoption_struct& in);
    void runOperation(const Job& job, const tagfb_socketreceiveframe_main_struct& main,
                      const tagfb_socketreceiveframe_struct& in);

    // The UDP (datagram) blocks, blocks/udpBlocks.cpp.
    void runOperation(const Job& job, const tagfb_socketudpcreate_main_struct& main,
                      const tagfb_socketudpcreate_struct& in);
    void runOperation(const Job& job, const tagfb_socketudpsendto_main_struct& main,
                      const tagfb_socketudpsendto_struct& in);
    void runOperation(const Job& job, const tagfb_socketudpreceivefrom_main_struct& main,
                      const tagfb_socketudpreceivefrom_struct& in);
    void runOperation(const Job& job, const tagfb_socketudpclose_main_struct& main,
                      const tagfb_socketudpclose_struct& in);
    void runOperation(const Job& job, const tagfb_socketudpaddmulticast_main_struct& main,
                      const tagfb_socketudpaddmulticast_struct& in);
    void runOperation(const Job& job, const tagfb_socketudpdropmulticast_main_struct& main,
                      const tagfb_socketudpdropmulticast_struct& in);
    void runOperation(const Job& job, const tagfb_socketudpoption_main_struct& main,
                      const tagfb_socketudpoption_struct& in);
    // The connect by host name, blocks/hostNameBlocks.cpp.
    void runOperation(const Job& job, const tagfb_socketconnectname_main_struct& main,
                      const tagfb_socketconnectname_struct& in);
    void runOperation(const Job& job, const tagfb_socketresolve_main_struct& main,
                      const tagfb_socketresolve_struct& in);
    // The addresses `host` names: a dotted address as it is, else the kept
    // answer or a lookup within `timeoutMs` (cut short by the job's cancel
    // signal), whose answer is kept; a failure is logged with `what`.
    stcp::LookupAnswer resolveHost(const Job& job, const std::string& host, unsigned int timeoutMs,
                                   const char* what);
    // The TLS blocks, blocks/tlsBlocks.cpp.
    void runOperation(const Job& job, const tagfb_sockettlscontext_main_struct& main,
                      const tagfb_sockettlscontext_struct& in);
    void runOperation(const Job& job, const tagfb_sockettlsconnect_main_struct& main,
                      const tagfb_sockettlsconnect_struct& in);
    void runOperation(const Job& job, const tagfb_sockettlslisten_main_struct& main,
                      const tagfb_sockettlslisten_struct& in);
    void runOperation(const Job& job, const tagfb_sockettlsstatus_main_struct& main,
                      const tagfb_sockettlsstatus_struct& in);
    // Writes a TLS connect's or listen's result (blocks/tlsBlocks.cpp).
    template <class Inst>
    void publishConnected(const Job& job, Inst& inst, bool ok, std::uint32_t error,
                          const tagST_HSOCKET& handle);
    // The context numbered `number` (1 to kTlsContexts), or null.
    std::shared_ptr<const stcp::TlsContext> findTlsContext(const Job& job, std::uint32_t number);

    // Joins or leaves a group; the block's error number, 0 on success.
    std::uint32_t changeMembership(const Job& job, const tagST_HSOCKET& handle,
                                   const char (&group)[16], const char (&interface)[16], bool join);

    void runListen(const Job& job, const tagfb_socketlisten_main_struct& main,
                   const tagfb_socketlisten_struct& in);
    void runAccept(const Job& job, const tagfb_socketaccept_main_struct& main,
                   const tagfb_socketaccept_struct& in);
    void runConnect(const Job& job, const tagfb_socketconnect_main_struct& main,
                    const tagfb_socketconnect_struct& in);
    // Connects a new client to the dotted `address` and registers it as the
    // job's instance's connection; its handle in `*out`. False when the
    // connect failed or a Cleanup ran since the job started.
    bool connectClient(const Job& job, const char* address, unsigned short port,
                       unsigned int timeout, tagST_HSOCKET* out);
    void runConnectName(const Job& job, const tagfb_socketconnectname_main_struct& main,
                        const tagfb_socketconnectname_struct& in);
    // The rest of a connect once `client` is connected: its handle into
    // `*handle`, its status cell, its registration. False as registerClient.
    bool registerConnected(const Job& job, const std::shared_ptr<stcp::TcpClient>& client,
                           tagST_HSOCKET* handle);
    // The rest of a listen once `server` is made (a TLS server with its
    // context set): listens, claims its cell, registers it. False on failure.
    bool startListening(const Job& job, const std::shared_ptr<stcp::TcpServer>& server,
                        const std::string& address, std::uint32_t port, unsigned int timeout,
                        tagST_HSOCKET* handle);
    void runSend(const Job& job, const tagfb_socketsend_main_struct& main,
                 const tagfb_socketsend_struct& in);
    void runReceive(const Job& job, const tagfb_socketreceive_main_struct& main,
                    const tagfb_socketreceive_struct& in);
    void runClose(const Job& job, const tagfb_socketclose_main_struct& main,
                  const tagfb_socketclose_struct& in);
    // Receives as runReceive does; in `*received` the bytes copied.
    stcp::DataStatus receiveInto(const Job& job, const tagST_HSOCKET& handle, unsigned long length,
                                 void* buffer, unsigned int timeout,
                                 std::vector<unsigned char>* bytes);
    // Stops the server a listen handle names; the block's error number, 0 on success.
    std::uint32_t stopServer(const Job& job, const tagST_HSOCKET& listen);
    void runOption(const Job& job, const tagfb_socketoption_main_struct& main,
                   const tagfb_socketoption_struct& in);

    // The socket registered under `key`, or null (also for a job that a Cleanup
    // has cut short).
    std::shared_ptr<stcp::TcpBase> findSocket(const Job& job, const std::string& key);
    // The socket that a send, receive or close handle names: the client
    // connection registered under its connection key, else the server
    // registered under its local key (which picks one of its accepted
    // connections by the remote key). Null as for findSocket.
    std::shared_ptr<stcp::TcpBase> findForHandle(const Job& job, const tagST_HSOCKET& handle);
    // Stores `socket` under `key`, replacing what was there. False (nothing
    // stored) when a Cleanup ran since the job started.
    bool registerSocket(const Job& job, const std::string& key,
                        std::shared_ptr<stcp::TcpBase> socket);
    // Stores a new client connection of the job's instance and closes and
    // forgets the connection that the same instance connected before. False as
    // for registerSocket.
    bool registerClient(const Job& job, const std::string& key,
                        std::shared_ptr<stcp::TcpBase> client);
    // Runs `access` (the job's reads from or writes into instance memory) unless
    // a Cleanup has fenced the job off; false when it was fenced off.
    template <class Access> bool publish(const Job& job, Access&& access);
    // Last step of every worker: clears xBusy (or leaves that to the next call
    // when the job was fenced off) and forgets the running operation.
    void finish(const Job& job, std::uint8_t& xBusy) noexcept EXCLUDES(registryMutex_);
    // Notes a client connection that the close block has just closed. A closed
    // client stays registered (closing it again succeeds, a send reports 3)
    // until closedClientsKept_ later closes; then its entry goes, so a program
    // that connects and closes in a loop does not grow the registry.
    void forgetLater(const Job& job, const std::string& key,
                     const std::shared_ptr<stcp::TcpBase>& client);
    // The registry of UDP sockets, apart from the TCP one: keyed by the local
    // key of their handles, found only through a handle that carries the
    // datagram mark (records::isDatagramHandle), so no TCP block finds a UDP
    // socket and no UDP block a TCP one, also on the same address and port.
    // Null as for findSocket.
    std::shared_ptr<stcp::UdpSocket> findDatagram(const Job& job, const tagST_HSOCKET& handle);
    // Stores a new UDP socket under `key`; false as for registerSocket.
    bool registerDatagram(const Job& job, const std::string& key,
                          std::shared_ptr<stcp::UdpSocket> socket);
    // Forgets `socket`'s entry under `key` if it is still that socket's.
    void forgetDatagram(const Job& job, const std::string& key,
                        const std::shared_ptr<stcp::UdpSocket>& socket);
    bool anyRunningOf(std::uint64_t lastGeneration) const noexcept;
    // Forgets `socket`'s entry under `key` if it is still that socket's.
    void forgetSocket(const Job& job, const std::string& key,
                      const std::shared_ptr<stcp::TcpBase>& socket);

    static constexpr std::size_t kClosedClientsKept = 1024;
    // Test seam (see fb_tcp_testing): runs on the worker before each operation.
    using StartProbe = void (*)(const void* instance) noexcept;
    static std::atomic<StartProbe> s_startProbe;
    // Test seam (see fb_tcp_testing): runs on the worker between clearing xBusy
    // and forgetting the running operation.
    static std::atomic<StartProbe> s_finishProbe;

    // Entry side.
    EdgeTable edges_;
    HandOff handOff_;
    // Written by workers, read by the status block's entry calls.
    stcp::StatusBoard statusBoard_;
    // The answers of name lookups; workers only (it survives Cleanup: an
    // application event changes no name server's answer).
    stcp::HostCache hostCache_;
    // Raised by Cleanup (see the table above); 0 tags no operation.
    std::atomic<std::uint64_t> generation_{1};

    // Worker side.
    Mutex registryMutex_;
    // key → socket
    std::unordered_map<std::string, std::shared_ptr<stcp::TcpBase>>
        sockets_ GUARDED_BY(registryMutex_);
    // instance → the client connection it made last, and its key
    std::unordered_map<std::uint64_t, std::pair<std::string, std::weak_ptr<stcp::TcpBase>>>
        clientOf_ GUARDED_BY(registryMutex_);
    // oldest first
    std::deque<std::pair<std::string, std::weak_ptr<stcp::TcpBase>>>
        closedClients_ GUARDED_BY(registryMutex_);
    std::size_t closedClientsKept_ GUARDED_BY(registryMutex_) = kClosedClientsKept;
    // key → UDP socket (see findDatagram)
    std::unordered_map<std::string, std::shared_ptr<stcp::UdpSocket>>
        datagramSockets_ GUARDED_BY(registryMutex_);
    // raised by the next Cleanup
    std::shared_ptr<stcp::CancelSignal> cancel_ GUARDED_BY(registryMutex_);
    // The TLS contexts by number - 1; forgotten by Cleanup (their keys with
    // them), kept by the connections made with them.
    static constexpr std::size_t kTlsContexts = 16;
    std::array<std::shared_ptr<const stcp::TlsContext>, kTlsContexts>
        tlsContexts_ GUARDED_BY(registryMutex_);
    std::condition_variable workersDone_; // waited on with registryMutex_
    std::chrono::milliseconds cleanupWaitLimit_ GUARDED_BY(registryMutex_){1000};

    SharedMutex publishMutex_;
    // Jobs of older generations read and write nothing more. Written with both
    // publishMutex_ and registryMutex_ held, so either lock suffices to read it.
    std::uint64_t fence_ GUARDED_BY(registryMutex_) = 0;
    std::uint64_t fenceForPublish() const REQUIRES_SHARED(publishMutex_);

    WorkerPool workers_;
};

template <class Access> bool fb_tcp::publish(const Job& job, Access&& access) {
    SharedLock lock(publishMutex_);
    if (job.generation < fenceForPublish()) {
        return false;
    }
    access();
    return true;
}
