#pragma once

#include <cstdint>
#include <memory>

#include "chain/ChainRecords.h"

namespace Quorvane {

// The raw blocks of one memory segment by position, position 0 being the segment's first
// block. A thin owner that forwards to its backend. Not thread-safe.
class BlockchainStorage {
public:
  class IBlockchainStorageInternal {
  public:
    virtual ~IBlockchainStorageInternal() {}

    virtual void pushBlock(RawBlock rawBlock) = 0;
    // Moves the blocks from the position on into a new backend.
    virtual std::unique_ptr<IBlockchainStorageInternal> splitStorage(uint32_t splitIndex) = 0;
    // Throws std::out_of_range for a position at or above the count.
    virtual RawBlock getBlockByIndex(uint32_t index) const = 0;
    virtual uint32_t getBlockCount() const = 0;
  };

  // A memory backend with room for reserveSize blocks.
  explicit BlockchainStorage(uint32_t reserveSize);
  explicit BlockchainStorage(std::unique_ptr<IBlockchainStorageInternal> storage);
  virtual ~BlockchainStorage();

  virtual void pushBlock(RawBlock rawBlock);
  // The blocks from the position on move into the returned storage, in order; a position
  // above the count throws std::out_of_range and moves nothing.
  virtual std::unique_ptr<BlockchainStorage> splitStorage(uint32_t splitIndex);
  virtual RawBlock getBlockByIndex(uint32_t index) const;
  virtual uint32_t getBlockCount() const;

private:
  std::unique_ptr<IBlockchainStorageInternal> internalStorage;
};

} // namespace Quorvane
