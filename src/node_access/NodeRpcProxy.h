#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "logging/LogChannel.h"
#include "node_access/INode.h"
#include "node_access/ObserverList.h"

namespace System {
class Dispatcher;
class Event;
class SpawnGroup;
}

namespace Quorvane {

class HttpClientSession;
class HttpRequest;
class HttpResponse;

// Told when the proxy's HTTP connection to the node daemon comes up or goes down.
class INodeConnectionObserver {
public:
  virtual ~INodeConnectionObserver() {}
  virtual void connectionStatusUpdated(bool connected) = 0;
};

// A node daemon reached over its HTTP RPC. All network work runs on one worker thread with a
// dispatcher of its own and one HTTP connection, used by one exchange at a time; callers on any
// thread hand their requests over with remoteSpawn, and callbacks and notifications run on the
// worker. A status poll refreshes the cached node status every pull interval.
//
// Every exchange is bounded in time and in answer size, so a node that stalls or floods holds
// neither the requests queued behind it nor shutdown. A callback or observer must not call
// shutdown (the worker would wait for itself).
class NodeRpcProxy : public INode {
public:
  enum State { NotInitialized = 0, Initializing = 1, Initialized = 2 };

  // Longest answer taken: above the largest legal node answer.
  static constexpr size_t MAX_ANSWER_BYTES = 256 * 1024 * 1024;

  NodeRpcProxy(const std::string& nodeHost, uint16_t nodePort, Logging::ILogger& logger,
               std::chrono::milliseconds exchangeTimeout = std::chrono::seconds(30),
               std::chrono::milliseconds pullInterval = std::chrono::milliseconds(5000));
  ~NodeRpcProxy() override;

  bool addObserver(INodeObserver* observer) override;
  bool removeObserver(INodeObserver* observer) override;
  bool addConnectionObserver(INodeConnectionObserver* observer);
  bool removeConnectionObserver(INodeConnectionObserver* observer);

  // Calls back with success once the first status pass has reached the node; while the node
  // cannot be reached the pass repeats every pull interval, and a shutdown meanwhile
  // completes it with operation_canceled.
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

  // Whether the node answered the last status poll but refused it as not synchronized with
  // the network yet ("Core is busy"), as a main-network node without peers does.
  bool nodeBusy() const;

private:
  using Request = std::function<std::error_code()>;

  void workerThread(Callback initCallback);
  void pullLoop();
  // True when the node answered the header request (whatever it said).
  bool updateNodeStatus();
  void updatePeerCount(size_t count);
  bool updatePoolStatus();
  void updatePoolState(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                       const std::vector<Crypto::Hash>& deletedTransactionIds);
  std::vector<Crypto::Hash> knownPoolTxIdList() const;
  // A status pass; the stale-tail repetition is bounded and ends on a stop request.
  bool statusPass();
  void resetInternalState();
  // Either schedules the request or completes it with NotInitialized, on the calling thread.
  void submit(Request request, const Callback& callback);
  // Called with stateMutex held and the worker running.
  void scheduleRequest(Request request, const Callback& callback);
  void checkConnection();
  // Sleeps in short slices, so that a stop request is seen promptly.
  void sleepUnlessStopped(std::chrono::milliseconds duration);

  template <typename Request, typename Response>
  std::error_code binaryCommand(const std::string& url, const Request& request, Response& response);
  template <typename Request, typename Response>
  std::error_code jsonCommand(const std::string& url, const Request& request, Response& response);
  template <typename Request, typename Response>
  std::error_code jsonRpcCommand(const std::string& method, const Request& request, Response& response);
  // Runs one exchange of the JSON transports under the client guard: a refused connection
  // answers CannotConnect, any other failure NetworkError, with trace lines that name the
  // request `name` and its `kind`.
  std::error_code tracedExchange(const std::string& name, const char* kind,
                                 const std::function<std::error_code()>& exchangeOnce);
  // One HTTP exchange on the worker's connection under the exchange time limit.
  void exchange(const HttpRequest& request, HttpResponse& response);

  std::error_code doGetBlockHashesByTimestamps(uint64_t timestampBegin, uint64_t secondsCount,
                                               std::vector<Crypto::Hash>& blockHashes);
  std::error_code doGetTransactionHashesByPaymentId(const Crypto::Hash& paymentId,
                                                    std::vector<Crypto::Hash>& transactionHashes);
  std::error_code doRelayTransaction(const Transaction& transaction);
  std::error_code
  doGetRandomOutsByAmounts(std::vector<uint64_t>& amounts, uint16_t outsCount,
                           std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result);
  std::error_code doGetNewBlocks(std::vector<Crypto::Hash>& knownBlockIds, std::vector<RawBlock>& newBlocks,
                                 uint32_t& startHeight);
  std::error_code doGetTransactionGlobalIndexes(const Crypto::Hash& transactionHash,
                                                std::vector<uint32_t>& outsGlobalIndices);
  std::error_code doQueryBlocks(const std::vector<Crypto::Hash>& knownBlockIds, uint64_t timestamp,
                                std::vector<BlockShortEntry>& newBlocks, uint32_t& startHeight);
  std::error_code doGetPoolChanges(const Crypto::Hash& tailBlockId, const std::vector<Crypto::Hash>& knownPoolTxIds,
                                   bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& newTxs,
                                   std::vector<Crypto::Hash>& deletedTxIds);
  std::error_code doGetBlockDetailsByHashes(const std::vector<Crypto::Hash>& blockHashes,
                                            std::vector<BlockDetails>& blocks);
  std::error_code doGetBlockDetailsByHeight(uint32_t blockHeight, BlockDetails& block);
  std::error_code doGetTransactionDetailsByHashes(const std::vector<Crypto::Hash>& transactionHashes,
                                                  std::vector<TransactionDetails>& transactions);
  std::error_code doGetFeeAddress(std::string& feeAddress);
  std::error_code doGetCollateralHash(std::string& collateralHash);

  Logging::LogChannel logger;
  State state;
  // Guards state, lastBlockHeader, the cached strings, stopping and the worker pointers.
  mutable std::mutex stateMutex;
  std::condition_variable stateChanged;
  // Serializes init and shutdown; never taken by the worker.
  std::mutex lifecycleMutex;
  std::thread worker;
  System::Dispatcher* dispatcher;
  System::SpawnGroup* contextGroup;
  ObserverList<INodeObserver> observers;
  ObserverList<INodeConnectionObserver> connectionObservers;
  const std::string nodeHost;
  const uint16_t nodePort;
  HttpClientSession* nodeClient;
  System::Event* clientGuard;
  const std::chrono::milliseconds pullInterval;
  const std::chrono::milliseconds exchangeTimeout;
  // Worker only.
  bool stopRequested;
  // Set by shutdown: request slots then complete at once with NotInitialized.
  bool stopping;
  std::atomic<size_t> peerCount;
  std::atomic<uint32_t> networkHeight;
  std::atomic<bool> busy{false};
  LastBlockHeader lastBlockHeader;
  std::unordered_set<Crypto::Hash> knownPoolTxs;
  std::string cachedFeeAddress;
  std::string cachedCollateralHash;
  bool connected;
};

} // namespace Quorvane
