// Cleanup, the fence that keeps a cut-short worker out of instance memory,
// and every worker's last step.
#include "engine/fbtcp.h"

#include "base/runtimeLog.h"
#include "records/recordAccess.h"
#include "socket/cancelSignal.h"
#include "socket/tcpBase.h"
#include "socket/udpSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

void fb_tcp::finish(const Job& job, std::uint8_t& xBusy) noexcept {
    bool edgeWaits = false;
    {
        MutexLock lock(registryMutex_);
        if (job.generation >= fence_) {
            records::storeBusy(xBusy, 0);
            if (StartProbe probe = s_finishProbe.load(std::memory_order_relaxed)) {
                probe(job.slot->instance);
            }
        } else {
            job.slot->fencedBusy.store(true, std::memory_order_release);
        }
        // Let go of the slot, unless the instance's next edge came meanwhile
        // and waits for this: then the slot passes straight to that operation
        // (its generation is the one its edge saw), so no other edge can claim
        // it in between.
        std::uint64_t held = job.slot->running.load(std::memory_order_acquire);
        while (true) {
            if ((held & Slot::kEdgeWaiting) != 0) {
                job.slot->running.store(held & ~Slot::kEdgeWaiting, std::memory_order_release);
                edgeWaits = true;
                break;
            }
            if (job.slot->running.compare_exchange_weak(held, 0, std::memory_order_acq_rel,
                                                        std::memory_order_acquire)) {
                break;
            }
        }
    }
    if (edgeWaits) {
        handOff_.push(*job.slot);
    }
    workersDone_.notify_all();
}

// Reads the fence without registryMutex_: Cleanup writes it holding publishMutex_
// exclusively as well, which a shared holder excludes.
std::uint64_t fb_tcp::fenceForPublish() const NO_THREAD_SAFETY_ANALYSIS {
    return fence_;
}

bool fb_tcp::anyRunningOf(std::uint64_t lastGeneration) const noexcept {
    for (Slot* s = edges_.allSlots(); s != nullptr;
         s = s->nextAll.load(std::memory_order_relaxed)) {
        const std::uint64_t running = s->runningGeneration();
        if (running != 0 && running <= lastGeneration) {
            return true;
        }
    }
    return false;
}

// Safety net for Cleanup: every wait of a cut-short operation ends at once, so
// workers normally finish within a few milliseconds; a worker that still runs
// after cleanupWaitLimit_ is fenced off instead of waited for.

void fb_tcp::Cleanup() noexcept {
    try {
        auto fresh = stcp::CancelSignal::create();
        std::unordered_map<std::string, std::shared_ptr<stcp::TcpBase>> released;
        std::unordered_map<std::string, std::shared_ptr<stcp::UdpSocket>> releasedDatagrams;
        decltype(tlsContexts_) releasedContexts;
        std::shared_ptr<stcp::CancelSignal> cutShort;
        std::uint64_t last;
        std::chrono::milliseconds limit;
        std::size_t fenced = 0;
        {
            MutexLock lock(registryMutex_);
            last = generation_.load(std::memory_order_relaxed);
            generation_.store(last + 1, std::memory_order_release);
            released.swap(sockets_);
            releasedDatagrams.swap(datagramSockets_);
            releasedContexts.swap(tlsContexts_);
            closedClients_.clear();
            clientOf_.clear();
            cutShort = std::exchange(cancel_, std::move(fresh));
            limit = cleanupWaitLimit_;
        }
        if (cutShort) {
            cutShort->raise();
        }
        released.clear(); // closes every socket that no worker holds right now
        releasedDatagrams.clear();
        releasedContexts = {};
        {
            MutexLock lock(registryMutex_);
            workersDone_.wait_for(lock.waitable(), limit, [&] { return !anyRunningOf(last); });
        }
        {
            ExclusiveLock publish(publishMutex_);
            MutexLock lock(registryMutex_);
            fence_ = std::max(fence_, last + 1); // Cleanups may overlap
            // Operations still running now are fenced off: they read and write
            // no instance memory any more, and their blocks end at their
            // instances' next call.
            for (Slot* s = edges_.allSlots(); s != nullptr;
                 s = s->nextAll.load(std::memory_order_relaxed)) {
                const std::uint64_t running = s->runningGeneration();
                if (running != 0 && running <= last) {
                    s->fencedBusy.store(true, std::memory_order_release);
                    ++fenced;
                }
            }
        }
        if (fenced != 0) {
            stcp::runtimelog::report(
                stcp::runtimelog::Kind::CleanupLimit,
                "%zu operation(s) still ran %lld ms after the application event; fenced off, "
                "their blocks end with their error at their next call",
                fenced, static_cast<long long>(limit.count()));
        }
        // Edges are forgotten last: a block whose xExecute stays TRUE starts
        // again only once the sockets of the old generation are closed (the
        // workers that held them are done), so a listen restarted by a task that
        // keeps running finds its port free.
        edges_.forgetAllEdges();
    } catch (...) {
    }
}
