#pragma once

#include "node_access/INode.h"

namespace PaymentService {

// A node that talks to nothing, under a wallet engine that only creates and saves a new
// container: at height 0 with no peers, an up-to-date empty pool and empty block lists.
// Every operation finishes at once, on the calling thread; those that could only be
// answered by a real node fail with NotInitialized, so nothing waits on them for ever.
// Keeps no state; any thread.
class NodeRpcStub : public Quorvane::INode {
public:
  bool addObserver(Quorvane::INodeObserver* observer) override;
  bool removeObserver(Quorvane::INodeObserver* observer) override;
  // Never calls back: a stub is never initialised.
  void init(const Callback& callback) override;
  bool shutdown() override;

  size_t getPeerCount() const override;
  uint32_t getLastLocalBlockHeight() const override;
  uint32_t getLastKnownBlockHeight() const override;
  uint32_t getLocalBlockCount() const override;
  uint32_t getKnownBlockCount() const override;
  uint64_t getLastLocalBlockTimestamp() const override;
  std::string getFeeAddress() const override;
  std::string getCollateralHash() const override;

  void getBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                  std::vector<Crypto::Hash>& blockHashes, const Callback& callback) override;
  void getTransactionHashesByPaymentId(const Crypto::Hash& paymentId, std::vector<Crypto::Hash>& transactionHashes,
                                       const Callback& callback) override;
  Quorvane::LastBlockHeader getLastBlockHeader() const override;
  void relayTransaction(const Quorvane::Transaction& transaction, const Callback& callback) override;
  void getRandomOutsByAmounts(std::vector<uint64_t>&& amounts, uint16_t outsCount,
                              std::vector<Quorvane::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                              const Callback& callback) override;
  void getNewBlocks(std::vector<Crypto::Hash>&& knownBlockIds, std::vector<Quorvane::RawBlock>& newBlocks,
                    uint32_t& startHeight, const Callback& callback) override;
  void getTransactionGlobalIndexes(const Crypto::Hash& transactionHash, std::vector<uint32_t>& outsGlobalIndices,
                                   const Callback& callback) override;
  void queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                   std::vector<Quorvane::BlockShortEntry>& newBlocks, uint32_t& startHeight,
                   const Callback& callback) override;
  void getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                      bool& isTailBlockActual, std::vector<std::unique_ptr<Quorvane::ITransactionReader>>& newTxs,
                      std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) override;
  void getBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                               std::vector<Quorvane::BlockDetails>& blocks, const Callback& callback) override;
  void getBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                std::vector<std::vector<Quorvane::BlockDetails>>& blocks,
                                const Callback& callback) override;
  void getBlockDetailsByHeight(uint32_t blockHeight, Quorvane::BlockDetails& block, const Callback& callback) override;
  void getTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                     std::vector<Quorvane::TransactionDetails>& transactions,
                                     const Callback& callback) override;
  void requestFeeAddress(std::string& feeAddress, const Callback& callback) override;
  void requestCollateralHash(std::string& collateralHash, const Callback& callback) override;
  void isSynced(bool& result, const Callback& callback) override;
};

} // namespace PaymentService
