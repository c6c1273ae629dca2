#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

class IBlockchainCache;
struct BlockTemplate;
struct Transaction;

// Counters and pool lookups of the node's block chain. Same thread rules as ICore.
class ICoreInformation {
public:
  virtual ~ICoreInformation() {}

  virtual size_t getPoolTransactionCount() const = 0;
  // Blocks held by the alternative branches.
  virtual size_t getAlternativeBlockCount() const = 0;
  virtual bool hasPoolTransaction(const Crypto::Hash& transactionHash) const = 0;

  // Counters, alternative branches and pool contents.

  // Miner transactions included.
  virtual uint64_t getBlockchainTransactionCount() const = 0;
  // Every leaf of an alternative branch with its own block count, in leaf order.
  virtual std::vector<std::pair<const IBlockchainCache*, uint32_t>> getAlternativeChains() const = 0;
  virtual uint64_t getTotalGeneratedAmount() const = 0;
  virtual std::vector<BlockTemplate> getAlternativeBlocks() const = 0;
  virtual bool getPoolTransaction(const Crypto::Hash& transactionHash, Transaction& transaction) const = 0;
  // Highest fee per byte first.
  virtual std::vector<Transaction> getPoolTransactions() const = 0;
  // The blocks in the raw block storage; usable before load.
  virtual uint32_t getMainChainStorageBlockCount() const = 0;
};

} // namespace Quorvane
