// The PLC task's side of the engine: the entry call, its edge test and the
// hand-off of an operation; the engine's start; and the frame every worker
// runs an operation in.
#include "engine/fbtcp.h"

#include "records/recordAccess.h"
#include "socket/cancelSignal.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>

using records::storeBusy;
using records::writeFailure;

std::atomic<fb_tcp::StartProbe> fb_tcp::s_startProbe{nullptr};
std::atomic<fb_tcp::StartProbe> fb_tcp::s_finishProbe{nullptr};

// ---- the engine's start and the hand-off's delivery ----------------------------------

fb_tcp::fb_tcp() : cancel_(stcp::CancelSignal::create()) {}

fb_tcp* fb_tcp::instance() noexcept {
    static fb_tcp* inst = nullptr;
    static std::once_flag flag;
    try {
        std::call_once(flag, [] {
            inst = new (std::nothrow) fb_tcp;
            if (inst != nullptr && !inst->handOff_.start(&fb_tcp::startOnWorker, inst)) {
                delete inst;
                inst = nullptr;
            }
        });
    } catch (...) {
        return nullptr;
    }
    return inst;
}

void fb_tcp::startOnWorker(void* engine, Slot& slot) noexcept {
    auto& self = *static_cast<fb_tcp*>(engine);
    const bool started = self.workers_.run([&self, s = &slot] { s->run(self, *s); });
    if (!started) {
        // No worker (no thread, no memory): the operation fails.
        slot.run = slot.fail;
        slot.run(self, slot);
    }
}

void fb_tcp::runDirect(void* engine, void* slot) noexcept {
    auto& self = *static_cast<fb_tcp*>(engine);
    auto& s = *static_cast<Slot*>(slot);
    s.run(self, s);
}

// ---- edge detection and the entry call -------------------------------------------------

bool fb_tcp::isRisingEdge(const std::uint64_t& instance, const bool& execute) {
    bool rising = false;
    edges_.slotFor(instance, execute, &rising);
    return rising;
}

template <class Main> void fb_tcp::Entry(Main* main) noexcept {
    if (main == nullptr || main->pInstance == nullptr) {
        return;
    }
    if (fb_tcp* engine = instance()) {
        engine->handleCall(main);
        return;
    }
    // Without an engine no edge can be told apart; report the failure for as
    // long as the program asks for the operation.
    auto& inst = *main->pInstance;
    if (inst.xExecute != 0) {
        writeFailure(inst);
        storeBusy(inst.xBusy, 0);
    }
}

template <class Main> void fb_tcp::handleCall(Main* main) noexcept {
    using Instance = InstanceOf<Main>;
    Instance& inst = *main->pInstance;
    const auto address = reinterpret_cast<std::uint64_t>(&inst);
    const bool execute = inst.xExecute != 0;
    Slot* slot = nullptr;
    bool rising = false;
    try {
        slot = edges_.slotFor(address, execute, &rising);
    } catch (...) {
        // No memory for a new instance: it cannot run.
        if (execute) {
            writeFailure(inst);
            storeBusy(inst.xBusy, 0);
        }
        return;
    }
    if (slot->fencedBusy.load(std::memory_order_relaxed) &&
        slot->fencedBusy.exchange(false, std::memory_order_acq_rel)) {
        // A Cleanup fenced this instance's operation off; the instance has
        // survived (it is called again), so its block ends with its failure.
        writeFailure(inst);
        storeBusy(inst.xBusy, 0);
    }
    if (!rising) {
        return;
    }
    const std::uint64_t generation = generation_.load(std::memory_order_acquire);
    std::uint64_t held = 0;
    if (!slot->running.compare_exchange_strong(held, generation, std::memory_order_acq_rel)) {
        // Never two workers on one instance. An edge while the operation runs
        // is ignored, as the block's description says. An edge after the
        // worker cleared xBusy (the program saw the block done and gave a new
        // edge in the moment before the worker let go of the slot) waits in
        // the slot for that worker, which hands it off as its last step: the
        // edge is taken in this call, even if xExecute is TRUE for this call
        // only. An edge while an operation that a Cleanup cut short runs is
        // forgotten again, so a later call takes it once that worker is gone.
        if (held == generation && records::loadBusy(inst.xBusy) == 0) {
            // The worker read its inputs at its start; it reads no input,
            // run or fail field any more once it has cleared xBusy.
            latchInputs<Main>(*slot, inst);
            // xBusy first: once the bit is set, the new operation may run
            // and clear xBusy before this call would get to it.
            storeBusy(inst.xBusy, 1);
            if (slot->running.compare_exchange_strong(held, generation | Slot::kEdgeWaiting,
                                                      std::memory_order_acq_rel)) {
                return;
            }
            // The worker let go meanwhile: claim the slot as at any edge.
            held = 0;
            if (slot->running.compare_exchange_strong(held, generation,
                                                      std::memory_order_acq_rel)) {
                startClaimed(*slot, inst);
                return;
            }
            storeBusy(inst.xBusy, 0);
        }
        if ((held & ~Slot::kEdgeWaiting) != generation) {
            edges_.forgetEdge(*slot);
        }
        return;
    }
    latchInputs<Main>(*slot, inst);
    startClaimed(*slot, inst);
}

template <class Main> void fb_tcp::latchInputs(Slot& slot, const InstanceOf<Main>& inst) noexcept {
    // The inputs as they are now, at the edge, on the task that writes them.
    static_assert(sizeof inst <= sizeof slot.inputs &&
                  std::is_trivially_copyable_v<InstanceOf<Main>>);
    std::memcpy(slot.inputs, &inst, sizeof inst);
    slot.run = &runSlot<Main>;
    slot.fail = &failSlot<Main>;
}

template <class Instance> void fb_tcp::startClaimed(Slot& slot, Instance& inst) noexcept {
    slot.instance = &inst;
    storeBusy(inst.xBusy, 1);
    // The idle standby worker takes it with one wake-up; otherwise the
    // dispatcher gives it to another idle worker or a new one.
    if (!workers_.tryRunDirect(&runDirect, this, &slot)) {
        handOff_.push(slot);
    }
}

// ---- the frame a worker runs an operation in -----------------------------------------

template <class Main> void fb_tcp::runSlot(fb_tcp& engine, Slot& slot) noexcept {
    Job job;
    job.slot = &slot;
    job.generation = slot.runningGeneration();
    const Main main{static_cast<decltype(Main::pInstance)>(slot.instance)};
    InstanceOf<Main> in;
    std::memcpy(&in, slot.inputs, sizeof in);
    engine.runWorker(job, main, in);
}

template <class Main> void fb_tcp::failSlot(fb_tcp& engine, Slot& slot) noexcept {
    Job job;
    job.slot = &slot;
    job.generation = slot.runningGeneration();
    const Main main{static_cast<decltype(Main::pInstance)>(slot.instance)};
    try {
        engine.publish(job, [&] { writeFailure(*main.pInstance); });
    } catch (...) {
    }
    engine.finish(job, main.pInstance->xBusy);
}

template <class Main>
void fb_tcp::runWorker(Job& job, const Main& main, const InstanceOf<Main>& in) noexcept {
    if (StartProbe probe = s_startProbe.load(std::memory_order_relaxed)) {
        probe(main.pInstance);
    }
    bool cutShort = true;
    try {
        {
            MutexLock lock(registryMutex_);
            if (job.generation == generation_.load(std::memory_order_relaxed)) {
                job.cancel = cancel_;
                cutShort = false;
            }
        }
        if (cutShort) {
            // A Cleanup ran between the edge and this start.
            publish(job, [&] { writeFailure(*main.pInstance); });
        } else {
            runOperation(job, main, in);
        }
    } catch (...) {
        try {
            publish(job, [&] { writeFailure(*main.pInstance); });
        } catch (...) {
        }
    }
    finish(job, main.pInstance->xBusy);
}

template void fb_tcp::Entry(tagfb_socketlisten_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketaccept_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketconnect_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketsend_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketreceive_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketclose_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketreceiveex_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketstopserver_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketoption_main_struct*) noexcept;

// The UDP (datagram) blocks.
template void fb_tcp::Entry(tagfb_socketudpcreate_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketudpsendto_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketudpreceivefrom_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketudpclose_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketudpaddmulticast_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketudpdropmulticast_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketudpoption_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketreceiveframe_main_struct*) noexcept;

// The connect by host name.
template void fb_tcp::Entry(tagfb_socketconnectname_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_socketresolve_main_struct*) noexcept;
// The TLS blocks.
template void fb_tcp::Entry(tagfb_sockettlscontext_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_sockettlsconnect_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_sockettlslisten_main_struct*) noexcept;
template void fb_tcp::Entry(tagfb_sockettlsstatus_main_struct*) noexcept;
