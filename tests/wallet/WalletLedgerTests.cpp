/*
 * Checks how the ledger keeps a list of transactions beside a list of transfers that refer to them
 * by index, and how both change as a wallet scans. Each test starts from the fixture's empty
 * ledger, fills it through addTransaction or addChainTransaction, calls one or more ledger
 * operations, and then reads the transactions and each one's run of transfers back. The helpers
 * reduce a transfer to an address and an amount, where a negative amount is spent, a positive one
 * is received and an empty address means unattributed. Many ledger calls return whether anything
 * changed, and the tests check that answer as well as the data.
 */
#include "wallet/WalletLedger.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace {

// Fills the whole hash with one byte, so two hashes are equal exactly when their values are equal.
// Transactions within a test therefore need different values.
Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash;
  std::memset(hash.data, value, sizeof(hash.data));
  return hash;
}

// Turns a small number into a pointer that serves only as an identity. No object lies behind it,
// so code that receives it may compare, store or pass it on but must not dereference it.
ITransfersContainer* containerOf(uintptr_t value) {
  return reinterpret_cast<ITransfersContainer*>(value);
}

TransactionTransfer transferOf(const std::string& address, int64_t amount) {
  TransactionTransfer transfer;
  transfer.type = WalletTransferType::USUAL;
  transfer.address = address;
  transfer.amount = amount;
  return transfer;
}

// The totals decide what the ledger derives from the info: in the tests below, totalIn 0 gives a
// base transaction with no fee, while 30 in and 25 out give a fee of 5.
TransactionInfo infoOf(const Crypto::Hash& hash, uint32_t height, uint64_t totalIn, uint64_t totalOut) {
  TransactionInfo info;
  info.transactionHash = hash;
  info.blockHeight = height;
  info.timestamp = 1000;
  info.totalAmountIn = totalIn;
  info.totalAmountOut = totalOut;
  return info;
}

// A ledger whose containers 1 and 2 are the addresses "A" and "B".
class WalletLedgerTest : public testing::Test {
protected:
  const std::string a = "A";
  const std::string b = "B";
  ITransfersContainer* const containerA = containerOf(1);
  ITransfersContainer* const containerB = containerOf(2);
  WalletLedger ledger;
  // Everything but containerA is answered with B, so a test that needs a third container must
  // extend this mapping first.
  const WalletLedger::AddressOf addressOf = [this](ITransfersContainer* container) {
    return container == containerA ? a : b;
  };

  // Returns the index the ledger gave the transaction, which is what the other ledger calls take.
  // The totalAmount is not summed from the transfers, so a test that depends on it must pass it.
  size_t addTransaction(const Crypto::Hash& hash, WalletTransactionState state, uint32_t height,
                        const std::vector<TransactionTransfer>& transfers, int64_t totalAmount = 0) {
    WalletTransaction transaction;
    transaction.hash = hash;
    transaction.state = state;
    transaction.blockHeight = height;
    transaction.totalAmount = totalAmount;
    return ledger.addTransaction(transaction, transfers);
  }

  const WalletTransaction& transactionAt(size_t index) const {
    return ledger.transactions().get<RandomAccessIndex>()[index];
  }

  // Copies the run in ledger order, so comparisons with the result check the order of the
  // transfers too. A transaction without transfers has an empty run and gives an empty vector.
  std::vector<std::pair<std::string, int64_t>> transfersAt(size_t index) const {
    std::vector<std::pair<std::string, int64_t>> result;
    auto run = ledger.transferRunOf(index);
    for (auto it = run.first; it != run.second; ++it) {
      result.emplace_back(it->second.address, it->second.amount);
    }
    return result;
  }
};

}

TEST_F(WalletLedgerTest, reconciliationKeepsOneTransferPerAddressAndDirection) {
  const std::string other = "another wallet's address";
  using Transfers = std::vector<std::pair<std::string, int64_t>>;

  // Inputs are negative both in the amounts per container and in allInputs. The totals cover the
  // whole transaction, so whatever the containers do not account for belongs under the empty
  // address.
  struct Case {
    const char* name;
    Transfers before;
    std::vector<ContainerTransactionAmounts> amounts;
    int64_t allInputs;
    int64_t allOutputs;
    Transfers after;
    bool changed;
  };
  // In the first case A receives 5 of 8, so 8 - 5 = 3 goes to the empty address, and the input of
  // -9 stays unattributed because A spent nothing. In the third, the named outputs 5 + 10 exceed
  // 8, so the other wallet's transfer is dropped and the remainder is again 3. In the fourth, the
  // total is 5, the remainder is 0 and no empty output appears. In the last, A's amounts are both
  // 0, so its old -10 is removed and returns as unattributed input.
  const std::vector<Case> cases = {
      {"pays A only", {}, {{containerA, 0, 5}}, -9, 8, {{a, 5}, {"", -9}, {"", 3}}, true},
      {"reported again", {{a, 5}, {"", -9}, {"", 3}}, {{containerA, 0, 5}}, -9, 8, {{a, 5}, {"", -9}, {"", 3}}, false},
      {"named outputs above the total",
       {{a, 5}, {other, 10}, {"", 3}},
       {{containerA, 0, 5}},
       -9,
       8,
       {{a, 5}, {"", -9}, {"", 3}},
       true},
      {"named outputs equal to mine", {{a, 5}, {other, 10}}, {{containerA, 0, 5}}, -9, 5, {{a, 5}, {"", -9}}, true},
      {"two addresses send and receive",
       {},
       {{containerA, -10, 0}, {containerB, -4, 13}},
       -14,
       13,
       {{a, -10}, {b, -4}, {b, 13}},
       true},
      {"an address no longer spends",
       {{a, -10}, {b, 7}},
       {{containerA, 0, 0}, {containerB, 0, 7}},
       -10,
       7,
       {{b, 7}, {"", -10}},
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<TransactionTransfer> before;
    for (const auto& entry : c.before) {
      before.push_back(transferOf(entry.first, entry.second));
    }
    // Each case gets its own transaction in the same ledger, with hash values 10 to 15 that stay
    // clear of the 40 and 50 onwards used further down.
    size_t index = addTransaction(hashOf(static_cast<uint8_t>(10 + i)), WalletTransactionState::SUCCEEDED, 0, before);
    EXPECT_EQ(c.changed, ledger.syncTransactionTransfers(index, c.amounts, c.allInputs, c.allOutputs, addressOf));
    EXPECT_EQ(c.after, transfersAt(index));
  }

  // Two input transfers of one address become one.
  size_t index = addTransaction(hashOf(40), WalletTransactionState::SUCCEEDED, 0,
                                {transferOf(a, -3), transferOf(a, -4), transferOf(b, 2)});
  size_t first = ledger.firstTransferOf(index);
  // The amount passed replaces the sum of the old transfers and is not added to it: -3 and -4
  // become -10. B's transfer has the other sign and another address, so it stays.
  EXPECT_TRUE(ledger.setAddressTransferAmount(index, first, a, -10));
  EXPECT_EQ((Transfers{{a, -10}, {b, 2}}), transfersAt(index));

  // States on a refresh.
  struct StateCase {
    WalletTransactionState before;
    uint32_t height;
    WalletTransactionState after;
  };
  // A block height turns even a failed or cancelled transaction into a success. Without one,
  // FAILED and CREATED are kept, but DELETED becomes SUCCEEDED, since the transaction has been
  // seen again.
  const StateCase states[] = {
      {WalletTransactionState::FAILED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, WalletTransactionState::FAILED},
      {WalletTransactionState::FAILED, 3, WalletTransactionState::SUCCEEDED},
      {WalletTransactionState::DELETED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, WalletTransactionState::SUCCEEDED},
      {WalletTransactionState::CREATED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, WalletTransactionState::CREATED},
      {WalletTransactionState::CANCELLED, 3, WalletTransactionState::SUCCEEDED},
  };
  for (size_t i = 0; i < sizeof(states) / sizeof(states[0]); ++i) {
    // The transaction starts unconfirmed, so the cases with height 3 also exercise the move into a
    // block.
    size_t position = addTransaction(hashOf(static_cast<uint8_t>(50 + i)), states[i].before,
                                     WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, {});
    ledger.refreshTransactionInfo(position, infoOf(hashOf(static_cast<uint8_t>(50 + i)), states[i].height, 1, 1), 0);
    EXPECT_EQ(states[i].after, ledger.transactions().get<RandomAccessIndex>()[position].state) << i;
  }
}

TEST_F(WalletLedgerTest, aChainTransactionIsAddedAndRefreshedFromItsInfo) {
  TransactionInfo info = infoOf(hashOf(1), 7, 0, 25);
  info.unlockTime = 12;
  info.extra = {1, 2, 3};
  size_t index = ledger.addChainTransaction(info, 25);
  ASSERT_EQ(0u, index);
  const WalletTransaction& added = ledger.transactions().get<RandomAccessIndex>()[index];
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, added.state);
  EXPECT_EQ(7u, added.blockHeight);
  EXPECT_EQ(25, added.totalAmount);
  EXPECT_TRUE(added.isBase);
  // With no inputs the fee must be 0; taking 0 - 25 in unsigned arithmetic would wrap to a huge
  // number.
  EXPECT_EQ(0u, added.fee);
  EXPECT_EQ(12u, added.unlockTime);
  EXPECT_EQ(std::string("\x01\x02\x03"), added.extra);

  // The same info and the same amount leave nothing to update, so the refresh reports no change.
  EXPECT_FALSE(ledger.refreshTransactionInfo(index, info, 25));
  // Spent inputs: no longer a base transaction; the fee is not recomputed on a refresh.
  EXPECT_TRUE(ledger.refreshTransactionInfo(index, infoOf(hashOf(1), 8, 30, 25), -5));
  const WalletTransaction& refreshed = ledger.transactions().get<RandomAccessIndex>()[index];
  EXPECT_EQ(8u, refreshed.blockHeight);
  EXPECT_EQ(-5, refreshed.totalAmount);
  EXPECT_FALSE(refreshed.isBase);
  EXPECT_EQ(0u, refreshed.fee);

  size_t spending = ledger.addChainTransaction(infoOf(hashOf(2), 9, 30, 25), -30);
  EXPECT_EQ(1u, spending);
  EXPECT_EQ(5u, ledger.transactions().get<RandomAccessIndex>()[spending].fee);

  // Neither transaction has transfers yet, so the first position for index 1 is 0, where the new
  // transfer is inserted. Afterwards index 1 still begins at 0 and index 2 would begin at 1, just
  // past it.
  EXPECT_TRUE(ledger.setAddressTransferAmount(spending, ledger.firstTransferOf(spending), a, -30));
  EXPECT_EQ(0u, ledger.firstTransferOf(spending));
  EXPECT_EQ(1u, ledger.firstTransferOf(spending + 1));
  ledger.clear();
  EXPECT_TRUE(ledger.transactions().empty());
  EXPECT_TRUE(ledger.transfers().empty());
}

TEST_F(WalletLedgerTest, aRemovedAddressLeavesItsSpendsUnattributedAndItsOnlyTransactionsDeleted) {
  using Transfers = std::vector<std::pair<std::string, int64_t>>;
  const std::string other = "another wallet's address";
  // Answers for the addresses that remain after the removal, so A already counts as foreign here.
  auto isOwn = [this](const std::string& text) { return text == b; };
  // Spent by A beside an unattributed input, and received by B: B keeps it.
  size_t shared = addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 5,
                                 {transferOf(a, -10), transferOf("", -4), transferOf("", -1), transferOf(b, 6)}, -4);
  // Received by A only, from another wallet: nothing of the container remains.
  size_t received =
      addTransaction(hashOf(2), WalletTransactionState::SUCCEEDED, 6, {transferOf(a, 8), transferOf(other, -8)});
  // Neither names A.
  size_t untouched = addTransaction(hashOf(3), WalletTransactionState::SUCCEEDED, 7, {transferOf(b, 3)});

  // The first list holds each transaction that named the address, the second only those left
  // without any own address.
  WalletLedger::Detached detached = ledger.detachAddress(a, isOwn);
  EXPECT_EQ((std::vector<size_t>{shared, received}), detached.first);
  EXPECT_EQ(std::vector<size_t>{received}, detached.second);

  // A's -10 joins the unattributed -4 and -1 in a single transfer of -15.
  EXPECT_EQ((Transfers{{"", -15}, {b, 6}}), transfersAt(shared));
  const auto& transactions = ledger.transactions().get<RandomAccessIndex>();
  // A's share is taken out of the old total: -4 - (-10) = 6, which is what B received.
  EXPECT_EQ(6, transactions[shared].totalAmount);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, transactions[shared].state);
  EXPECT_EQ(5u, transactions[shared].blockHeight);

  // A deleted transaction keeps its transfers as they were, A's included, though its total falls
  // by A's 8 from 0 to -8.
  EXPECT_EQ((Transfers{{a, 8}, {other, -8}}), transfersAt(received));
  EXPECT_EQ(-8, transactions[received].totalAmount);
  EXPECT_EQ(WalletTransactionState::DELETED, transactions[received].state);
  EXPECT_EQ(WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, transactions[received].blockHeight);

  EXPECT_EQ((Transfers{{b, 3}}), transfersAt(untouched));
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, transactions[untouched].state);
}

TEST_F(WalletLedgerTest, aTransactionGoneFromTheChainIsCancelledAndLeavesItsBlock) {
  struct Case {
    WalletTransactionState before;
    uint32_t height;
    WalletTransactionState after;
    bool changed;
  };
  const uint32_t unconfirmed = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
  // The changed flag covers the height as well as the state: a FAILED transaction at height 4
  // stays FAILED but leaves its block, so it reports a change, while an unconfirmed one does not.
  // FAILED, CANCELLED and DELETED survive the removal; only SUCCEEDED and CREATED become
  // CANCELLED.
  const Case cases[] = {
      {WalletTransactionState::SUCCEEDED, 4, WalletTransactionState::CANCELLED, true},
      {WalletTransactionState::SUCCEEDED, unconfirmed, WalletTransactionState::CANCELLED, true},
      {WalletTransactionState::CREATED, unconfirmed, WalletTransactionState::CANCELLED, true},
      {WalletTransactionState::FAILED, unconfirmed, WalletTransactionState::FAILED, false},
      {WalletTransactionState::FAILED, 4, WalletTransactionState::FAILED, true},
      {WalletTransactionState::CANCELLED, unconfirmed, WalletTransactionState::CANCELLED, false},
      {WalletTransactionState::DELETED, 4, WalletTransactionState::DELETED, true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    size_t index = addTransaction(hashOf(static_cast<uint8_t>(i + 1)), c.before, c.height, {transferOf(a, 3)});
    EXPECT_EQ(c.changed, ledger.markRemovedFromChain(index)) << i;
    EXPECT_EQ(c.after, transactionAt(index).state) << i;
    EXPECT_EQ(unconfirmed, transactionAt(index).blockHeight) << i;
    EXPECT_EQ((std::vector<std::pair<std::string, int64_t>>{{a, 3}}), transfersAt(index)) << i;
  }

  // A state set twice changes once.
  EXPECT_TRUE(ledger.setTransactionState(0, WalletTransactionState::SUCCEEDED));
  EXPECT_FALSE(ledger.setTransactionState(0, WalletTransactionState::SUCCEEDED));

  // A rescan starts with every transaction cancelled and out of its block, transfers kept.
  addTransaction(hashOf(60), WalletTransactionState::SUCCEEDED, 9, {transferOf(b, 1)});
  // Unlike markRemovedFromChain, this overrides FAILED and DELETED too, both of which are in the
  // ledger at this point.
  ledger.cancelAll();
  for (size_t i = 0; i < ledger.transactions().size(); ++i) {
    EXPECT_EQ(WalletTransactionState::CANCELLED, transactionAt(i).state) << i;
    EXPECT_EQ(unconfirmed, transactionAt(i).blockHeight) << i;
  }
  // Seven cases and the one added afterwards have one transfer each, so both lists must hold eight
  // entries.
  EXPECT_EQ(ledger.transactions().size(), ledger.transfers().size());
}

TEST_F(WalletLedgerTest, aCopyLeavesOutDroppedTransactionsAndRenumbersTheTransfersOfTheRest) {
  using Transfers = std::vector<std::pair<std::string, int64_t>>;
  addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 1, {transferOf(a, 5), transferOf("", -5)});
  addTransaction(hashOf(2), WalletTransactionState::DELETED, 1, {transferOf(a, 7)});
  addTransaction(hashOf(3), WalletTransactionState::CREATED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, {});
  addTransaction(hashOf(4), WalletTransactionState::DELETED, 2, {});
  addTransaction(hashOf(5), WalletTransactionState::SUCCEEDED, 3, {transferOf(b, 2)});
  const size_t transferCount = ledger.transfers().size();

  auto copy = ledger.copyWithout(
      [](const WalletTransaction& transaction) { return transaction.state == WalletTransactionState::DELETED; });
  const auto& transactions = copy.first.get<RandomAccessIndex>();
  // Stops the test on a wrong size, because the lines below index into the list.
  ASSERT_EQ(3u, transactions.size());
  EXPECT_EQ(hashOf(1), transactions[0].hash);
  EXPECT_EQ(hashOf(3), transactions[1].hash);
  EXPECT_EQ(hashOf(5), transactions[2].hash);
  std::vector<std::pair<size_t, std::pair<std::string, int64_t>>> transfers;
  for (const auto& entry : copy.second) {
    transfers.push_back({entry.first, {entry.second.address, entry.second.amount}});
  }
  // Old indexes 0, 2 and 4 become 0, 1 and 2. B's transfer therefore moves from 4 to 2, and no
  // transfer carries index 1, because that transaction had none.
  EXPECT_EQ((std::vector<std::pair<size_t, std::pair<std::string, int64_t>>>{{0, {a, 5}}, {0, {"", -5}}, {2, {b, 2}}}),
            transfers);

  // The ledger itself keeps everything.
  EXPECT_EQ(5u, ledger.transactions().size());
  EXPECT_EQ(transferCount, ledger.transfers().size());
  // Index 1 still means the deleted transaction here; after the restore below it means the one
  // without transfers.
  EXPECT_EQ((Transfers{{a, 7}}), transfersAt(1));

  // What a cache held replaces the lists.
  ledger.restore(std::move(copy.first), std::move(copy.second));
  ASSERT_EQ(3u, ledger.transactions().size());
  EXPECT_EQ(hashOf(5), transactionAt(2).hash);
  EXPECT_EQ((Transfers{{b, 2}}), transfersAt(2));
  EXPECT_TRUE(transfersAt(1).empty());
}
