/*
 * Maps and unmaps a 2 MiB block three times, checking that its address divides evenly by its size
 * and that the first and last bytes keep what was written.
 */
#include "system/HugePageMemory.h"

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

namespace System {
namespace {

TEST(HugePageMemoryTest, ABlockStartsOnATwoMebibyteBoundaryAndIsWritableToItsEnd) {
  const size_t size = 2 * 1024 * 1024;
  for (int round = 0; round < 3; ++round) {
    uint8_t* block = mapHugePageMemory(size);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % size);
    std::memset(block, 0xA5, size);
    EXPECT_EQ(0xA5, block[0]);
    EXPECT_EQ(0xA5, block[size - 1]);
    unmapHugePageMemory(block, size);
  }
}

} // namespace
} // namespace System
