#include "fbtcpTesting.h"

void fb_tcp_testing::setStartProbe(StartProbe probe) noexcept {
    // Relaxed order publishes only the pointer, not data the probe reads.
    fb_tcp::s_startProbe.store(probe, std::memory_order_relaxed);
}

WorkerPool& fb_tcp_testing::workers(fb_tcp& engine) noexcept {
    return engine.m_workers;
}

void fb_tcp_testing::setClosedClientsKept(fb_tcp& engine, std::size_t count) {
    std::lock_guard lock(engine.m_registryMutex);
    engine.m_closedClientsKept = count;
}

void fb_tcp_testing::setCleanupWaitLimit(fb_tcp& engine, std::chrono::milliseconds limit) {
    std::lock_guard lock(engine.m_registryMutex);
    engine.m_cleanupWaitLimit = limit;
}
