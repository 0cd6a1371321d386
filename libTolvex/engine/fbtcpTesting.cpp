/*
 * Passes test settings into the engine: probes go to static atomics, while both limits are written
 * under registryMutex_, which the engine holds when reading them.
 */
#include "engine/fbtcpTesting.h"

void fb_tcp_testing::setStartProbe(StartProbe probe) noexcept {
    fb_tcp::s_startProbe.store(probe, std::memory_order_relaxed);
}

void fb_tcp_testing::setFinishProbe(StartProbe probe) noexcept {
    fb_tcp::s_finishProbe.store(probe, std::memory_order_relaxed);
}

WorkerPool& fb_tcp_testing::workers(fb_tcp& engine) noexcept {
    return engine.workers_;
}

void fb_tcp_testing::setClosedClientsKept(fb_tcp& engine, std::size_t count) {
    MutexLock lock(engine.registryMutex_);
    engine.closedClientsKept_ = count;
}

// A Cleanup that has already copied the limit keeps the old value.
void fb_tcp_testing::setCleanupWaitLimit(fb_tcp& engine, std::chrono::milliseconds limit) {
    MutexLock lock(engine.registryMutex_);
    engine.cleanupWaitLimit_ = limit;
}
