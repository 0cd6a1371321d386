#include "platform/descriptors.h"
#include "platform/uithread.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {
// Enough for what the program opens besides connections while it is short of
// descriptors: font files, a dialog's probe socket, a lingering close.
constexpr int kReserved = 16;
} // namespace

long RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

DescriptorReserve& DescriptorReserve::Instance() {
    SB_ASSERT_UI_THREAD();
    static DescriptorReserve reserve;
    return reserve;
}

DescriptorReserve::DescriptorReserve() {
    Refill();
}

DescriptorReserve::~DescriptorReserve() {
    Release();
}

void DescriptorReserve::Release() {
    SB_ASSERT_UI_THREAD();
    for (int fd : held_)
        ::close(fd);
    held_.clear();
}

bool DescriptorReserve::Refill() {
    SB_ASSERT_UI_THREAD();
    while (Held() < kReserved) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Half a reserve would only take descriptors from the program.
            Release();
            return false;
        }
        held_.push_back(fd);
    }
    return true;
}

} // namespace platform
