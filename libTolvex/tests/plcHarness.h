// A stand-in for the PLC side: block instances in memory laid out as a PLC
// program's, and tasks that call the blocks' entry functions once per cycle on
// their own threads.
#pragma once

#include "records/fbrecords.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace plc {

using namespace std::chrono_literals;

// The blocks' entry functions, from the built component or from the core library.
struct Entries {
    void (*listen)(tagfb_socketlisten_main_struct*) = nullptr;
    void (*accept)(tagfb_socketaccept_main_struct*) = nullptr;
    void (*connect)(tagfb_socketconnect_main_struct*) = nullptr;
    void (*send)(tagfb_socketsend_main_struct*) = nullptr;
    void (*receive)(tagfb_socketreceive_main_struct*) = nullptr;
    void (*close)(tagfb_socketclose_main_struct*) = nullptr;
    void (*receiveEx)(tagfb_socketreceiveex_main_struct*) = nullptr;
    void (*status)(tagfb_socketstatus_main_struct*) = nullptr;
    void (*stopServer)(tagfb_socketstopserver_main_struct*) = nullptr;
    void (*option)(tagfb_socketoption_main_struct*) = nullptr;
    // the receive of a whole message
    void (*receiveFrame)(tagfb_socketreceiveframe_main_struct*) = nullptr;
    // the TLS blocks
    void (*tlsContext)(tagfb_sockettlscontext_main_struct*) = nullptr;
    void (*tlsConnect)(tagfb_sockettlsconnect_main_struct*) = nullptr;
    void (*tlsListen)(tagfb_sockettlslisten_main_struct*) = nullptr;

    void call(tagfb_socketlisten_main_struct* m) const { listen(m); }
    void call(tagfb_socketaccept_main_struct* m) const { accept(m); }
    void call(tagfb_socketconnect_main_struct* m) const { connect(m); }
    void call(tagfb_socketsend_main_struct* m) const { send(m); }
    void call(tagfb_socketreceive_main_struct* m) const { receive(m); }
    void call(tagfb_socketclose_main_struct* m) const { close(m); }
    void call(tagfb_socketreceiveex_main_struct* m) const { receiveEx(m); }
    void call(tagfb_socketstatus_main_struct* m) const { status(m); }
    void call(tagfb_socketstopserver_main_struct* m) const { stopServer(m); }
    void call(tagfb_socketoption_main_struct* m) const { option(m); }
    void call(tagfb_socketreceiveframe_main_struct* m) const { receiveFrame(m); }
    void call(tagfb_sockettlscontext_main_struct* m) const { tlsContext(m); }
    void call(tagfb_sockettlsconnect_main_struct* m) const { tlsConnect(m); }
    void call(tagfb_sockettlslisten_main_struct* m) const { tlsListen(m); }
};

// Entry functions exported by libTolvex.so.
Entries componentEntries();
// The same blocks run by the engine of the core library linked into the test,
// whose settings and probes a test can reach.
Entries coreEntries();
// The application-event callback of libTolvex.so, when the component has one.
using EventCallback = void (*)(void*);
EventCallback componentEventCallback();

template <class Inst> struct MainOf;
template <> struct MainOf<tagfb_socketlisten_struct> {
    using type = tagfb_socketlisten_main_struct;
};
template <> struct MainOf<tagfb_socketaccept_struct> {
    using type = tagfb_socketaccept_main_struct;
};
template <> struct MainOf<tagfb_socketconnect_struct> {
    using type = tagfb_socketconnect_main_struct;
};
template <> struct MainOf<tagfb_socketsend_struct> { using type = tagfb_socketsend_main_struct; };
template <> struct MainOf<tagfb_socketreceive_struct> {
    using type = tagfb_socketreceive_main_struct;
};
template <> struct MainOf<tagfb_socketclose_struct> { using type = tagfb_socketclose_main_struct; };
template <> struct MainOf<tagfb_socketreceiveex_struct> {
    using type = tagfb_socketreceiveex_main_struct;
};
template <> struct MainOf<tagfb_socketstatus_struct> {
    using type = tagfb_socketstatus_main_struct;
};
template <> struct MainOf<tagfb_socketstopserver_struct> {
    using type = tagfb_socketstopserver_main_struct;
};
template <> struct MainOf<tagfb_socketoption_struct> {
    using type = tagfb_socketoption_main_struct;
};
template <> struct MainOf<tagfb_socketreceiveframe_struct> {
    using type = tagfb_socketreceiveframe_main_struct;
};
template <> struct MainOf<tagfb_sockettlscontext_struct> {
    using type = tagfb_sockettlscontext_main_struct;
};
template <> struct MainOf<tagfb_sockettlsconnect_struct> {
    using type = tagfb_sockettlsconnect_main_struct;
};
template <> struct MainOf<tagfb_sockettlslisten_struct> {
    using type = tagfb_sockettlslisten_main_struct;
};

// One block instance in PLC memory. Keep it at one address (heap) while it runs.
template <class Inst> struct Block {
    Inst inst{};

    // One cycle's call: the main record exists only for the call, as the runtime's does.
    void call(const Entries& entries) {
        typename MainOf<Inst>::type main{&inst};
        entries.call(&main);
    }
    // xBusy as a PLC program reads it: once FALSE, every output is in place.
    bool busy() const {
        return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(inst.xBusy))
                   .load(std::memory_order_acquire) != 0;
    }
};

using ListenBlock = Block<tagfb_socketlisten_struct>;
using AcceptBlock = Block<tagfb_socketaccept_struct>;
using ConnectBlock = Block<tagfb_socketconnect_struct>;
using SendBlock = Block<tagfb_socketsend_struct>;
using ReceiveBlock = Block<tagfb_socketreceive_struct>;
using CloseBlock = Block<tagfb_socketclose_struct>;
using ReceiveExBlock = Block<tagfb_socketreceiveex_struct>;
using StatusBlock = Block<tagfb_socketstatus_struct>;
using StopServerBlock = Block<tagfb_socketstopserver_struct>;
using OptionBlock = Block<tagfb_socketoption_struct>;
using ReceiveFrameBlock = Block<tagfb_socketreceiveframe_struct>;
using TlsContextBlock = Block<tagfb_sockettlscontext_struct>;
using TlsConnectBlock = Block<tagfb_sockettlsconnect_struct>;
using TlsListenBlock = Block<tagfb_sockettlslisten_struct>;

// A PLC task: one thread that runs its steps once per cycle.
class Task {
public:
    explicit Task(std::chrono::microseconds cycle = 1ms);
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // Runs `step` once per cycle on this task's thread until it returns true.
    void run(std::function<bool()> step);

    // Runs `f` once on this task's thread and returns its result.
    template <class F> auto once(F f) -> decltype(f()) {
        auto promise = std::make_shared<std::promise<decltype(f())>>();
        auto future = promise->get_future();
        run([f, promise]() mutable {
            if constexpr (std::is_void_v<decltype(f())>) {
                f();
                promise->set_value();
            } else {
                promise->set_value(f());
            }
            return true;
        });
        return future.get();
    }

private:
    void loop();

    std::chrono::microseconds cycle_;
    std::mutex mutex_;
    std::list<std::function<bool()>> incoming_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the PLC program saw of one operation.
struct Outcome {
    bool busyAtEdge = false; // xBusy read right after the call that had the rising edge
    int cycles = 0;          // calls until xBusy was FALSE
};

enum class Hold {
    UntilDone, // xExecute stays TRUE until xBusy falls, then one call with FALSE
    Pulse,     // xExecute is TRUE for the edge call only
};

// Raises xExecute of `block` on `task` and keeps calling it once per cycle
// until xBusy falls. Inputs must be set before; the block must not be touched
// by the test until the future is ready.
template <class Inst>
std::future<Outcome> start(Task& task, const Entries& entries, Block<Inst>& block,
                           Hold hold = Hold::UntilDone) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    task.run([&block, entries, hold, promise, edgeDone = false, out = Outcome{}]() mutable {
        if (!edgeDone) {
            block.inst.xExecute = 1;
            block.call(entries);
            out.busyAtEdge = block.busy();
            if (hold == Hold::Pulse) {
                block.inst.xExecute = 0;
            }
            edgeDone = true;
            return false;
        }
        block.call(entries);
        ++out.cycles;
        if (block.busy()) {
            return false;
        }
        block.inst.xExecute = 0;
        block.call(entries);
        promise->set_value(out);
        return true;
    });
    return future;
}

// Returns once `task` has run a cycle's worth of the steps queued before: every
// operation started on it before has had its edge call and its xBusy read. A
// test that lets an operation complete must wait for this first, or the
// operation may be done before the task reads xBusy after the edge.
inline void edgesTaken(Task& task) {
    task.once([] {});
}

// Waits for an operation; a test failure (and a default Outcome) after `limit`.
Outcome finish(std::future<Outcome>& future, std::chrono::seconds limit = 20s);

template <class Inst>
Outcome execute(Task& task, const Entries& entries, Block<Inst>& block,
                Hold hold = Hold::UntilDone) {
    auto future = start(task, entries, block, hold);
    return finish(future);
}

template <std::size_t N> void setText(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

} // namespace plc
