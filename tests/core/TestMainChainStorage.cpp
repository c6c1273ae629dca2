/*
 * Keeps raw blocks in a vector whose position is the block index, with genesis pushed by the
 * constructor. Once a refusal text is set, pushes and pops throw it before touching the vector,
 * while reads and clear go on working.
 */
#include "core/TestMainChainStorage.h"

#include <stdexcept>
#include <string>

#include "chain/BinaryConversions.h"
#include "chain/ChainSerialization.h"
#include "chain/CoinParameters.h"
#include "core/StorageWriteError.h"

namespace Quorvane {
namespace Testing {

TestMainChainStorage::TestMainChainStorage(const CoinParameters& currency) {
  blocks.push_back(RawBlock{makeBinaryArray(currency.genesisBlock()), {}});
}

void TestMainChainStorage::pushBlock(const RawBlock& rawBlock) {
  if (refusal) {
    throw StorageWriteError(*refusal);
  }
  blocks.push_back(rawBlock);
}

void TestMainChainStorage::popBlock() {
  // The refusal is tested before emptiness, so a refused pop on an empty storage throws
  // StorageWriteError and not std::out_of_range.
  if (refusal) {
    throw StorageWriteError(*refusal);
  }
  if (blocks.empty()) {
    throw std::out_of_range("TestMainChainStorage::popBlock, the storage is empty");
  }
  blocks.pop_back();
}

RawBlock TestMainChainStorage::getBlockByIndex(uint32_t index) const {
  if (index >= blocks.size()) {
    throw std::out_of_range("TestMainChainStorage::getBlockByIndex, no block " + std::to_string(index) + " of " +
                            std::to_string(blocks.size()));
  }
  return blocks[index];
}

uint32_t TestMainChainStorage::getBlockCount() const {
  return static_cast<uint32_t>(blocks.size());
}

void TestMainChainStorage::clear() {
  blocks.clear();
}

} // namespace Testing
} // namespace Quorvane
