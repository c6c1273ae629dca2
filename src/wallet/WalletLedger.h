#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "transfers/ITransfersContainer.h"
#include "wallet/WalletIndices.h"

namespace Quorvane {

// One container's share of a transaction: what it spends (0 or negative) and receives.
struct ContainerTransactionAmounts {
  ITransfersContainer* container = nullptr;
  int64_t inputAmount = 0;
  int64_t outputAmount = 0;
};

// The container's transactions and their transfers, and how a transaction's record and
// transfers follow what the transfers containers report of it. It writes no log: the engine
// says what changed, from what these calls return.
class WalletLedger {
public:
  using TransferRun = std::pair<WalletTransferList::const_iterator, WalletTransferList::const_iterator>;
  // The address text of a container's record; throws for a container no record has.
  using AddressOf = std::function<std::string(ITransfersContainer*)>;
  // Indexes of the transactions whose amounts changed, and of those left without an address
  // of the container (now deleted).
  using Detached = std::pair<std::vector<size_t>, std::vector<size_t>>;

  const WalletTransactionSet& transactions() const { return transactionSet; }
  const WalletTransferList& transfers() const { return transferList; }
  void clear();
  // Replaces both lists with what a loaded cache or an old wallet file holds.
  void restore(WalletTransactionSet&& transactions, WalletTransferList&& transfers);
  // The two lists without the transactions `dropped` accepts and their transfers; the
  // transfers of those kept name their new indexes. What a save writes.
  std::pair<WalletTransactionSet, WalletTransferList>
  copyWithout(const std::function<bool(const WalletTransaction&)>& dropped) const;

  // A transaction the wallet made itself, with its transfers, after all others; returns its
  // index.
  size_t addTransaction(const WalletTransaction& transaction, const std::vector<TransactionTransfer>& transfers);
  // The index must be below the count; true when the state changed.
  bool setTransactionState(size_t index, WalletTransactionState state);
  // The chain and the pool no longer hold the transaction: a created or succeeded one is
  // cancelled, and it leaves its block. True when anything changed.
  bool markRemovedFromChain(size_t index);
  // Every transaction cancelled and out of its block, for a rescan to confirm again.
  void cancelAll();

  // The transfers of a transaction, and the position of its first (where one would go).
  TransferRun transferRunOf(size_t index) const;
  size_t firstTransferOf(size_t index) const;

  // A transaction first seen in the chain or the pool; returns its index.
  size_t addChainTransaction(const TransactionInfo& info, int64_t balance);
  // Brings the record at the index up to date with the info; true when anything changed.
  bool refreshTransactionInfo(size_t index, const TransactionInfo& info, int64_t balance);
  // Makes the transaction's transfers say what each container spends and receives, with what
  // no container accounts for of the totals in the transfer without an address; true when
  // anything changed.
  bool syncTransactionTransfers(size_t index, const std::vector<ContainerTransactionAmounts>& amounts,
                                int64_t allInputs, int64_t allOutputs, const AddressOf& addressOf);
  // One transfer of the amount's direction for the address (the first kept, the others
  // erased), added at the end of the run when there is none; true when anything changed.
  bool setAddressTransferAmount(size_t index, size_t first, const std::string& address, int64_t amount);
  // Takes a removed address out of every transaction: its spends join the transfer without an
  // address, its amounts leave the totals, and a transaction whose transfers name no address
  // isOwnAddress accepts becomes deleted.
  Detached detachAddress(const std::string& address, const std::function<bool(const std::string&)>& isOwnAddress);

private:
  WalletTransactionSet transactionSet;
  WalletTransferList transferList;

  bool syncUnattributedTransfers(size_t index, size_t first, const std::set<std::string>& addresses, int64_t known,
                                 int64_t mine, int64_t total, bool outputs);
  void addAddressTransfer(size_t index, size_t first, const std::string& address, int64_t amount);
  std::map<std::string, std::pair<int64_t, int64_t>> knownAmountsByAddress(size_t index, size_t first) const;
  bool eraseTransfersWhere(size_t index, size_t first, const std::function<bool(bool, const std::string&)>& predicate);
  bool eraseAddressTransfers(size_t index, size_t first, const std::string& address, bool outputs);
  bool eraseOtherAddressTransfers(size_t index, size_t first, const std::set<std::string>& addresses, bool outputs);
  static TransactionTransfer transferOfAmount(const std::string& address, int64_t amount);
};

}
