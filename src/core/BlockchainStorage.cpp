/*
 * Passes every call on to the backend chosen at construction, which alone holds the blocks and
 * checks positions.
 */
#include "core/BlockchainStorage.h"

#include "core/MemoryBlockchainStorage.h"

namespace Quorvane {

BlockchainStorage::BlockchainStorage(uint32_t reserveSize)
    : internalStorage(std::make_unique<MemoryBlockchainStorage>(reserveSize)) {
}

// Takes ownership; the pointer must not be null, since no method checks it.
BlockchainStorage::BlockchainStorage(std::unique_ptr<IBlockchainStorageInternal> storage)
    : internalStorage(std::move(storage)) {
}

BlockchainStorage::~BlockchainStorage() = default;

void BlockchainStorage::pushBlock(RawBlock rawBlock) {
  internalStorage->pushBlock(std::move(rawBlock));
}

std::unique_ptr<BlockchainStorage> BlockchainStorage::splitStorage(uint32_t splitIndex) {
  // Positions restart in the new storage: splitting 10 blocks at 6 keeps 0 to 5 here, and the old
  // 6 becomes 0 there.
  return std::make_unique<BlockchainStorage>(internalStorage->splitStorage(splitIndex));
}

RawBlock BlockchainStorage::getBlockByIndex(uint32_t index) const {
  return internalStorage->getBlockByIndex(index);
}

uint32_t BlockchainStorage::getBlockCount() const {
  return internalStorage->getBlockCount();
}

} // namespace Quorvane
