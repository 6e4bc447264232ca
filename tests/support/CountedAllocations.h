#pragma once
// Heap allocations counted by the replaced global operator new in CountedAllocations.cpp, for
// the test or benchmark binaries that add that file to their sources (never under the
// sanitizers, which bring their own allocator).
#include <cstdint>
#include <thread>

namespace testing_support::allocations {

// Counts from now on only the allocations `thread` makes; a default id: every thread's (the
// start).
void countOnly(std::thread::id thread);
// Allocations counted so far.
std::int64_t count();

}  // namespace testing_support::allocations
