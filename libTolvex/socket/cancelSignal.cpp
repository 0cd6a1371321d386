#include "socket/cancelSignal.h"

#include <cstdint>
#include <new>
#include <sys/eventfd.h>

namespace stcp {

std::shared_ptr<CancelSignal> CancelSignal::create() noexcept {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    UniqueFd owner(fd);
    try {
        auto signal = std::shared_ptr<CancelSignal>(new CancelSignal(fd));
        owner.release();
        return signal;
    } catch (...) {
        return nullptr;
    }
}

void CancelSignal::raise() noexcept {
    raised_.store(true, std::memory_order_release);
    // The counter is never read back, so the descriptor stays readable for good.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

} // namespace stcp
