/*
 * Keeps the wallet's transaction records and their transfers in step with what the transfers
 * containers report. A record's position in the random-access index is its id, so records are
 * appended or changed in place and none is erased on its own. The transfer list is sorted by that
 * id; the lookups are binary searches, so each insertion goes to the end of its transaction's run.
 * For a transaction seen on the chain, addChainTransaction or refreshTransactionInfo sets the
 * record and syncTransactionTransfers then fits the transfers to the containers' amounts. Amounts
 * are signed: spends are negative, receipts positive, and an empty address holds what no address
 * accounts for.
 */
#include "wallet/WalletLedger.h"

#include <algorithm>
#include <iterator>

namespace Quorvane {

void WalletLedger::clear() {
  transactionSet.clear();
  transferList.clear();
}

// Nothing is checked here: the transfers must already be sorted by transaction index and name
// positions in the given set, because transferRunOf searches them by bisection.
void WalletLedger::restore(WalletTransactionSet&& transactions, WalletTransferList&& transfers) {
  transactionSet = std::move(transactions);
  transferList = std::move(transfers);
}

// Walks both lists once, side by side, which works because transfers are sorted by transaction
// index. The predicate is called once for each transaction, in index order.
std::pair<WalletTransactionSet, WalletTransferList>
WalletLedger::copyWithout(const std::function<bool(const WalletTransaction&)>& dropped) const {
  std::pair<WalletTransactionSet, WalletTransferList> copy;
  size_t droppedCount = 0;
  auto transfer = transferList.begin();
  const auto& source = transactionSet.get<RandomAccessIndex>();
  for (size_t index = 0; index < source.size(); ++index) {
    const WalletTransaction& transaction = source[index];
    bool drop = dropped(transaction);
    if (!drop) {
      copy.first.get<RandomAccessIndex>().push_back(transaction);
    }
    while (transfer != transferList.end() && transfer->first < index) {
      ++transfer;
    }
    for (; transfer != transferList.end() && transfer->first == index; ++transfer) {
      if (!drop) {
        // Each kept transaction moves down by the number dropped before it. With transactions 0, 1
        // and 2 and 1 dropped, the transfers of 2 are stored under 1, which is where its record
        // lands in the copy.
        copy.second.emplace_back(index - droppedCount, transfer->second);
      }
    }
    if (drop) {
      ++droppedCount;
    }
  }
  return copy;
}

// Takes the index before the insertion, so it is the new record's position. It is higher than any
// index in use, so appending the transfers keeps the list sorted. The hash must not be in the set
// yet, since the index by hash is unique.
size_t WalletLedger::addTransaction(const WalletTransaction& transaction,
                                    const std::vector<TransactionTransfer>& transfers) {
  size_t index = transactionSet.size();
  transactionSet.get<RandomAccessIndex>().push_back(transaction);
  for (const auto& transfer : transfers) {
    transferList.emplace_back(index, transfer);
  }
  return index;
}

bool WalletLedger::setTransactionState(size_t index, WalletTransactionState state) {
  auto& transactions = transactionSet.get<RandomAccessIndex>();
  auto position = transactions.begin() + static_cast<std::ptrdiff_t>(index);
  if (position->state == state) {
    return false;
  }
  // Elements of a multi-index container are read-only through iterators; modify changes them and
  // lets the container update its other indexes.
  transactions.modify(position, [state](WalletTransaction& transaction) { transaction.state = state; });
  return true;
}

// Failed, cancelled and deleted transactions keep their state and lose just their height. Changing
// the height reorders the index by height but not the random-access one, so the transaction's id
// stays the same.
bool WalletLedger::markRemovedFromChain(size_t index) {
  bool changed = false;
  auto& transactions = transactionSet.get<RandomAccessIndex>();
  transactions.modify(transactions.begin() + static_cast<std::ptrdiff_t>(index), [&](WalletTransaction& transaction) {
    if (transaction.state == WalletTransactionState::CREATED ||
        transaction.state == WalletTransactionState::SUCCEEDED) {
      transaction.state = WalletTransactionState::CANCELLED;
      changed = true;
    }
    if (transaction.blockHeight != WALLET_UNCONFIRMED_TRANSACTION_HEIGHT) {
      transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
      changed = true;
    }
  });
  return changed;
}

// Unlike markRemovedFromChain, this overrides every state, failed and deleted included. The loop
// runs over the random-access index, whose order does not depend on the height being changed.
void WalletLedger::cancelAll() {
  auto& transactions = transactionSet.get<RandomAccessIndex>();
  for (auto it = transactions.begin(); it != transactions.end(); ++it) {
    transactions.modify(it, [](WalletTransaction& transaction) {
      transaction.state = WalletTransactionState::CANCELLED;
      transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
    });
  }
}

// The comparison looks at the index alone, so the empty transfer in the searched pair is just a
// filler. For a transaction without transfers both iterators point to the place where its first
// one would go.
WalletLedger::TransferRun WalletLedger::transferRunOf(size_t index) const {
  return std::equal_range(transferList.begin(), transferList.end(), std::make_pair(index, TransactionTransfer()),
                          [](const auto& left, const auto& right) { return left.first < right.first; });
}

size_t WalletLedger::addChainTransaction(const TransactionInfo& info, int64_t balance) {
  WalletTransaction transaction;
  transaction.state = WalletTransactionState::SUCCEEDED;
  transaction.timestamp = info.timestamp;
  transaction.blockHeight = info.blockHeight;
  transaction.hash = info.transactionHash;
  transaction.totalAmount = balance;
  // A transaction without inputs is a base one. It has no fee, and subtracting its outputs from
  // zero inputs would not give one. Otherwise the fee is the difference: 100 in and 90 out make
  // 10.
  transaction.isBase = info.totalAmountIn == 0;
  transaction.fee = transaction.isBase ? 0 : info.totalAmountIn - info.totalAmountOut;
  transaction.creationTime = info.timestamp;
  transaction.unlockTime = info.unlockTime;
  transaction.extra.assign(info.extra.begin(), info.extra.end());
  size_t index = transactionSet.size();
  transactionSet.get<RandomAccessIndex>().push_back(transaction);
  return index;
}

// Each field is compared before it is written, so the result is true just when the record really
// differs. The fee, unlock time and creation time are left as they were.
bool WalletLedger::refreshTransactionInfo(size_t index, const TransactionInfo& info, int64_t balance) {
  bool changed = false;
  auto& transactions = transactionSet.get<RandomAccessIndex>();
  auto position = transactions.begin() + static_cast<std::ptrdiff_t>(index);
  transactions.modify(position, [&](WalletTransaction& transaction) {
    if (transaction.blockHeight != info.blockHeight) {
      transaction.blockHeight = info.blockHeight;
      changed = true;
    }
    if (transaction.timestamp != info.timestamp) {
      transaction.timestamp = info.timestamp;
      changed = true;
    }
    WalletTransactionState state = transaction.state;
    // The height was updated above, so this judges the newly reported height and not the one
    // stored before.
    bool confirmed = transaction.blockHeight != WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
    // A failed or created transaction needs a block to count as succeeded. A cancelled or deleted
    // one becomes succeeded as soon as it is reported, even while unconfirmed.
    if (state == WalletTransactionState::FAILED || state == WalletTransactionState::CREATED) {
      if (confirmed) {
        state = WalletTransactionState::SUCCEEDED;
      }
    } else if (state != WalletTransactionState::SUCCEEDED) {
      state = WalletTransactionState::SUCCEEDED;
    }
    if (state != transaction.state) {
      transaction.state = state;
      changed = true;
    }
    if (transaction.totalAmount != balance) {
      transaction.totalAmount = balance;
      changed = true;
    }
    // Extra data already stored is kept; the reported data just fills an empty field.
    if (transaction.extra.empty() && !info.extra.empty()) {
      transaction.extra.assign(info.extra.begin(), info.extra.end());
      changed = true;
    }
    bool isBase = info.totalAmountIn == 0;
    if (transaction.isBase != isBase) {
      transaction.isBase = isBase;
      changed = true;
    }
  });
  return changed;
}

// Gives a position instead of an iterator because inserting into or erasing from the vector
// invalidates iterators. The position holds while the transaction's own run is edited, as nothing
// before it moves.
size_t WalletLedger::firstTransferOf(size_t index) const {
  return static_cast<size_t>(transferRunOf(index).first - transferList.begin());
}

// Sums spends into the first number of the pair and receipts into the second. Transfers of -3, -4
// and 10 for one address give (-7, 10). The transfer without an address is left out, so the result
// covers named addresses alone.
std::map<std::string, std::pair<int64_t, int64_t>> WalletLedger::knownAmountsByAddress(size_t index,
                                                                                       size_t first) const {
  std::map<std::string, std::pair<int64_t, int64_t>> known;
  for (size_t i = first; i < transferList.size() && transferList[i].first == index; ++i) {
    const TransactionTransfer& transfer = transferList[i].second;
    if (transfer.address.empty()) {
      continue;
    }
    if (transfer.amount < 0) {
      known[transfer.address].first += transfer.amount;
    } else {
      known[transfer.address].second += transfer.amount;
    }
  }
  return known;
}

// The predicate gets true for a receipt and false for a spend; a zero amount counts as a spend.
// After an erasure the position stays put, because the next transfer has moved into it.
bool WalletLedger::eraseTransfersWhere(size_t index, size_t first,
                                       const std::function<bool(bool, const std::string&)>& predicate) {
  bool erased = false;
  size_t position = first;
  while (position < transferList.size() && transferList[position].first == index) {
    const TransactionTransfer& transfer = transferList[position].second;
    if (predicate(transfer.amount > 0, transfer.address)) {
      transferList.erase(transferList.begin() + static_cast<std::ptrdiff_t>(position));
      erased = true;
    } else {
      ++position;
    }
  }
  return erased;
}

bool WalletLedger::eraseAddressTransfers(size_t index, size_t first, const std::string& address, bool outputs) {
  return eraseTransfersWhere(index, first, [&](bool isOutput, const std::string& transferAddress) {
    return isOutput == outputs && transferAddress == address;
  });
}

// An empty address is also "other" unless the set holds one, so the unattributed transfer of that
// direction goes too.
bool WalletLedger::eraseOtherAddressTransfers(size_t index, size_t first, const std::set<std::string>& addresses,
                                              bool outputs) {
  return eraseTransfersWhere(index, first, [&](bool isOutput, const std::string& transferAddress) {
    return isOutput == outputs && addresses.count(transferAddress) == 0;
  });
}

// Adds without looking for an existing transfer of the address, so it suits callers that have
// found none in that direction. The search for the run's end starts at `first`, since everything
// before it has a lower index.
void WalletLedger::addAddressTransfer(size_t index, size_t first, const std::string& address, int64_t amount) {
  auto end = std::upper_bound(
      transferList.begin() + static_cast<std::ptrdiff_t>(first), transferList.end(), index,
      [](size_t value, const std::pair<size_t, TransactionTransfer>& entry) { return value < entry.first; });
  transferList.insert(end, std::make_pair(index, transferOfAmount(address, amount)));
}

TransactionTransfer WalletLedger::transferOfAmount(const std::string& address, int64_t amount) {
  TransactionTransfer transfer;
  transfer.type = WalletTransferType::USUAL;
  transfer.address = address;
  transfer.amount = amount;
  return transfer;
}

// The sign of the amount picks the direction, with zero on the spending side. If an address has -3
// and -4 and the amount is -7, the first becomes -7 and the second is erased.
bool WalletLedger::setAddressTransferAmount(size_t index, size_t first, const std::string& address, int64_t amount) {
  bool outputs = amount > 0;
  bool changed = false;
  bool found = false;
  size_t position = first;
  while (position < transferList.size() && transferList[position].first == index) {
    TransactionTransfer& transfer = transferList[position].second;
    if ((transfer.amount > 0) == outputs && transfer.address == address) {
      if (!found) {
        found = true;
        if (transfer.amount != amount) {
          transfer.amount = amount;
          changed = true;
        }
      } else {
        transferList.erase(transferList.begin() + static_cast<std::ptrdiff_t>(position));
        changed = true;
        // The erasure moved the next transfer into this position, so stepping on would skip it.
        continue;
      }
    }
    ++position;
  }
  if (!found) {
    // The loop stopped one past the run, so inserting here keeps the transaction's transfers
    // contiguous.
    transferList.insert(transferList.begin() + static_cast<std::ptrdiff_t>(position),
                        std::make_pair(index, transferOfAmount(address, amount)));
    changed = true;
  }
  return changed;
}

// Settles one direction. `known` is the sum over named addresses in the list, `mine` the sum the
// containers report, and `total` the whole transaction's sum, all with the same sign. If known is
// 70 of a total of 100, the transfer without an address gets 30.
bool WalletLedger::syncUnattributedTransfers(size_t index, size_t first, const std::set<std::string>& addresses,
                                             int64_t known, int64_t mine, int64_t total, bool outputs) {
  bool changed = false;
  auto magnitude = [](int64_t value) {
    // Negating after the conversion to unsigned is defined for the lowest int64_t too, where
    // negating the signed value would overflow.
    return value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  };
  // The list names more than the transaction moves, so the addresses outside the containers cannot
  // all be right and are erased. The rest is then counted from the containers' sum: known 120,
  // mine 70 and total 100 leave 30 without an address.
  if (magnitude(total) < magnitude(known)) {
    changed |= eraseOtherAddressTransfers(index, first, addresses, outputs);
    if (mine == total) {
      changed |= eraseAddressTransfers(index, first, std::string(), outputs);
    } else {
      changed |= setAddressTransferAmount(index, first, std::string(), total - mine);
    }
  } else if (known == total) {
    changed |= eraseAddressTransfers(index, first, std::string(), outputs);
  } else {
    changed |= setAddressTransferAmount(index, first, std::string(), total - known);
  }
  return changed;
}

// Works in two passes: first each container's address is matched to its reported amounts, then
// what remains of the totals goes to the transfer without an address. `allInputs` must be negative
// or zero, like the containers' input amounts, because the two are compared directly.
bool WalletLedger::syncTransactionTransfers(size_t index, const std::vector<ContainerTransactionAmounts>& amounts,
                                            int64_t allInputs, int64_t allOutputs, const AddressOf& addressOf) {
  bool changed = false;
  size_t first = firstTransferOf(index);
  auto known = knownAmountsByAddress(index, first);
  int64_t myInputs = 0;
  int64_t myOutputs = 0;
  std::set<std::string> inputAddresses;
  std::set<std::string> outputAddresses;
  for (const auto& entry : amounts) {
    std::string address = addressOf(entry.container);
    // An address not yet in the list gets a zero pair here, which leads to an added transfer
    // below.
    const auto sums = known[address];
    if (sums.first != entry.inputAmount) {
      // The sums differ, so a known sum of zero means the reported amount is not zero and no empty
      // transfer is added. If the sums agree, the transfers stay as they are, even when several
      // make up the amount.
      if (sums.first == 0) {
        addAddressTransfer(index, first, address, entry.inputAmount);
        changed = true;
      } else if (entry.inputAmount != 0) {
        changed |= setAddressTransferAmount(index, first, address, entry.inputAmount);
      } else {
        changed |= eraseAddressTransfers(index, first, address, false);
      }
    }
    if (sums.second != entry.outputAmount) {
      if (sums.second == 0) {
        addAddressTransfer(index, first, address, entry.outputAmount);
        changed = true;
      } else if (entry.outputAmount != 0) {
        changed |= setAddressTransferAmount(index, first, address, entry.outputAmount);
      } else {
        changed |= eraseAddressTransfers(index, first, address, true);
      }
    }
    myInputs += entry.inputAmount;
    myOutputs += entry.outputAmount;
    if (entry.inputAmount != 0) {
      inputAddresses.insert(address);
    }
    if (entry.outputAmount != 0) {
      outputAddresses.insert(address);
    }
  }

  // Summed again because the first pass changed the list. It also counts addresses that belong to
  // no container, such as the recipients of a payment, so their amounts are not put down as
  // unattributed.
  known = knownAmountsByAddress(index, first);
  int64_t knownInputs = 0;
  int64_t knownOutputs = 0;
  for (const auto& entry : known) {
    knownInputs += entry.second.first;
    knownOutputs += entry.second.second;
  }
  changed |= syncUnattributedTransfers(index, first, inputAddresses, knownInputs, myInputs, allInputs, false);
  changed |= syncUnattributedTransfers(index, first, outputAddresses, knownOutputs, myOutputs, allOutputs, true);
  return changed;
}

// Goes through every transaction and keeps all records in place, so the indexes returned stay
// valid. Receipts of the removed address keep their transfers and its name; just their amounts
// leave the total.
WalletLedger::Detached WalletLedger::detachAddress(const std::string& address,
                                                   const std::function<bool(const std::string&)>& isOwnAddress) {
  std::vector<size_t> changed;
  std::vector<size_t> orphaned;
  auto& transactions = transactionSet.get<RandomAccessIndex>();

  for (size_t index = 0; index < transactions.size(); ++index) {
    // Searched anew for each transaction, since the edits made for the one before may have
    // invalidated iterators. Not transferRunOf, because the transfers are changed through these
    // iterators.
    auto run = std::equal_range(transferList.begin(), transferList.end(), std::make_pair(index, TransactionTransfer()),
                                [](const auto& left, const auto& right) { return left.first < right.first; });
    int64_t outgoing = 0;
    int64_t incoming = 0;
    int64_t unattributed = 0;
    bool ownAddressRemains = false;
    for (auto it = run.first; it != run.second; ++it) {
      TransactionTransfer& transfer = it->second;
      if (transfer.address == address) {
        if (transfer.amount < 0) {
          outgoing += transfer.amount;
          transfer.address.clear();
        } else {
          incoming += transfer.amount;
        }
      } else if (transfer.address.empty()) {
        if (transfer.amount < 0) {
          unattributed += transfer.amount;
        }
      } else if (!ownAddressRemains && isOwnAddress(transfer.address)) {
        ownAddressRemains = true;
      }
    }

    if (outgoing != 0) {
      // The removed address's spends join the transfer that no address accounts for.
      bool merged = false;
      // Turned into positions before the erasures below invalidate the run's iterators.
      size_t position = static_cast<size_t>(run.first - transferList.begin());
      size_t end = static_cast<size_t>(run.second - transferList.begin());
      for (size_t i = position; i < end;) {
        TransactionTransfer& transfer = transferList[i].second;
        // The spends cleared above now look the same as those that had no address before, so the
        // first one takes both sums and the others are erased. A removed spend of -5 and an
        // unattributed -2 become one transfer of -7.
        if (transfer.address.empty() && transfer.amount < 0) {
          if (!merged) {
            transfer.amount = outgoing + unattributed;
            merged = true;
            ++i;
          } else {
            transferList.erase(transferList.begin() + static_cast<std::ptrdiff_t>(i));
            --end;
          }
        } else {
          ++i;
        }
      }
      if (!merged) {
        TransactionTransfer transfer;
        transfer.type = WalletTransferType::USUAL;
        transfer.amount = outgoing + unattributed;
        transferList.insert(transferList.begin() + static_cast<std::ptrdiff_t>(end), std::make_pair(index, transfer));
      }
    }

    auto position = transactions.begin() + static_cast<std::ptrdiff_t>(index);
    transactions.modify(position, [&](WalletTransaction& transaction) {
      // Outgoing is negative, so subtracting the sum undoes both parts. With -5 spent and 8
      // received by the address, a total of 10 becomes 7.
      transaction.totalAmount -= outgoing + incoming;
      if (!ownAddressRemains) {
        transaction.state = WalletTransactionState::DELETED;
        transaction.blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
      }
    });
    // Depends on the remaining addresses alone, so a transaction the removed address had no part
    // in is listed as well when its transfers name no own address.
    if (!ownAddressRemains) {
      orphaned.push_back(index);
    }
    // Tests the two sums apart, so spending 5 and receiving 5 still counts as a change although
    // the total stays the same.
    if (outgoing != 0 || incoming != 0) {
      changed.push_back(index);
    }
  }
  return {changed, orphaned};
}

}
