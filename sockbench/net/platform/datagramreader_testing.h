#pragma once

#include <cstdint>

// For tests only: the queue limit of the datagram readers made from now on
// (0 restores the normal one), so that an overflow is reached quickly.
namespace platform::testing {
void SetDatagramQueueLimit(std::int64_t bytes);
} // namespace platform::testing
