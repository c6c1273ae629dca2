#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

#include "chain/BinaryArray.h"
#include "crypto/CryptoTypes.h"

namespace Quorvane {

class BlockchainMessage;
class CachedBlock;
struct RawBlock;
template <class MessageType> class MessageQueue;

// The node's block chain as its users see it: adding blocks and transactions and asking
// about the main chain. Every operation runs on the dispatcher thread of the implementation,
// one at a time. Operations other than the message-queue registry and load throw
// std::system_error "Core is not initialized" until load has finished.
class ICore {
public:
  virtual ~ICore() {}

  // Observers receive a copy of every message from then on; false when the queue is
  // registered already (or, for removal, not registered).
  virtual bool addMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) = 0;
  virtual bool removeMessageQueue(MessageQueue<BlockchainMessage>& messageQueue) = 0;

  virtual uint32_t getTopBlockIndex() const = 0;
  virtual Crypto::Hash getTopBlockHash() const = 0;
  // Throws std::out_of_range for an index above the top.
  virtual Crypto::Hash getBlockHashByIndex(uint32_t blockIndex) const = 0;
  // On the main chain or on any alternative branch.
  virtual bool hasBlock(const Crypto::Hash& blockHash) const = 0;
  // Main-chain hashes from the top down, ever sparser (top, top - 1, top - 2, top - 4, ...),
  // ending with the genesis hash.
  virtual std::vector<Crypto::Hash> buildSparseChain() const = 0;
  virtual uint64_t getDifficultyForNextBlock() const = 0;

  // The result is one of ADDED_TO_MAIN_CHAIN, ADDED_TO_ALTERNATIVE_CHAIN and CHAIN_SWITCHED
  // when the block was taken; otherwise the reason, of the add-block, block validation or
  // transaction validation category. Refusals change nothing.
  virtual std::error_code addBlock(RawBlock&& rawBlock) = 0;
  // The cached block must be the block of the raw block.
  virtual std::error_code addBlock(const CachedBlock& cachedBlock, RawBlock&& rawBlock) = 0;
  // A mined block template; its transactions are taken from the pool.
  virtual std::error_code submitBlock(BinaryArray&& rawBlockTemplate) = 0;

  // True when the transaction entered the pool.
  virtual bool addTransactionToPool(const BinaryArray& transactionBinaryArray) = 0;
  // Highest fee per byte first.
  virtual std::vector<Crypto::Hash> getPoolTransactionHashes() const = 0;

  // Drops the alternative branches and folds the main chain into the root segment.
  virtual void save() = 0;
  // Opens the chain and reconciles the raw block storage with it; once per object.
  virtual void load() = 0;
};

} // namespace Quorvane
