#pragma once

#include <cstdint>

#include "chain/ExplorerRecords.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

class ChainSegmentTree;
class CoinParameters;
class IBlockchainCache;
class ITransactionPool;

// The explorer views of blocks and transactions of any chain of the tree or of the pool,
// computed afresh on every call from what it is given; it only reads.
//
// Not thread-safe: used on the core's dispatcher thread, like the segments and the pool it
// reads.
class ExplorerDetails {
public:
  // Everything given must outlive the object.
  ExplorerDetails(const CoinParameters& coinParameters, const ChainSegmentTree& tree, const ITransactionPool& pool);

  // Throw std::runtime_error when no chain holds the block, and for a transaction when
  // neither a chain nor the pool holds it; a transaction in both is described from the pool.
  BlockDetails blockDetails(const Crypto::Hash& blockHash) const;
  BlockDetails blockDetails(uint32_t blockIndex) const;
  TransactionDetails transactionDetails(const Crypto::Hash& transactionHash) const;

private:
  // A null segment stands for the main chain's leaf.
  TransactionDetails buildTransactionDetails(const Crypto::Hash& transactionHash, const IBlockchainCache* segment,
                                             bool inPool) const;

  const CoinParameters& coinParameters;
  const ChainSegmentTree& tree;
  const ITransactionPool& pool;
};

} // namespace Quorvane
