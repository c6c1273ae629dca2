#pragma once

#include <vector>

#include "core/BlockchainStorage.h"

namespace Quorvane {

// Raw blocks in a vector. Not thread-safe.
class MemoryBlockchainStorage : public BlockchainStorage::IBlockchainStorageInternal {
public:
  explicit MemoryBlockchainStorage(uint32_t reserveSize);
  ~MemoryBlockchainStorage() override;

  void pushBlock(RawBlock rawBlock) override;
  // Releases the spare room left here, all of it when no block stays.
  std::unique_ptr<BlockchainStorage::IBlockchainStorageInternal> splitStorage(uint32_t splitIndex) override;
  RawBlock getBlockByIndex(uint32_t index) const override;
  uint32_t getBlockCount() const override;

private:
  std::vector<RawBlock> blocks;
};

} // namespace Quorvane
