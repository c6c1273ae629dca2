#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chain/ChainRecords.h"
#include "crypto/CryptoTypes.h"
#include "wallet/WalletContainer.h"

namespace WalletTest {

// An old wallet file (versions 0 to 5) as the tests describe it. The writer lays it out
// byte by byte from the old formats' tables, without the loader's code.
struct LegacyFile {
  struct Address {
    Crypto::PublicKey spendPublicKey = {};
    Crypto::SecretKey spendSecretKey = {};
    uint64_t pendingBalance = 0;
    uint64_t actualBalance = 0;
    uint64_t creationTimestamp = 0;
  };

  struct Transaction {
    uint8_t state = 0;
    uint64_t timestamp = 0;
    uint32_t blockHeight = 0;
    Crypto::Hash hash = {};
    int64_t totalAmount = 0;
    uint64_t fee = 0;
    uint64_t creationTime = 0;
    uint64_t unlockTime = 0;
    std::string extra;
    // Version 1 only.
    bool isCoinbase = false;
    uint64_t firstTransferId = ~0ull;
    uint64_t transferCount = 0;
  };

  struct Transfer {
    // Not stored by version 1, whose transactions name their transfer ranges instead.
    uint64_t transactionId = 0;
    std::string address;
    int64_t amount = 0;
    // Stored from version 3 on.
    uint8_t type = 0;
  };

  struct UnlockJob {
    uint32_t blockHeight = 0;
    Crypto::Hash transactionHash = {};
    uint64_t walletIndex = 0;
  };

  uint32_t version = 5;
  uint64_t firstIv = 1000;
  Crypto::PublicKey viewPublicKey = {};
  Crypto::SecretKey viewSecretKey = {};
  std::vector<Address> addresses;
  bool details = false;
  bool cache = false;
  std::vector<Transaction> transactions;
  std::vector<Transfer> transfers;
  uint64_t actualBalance = 0;
  uint64_t pendingBalance = 0;
  std::string transfersSynchronizerState;
  std::vector<UnlockJob> unlockJobs;
  std::vector<std::pair<uint64_t, Quorvane::Transaction>> uncommittedTransactions;
};

std::string writeLegacyFile(const LegacyFile& file, const Quorvane::ChaCha8Key& key);

}
