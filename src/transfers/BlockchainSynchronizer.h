#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "logging/LogChannel.h"
#include "node_access/INode.h"
#include "transfers/IBlockchainSynchronizer.h"
#include "transfers/SynchronizationState.h"

namespace Quorvane {

// Keeps a set of blockchain consumers in step with the chain and pool that a node shows. One
// worker thread asks the node for the blocks after the consumers' common history and for the
// pool changes, hands them to every consumer, and reports progress and completion; it also serves
// the wallet's own unconfirmed transactions through futures.
//
// Thread-safety: the public operations may be called from the wallet's thread while the worker
// runs, within the stopped/running rules of each; the node observer handlers from the node's
// threads. Consumers and their events run on the worker with the consumers mutex held.
class BlockchainSynchronizer : public IObservableImpl<IBlockchainSynchronizerObserver, IBlockchainSynchronizer>,
                               public INodeObserver {
public:
  // The state number is also its priority: a request never lowers a pending one.
  enum class State : uint32_t { idle = 0, poolSync = 1, blockchainSync = 2, removeOutdated = 3, stopped = 4 };

  // retryDelay: wait before retrying a failed removal of outdated pool transactions;
  // resumePause: pause before the next pass while the node is still downloading.
  BlockchainSynchronizer(INode& node, Logging::ILogger& logger, const Crypto::Hash& genesisBlockHash,
                         std::chrono::milliseconds retryDelay = std::chrono::seconds(5),
                         std::chrono::milliseconds resumePause = std::chrono::milliseconds(100));
  BlockchainSynchronizer(const BlockchainSynchronizer&) = delete;
  BlockchainSynchronizer& operator=(const BlockchainSynchronizer&) = delete;
  ~BlockchainSynchronizer() override;

  void addConsumer(IBlockchainConsumer* consumer) override;
  bool removeConsumer(IBlockchainConsumer* consumer) override;
  IStreamSerializable* getConsumerState(IBlockchainConsumer* consumer) const override;
  std::vector<Crypto::Hash> getConsumerKnownBlocks(IBlockchainConsumer& consumer) const override;

  std::future<std::error_code> addUnconfirmedTransaction(const ITransactionReader& transaction) override;
  std::future<void> removeUnconfirmedTransaction(const Crypto::Hash& transactionHash) override;

  void start() override;
  void stop() override;

  // The genesis block hash only; consumer states are saved through getConsumerState.
  void save(std::ostream& out) override;
  void load(std::istream& in) override;

  void localBlockchainUpdated(uint32_t height) override;
  void lastKnownBlockHeightUpdated(uint32_t height) override;
  void poolChanged() override;

private:
  struct CommonHistory {
    SyncStart syncStart;
    std::vector<Crypto::Hash> knownBlocks;
  };

  struct PoolQuery {
    std::vector<Crypto::Hash> knownPoolTxIds;
    Crypto::Hash lastKnownBlock = {};
  };

  struct PoolChanges {
    bool isTailBlockActual = false;
    std::vector<std::unique_ptr<ITransactionReader>> addedTransactions;
    std::vector<Crypto::Hash> deletedTransactions;
  };

  enum class ProcessResult { noNewBlocks = 0, blocksAdded = 1, errors = 2 };

  bool setFutureState(State state);
  template <typename Condition> bool setFutureStateIf(State state, Condition condition);
  bool isStopPending() const;
  bool checkStopped() const;

  void workingProcedure();
  void runStateMachine();
  void serveTasks();

  CommonHistory getCommonHistory();
  void startBlockchainSync();
  void handleQueriedBlocks(uint32_t startHeight, std::vector<BlockShortEntry> entries);
  ProcessResult processBlocks(const BlockchainInterval& interval, std::vector<ConsumerBlock>& blocks);
  void startPoolSync();
  void getPoolUnionAndIntersection(std::unordered_set<Crypto::Hash>& poolUnion,
                                   std::unordered_set<Crypto::Hash>& poolIntersection);
  // Takes, under the consumers' lock, what they know of the pool and the last block id.
  Crypto::Hash poolSnapshot(std::unordered_set<Crypto::Hash>& poolUnion,
                            std::unordered_set<Crypto::Hash>& poolIntersection);
  std::error_code queryPoolChanges(PoolQuery query, PoolChanges& changes);
  std::error_code processPoolTransactions(const PoolChanges& changes);
  void removeOutdatedTransactions();
  Crypto::Hash commonTopBlockHash() const;

  Logging::LogChannel m_logger;
  // Ordered by the consumer's address; consumers are not owned.
  std::map<IBlockchainConsumer*, std::shared_ptr<SynchronizationState>> m_consumers;
  INode& m_node;
  const Crypto::Hash m_genesisBlockHash;
  // The tail block of pool queries: the last block of the latest batch that every consumer which
  // took blocks accepted.
  Crypto::Hash m_lastBlockId;
  State m_currentState = State::stopped;
  State m_futureState = State::stopped;
  std::thread m_worker;
  std::deque<std::pair<const ITransactionReader*, std::promise<std::error_code>>> m_addTransactionTasks;
  std::deque<std::pair<const Crypto::Hash*, std::promise<void>>> m_removeTransactionTasks;
  mutable std::mutex m_consumersMutex;
  mutable std::mutex m_stateMutex;
  std::condition_variable m_hasWork;
  bool m_startedOnce = false;
  const std::chrono::milliseconds m_retryDelay;
  const std::chrono::milliseconds m_resumePause;
};

} // namespace Quorvane
