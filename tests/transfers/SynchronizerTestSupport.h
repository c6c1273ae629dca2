#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "logging/ILogger.h"
#include "node_access/FakeNode.h"
#include "transfers/IBlockchainSynchronizer.h"
#include "transfers/TransfersTestSupport.h"

namespace Quorvane {
namespace Testing {

// Blocks of a test chain: block i has hash hashOf(i) (or of `fork` + i past a fork point).
inline BlockShortEntry hashOnlyBlock(uint32_t number) {
  BlockShortEntry entry;
  entry.blockHash = hashOf(number);
  return entry;
}

inline std::vector<BlockShortEntry> testChain(uint32_t count, uint32_t forkHeight = UINT32_MAX, uint32_t fork = 0) {
  std::vector<BlockShortEntry> blocks;
  for (uint32_t i = 0; i < count; ++i) {
    blocks.push_back(hashOnlyBlock(i >= forkHeight ? fork + i : i));
  }
  return blocks;
}

inline std::vector<Crypto::Hash> hashesOf(const std::vector<BlockShortEntry>& blocks) {
  std::vector<Crypto::Hash> hashes;
  for (const BlockShortEntry& block : blocks) {
    hashes.push_back(block.blockHash);
  }
  return hashes;
}

// Waits with a deadline for a condition that another thread makes true.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

} // namespace Testing
} // namespace Quorvane
