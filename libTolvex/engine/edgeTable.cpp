/*
 * Detects rising edges of xExecute per block instance. Edge state sits in slots under their
 * shard's mutex, while one shared epoch lets all of it be invalidated at once without visiting a
 * slot.
 */
#include "engine/edgeTable.h"

BlockSlot* EdgeTable::slotFor(std::uint64_t instance, bool execute, bool* rising) {
    Shard& shard = shardOf(instance);
    PiLock lock(shard.mutex);
    auto it = shard.slots.find(instance);
    if (it == shard.slots.end()) {
        it = shard.slots.try_emplace(instance).first; // the only allocation of the entry side
        // Map elements keep their address when the table rehashes, so the list and callers may
        // hold pointers to the slot.
        BlockSlot& fresh = it->second;
        fresh.address = instance;
        fresh.edgeMutex = &shard.mutex;
        BlockSlot* head = allSlots_.load(std::memory_order_relaxed);
        do {
            fresh.nextAll.store(head, std::memory_order_relaxed);
        } while (!allSlots_.compare_exchange_weak(head, &fresh, std::memory_order_release,
                                                  std::memory_order_relaxed));
    }
    BlockSlot& slot = it->second;
    slot.edgeMutex->assertHeld(); // it is shard.mutex
    const std::uint64_t epoch = edgeEpoch_.load(std::memory_order_acquire);
    // A TRUE recorded in epoch 1 no longer counts once the epoch is 2, so the next TRUE is rising
    // again.
    const bool before = slot.edgeEpoch == epoch && slot.lastExecute;
    *rising = execute && !before;
    slot.lastExecute = execute;
    slot.edgeEpoch = epoch;
    return &slot;
}

void EdgeTable::forgetEdge(BlockSlot& slot) noexcept {
    PiLock lock(*slot.edgeMutex);
    slot.lastExecute = false;
}

void EdgeTable::forgetAllEdges() noexcept {
    edgeEpoch_.fetch_add(1, std::memory_order_acq_rel);
}
