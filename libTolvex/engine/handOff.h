// The lock-free hand-off from the PLC tasks to the dispatcher thread, which
// gives each handed-off operation to a worker.
#pragma once

#include "engine/edgeTable.h"

#include <atomic>
#include <semaphore.h>

// push() runs on the PLC task: no lock, no allocation, no wait; it links the
// slot into a list with one compare-and-swap and posts a semaphore. The
// dispatcher, an ordinary (SCHED_OTHER) thread, takes the whole list at once,
// restores the order of the pushes and delivers each slot. After a batch it
// looks for more for a short while before it sleeps, so that operations
// started one after the other do not each pay for a wake-up.
//
// Thread-safety: push() from any thread, any time after start() succeeded.
// The dispatcher runs for the rest of the process: the engine that owns the
// hand-off is never destroyed.
class HandOff {
public:
    using Deliver = void (*)(void* context, BlockSlot& slot) noexcept;

    HandOff() noexcept;
    HandOff(const HandOff&) = delete;
    HandOff& operator=(const HandOff&) = delete;

    // Starts the dispatcher, which calls `deliver(context, slot)` for every
    // pushed slot in the order of the pushes. Its scheduling is set explicitly,
    // so that it never takes over the real-time scheduling of the PLC task that
    // starts it. False when no thread could be started.
    bool start(Deliver deliver, void* context) noexcept;

    // Hands `slot` to the dispatcher. The slot's fields written before the push
    // are seen by the dispatcher and the worker it delivers to (release here,
    // acquire when the dispatcher takes the list).
    void push(BlockSlot& slot) noexcept;

private:
    void dispatch() noexcept;

    std::atomic<BlockSlot*> pending_{nullptr}; // pushed, not yet taken; newest first
    sem_t wake_;
    Deliver deliver_ = nullptr;
    void* context_ = nullptr;
};
