// The test program's own allocation functions: they record the largest single
// allocation made through operator new while armed, and can make the nothrow
// forms of operator new fail.
#pragma once

#include <cstddef>

namespace testutil {

void armAllocationProbe();
// Largest size passed to operator new since the last arming.
std::size_t largestAllocation();
// Allocations through operator new made by the calling thread so far.
std::size_t allocationsOnThisThread();
// While true, every nothrow operator new returns null; the throwing forms
// still allocate.
void failNothrowAllocations(bool fail);

} // namespace testutil
