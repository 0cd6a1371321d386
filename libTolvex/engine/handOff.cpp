/*
 * Passes slots from any number of pushing threads to one detached thread through an intrusive list
 * headed by pending_. The semaphore only signals that there may be work; what gets delivered is
 * decided by the list alone, so their counts may differ.
 */
#include "engine/handOff.h"

#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>

HandOff::HandOff() noexcept {
    ::sem_init(&wake_, 0, 0);
}

bool HandOff::start(Deliver deliver, void* context) noexcept {
    // Set before pthread_create, which makes both fields visible to the new thread without
    // atomics.
    deliver_ = deliver;
    context_ = context;
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) {
        return false;
    }
    sched_param param{};
    param.sched_priority = 0;
    pthread_t thread;
    const bool started = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                         ::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                         ::pthread_attr_setschedpolicy(&attr, SCHED_OTHER) == 0 &&
                         ::pthread_attr_setschedparam(&attr, &param) == 0 &&
                         ::pthread_create(
                             &thread, &attr,
                             [](void* handOff) -> void* {
                                 static_cast<HandOff*>(handOff)->dispatch();
                                 return nullptr;
                             },
                             this) == 0;
    ::pthread_attr_destroy(&attr);
    return started;
}

void HandOff::push(BlockSlot& slot) noexcept {
    BlockSlot* head = pending_.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads head, so the link is written anew on each try.
        slot.nextPending = head;
    } while (!pending_.compare_exchange_weak(head, &slot, std::memory_order_release,
                                             std::memory_order_relaxed));
    ::sem_post(&wake_);
}

void HandOff::dispatch() noexcept {
    using Clock = std::chrono::steady_clock;
    for (;;) {
        while (::sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        auto spinEnd = Clock::now() + std::chrono::microseconds(20);
        for (;;) {
            BlockSlot* list = pending_.exchange(nullptr, std::memory_order_acquire);
            if (list == nullptr) {
                // Leftover posts end here: if one exchange takes three pushes, two later waits may
                // return to an empty list.
                if (Clock::now() >= spinEnd) {
                    break;
                }
                ::sched_yield();
                continue;
            }
            BlockSlot* ordered = nullptr;
            // Pushes A, B, C arrive as C, B, A; moving each to the front of ordered restores A, B,
            // C.
            while (list != nullptr) {
                BlockSlot* next = list->nextPending;
                list->nextPending = ordered;
                ordered = list;
                list = next;
            }
            while (ordered != nullptr) {
                BlockSlot* slot = ordered;
                // The link is read and cleared before deliver_, because pushing the slot again
                // would overwrite it.
                ordered = slot->nextPending;
                slot->nextPending = nullptr;
                deliver_(context_, *slot);
            }
            spinEnd = Clock::now() + std::chrono::microseconds(20);
        }
    }
}
