/*
 * Replaces the global operator new and delete so that, between start and stop, the running
 * thread's requests are summed and the largest is kept. The counters are thread-local, so threads
 * don't disturb each other's totals.
 */
#include "CountingAllocator.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool counting = false;
thread_local std::size_t allocated = 0;
thread_local std::size_t largest = 0;

} // namespace

namespace CountingAllocator {

void start() {
  allocated = 0;
  largest = 0;
  counting = true;
}

void stop() {
  counting = false;
}

std::size_t allocatedBytes() {
  return allocated;
}

std::size_t largestAllocation() {
  return largest;
}

} // namespace CountingAllocator

void* operator new(std::size_t size) {
  if (counting) {
    allocated += size;
    largest = std::max(largest, size);
  }
  // malloc(0) may return null without having failed, so an empty request asks for one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
