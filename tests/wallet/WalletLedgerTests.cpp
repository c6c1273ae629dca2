#include "wallet/WalletLedger.h"

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace Quorvane;

namespace {

Crypto::Hash hashOf(uint8_t value) {
  Crypto::Hash hash;
  std::memset(hash.data, value, sizeof(hash.data));
  return hash;
}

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
  const WalletLedger::AddressOf addressOf = [this](ITransfersContainer* container) {
    return container == containerA ? a : b;
  };

  size_t addTransaction(const Crypto::Hash& hash, WalletTransactionState state, uint32_t height,
      const std::vector<TransactionTransfer>& transfers) {
    WalletTransaction transaction;
    transaction.hash = hash;
    transaction.state = state;
    transaction.blockHeight = height;
    ledger.transactions().get<RandomAccessIndex>().push_back(transaction);
    size_t index = ledger.transactions().size() - 1;
    for (const auto& transfer : transfers) {
      ledger.transfers().emplace_back(index, transfer);
    }
    return index;
  }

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

  struct Case {
    const char* name;
    Transfers before;
    std::vector<ContainerTransactionAmounts> amounts;
    int64_t allInputs;
    int64_t allOutputs;
    Transfers after;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"pays A only", {}, {{containerA, 0, 5}}, -9, 8, {{a, 5}, {"", -9}, {"", 3}}, true},
      {"reported again", {{a, 5}, {"", -9}, {"", 3}}, {{containerA, 0, 5}}, -9, 8, {{a, 5}, {"", -9}, {"", 3}}, false},
      {"named outputs above the total", {{a, 5}, {other, 10}, {"", 3}}, {{containerA, 0, 5}}, -9, 8,
          {{a, 5}, {"", -9}, {"", 3}}, true},
      {"named outputs equal to mine", {{a, 5}, {other, 10}}, {{containerA, 0, 5}}, -9, 5, {{a, 5}, {"", -9}}, true},
      {"two addresses send and receive", {}, {{containerA, -10, 0}, {containerB, -4, 13}}, -14, 13,
          {{a, -10}, {b, -4}, {b, 13}}, true},
      {"an address no longer spends", {{a, -10}, {b, 7}}, {{containerA, 0, 0}, {containerB, 0, 7}}, -10, 7,
          {{b, 7}, {"", -10}}, true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::vector<TransactionTransfer> before;
    for (const auto& entry : c.before) {
      before.push_back(transferOf(entry.first, entry.second));
    }
    size_t index = addTransaction(hashOf(static_cast<uint8_t>(10 + i)), WalletTransactionState::SUCCEEDED, 0, before);
    EXPECT_EQ(c.changed, ledger.syncTransactionTransfers(index, c.amounts, c.allInputs, c.allOutputs, addressOf));
    EXPECT_EQ(c.after, transfersAt(index));
  }

  // Two input transfers of one address become one.
  size_t index = addTransaction(hashOf(40), WalletTransactionState::SUCCEEDED, 0,
      {transferOf(a, -3), transferOf(a, -4), transferOf(b, 2)});
  size_t first = ledger.firstTransferOf(index);
  EXPECT_TRUE(ledger.setAddressTransferAmount(index, first, a, -10));
  EXPECT_EQ((Transfers{{a, -10}, {b, 2}}), transfersAt(index));

  // States on a refresh.
  struct StateCase {
    WalletTransactionState before;
    uint32_t height;
    WalletTransactionState after;
  };
  const StateCase states[] = {
      {WalletTransactionState::FAILED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, WalletTransactionState::FAILED},
      {WalletTransactionState::FAILED, 3, WalletTransactionState::SUCCEEDED},
      {WalletTransactionState::DELETED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, WalletTransactionState::SUCCEEDED},
      {WalletTransactionState::CREATED, WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, WalletTransactionState::CREATED},
      {WalletTransactionState::CANCELLED, 3, WalletTransactionState::SUCCEEDED},
  };
  for (size_t i = 0; i < sizeof(states) / sizeof(states[0]); ++i) {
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
  EXPECT_EQ(0u, added.fee);
  EXPECT_EQ(12u, added.unlockTime);
  EXPECT_EQ(std::string("\x01\x02\x03"), added.extra);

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

  ledger.transfers().emplace_back(spending, transferOf(a, -30));
  EXPECT_EQ(0u, ledger.firstTransferOf(spending));
  EXPECT_EQ(1u, ledger.firstTransferOf(spending + 1));
  ledger.clear();
  EXPECT_TRUE(ledger.transactions().empty());
  EXPECT_TRUE(ledger.transfers().empty());
}

TEST_F(WalletLedgerTest, aRemovedAddressLeavesItsSpendsUnattributedAndItsOnlyTransactionsDeleted) {
  using Transfers = std::vector<std::pair<std::string, int64_t>>;
  const std::string other = "another wallet's address";
  auto isOwn = [this](const std::string& text) { return text == b; };
  // Spent by A beside an unattributed input, and received by B: B keeps it.
  size_t shared = addTransaction(hashOf(1), WalletTransactionState::SUCCEEDED, 5,
      {transferOf(a, -10), transferOf("", -4), transferOf("", -1), transferOf(b, 6)});
  ledger.transactions().get<RandomAccessIndex>().modify(ledger.transactions().get<RandomAccessIndex>().begin(),
      [](WalletTransaction& transaction) { transaction.totalAmount = -4; });
  // Received by A only, from another wallet: nothing of the container remains.
  size_t received = addTransaction(hashOf(2), WalletTransactionState::SUCCEEDED, 6,
      {transferOf(a, 8), transferOf(other, -8)});
  // Neither names A.
  size_t untouched = addTransaction(hashOf(3), WalletTransactionState::SUCCEEDED, 7, {transferOf(b, 3)});

  WalletLedger::Detached detached = ledger.detachAddress(a, isOwn);
  EXPECT_EQ((std::vector<size_t>{shared, received}), detached.first);
  EXPECT_EQ(std::vector<size_t>{received}, detached.second);

  EXPECT_EQ((Transfers{{"", -15}, {b, 6}}), transfersAt(shared));
  const auto& transactions = ledger.transactions().get<RandomAccessIndex>();
  EXPECT_EQ(6, transactions[shared].totalAmount);
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, transactions[shared].state);
  EXPECT_EQ(5u, transactions[shared].blockHeight);

  EXPECT_EQ((Transfers{{a, 8}, {other, -8}}), transfersAt(received));
  EXPECT_EQ(-8, transactions[received].totalAmount);
  EXPECT_EQ(WalletTransactionState::DELETED, transactions[received].state);
  EXPECT_EQ(WALLET_UNCONFIRMED_TRANSACTION_HEIGHT, transactions[received].blockHeight);

  EXPECT_EQ((Transfers{{b, 3}}), transfersAt(untouched));
  EXPECT_EQ(WalletTransactionState::SUCCEEDED, transactions[untouched].state);
}
