// Access to the engine's internals for tests and benchmarks; not part of the
// product's interface (built into the tests' own library only).
#pragma once

#include "engine/fbtcp.h"

#include <chrono>
#include <cstddef>

class fb_tcp_testing {
public:
    // When set, `probe` runs on the worker as the first step of every operation,
    // with the instance's address (its inputs were taken at the rising edge,
    // before). It may run on many workers at once. Null removes it.
    using StartProbe = fb_tcp::StartProbe;
    static void setStartProbe(StartProbe probe) noexcept;
    // When set, `probe` runs on the worker at the end of every operation that
    // is not fenced off, right after xBusy is cleared and before the worker
    // lets go of the instance, holding the engine's registry lock (so it must
    // not use the blocks; entry calls may run meanwhile). Null removes it.
    static void setFinishProbe(StartProbe probe) noexcept;

    // The worker threads that run the operations.
    static WorkerPool& workers(fb_tcp& engine) noexcept;

    // How many client connections closed by the close block stay registered.
    static void setClosedClientsKept(fb_tcp& engine, std::size_t count);
    static constexpr std::size_t kClosedClientsKept = fb_tcp::kClosedClientsKept;

    // How long Cleanup waits for the operations it cut short before it fences
    // them off (1 s unless changed).
    static void setCleanupWaitLimit(fb_tcp& engine, std::chrono::milliseconds limit);
};
