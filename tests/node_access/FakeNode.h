#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "node_access/INode.h"
#include "node_access/NodeErrors.h"
#include "node_access/ObserverList.h"

namespace Quorvane {
namespace Testing {

// An INode for tests of its users. It holds a scripted chain and pool, answers every request
// from them on a thread of its own (as a remote node does), records each call, and lets a test
// replace any answer or make the next calls of an operation fail.
//
// Thread-safe: the test, the node's users and the answer thread may call it at once. Handlers
// and the chain are read and written under one mutex, which is not held while a callback or a
// handler runs.
class FakeNode : public INode {
public:
  FakeNode();
  ~FakeNode() override;

  // The chain: block i is blocks[i]. Entries carry their block, or only their hash.
  void setBlocks(std::vector<BlockShortEntry> blocks);
  void addBlock(BlockShortEntry block);
  std::vector<BlockShortEntry> blocks() const;
  // Entries per queryBlocks answer (the node's choice); 100 by default.
  void setMaxBlocksPerAnswer(size_t count);
  void setPool(std::vector<Transaction> pool);
  void setGlobalIndexes(const Crypto::Hash& transactionHash, std::vector<uint32_t> indexes);
  void setKnownBlockCount(uint32_t count);
  void setPeerCount(size_t count);

  // The next `times` calls of the named operation ("queryBlocks", "getPoolChanges",
  // "getTransactionGlobalIndexes", "relayTransaction", ...) fail with the code.
  void failNext(const std::string& operation, std::error_code error, size_t times = 1);
  // Runs on the answer thread before each answer of the operation; a test blocks there to hold
  // an answer back.
  void setBeforeAnswer(const std::string& operation, std::function<void()> hook);

  // Replaces the chain's answer to queryBlocks: the handler fills the entries and start height
  // as a (possibly misbehaving) node would. An empty function restores the chain's answer.
  using QueryBlocksAnswer =
      std::function<std::error_code(std::vector<BlockShortEntry>& entries, uint32_t& startHeight)>;
  void setQueryBlocksAnswer(QueryBlocksAnswer answer);
  // Replaces the stand-in answer to getRandomOutsByAmounts (output i of an amount has global
  // index i). An empty function restores it.
  using RandomOutputsAnswer =
      std::function<std::error_code(const std::vector<uint64_t>& amounts, uint16_t outsCount,
                                    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result)>;
  void setRandomOutputsAnswer(RandomOutputsAnswer answer);

  // The names of the calls made so far, in order, and the arguments of the last queries.
  std::vector<std::string> calls() const;
  size_t callCount(const std::string& operation) const;
  std::vector<Crypto::Hash> lastQueriedBlockIds() const;
  uint64_t lastQueryTimestamp() const;
  std::vector<Crypto::Hash> lastKnownPoolIds() const;
  Crypto::Hash lastPoolTailBlock() const;
  std::vector<Transaction> relayedTransactions() const;
  // The amounts and the count of the last getRandomOutsByAmounts call.
  std::pair<std::vector<uint64_t>, uint16_t> lastRandomOutputsRequest() const;

  // Notifications, raised on the answer thread in order with the answers.
  void notifyLocalBlockchainUpdated();
  void notifyPoolChanged();
  void notifyLastKnownBlockHeightUpdated(uint32_t height);
  // Waits until every queued answer and notification has run.
  void drain();

  bool addObserver(INodeObserver* observer) override;
  bool removeObserver(INodeObserver* observer) override;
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
  LastBlockHeader getLastBlockHeader() const override;
  void relayTransaction(const Transaction& transaction, const Callback& callback) override;
  void getRandomOutsByAmounts(std::vector<uint64_t>&& amounts, uint16_t outsCount,
                              std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                              const Callback& callback) override;
  void getNewBlocks(std::vector<Crypto::Hash>&& knownBlockIds, std::vector<RawBlock>& newBlocks, uint32_t& startHeight,
                    const Callback& callback) override;
  void getTransactionGlobalIndexes(const Crypto::Hash& transactionHash, std::vector<uint32_t>& outsGlobalIndices,
                                   const Callback& callback) override;
  void queryBlocks(std::vector<Crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                   std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight, const Callback& callback) override;
  void getPoolChanges(std::vector<Crypto::Hash>&& knownPoolTxIds, const Crypto::Hash& knownBlockId,
                      bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                      std::vector<Crypto::Hash>& deletedTxIds, const Callback& callback) override;
  void getBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes, std::vector<BlockDetails>& blocks,
                               const Callback& callback) override;
  void getBlockDetailsByHeights(const std::vector<uint32_t>& blockHeights,
                                std::vector<std::vector<BlockDetails>>& blocks, const Callback& callback) override;
  void getBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block, const Callback& callback) override;
  void getTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                     std::vector<TransactionDetails>& transactions, const Callback& callback) override;
  void requestFeeAddress(std::string& feeAddress, const Callback& callback) override;
  void requestCollateralHash(std::string& collateralHash, const Callback& callback) override;
  void isSynced(bool& result, const Callback& callback) override;

private:
  // Records the call; unless the node is not initialized, queues the answer, which on the
  // answer thread runs the hook, then either fails with a scripted code or runs `answer` and
  // calls back with its result.
  void request(const std::string& operation, std::function<std::error_code()> answer, const Callback& callback);
  void post(std::function<void()> task);
  void answerLoop();

  mutable std::mutex m_mutex;
  std::condition_variable m_hasTask;
  std::condition_variable m_idle;
  std::deque<std::function<void()>> m_tasks;
  bool m_running = false;
  bool m_busy = false;
  std::thread m_thread;
  ObserverList<INodeObserver> m_observers;

  std::vector<BlockShortEntry> m_blocks;
  size_t m_maxBlocksPerAnswer = 100;
  std::vector<Transaction> m_pool;
  std::map<std::vector<uint8_t>, std::vector<uint32_t>> m_globalIndexes;
  uint32_t m_knownBlockCount = 0;
  size_t m_peerCount = 0;
  std::map<std::string, std::pair<std::error_code, size_t>> m_failures;
  std::map<std::string, std::function<void()>> m_hooks;
  QueryBlocksAnswer m_queryBlocksAnswer;
  RandomOutputsAnswer m_randomOutputsAnswer;
  std::pair<std::vector<uint64_t>, uint16_t> m_lastRandomOutputsRequest;

  std::vector<std::string> m_calls;
  std::vector<Crypto::Hash> m_lastQueriedBlockIds;
  uint64_t m_lastQueryTimestamp = 0;
  std::vector<Crypto::Hash> m_lastKnownPoolIds;
  Crypto::Hash m_lastPoolTailBlock = {};
  std::vector<Transaction> m_relayed;
};

} // namespace Testing
} // namespace Quorvane
