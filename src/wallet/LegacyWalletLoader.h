#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "crypto/CryptoTypes.h"
#include "wallet/WalletCacheSerializer.h"
#include "wallet/WalletContainer.h"
#include "wallet/WalletIndices.h"
#include "wallet/WalletTypes.h"

namespace Common {
class IInputStream;
}

namespace Quorvane {

// One address of an old wallet file.
struct LegacyWalletEntry {
  Crypto::PublicKey spendPublicKey = {};
  // All zero for a tracking address.
  Crypto::SecretKey spendSecretKey = {};
  uint64_t pendingBalance = 0;
  uint64_t actualBalance = 0;
  uint64_t creationTimestamp = 0;

  LegacyWalletEntry() = default;
  LegacyWalletEntry(const LegacyWalletEntry&) = default;
  LegacyWalletEntry& operator=(const LegacyWalletEntry&) = default;
  ~LegacyWalletEntry();
};

// An unlock job of an old file; walletIndex is below the number of addresses.
struct LegacyUnlockJob {
  uint32_t blockHeight = 0;
  Crypto::Hash transactionHash = {};
  uint64_t walletIndex = 0;
};

// Everything an old wallet file (versions 0 to 5) holds, as plain records, after the
// loader's own adjustments (transfer normalisation and balance reset below version 5).
// What needs the synchronization stack is left to the wallet engine: subscribing the
// addresses, loading `transfersSynchronizerState`, mapping each unlock job's wallet index to
// its transfers container, and marking coinbase transactions from the containers (version
// 5 with details and cache).
struct LegacyWallet {
  uint32_t version = 0;
  Crypto::PublicKey viewPublicKey = {};
  Crypto::SecretKey viewSecretKey = {};
  std::vector<LegacyWalletEntry> wallets;
  bool details = false;
  // Set only for a version-5 file whose cache fields were read.
  bool cache = false;
  WalletTransactionSet transactions;
  WalletTransferList transfers;
  // Totals of a version-5 cache; 0 otherwise.
  uint64_t actualBalance = 0;
  uint64_t pendingBalance = 0;
  std::string transfersSynchronizerState;
  std::vector<LegacyUnlockJob> unlockJobs;
  UncommittedTransactionMap uncommittedTransactions;

  LegacyWallet() = default;
  LegacyWallet(const LegacyWallet&) = delete;
  LegacyWallet& operator=(const LegacyWallet&) = delete;
  ~LegacyWallet();
};

// Reads old wallet files: the common header ("version"), the version-1 format (one address,
// the body encrypted at once) and the field-encrypted format of versions 0 and 2 to 5 (one
// IV per field, counting up from "chacha_iv"). Every failure is thrown: wallet error 16 for
// a version above 5; wallet error 4 when the keys cannot be read or do not match (a wrong
// password), with the key checks' texts; wallet error 7 for mixed tracking and spending
// addresses; wallet error 5 for a damaged file (a version-1 transfer range outside the
// transfers, an unlock job of an unknown address); a stored count that the bytes left cannot
// hold is refused before anything is reserved; otherwise the error of the layer below.
// Stateless; any thread.
class LegacyWalletLoader {
public:
  static constexpr uint64_t UNKNOWN_SIZE = std::numeric_limits<uint64_t>::max();

  // Reads a whole old file from `source`, `size` bytes long when known.
  static void load(const ChaCha8Key& key, Common::IInputStream& source, LegacyWallet& wallet,
                   uint64_t size = UNKNOWN_SIZE);

  // Old field-encrypted files store no coinbase flag: once the addresses are subscribed and
  // their transfers state is loaded, a transaction is a coinbase one when the first
  // container (in address order) that knows it shows a total input of 0.
  static void markBaseTransactions(const WalletRecordSet& records, WalletTransactionSet& transactions);
};

}
