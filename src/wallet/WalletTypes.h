#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "crypto/CryptoTypes.h"

namespace Quorvane {

// Block height of a transaction that is not in a block.
constexpr uint32_t WALLET_UNCONFIRMED_TRANSACTION_HEIGHT = std::numeric_limits<uint32_t>::max();

// The transaction index of none: what a fusion with nothing to merge returns.
constexpr size_t WALLET_INVALID_TRANSACTION_ID = std::numeric_limits<size_t>::max();

enum class WalletState : uint32_t { INITIALIZED = 0, NOT_INITIALIZED = 1 };

// The kind of the addresses a wallet holds: all have spend secret keys or none has.
enum class WalletTrackingMode : uint32_t { TRACKING = 0, NOT_TRACKING = 1, NO_ADDRESSES = 2 };

enum class WalletTransactionState : uint8_t { SUCCEEDED = 0, FAILED = 1, CANCELLED = 2, CREATED = 3, DELETED = 4 };

enum class WalletTransferType : uint8_t { USUAL = 0, DONATION = 1, CHANGE = 2 };

// How much a save puts into the cache; the value is the cache's first byte.
enum class WalletSaveLevel : uint8_t { SAVE_KEYS = 0, SAVE_TRANSACTIONS = 1, SAVE_EVERYTHING = 2 };

// One transaction of the wallet as the queries return it.
struct WalletTransaction {
  WalletTransactionState state = WalletTransactionState::SUCCEEDED;
  // Seconds since 1970; 0 until the transaction's block is known.
  uint64_t timestamp = 0;
  uint32_t blockHeight = WALLET_UNCONFIRMED_TRANSACTION_HEIGHT;
  Crypto::Hash hash = {};
  // The net change of the wallet's balance; negative when it spends.
  int64_t totalAmount = 0;
  uint64_t fee = 0;
  // Seconds since 1970 when this wallet built it.
  uint64_t creationTime = 0;
  uint64_t unlockTime = 0;
  std::string extra;
  bool isBase = false;
};

struct TransactionTransfer {
  WalletTransferType type = WalletTransferType::USUAL;
  // Empty for an amount that no known address accounts for.
  std::string address;
  // Negative when the address sends.
  int64_t amount = 0;
};

// Log texts: the value's name, a blank and the number in parentheses; "<UNKNOWN>" for a
// value outside the enumeration.
std::ostream& operator<<(std::ostream& out, WalletState state);
std::ostream& operator<<(std::ostream& out, WalletTrackingMode mode);
std::ostream& operator<<(std::ostream& out, WalletTransactionState state);
// The name alone (the transfer list printer adds the number itself).
const char* walletTransferTypeName(WalletTransferType type);

}
