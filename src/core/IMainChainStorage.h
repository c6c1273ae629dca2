#pragma once

#include <cstdint>

#include "chain/ChainRecords.h"

namespace Quorvane {

// The raw blocks of the main chain by index; index 0 is the genesis block, and a storage
// handed to the core always holds it. Failures are thrown.
class IMainChainStorage {
public:
  virtual ~IMainChainStorage() {}

  // Appends the block as the new top.
  virtual void pushBlock(const RawBlock& rawBlock) = 0;
  // Removes the top block.
  virtual void popBlock() = 0;
  // The index must be below the count.
  virtual RawBlock getBlockByIndex(uint32_t index) const = 0;
  virtual uint32_t getBlockCount() const = 0;
  virtual void clear() = 0;
};

} // namespace Quorvane
