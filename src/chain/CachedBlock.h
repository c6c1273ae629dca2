#pragma once

#include <cstdint>
#include <optional>

#include "chain/BinaryArray.h"
#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"

namespace Crypto {
class SlowHashContext;
}

namespace Quorvane {

// A block with its hashing blobs, hashes and index, each computed on first use and then
// kept. It refers to the block without owning it: the block must outlive the CachedBlock
// and must not change. A failed computation throws std::runtime_error and leaves its value
// empty, so a later call tries again. Not thread-safe: one thread at a time, even for the
// getters.
class CachedBlock {
public:
  explicit CachedBlock(const BlockTemplate& block);

  const BlockTemplate& getBlock() const;
  // The root over the miner transaction's hash and the block's transaction hashes.
  const Crypto::Hash& getTransactionTreeHash() const;
  // The header, the transaction tree hash and the transaction count.
  const BinaryArray& getBlockHashingBinaryArray() const;
  const Crypto::Hash& getBlockHash() const;
  // The hash a merge-mining parent commits to: the block without its parent block.
  const Crypto::Hash& getAuxBlockHash() const;
  // The proof-of-work hash; the context lends its scratchpad.
  const Crypto::Hash& getBlockLongHash(Crypto::SlowHashContext& context) const;
  const BinaryArray& getParentBlockBinaryArray(bool headerOnly) const;
  const BinaryArray& getParentBlockHashingBinaryArray(bool headerOnly) const;
  // The index its coinbase input names, 0 when the miner transaction has no single one.
  uint32_t getBlockIndex() const;

private:
  const BinaryArray& parentBlockForm(bool hashing, bool headerOnly) const;

  const BlockTemplate& block;
  mutable std::optional<BinaryArray> blockHashingBinaryArray;
  // Indexed by [hashing][headerOnly].
  mutable std::optional<BinaryArray> parentBlockForms[2][2];
  mutable std::optional<uint32_t> blockIndex;
  mutable std::optional<Crypto::Hash> transactionTreeHash;
  mutable std::optional<Crypto::Hash> blockHash;
  mutable std::optional<Crypto::Hash> blockLongHash;
  mutable std::optional<Crypto::Hash> auxBlockHash;
};

} // namespace Quorvane
