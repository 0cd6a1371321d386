// A sticky wake-up that cuts every socket wait of a generation of sockets short.
#pragma once

#include "socket/uniqueFd.h"

#include <atomic>
#include <memory>

namespace stcp {

// Once raised it stays raised: every wait that includes its descriptor returns
// at once, also waits that start after the raise. Thread-safe.
class CancelSignal {
public:
    // Returns null when no eventfd can be made (descriptor or memory exhaustion).
    static std::shared_ptr<CancelSignal> create() noexcept;

    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void raise() noexcept;
    bool raised() const noexcept { return raised_.load(std::memory_order_acquire); }
    // Readable once raised; for poll().
    int fd() const noexcept { return fd_.get(); }

private:
    explicit CancelSignal(int fd) noexcept : fd_(fd) {}

    UniqueFd fd_;
    std::atomic<bool> raised_{false};
};

} // namespace stcp
