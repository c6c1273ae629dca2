#pragma once

// Doubles for the console wallet's spend tests: the console captured for one dialogue, and a
// wallet engine whose answers for fusion, balances, sizes and sends are scripted.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli_wallet/FakeConsoleWalletEngine.h"
#include "cli_wallet/WalletOptimization.h"
#include "wallet/WalletErrors.h"

namespace Quorvane {
namespace CliTesting {

// Standard output (and, when given, standard input) redirected for one dialogue.
class Console {
public:
  explicit Console(const std::string& input = "") : input(input) {
    oldOut = std::cout.rdbuf(output.rdbuf());
    oldIn = std::cin.rdbuf(this->input.rdbuf());
  }
  ~Console() {
    std::cout.rdbuf(oldOut);
    std::cin.rdbuf(oldIn);
    std::cin.clear();
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::string text() const { return output.str(); }

private:
  std::ostringstream output;
  std::istringstream input;
  std::streambuf* oldOut;
  std::streambuf* oldIn;
};

inline Crypto::Hash hashOf(size_t index) {
  Crypto::Hash hash = {};
  hash.data[0] = static_cast<uint8_t>(index + 1);
  return hash;
}

// The engine with its answers scripted: what fusion estimates per threshold, what each fusion
// creation gives, which created transactions each look still finds unconfirmed, the balances
// read one after the other, the size of the transaction a request would make, and the sends.
class ScriptedWallet : public FakeConsoleWalletEngine {
public:
  using FakeConsoleWalletEngine::FakeConsoleWalletEngine;

  FusionEstimate estimate(uint64_t threshold, const std::vector<std::string>& sources) const override {
    EXPECT_TRUE(sources.empty());
    estimates.push_back(threshold);
    FusionEstimate result;
    auto found = readyCounts.find(threshold);
    result.fusionReadyCount = found == readyCounts.end() ? 0 : found->second;
    return result;
  }

  size_t createFusionTransaction(uint64_t threshold, uint16_t mixin, const std::vector<std::string>& sources,
                                 const std::string& destination) override {
    EXPECT_EQ(0u, mixin);
    EXPECT_TRUE(sources.empty());
    EXPECT_EQ("", destination);
    creations.push_back(threshold);
    if (created.empty()) {
      return INVALID_TRANSACTION_INDEX;
    }
    size_t index = created.front();
    created.pop_front();
    if (index == THROWS) {
      throw std::runtime_error("Threshold must be greater than 0.10");
    }
    if (index == THROWS_SYSTEM_ERROR) {
      error::throwWalletError(error::MIXIN_COUNT_TOO_BIG);
    }
    return index;
  }

  WalletTransaction getTransaction(size_t index) const override {
    WalletTransaction transaction;
    transaction.hash = hashOf(index);
    return transaction;
  }

  std::vector<TransactionAndTransfers> getUnconfirmedTransactions() const override {
    std::vector<TransactionAndTransfers> result;
    if (!unconfirmed.empty()) {
      for (size_t index : unconfirmed.front()) {
        TransactionAndTransfers entry;
        entry.transaction.hash = hashOf(index);
        result.push_back(entry);
      }
      unconfirmed.pop_front();
    }
    return result;
  }

  // The queued balances are read in turn, the last one from then on.
  uint64_t getActualBalance() const override {
    ++balanceReads;
    if (!balances.empty()) {
      balance = balances.front();
      balances.pop_front();
    }
    return balance;
  }

  uint64_t getPendingBalance() const override { return pending; }

  size_t estimateTransactionSize(const TransferRequest& request) override {
    sized.push_back(request);
    return sizeOf ? sizeOf(request) : 0;
  }

  // Sends get the indexes 100, 101, ...
  size_t transfer(const TransferRequest& request) override {
    sent.push_back(request);
    return 99 + sent.size();
  }

  static constexpr size_t THROWS = INVALID_TRANSACTION_INDEX - 1;
  static constexpr size_t THROWS_SYSTEM_ERROR = INVALID_TRANSACTION_INDEX - 2;

  std::map<uint64_t, size_t> readyCounts;
  std::deque<size_t> created;
  mutable std::deque<std::vector<size_t>> unconfirmed;
  mutable uint64_t balance = 0;
  mutable std::deque<uint64_t> balances;
  uint64_t pending = 0;
  std::function<size_t(const TransferRequest&)> sizeOf;

  mutable std::vector<uint64_t> estimates;
  std::vector<uint64_t> creations;
  mutable size_t balanceReads = 0;
  std::vector<TransferRequest> sized;
  std::vector<TransferRequest> sent;
};

} // namespace CliTesting
} // namespace Quorvane
