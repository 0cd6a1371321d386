// The entry side's table of block instances: a slot per instance, found by the
// instance's address, with the edge test of xExecute. Only entry calls (PLC
// tasks) take its locks, so no worker can hold one of them up.
#pragma once

#include "base/piMutex.h"
#include "base/threadSafety.h"
#include "records/fbrecords.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

class fb_tcp;

// What the engine keeps per block instance, from its first call on. Slots are
// never freed, so an entry call finds its slot again without allocating.
//
// An instance's life, as its slot shows it (E = entry call on the PLC task,
// W = the worker, C = Cleanup):
//
// clang-format off
//   state                 running      what leads on
//   idle                  0            E sees a rising edge and claims the slot
//                                      (compare-and-swap 0 → generation)
//   edge taken            generation   E copies the inputs, sets xBusy, pushes the
//                                      slot onto the hand-off; the dispatcher
//                                      gives it to a worker
//   worker running        generation   W runs the operation, then publishes its
//                                      outputs (under the fence, see fb_tcp)
//   done                  0            W's last step clears xBusy, then `running`
//                                      → idle
//   edge waiting          generation   E saw a rising edge after W cleared xBusy
//                         | kEdgeWaiting but before W let go of the slot (the
//                                      program saw the block done and gave a new
//                                      edge at once): E copies the inputs, sets
//                                      the bit and xBusy; W's last step finds the
//                                      bit and hands the new operation off itself
//                                      → edge taken, without passing through idle
//   cut short (reset,     generation   C raises the generation: W's waits end at
//   online change,                     once, it publishes its failure and ends
//   download)                          → done; a TRUE xExecute counts as a new edge
//                                      once C has forgotten the edges; an edge E
//                                      sees while W still runs is forgotten again,
//                                      so a later call takes it
//   fenced off            generation   W outlived C's safety limit: it writes no
//                                      instance memory any more; `fencedBusy` is
//                                      set and the instance's next E writes the
//                                      failure and clears xBusy → idle once W ends
// clang-format on
struct BlockSlot {
    using Run = void (*)(fb_tcp&, BlockSlot&) noexcept;

    static constexpr std::size_t kLargestInstance =
        std::max({sizeof(tagfb_socketlisten_struct), sizeof(tagfb_socketaccept_struct),
                  sizeof(tagfb_socketconnect_struct), sizeof(tagfb_socketsend_struct),
                  sizeof(tagfb_socketreceive_struct), sizeof(tagfb_socketclose_struct),
                  sizeof(tagfb_socketreceiveex_struct), sizeof(tagfb_socketstatus_struct),
                  sizeof(tagfb_socketstopserver_struct), sizeof(tagfb_socketoption_struct),
                  // the UDP blocks
                  sizeof(tagfb_socketudpcreate_struct), sizeof(tagfb_socketudpsendto_struct),
                  sizeof(tagfb_socketudpreceivefrom_struct), sizeof(tagfb_socketudpclose_struct),
                  sizeof(tagfb_socketudpaddmulticast_struct),
                  sizeof(tagfb_socketudpdropmulticast_struct), sizeof(tagfb_socketudpoption_struct),
                  // the receive of a whole message
                  sizeof(tagfb_socketreceiveframe_struct),
                  // the connect by host name
                  sizeof(tagfb_socketconnectname_struct), sizeof(tagfb_socketresolve_struct),
                  // the TLS blocks (the context's file names make it the largest)
                  sizeof(tagfb_sockettlscontext_struct), sizeof(tagfb_sockettlsconnect_struct),
                  sizeof(tagfb_sockettlslisten_struct), sizeof(tagfb_sockettlsstatus_struct)});

    std::uint64_t address = 0;
    // Its shard's mutex, set once when the slot is made.
    PiMutex* edgeMutex = nullptr;
    // xExecute at the latest call, and the edge epoch it belongs to.
    bool lastExecute GUARDED_BY(edgeMutex) = false;
    std::uint64_t edgeEpoch GUARDED_BY(edgeMutex) = 0;
    // Generation of the running operation, 0 when none runs. E claims it with
    // acq_rel (0 → generation), so two edges never both start an operation.
    // W's last step stores 0 with release, after its last use of the slot's
    // inputs and instance pointer, so the E that claims it next (acquire) may
    // overwrite them. Cleanup reads it with acquire to see who still runs.
    std::atomic<std::uint64_t> running{0};
    // Set in `running` beside the generation: an edge waits for the worker
    // that still holds the slot (see "edge waiting" above). Generations never
    // reach it.
    static constexpr std::uint64_t kEdgeWaiting = std::uint64_t{1} << 63;
    // The generation of the operation that holds the slot (acquire), 0 when none.
    std::uint64_t runningGeneration() const noexcept {
        return running.load(std::memory_order_acquire) & ~kEdgeWaiting;
    }
    // xBusy was left TRUE by an operation that a Cleanup fenced off; the
    // instance's next call reports the failure and clears it. Set with release
    // by W or Cleanup; E tests it relaxed on every call (cheap, usually false)
    // and takes it with acq_rel, so exactly one call reports the failure.
    std::atomic<bool> fencedBusy{false};
    // The operation handed off: written by E before the push, read by W (the
    // hand-off's release and acquire order them).
    void* instance = nullptr;
    // The instance as it was at the rising edge: the operation's inputs.
    alignas(8) unsigned char inputs[kLargestInstance];
    Run run = nullptr;                        // runs the operation
    Run fail = nullptr;                       // reports it failed without running it
    BlockSlot* nextPending = nullptr;         // the hand-off's list
    std::atomic<BlockSlot*> nextAll{nullptr}; // every slot, newest first
};

// The slots of every instance seen, split into 64 shards by instance address,
// each with a priority-inheritance mutex, so that PLC tasks seldom meet on one.
// Thread-safety: every method may be called from any thread; in practice only
// entry calls and Cleanup do.
class EdgeTable {
public:
    EdgeTable() = default;
    EdgeTable(const EdgeTable&) = delete;
    EdgeTable& operator=(const EdgeTable&) = delete;

    // The instance's slot, and in `rising` whether `execute` is TRUE and was
    // FALSE (or unknown, or forgotten) at the instance's previous call; records
    // `execute`. May throw std::bad_alloc at an instance's first call, the only
    // allocation of the entry side.
    BlockSlot* slotFor(std::uint64_t instance, bool execute, bool* rising);
    // The instance's next TRUE counts as a rising edge again.
    void forgetEdge(BlockSlot& slot) noexcept;
    // Every instance's next TRUE counts as a rising edge again. Does not
    // allocate or walk the table: it raises the edge epoch.
    void forgetAllEdges() noexcept;
    // Every slot made so far, newest first (follow `nextAll`).
    BlockSlot* allSlots() const noexcept { return allSlots_.load(std::memory_order_acquire); }

private:
    struct Shard {
        PiMutex mutex;
        std::unordered_map<std::uint64_t, BlockSlot> slots GUARDED_BY(mutex); // instance → slot
    };
    static constexpr std::size_t kShards = 64;
    Shard& shardOf(std::uint64_t instance) noexcept {
        return shards_[(instance * 0x9E3779B97F4A7C15ull) >> 58]; // 64 shards
    }

    std::array<Shard, kShards> shards_;
    // Every slot, newest first. A new slot is pushed with release so that a
    // reader that loads the head with acquire (Cleanup) finds it complete.
    std::atomic<BlockSlot*> allSlots_{nullptr};
    // The edge epoch: a slot's edge state counts only within the epoch it was
    // recorded in. Raised by Cleanup as its very last step (acq_rel); read by
    // every entry call with acquire, so an entry call that sees the new epoch
    // also sees all that Cleanup did before (registry emptied, sockets closed,
    // fence raised): a listen restarted by the new edge finds its port free.
    std::atomic<std::uint64_t> edgeEpoch_{1};
};
