#pragma once

#include <cstdint>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "transfers/IStreamSerializable.h"

namespace Quorvane {

// Hashes of consecutive blocks from startHeight on, as a batch from the node.
struct BlockchainInterval {
  uint32_t startHeight = 0;
  std::vector<Crypto::Hash> blocks;
};

// The memory of one blockchain consumer: the hashes of the main-chain blocks it has processed,
// from the genesis block up; element i is the block at height i. Not thread-safe: the
// synchronizer uses it from its worker, or while the worker is stopped.
class SynchronizationState final : public IStreamSerializable {
public:
  struct IntervalCheckResult {
    bool detachRequired = false;
    // Height of the first hash that disagrees; valid with detachRequired.
    uint32_t detachHeight = 0;
    bool hasNewBlocks = false;
    // Height of the first block to process; valid with hasNewBlocks.
    uint32_t newBlockHeight = 0;
  };

  explicit SynchronizationState(const Crypto::Hash& genesisBlockHash);
  ~SynchronizationState() = default;

  IntervalCheckResult checkInterval(const BlockchainInterval& interval) const;
  void detach(uint32_t height);
  // The hashes are the blocks at startHeight, startHeight + 1, ...; startHeight is at most
  // getHeight(). Anything known from startHeight on is replaced.
  void addBlocks(const Crypto::Hash* blockHashes, uint32_t startHeight, uint32_t count);
  // The height of the next block to process.
  uint32_t getHeight() const;
  // The sparse list of known hashes, newest first, from which the node finds the common block:
  // the eleven newest, then gaps doubling from 2, and the genesis hash last.
  std::vector<Crypto::Hash> getShortHistory(uint32_t localHeight) const;
  const std::vector<Crypto::Hash>& getKnownBlockHashes() const;

  void save(std::ostream& out) override;
  // All or nothing: a stream that ends early or holds a malformed count leaves the list as it was.
  void load(std::istream& in) override;

private:
  std::vector<Crypto::Hash> m_blockchain;
};

} // namespace Quorvane
