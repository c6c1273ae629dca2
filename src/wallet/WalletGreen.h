#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/random_access_index.hpp>
#include <boost/multi_index_container.hpp>

#include "chain/CoinParameters.h"
#include "chain/ITransaction.h"
#include "logging/LogChannel.h"
#include "node_access/INode.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/SpawnGroup.h"
#include "transfers/BlockchainSynchronizer.h"
#include "transfers/TransfersSyncronizer.h"
#include "wallet/IConsoleWalletEngine.h"
#include "wallet/WalletCacheSerializer.h"
#include "wallet/WalletContainer.h"
#include "wallet/WalletContainerStorage.h"
#include "wallet/WalletIndices.h"
#include "wallet/WalletLedger.h"
#include "wallet/WalletTransactionBuilder.h"
#include "wallet/WalletUnlockJobs.h"
#include "wallet/WalletUtils.h"

namespace Quorvane {

struct LegacyWallet;

// Hashes of the blocks the container knows; position = block index.
using BlockHashList = boost::multi_index_container<
    Crypto::Hash,
    boost::multi_index::indexed_by<
        boost::multi_index::random_access<boost::multi_index::tag<RandomAccessIndex>>,
        boost::multi_index::hashed_unique<boost::multi_index::tag<TransactionIndex>,
                                          boost::multi_index::identity<Crypto::Hash>, std::hash<Crypto::Hash>>>>;

struct NewAddressEntry {
  Crypto::PublicKey spendPublicKey = {};
  // All zero for a tracking address.
  Crypto::SecretKey spendSecretKey = {};
  uint64_t creationTimestamp = 0;
};

// The wallet engine: one container of addresses sharing a view key, kept in an encrypted
// container file with an encrypted cache, following the chain through the transfers stack.
// Not thread-safe: every call runs on the dispatcher given to the constructor.
class WalletGreen : public IConsoleWalletEngine,
                    public ITransfersObserver,
                    public IBlockchainSynchronizerObserver,
                    public ITransfersSynchronizerObserver {
public:
  WalletGreen(System::Dispatcher& walletDispatcher, const CoinParameters& parameters, INode& nodeAccess,
              Logging::ILogger& logTarget, uint32_t spendableAge = 1);
  WalletGreen(const WalletGreen&) = delete;
  WalletGreen& operator=(const WalletGreen&) = delete;
  ~WalletGreen() override;

  void initialize(const std::string& path, const std::string& password) override;
  void initializeWithViewKey(const std::string& path, const std::string& password,
                             const Crypto::SecretKey& newViewSecretKey) override;
  void load(const std::string& path, const std::string& password) override;
  void load(const std::string& path, const std::string& password, std::string& extra) override;
  void shutdown() override;

  void changePassword(const std::string& oldPassword, const std::string& newPassword) override;
  void save(WalletSaveLevel saveLevel = WalletSaveLevel::SAVE_EVERYTHING, const std::string& extra = "") override;
  void exportWallet(const std::string& path, bool encrypt = true,
                    WalletSaveLevel saveLevel = WalletSaveLevel::SAVE_EVERYTHING,
                    const std::string& extra = "") override;

  size_t getAddressCount() const override;
  std::string getAddress(size_t index) const override;
  KeyPair getAddressSpendKey(const std::string& address) const override;
  KeyPair getAddressSpendKey(size_t index) const override;
  KeyPair getViewKey() const override;
  std::string createAddress(const Crypto::PublicKey& spendPublicKey) override;
  std::string createAddress(const Crypto::SecretKey& spendSecretKey) override;
  std::string createAddress() override;
  std::vector<std::string> createAddressList(const std::vector<Crypto::SecretKey>& spendSecretKeys) override;
  void deleteAddress(const std::string& address) override;

  uint64_t getActualBalance(const std::string& address) const override;
  uint64_t getActualBalance() const override;
  uint64_t getPendingBalance(const std::string& address) const override;
  uint64_t getPendingBalance() const override;

  size_t getTransactionCount() const override;
  TransactionAndTransfers getTransaction(const Crypto::Hash& transactionHash) const override;
  WalletTransaction getTransaction(size_t transactionIndex) const override;
  size_t getTransactionTransferCount(size_t transactionIndex) const override;
  TransactionTransfer getTransactionTransfer(size_t transactionIndex, size_t transferIndex) const override;
  std::vector<BlockTransactions> getTransactions(uint32_t blockIndex, size_t count) const override;
  std::vector<BlockTransactions> getTransactions(const Crypto::Hash& blockHash, size_t count) const override;
  std::vector<Crypto::Hash> getBlockHashes(uint32_t blockIndex, size_t count) const override;
  uint32_t getBlockCount() const override;
  std::vector<TransactionAndTransfers> getUnconfirmedTransactions() const override;
  std::vector<size_t> getDelayedTransactionIds() const override;

  size_t transfer(const TransferRequest& request) override;
  size_t makeTransaction(const TransferRequest& request) override;
  void commitTransaction(size_t transactionIndex) override;
  void rollbackTransaction(size_t transactionIndex) override;

  void start() override;
  void stop() override;
  WalletEvent getEvent() override;

  size_t createFusionTransaction(uint64_t threshold, uint16_t mixin, const std::vector<std::string>& sourceAddresses,
                                 const std::string& destinationAddress) override;
  bool isFusionTransaction(size_t transactionIndex) const override;
  FusionEstimate estimate(uint64_t threshold, const std::vector<std::string>& sourceAddresses) const override;

  // The calls only the console wallet makes (IConsoleWalletEngine); all run on the dispatcher.
  void initializeViewOnly(const std::string& path, const std::string& password, const std::string& address,
                          const Crypto::SecretKey& newViewSecretKey) override;
  void clearAndShutdown() override;
  void clearCachedState(bool clearTransactions, bool resetState) override;
  size_t estimateTransactionSize(const TransferRequest& request) override;
  bool isTransactionTooLarge(const TransferRequest& request) override;
  size_t getMaxTransactionSize() const override { return maxTransactionSize; }
  void processQueuedEvents() override;
  System::Dispatcher& getDispatcher() const override { return dispatcher; }

  // True when the last load found the cache unreadable and opened the wallet with its
  // chain data reset; the file as found was kept at path + ".damaged".
  bool cacheWasReset() const { return storage.cacheWasReset(); }
  // Tests lower the largest transaction size so that a few dozen outputs already make a
  // transfer too large.
  void setMaxTransactionSize(size_t size) { maxTransactionSize = size; }
  // The jobs that refresh balances as received outputs unlock.
  const WalletUnlockJobs& getUnlockJobs() const { return unlockJobs; }
  // The clock of time locks and of a converted container's creation, in seconds since 1970;
  // tests set their own.
  void setClock(std::function<uint64_t()> newClock) { clock = std::move(newClock); }

  // Observer entry points: called on the synchronizer's worker thread; all but onError only
  // post the work to the wallet's dispatcher.
  void onError(ITransfersSubscription* object, uint32_t height, std::error_code error) override;
  void onTransactionUpdated(ITransfersSubscription* object, const Crypto::Hash& transactionHash) override;
  void onTransactionDeleted(ITransfersSubscription* object, const Crypto::Hash& transactionHash) override;
  void synchronizationProgressUpdated(uint32_t processedBlockCount, uint32_t totalBlockCount) override;
  void synchronizationCompleted(std::error_code result) override;
  void onBlocksAdded(const Crypto::PublicKey& viewPublicKey, const std::vector<Crypto::Hash>& blockHashes) override;
  void onBlockchainDetach(const Crypto::PublicKey& viewPublicKey, uint32_t blockIndex) override;
  void onTransactionDeleteBegin(const Crypto::PublicKey& viewPublicKey, Crypto::Hash transactionHash) override;
  void onTransactionDeleteEnd(const Crypto::PublicKey& viewPublicKey, Crypto::Hash transactionHash) override;
  void onTransactionUpdated(const Crypto::PublicKey& viewPublicKey, const Crypto::Hash& transactionHash,
                            const std::vector<ITransfersContainer*>& containers) override;

protected:
  // Handlers, on the dispatcher; the engine's tests call them in place of a scan.
  void onSynchronizationProgressUpdated(uint32_t processedBlockCount, uint32_t totalBlockCount);
  void onSynchronizationCompleted(std::error_code result);
  void blocksAdded(const std::vector<Crypto::Hash>& addedBlockHashes);
  void blocksRollback(uint32_t blockIndex);
  void transactionUpdated(const TransactionInfo& info, const std::vector<ContainerTransactionAmounts>& amounts);
  void transactionDeleted(ITransfersSubscription* object, const Crypto::Hash& transactionHash);

  // Queues an event for getEvent; the benchmarks queue their own.
  void pushEvent(const WalletEvent& event);

  // For the engine's tests and benchmarks: what they look at or set up where no IWallet call
  // reaches. The engine itself uses none of these.
  const WalletLedger& ledger() const { return ledgerPart; }
  const WalletRecord& addressRecord(size_t addressIndex) const {
    return walletRecords.get<RandomAccessIndex>().at(addressIndex);
  }
  ITransfersSubscription* subscriptionOf(size_t addressIndex) {
    return transfersSynchronizer.getSubscription({addressRecord(addressIndex).spendPublicKey, viewPublicKey});
  }
  // The bodies of the delayed transactions, by transaction index.
  const UncommittedTransactionMap& delayedTransactions() const { return uncommittedTransactions; }
  // The events getEvent would return without waiting.
  size_t queuedEventCount() const { return events.size(); }
  // The guard that every operation and handler holds on the dispatcher; a test holds it to
  // stand for a long operation.
  System::Event& readyEvent() const { return readyEventGuard; }
  void addSynchronizerObserver(IBlockchainSynchronizerObserver& observer) {
    blockchainSynchronizer.addObserver(&observer);
  }
  // A transaction with its transfers as a loaded cache would hold it; returns its index.
  size_t addStoredTransaction(const WalletTransaction& transaction, const std::vector<TransactionTransfer>& transfers) {
    return ledgerPart.addTransaction(transaction, transfers);
  }
  // The body of the delayed transaction at the index, as makeTransaction keeps it.
  void addDelayedTransaction(size_t transactionIndex, const Transaction& body) {
    uncommittedTransactions.emplace(transactionIndex, body);
  }
  // The answers of isFusionTransaction remembered since the container was opened.
  bool remembersFusionAnswer(size_t transactionIndex) const { return fusionCache.count(transactionIndex) != 0; }
  void forgetFusionAnswers() { fusionCache.clear(); }

private:
  // Address removal and addition, shared by the operations that take addresses out or in.
  std::pair<std::vector<size_t>, std::vector<size_t>> detachAddressFromTransactions(const std::string& address);
  void deleteUncommittedTransactions(const std::vector<size_t>& transactionIndexes);
  void removeDeletedAddressesTransactions(const std::unordered_set<Crypto::PublicKey>& spendPublicKeys);
  std::vector<std::string> addWallets(const std::vector<NewAddressEntry>& entries);
  std::string createSingleAddress(const Crypto::PublicKey& spendPublicKey, const Crypto::SecretKey& spendSecretKey,
                                  uint64_t creationTimestamp);
  std::string addWallet(const Crypto::PublicKey& spendPublicKey, const Crypto::SecretKey& spendSecretKey,
                        uint64_t creationTimestamp);

  // Payments, delayed and fusion transactions.
  size_t executeTransfer(const TransferRequest& request, bool send);
  void validateTransactionParameters(const TransferRequest& request) const;
  void validateAddressTexts(const std::vector<std::string>& addresses) const;
  void validateSourceAddresses(const std::vector<std::string>& sourceAddresses) const;
  void validateChangeDestination(const std::vector<std::string>& sourceAddresses, const std::string& changeDestination,
                                 bool isFusion) const;
  void validateOrders(const std::vector<TransferOrder>& orders) const;
  bool ownsAddress(const std::string& address) const;
  AccountAddress pickChangeDestination(const std::string& changeDestination,
                                       const std::vector<std::string>& sourceAddresses) const;
  std::vector<SpendableOutputs> pickSpendableOutputs(const std::vector<std::string>& sourceAddresses) const;

  size_t storeAndRelayTransaction(const ITransactionReader& transaction,
                                  const std::vector<TransactionTransfer>& destinations, bool isFusion, bool send);
  size_t addOutgoingTransaction(const Crypto::Hash& hash, uint64_t fee, const BinaryArray& extra, uint64_t unlockTime,
                                const std::vector<TransactionTransfer>& destinations);
  void addUnconfirmedTransaction(const ITransactionReader& transaction);
  void removeUnconfirmedTransaction(const Crypto::Hash& transactionHash);
  void sendTransaction(const Transaction& transaction);
  std::error_code relay(const Transaction& transaction);
  // Runs the node call on a thread of its own and waits, on the dispatcher, for its callback.
  std::error_code callNode(const std::function<void(const INode::Callback&)>& call);

  bool checkFusionTransaction(const WalletTransaction& transaction) const;

  void logTransferRequest(const char* operation, const TransferRequest& request) const;
  void logStoredTransaction(const char* what, size_t index) const;

  void ensureInitialized() const;
  void ensureNotStopped() const;
  void ensureNotTracking() const;
  WalletTrackingMode getTrackingMode() const;

  System::Dispatcher& dispatcher;
  const CoinParameters& coinParameters;
  INode& node;
  Logging::ILogger& loggerTarget;
  std::optional<Logging::LogChannel> logger;
  bool stopped;
  WalletRecordSet walletRecords;
  WalletUnlockJobs unlockJobs;
  WalletLedger ledgerPart;
  // Remembered answers of isFusionTransaction.
  mutable std::unordered_map<size_t, bool> fusionCache;
  UncommittedTransactionMap uncommittedTransactions;
  bool synchronizerStarted;
  BlockchainSynchronizer blockchainSynchronizer;
  TransfersSyncronizer transfersSynchronizer;
  System::Event eventOccurred;
  std::queue<WalletEvent> events;
  mutable System::Event readyEventGuard;
  WalletState state;
  Crypto::PublicKey viewPublicKey;
  Crypto::SecretKey viewSecretKey;
  uint64_t actualBalance;
  uint64_t pendingBalance;
  uint64_t maxTransactionSize;
  uint32_t transactionSpendableAge;
  BlockHashList blockHashes;
  std::optional<System::SpawnGroup> timerGroup;

  std::function<uint64_t()> clock;
  // The container file with its key, password, path and cache extra.
  WalletContainerStorage storage;
  WalletTransactionBuilder transactionBuilder;

  void transactionDeleteBegin(const Crypto::Hash& transactionHash);
  void transactionDeleteEnd(const Crypto::Hash& transactionHash);
  void updateBalance(ITransfersContainer* container);
  void runUnlockJobs(uint32_t height);
  void setTransactionState(size_t transactionIndex, WalletTransactionState newState);
  // Jobs of outputs locked until a time: run once the clock passes it.
  void runTimeUnlockJobs();
  void rebuildTimeUnlockJobs();
  void startTimeUnlockTimer();
  void stopTimeUnlockTimer();

  const WalletRecord& findRecordByContainer(ITransfersContainer* container) const;
  std::string addressTextOf(const Crypto::PublicKey& spendPublicKey) const;

  Logging::LogStatement log(Logging::LogLevel level) const;
  void setLoggerCategory(const std::string& category);

  void initWithKeys(const std::string& path, const std::string& password, const Crypto::PublicKey& newViewPublicKey,
                    const Crypto::SecretKey& newViewSecretKey);
  // Takes the view keys and the records of the container the storage opened.
  void loadContainerKeys();
  // The engine's state that the container's cache holds.
  WalletCacheParts cacheParts();
  void seedKnownPoolTransactions();
  void appendKnownBlockHashes();
  void subscribeWallets();
  void startBlockchainSynchronizer();
  void stopBlockchainSynchronizer();
  void shutdownInternal();
  // Detaches from the timer, the view key's transfers and the blockchain synchronizer.
  void stopSynchronizing();
  // Wipes each record's spend secret, then forgets the records.
  void dropWalletRecords();
  void wipeSecrets();
  void rescanKeepingLocalState();

  // Old wallet files (versions 0 to 5): read into the members, written by the storage as a
  // new container at the path, the old file kept at path + ".backup".
  void convertWalletFile();
  void takeLegacyWallet(LegacyWallet& legacy);

  AccountAddress parseAddress(const std::string& address) const;
  AccountAddress parseAddressText(const std::string& address) const;
  const WalletRecord& findRecordByAddress(const AccountAddress& address) const;
  size_t indexOfTransaction(const Crypto::Hash& transactionHash) const;
  std::vector<TransactionTransfer> transfersOf(size_t transactionIndex) const;
  std::vector<BlockTransactions> collectBlockTransactions(uint32_t blockIndex, size_t count) const;
  // The succeeded transactions of a range of the height index, with their transfers, by index.
  template <typename HeightIterator>
  std::vector<TransactionAndTransfers> succeededInIndexOrder(HeightIterator first, HeightIterator last) const;
};

}
