#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include "chain/CoinParameters.h"
#include "chain/ITransaction.h"
#include "logging/LogChannel.h"
#include "transfers/ITransfersContainer.h"
#include "transfers/LockStateAmounts.h"

namespace Quorvane {

// The stored form of an owned output.
struct ContainerOutput : IncomingOutput {
  uint64_t unlockTime = 0;
  uint32_t blockHeight = UNCONFIRMED_TRANSACTION_HEIGHT;
  uint32_t transactionIndex = 0;
  // Whether it takes part in balances and output lists; see the key image rule in the .cpp.
  bool visible = true;
};

struct SpentOutputRecord : ContainerOutput {
  TransactionPosition spendingBlock;
  Crypto::Hash spendingTransactionHash = {};
  uint32_t inputInTransaction = 0;
};

// The ledger of one subscribed address: the transactions that touched it and its outputs, split
// into unconfirmed, available (confirmed, unspent) and spent. It decides whether an output is
// locked, soft-locked or unlocked, which of several outputs sharing a key image counts, and how a
// transaction moves between unconfirmed and confirmed.
//
// Thread-safe: one mutex serialises every public operation. The synchronizer's worker writes,
// the wallet's thread reads.
class TransfersContainer final : public ITransfersContainer {
public:
  // Seconds since 1970, for the time-based unlock rule.
  using Clock = std::function<uint64_t()>;
  static uint64_t systemClock();

  TransfersContainer(const CoinParameters& coinParameters, Logging::ILogger& logger, uint64_t transferSpendableAge,
                     Clock clock = &TransfersContainer::systemClock);
  TransfersContainer(const TransfersContainer&) = delete;
  TransfersContainer& operator=(const TransfersContainer&) = delete;
  ~TransfersContainer() = default;

  void save(std::ostream& out) override;
  // All or nothing: a failure leaves the previous state.
  void load(std::istream& in) override;

  uint64_t transfersCount() const override;
  uint64_t transactionsCount() const override;
  uint64_t balance(uint32_t flags) const override;
  void getOutputs(std::vector<OutputRecord>& outputs, uint32_t flags) const override;
  bool getTransactionInformation(const Crypto::Hash& transactionHash, TransactionInfo& info,
                                 uint64_t* amountIn = nullptr, uint64_t* amountOut = nullptr) const override;
  std::vector<OutputRecord> getTransactionOutputs(const Crypto::Hash& transactionHash, uint32_t flags) const override;
  std::vector<OutputRecord> getTransactionInputs(const Crypto::Hash& transactionHash, uint32_t flags) const override;
  void getUnconfirmedTransactions(std::vector<Crypto::Hash>& transactions) const override;
  std::vector<SpentOutputInfo> getSpentOutputs() const override;

  // Stores the transaction when it adds an output or spends one of this address's outputs; a
  // confirmed position also moves the current height up to it. A failure throws and leaves the
  // container as before.
  bool addTransaction(const TransactionPosition& block, const ITransactionReader& transaction,
                      const std::vector<IncomingOutput>& outputs);
  bool deleteUnconfirmedTransaction(const Crypto::Hash& transactionHash);
  // Moves an unconfirmed transaction into a block; globalIndices holds the global index of each
  // output of the transaction, in output order. A failure leaves the transaction unconfirmed.
  bool markTransactionConfirmed(const TransactionPosition& block, const Crypto::Hash& transactionHash,
                                const std::vector<uint32_t>& globalIndices);
  // Removes what the blocks from height on brought, and the unconfirmed transactions that spend
  // it; returns the removed transactions' hashes.
  std::vector<Crypto::Hash> detach(uint32_t height);
  bool advanceHeight(uint32_t height);

  // Tags of the indexes.
  struct ByHash {};
  struct ByHeight {};
  struct ByKeyImage {};
  struct ByTransaction {};
  struct BySpendingTransaction {};

  using TransactionSet = boost::multi_index_container<
      TransactionInfo,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_unique<
              boost::multi_index::tag<ByHash>,
              boost::multi_index::member<TransactionInfo, Crypto::Hash, &TransactionInfo::transactionHash>,
              std::hash<Crypto::Hash>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<ByHeight>,
              boost::multi_index::member<TransactionInfo, uint32_t, &TransactionInfo::blockHeight>>>>;

  using OutputSet = boost::multi_index_container<
      ContainerOutput, boost::multi_index::indexed_by<
                           boost::multi_index::hashed_non_unique<
                               boost::multi_index::tag<ByKeyImage>,
                               boost::multi_index::member<IncomingOutput, Crypto::KeyImage, &IncomingOutput::keyImage>,
                               std::hash<Crypto::KeyImage>>,
                           boost::multi_index::hashed_non_unique<
                               boost::multi_index::tag<ByTransaction>,
                               boost::multi_index::member<OutputRecord, Crypto::Hash, &OutputRecord::transactionHash>,
                               std::hash<Crypto::Hash>>>>;

  using SpentOutputSet = boost::multi_index_container<
      SpentOutputRecord,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_unique<
              boost::multi_index::tag<ByKeyImage>,
              boost::multi_index::member<IncomingOutput, Crypto::KeyImage, &IncomingOutput::keyImage>,
              std::hash<Crypto::KeyImage>>,
          boost::multi_index::hashed_non_unique<
              boost::multi_index::tag<ByTransaction>,
              boost::multi_index::member<OutputRecord, Crypto::Hash, &OutputRecord::transactionHash>,
              std::hash<Crypto::Hash>>,
          boost::multi_index::hashed_non_unique<
              boost::multi_index::tag<BySpendingTransaction>,
              boost::multi_index::member<SpentOutputRecord, Crypto::Hash, &SpentOutputRecord::spendingTransactionHash>,
              std::hash<Crypto::Hash>>>>;

private:
  // The visible key outputs of the unconfirmed and available sets by lock state, kept in step
  // with every change of those sets, so that a balance does not visit every output.
  struct Balances {
    // Unlock time below maxBlockNumber: a block index.
    LockStateAmounts byBlockIndex;
    // Any other unlock time: seconds since 1970.
    LockStateAmounts byTimestamp;
    // Unconfirmed outputs, and available ones without a block, locked whatever the height.
    uint64_t alwaysLocked = 0;
  };
  enum class Count { In, Out };

  void count(const OutputSet& set, const ContainerOutput& output, Count direction);
  void count(Balances& balances, bool unconfirmed, const ContainerOutput& output, Count direction) const;
  uint32_t getTransferState(const ContainerOutput& output) const;
  bool isUnlockTimeReached(uint64_t unlockTime) const;
  bool isIncluded(const ContainerOutput& output, uint32_t flags) const;

  bool addTransactionOutputs(const TransactionPosition& block, const ITransactionReader& transaction,
                             const std::vector<IncomingOutput>& outputs);
  bool addTransactionInputs(const TransactionPosition& block, const ITransactionReader& transaction);
  void eraseTransactionTransfers(const Crypto::Hash& transactionHash);
  void rollbackConfirmation(const Crypto::Hash& transactionHash);
  void updateKeyImageVisibility(const Crypto::KeyImage& keyImage);

  TransactionSet m_transactions;
  OutputSet m_unconfirmedTransfers;
  OutputSet m_availableTransfers;
  SpentOutputSet m_spentTransfers;
  // Asking for a balance moves the sums' cursors, hence mutable; guarded by m_mutex.
  mutable Balances m_balances;
  // The highest block index the container has been told about.
  uint32_t m_currentHeight = 0;
  // Blocks an output stays soft-locked after the block that holds it.
  uint64_t m_transferSpendableAge;
  const CoinParameters& m_coinParameters;
  Clock m_clock;
  mutable std::mutex m_mutex;
  Logging::LogChannel m_logger;
};

} // namespace Quorvane
