/*
 * Checks a block storage through pushing, reading by index and splitting: order is kept, a split
 * divides the blocks between two storages that then grow separately, out-of-range positions throw,
 * and stored blocks don't follow later changes to the caller's object. Blocks are built from a
 * one-byte mark, so expected values can be rebuilt from the index.
 */
#include "core/BlockchainStorage.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace Quorvane {
namespace {

RawBlock rawBlock(uint8_t mark) {
  return RawBlock{BinaryArray{mark, mark}, {BinaryArray{mark}, BinaryArray(3, mark)}};
}

TEST(BlockchainStorageTest, SplitMovesTheBlocksFromThePositionOn) {
  struct Case {
    uint32_t position;
    uint32_t staying;
  };
  // Position 10 equals the block count and leaves the new part empty; 0 empties the old one.
  const Case cases[] = {{10, 10}, {0, 0}, {4, 4}, {9, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    BlockchainStorage storage(100);
    for (uint8_t mark = 0; mark < 10; ++mark) {
      storage.pushBlock(rawBlock(mark));
    }

    std::unique_ptr<BlockchainStorage> upper = storage.splitStorage(c.position);
    ASSERT_EQ(c.staying, storage.getBlockCount());
    ASSERT_EQ(10 - c.staying, upper->getBlockCount());
    for (uint32_t i = 0; i < storage.getBlockCount(); ++i) {
      EXPECT_EQ(rawBlock(static_cast<uint8_t>(i)).block, storage.getBlockByIndex(i).block);
    }
    for (uint32_t i = 0; i < upper->getBlockCount(); ++i) {
      RawBlock block = upper->getBlockByIndex(i);
      // The upper part counts from 0 again: after a split at 4, its block 0 carries mark 4.
      EXPECT_EQ(rawBlock(static_cast<uint8_t>(c.position + i)).block, block.block);
      EXPECT_EQ(rawBlock(static_cast<uint8_t>(c.position + i)).transactions, block.transactions);
    }

    // Both parts keep growing on their own.
    storage.pushBlock(rawBlock(50));
    upper->pushBlock(rawBlock(60));
    EXPECT_EQ(rawBlock(50).block, storage.getBlockByIndex(c.staying).block);
    EXPECT_EQ(rawBlock(60).block, upper->getBlockByIndex(10 - c.staying).block);
  }
}

TEST(BlockchainStorageTest, OutOfRangeIsRefused) {
  BlockchainStorage storage(0);
  EXPECT_THROW(storage.getBlockByIndex(0), std::out_of_range);
  storage.pushBlock(rawBlock(1));
  EXPECT_THROW(storage.getBlockByIndex(1), std::out_of_range);
  // Position 2 lies past the count of 1, unlike the split at 10 of 10 above. The refused call
  // leaves the block in place.
  EXPECT_THROW(storage.splitStorage(2), std::out_of_range);
  EXPECT_EQ(1u, storage.getBlockCount());
}

TEST(BlockchainStorageTest, KeepsItsOwnCopy) {
  BlockchainStorage storage(100);
  RawBlock block = rawBlock(7);
  storage.pushBlock(block);
  block.block[0] = 99;
  block.transactions.clear();

  RawBlock stored = storage.getBlockByIndex(0);
  EXPECT_EQ(rawBlock(7).block, stored.block);
  EXPECT_EQ(2u, stored.transactions.size());
  stored.block[1] = 98;
  EXPECT_EQ(rawBlock(7).block, storage.getBlockByIndex(0).block);
}

} // namespace
} // namespace Quorvane
