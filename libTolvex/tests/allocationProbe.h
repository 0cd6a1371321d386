// Records the largest single allocation made through operator new while armed.
#pragma once

#include <cstddef>

namespace testutil {

void armAllocationProbe();
// Largest size passed to operator new since the last arming.
std::size_t largestAllocation();

} // namespace testutil
