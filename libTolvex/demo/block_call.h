// Drives one block instance the way a PLC program does: one call per task
// cycle, a rising edge of xExecute to start an operation, results read once
// xBusy has fallen.
#pragma once

#include "block_entry.h"

#include <cstdint>

namespace demo {

template <class MainRecord> class BlockCall {
public:
    using Instance = typename standin::BlockEntry<MainRecord>::Instance;

    BlockCall(standin::BlockEntry<MainRecord> entry, Instance* instance)
        : entry_(entry), instance_(instance) {}

    Instance* operator->() const { return instance_; }
    Instance* instance() const { return instance_; }

    // True while an operation runs or the instance has not yet seen xExecute
    // FALSE after the last one: its inputs must not change then.
    bool active() const { return running_ || lowering_; }

    // The instance's one call of this cycle. With `start` TRUE (and nothing
    // running) it raises xExecute, which starts an operation. Returns TRUE in
    // the cycle in which an operation has finished; xExecute is lowered in the
    // next cycle's call, so a new operation can start in the cycle after that.
    bool cycle(bool start) {
        if (lowering_) {
            instance_->xExecute = 0;
            entry_(instance_);
            lowering_ = false;
            return false;
        }
        if (!running_ && !start) {
            instance_->xExecute = 0;
            entry_(instance_);
            return false;
        }
        instance_->xExecute = 1;
        entry_(instance_);
        running_ = true;
        if (standin::isBusy(instance_->xBusy))
            return false;
        running_ = false;
        lowering_ = true;
        return true;
    }

private:
    standin::BlockEntry<MainRecord> entry_;
    Instance* instance_;
    bool running_ = false;
    bool lowering_ = false;
};

} // namespace demo
