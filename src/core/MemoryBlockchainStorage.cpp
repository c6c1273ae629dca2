/*
 * Keeps raw blocks in a vector, where a block's index is its position, and hands them out as
 * copies; an index at or past the end throws `std::out_of_range`.
 */
#include "core/MemoryBlockchainStorage.h"

#include <iterator>
#include <stdexcept>
#include <string>

namespace Quorvane {

MemoryBlockchainStorage::MemoryBlockchainStorage(uint32_t reserveSize) {
  blocks.reserve(reserveSize);
}

MemoryBlockchainStorage::~MemoryBlockchainStorage() = default;

void MemoryBlockchainStorage::pushBlock(RawBlock rawBlock) {
  blocks.push_back(std::move(rawBlock));
}

// Moves the blocks from `splitIndex` up into a new storage, where they count from 0 again.
// Splitting 10 blocks at 6 leaves 6 here and returns 4; splitting at 10 returns an empty storage.
std::unique_ptr<BlockchainStorage::IBlockchainStorageInternal>
MemoryBlockchainStorage::splitStorage(uint32_t splitIndex) {
  if (splitIndex > blocks.size()) {
    throw std::out_of_range("raw block storage split at " + std::to_string(splitIndex) + " of " +
                            std::to_string(blocks.size()) + " blocks");
  }

  auto upper = std::make_unique<MemoryBlockchainStorage>(0);
  upper->blocks.assign(std::make_move_iterator(blocks.begin() + splitIndex), std::make_move_iterator(blocks.end()));
  blocks.erase(blocks.begin() + splitIndex, blocks.end());
  if (blocks.empty()) {
    // Swapping with an empty vector gives the memory back, while `shrink_to_fit` is only a
    // request.
    std::vector<RawBlock>().swap(blocks);
  } else {
    blocks.shrink_to_fit();
  }

  return upper;
}

RawBlock MemoryBlockchainStorage::getBlockByIndex(uint32_t index) const {
  if (index >= blocks.size()) {
    throw std::out_of_range("no raw block at position " + std::to_string(index) + " of " +
                            std::to_string(blocks.size()));
  }

  return blocks[index];
}

uint32_t MemoryBlockchainStorage::getBlockCount() const {
  return static_cast<uint32_t>(blocks.size());
}

} // namespace Quorvane
