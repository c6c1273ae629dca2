#pragma once

#include <cstddef>

// The test binary's operator new counts what the running thread allocates while counting is
// on, so a test can show what a step costs.
namespace CountingAllocator {

void start();
void stop();
std::size_t allocatedBytes();
std::size_t largestAllocation();

} // namespace CountingAllocator
