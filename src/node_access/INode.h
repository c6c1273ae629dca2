#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "chain/ChainRecords.h"
#include "chain/ExplorerRecords.h"
#include "chain/ITransaction.h"
#include "crypto/CryptoTypes.h"
#include "node_access/RandomOutputs.h"

namespace Quorvane {

// Notifications from a node. They may run on a thread of the node's; an observer hands the work
// over to its own thread and never waits there for anything that needs the node's thread.
class INodeObserver {
public:
  virtual ~INodeObserver() {}
  virtual void peerCountUpdated(size_t /*count*/) {}
  // The argument is the new top block index.
  virtual void localBlockchainUpdated(uint32_t /*height*/) {}
  virtual void lastKnownBlockHeightUpdated(uint32_t /*height*/) {}
  virtual void poolChanged() {}
  // Raised by an in-process node only.
  virtual void blockchainSynchronized(uint32_t /*topHeight*/) {}
  // Raised by an in-process node only, followed by localBlockchainUpdated.
  virtual void mainChainSwitched(uint32_t /*newTopIndex*/, uint32_t /*commonRootIndex*/,
                                 const std::vector<Crypto::Hash>& /*hashes*/) {}
};

// The header of the node's top block as the node access last learnt it; all zero before that.
struct LastBlockHeader {
  uint32_t index = 0;
  uint8_t majorVersion = 0;
  uint8_t minorVersion = 0;
  uint64_t timestamp = 0;
  Crypto::Hash hash = {};
  Crypto::Hash prevHash = {};
  uint32_t nonce = 0;
  bool isAlternative = false;
  // Below the node's top, as the node reports it; 0 for the top block.
  uint32_t depth = 0;
  uint64_t difficulty = 0;
  // Atomic units: the sum of the block's miner transaction outputs.
  uint64_t reward = 0;
};

// The wallet side's only way to a node. Every operation may be called from any thread.
//
// Every asynchronous operation takes the callback last and calls it exactly once; a zero code is
// success. The out arguments belong to the caller and must stay alive and untouched until the
// callback has run: the implementation writes them, possibly on another thread, just before it
// calls back, and leaves them as they were on failure unless it says otherwise. Callbacks may run
// on a thread of the implementation and must not wait there for anything that needs that thread.
// Before init and after shutdown every asynchronous operation fails at once, on the calling
// thread, with the implementation's NotInitialized code; once shutdown returns no callback or
// notification of the node runs any more.
class INode {
public:
  using Callback = std::function<void(std::error_code)>;

  virtual ~INode() {}
  virtual bool addObserver(INodeObserver* observer) = 0;
  virtual bool removeObserver(INodeObserver* observer) = 0;

  // A second init without shutdown completes with AlreadyInitialized and changes nothing.
  virtual void init(const Callback& callback) = 0;
  virtual bool shutdown() = 0;

  virtual size_t getPeerCount() const = 0;
  virtual uint32_t getLastLocalBlockHeight() const = 0;
  virtual uint32_t getLastKnownBlockHeight() const = 0;
  // Always getLastLocalBlockHeight() + 1.
  virtual uint32_t getLocalBlockCount() const = 0;
  // Always getLastKnownBlockHeight() + 1.
  virtual uint32_t getKnownBlockCount() const = 0;
  virtual uint64_t getLastLocalBlockTimestamp() const = 0;
  // Empty when the node publishes none or none was received.
  virtual std::string getFeeAddress() const = 0;
  virtual std::string getCollateralHash() const = 0;

  // Main-chain blocks with timestamps in [timestampBegin, timestampBegin + secondsCount).
  virtual void getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                          std::vector<Crypto::Hash>& blockHashes, const Callback& callback) = 0;
  virtual void getTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                               std::vector<Crypto::Hash>& transactionHashes,
                                               const Callback& callback) = 0;

  virtual LastBlockHeader getLastBlockHeader() const = 0;

  // Success means the node took the transaction into its pool for relay.
  virtual void relayTransaction(const Transaction& transaction, const Callback& callback) = 0;
  virtual void getRandomOutsByAmounts(std::vector<uint64_t>&& amounts, uint16_t outsCount,
                                      std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                                      const Callback& callback) = 0;
  // Full blocks after the caller's known chain; startHeight is the index of the first one.
  virtual void getNewBlocks(std::vector<Crypto::Hash>&& knownBlockIds, std::vector<RawBlock>& newBlocks,
                            uint32_t& startHeight, const Callback& callback) = 0;
  virtual void getTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                           std::vector<uint32_t>& outsGlobalIndices, const Callback& callback) = 0;
  // Short entries after the caller's known chain: entries of blocks older than the first block at
  // or after timestamp carry only the hash, later ones the block and its transaction prefixes.
  virtual void queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                           std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight,
                           const Callback& callback) = 0;
  // isTailBlockActual tells whether knownBlockId is still the node's top block.
  virtual void getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                              bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                              std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) = 0;

  virtual void getBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes, std::vector<BlockDetails>& blocks,
                                       const Callback& callback) = 0;
  // Per height: the main-chain block and the alternative blocks at that height.
  virtual void getBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                        std::vector<std::vector<BlockDetails>>& blocks, const Callback& callback) = 0;
  virtual void getBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block, const Callback& callback) = 0;
  virtual void getTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                             std::vector<TransactionDetails>& transactions,
                                             const Callback& callback) = 0;

  virtual void requestFeeAddress(std::string& feeAddress, const Callback& callback) = 0;
  virtual void requestCollateralHash(std::string& collateralHash, const Callback& callback) = 0;
  virtual void isSynced(bool& result, const Callback& callback) = 0;
};

} // namespace Quorvane
