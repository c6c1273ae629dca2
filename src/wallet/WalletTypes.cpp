/*
 * Turns wallet enumerations into text for logs and lists. The three stream operators pick a name
 * and leave the format to writeEnum, while walletTransferTypeName returns only the name.
 */
#include "wallet/WalletTypes.h"

namespace Quorvane {

namespace {

// The number is widened before printing: a value with an 8-bit underlying type would otherwise be
// written as a character.
template <typename Enum> std::ostream& writeEnum(std::ostream& out, const char* name, Enum value) {
  return out << name << " (" << static_cast<uint64_t>(value) << ')';
}

}

std::ostream& operator<<(std::ostream& out, WalletState state) {
  switch (state) {
  case WalletState::INITIALIZED:
    return writeEnum(out, "INITIALIZED", state);
  case WalletState::NOT_INITIALIZED:
    return writeEnum(out, "NOT_INITIALIZED", state);
  }
  // Reached only by a value without a case above; 7 gives "<UNKNOWN> (7)", so the number is not
  // lost.
  return writeEnum(out, "<UNKNOWN>", state);
}

std::ostream& operator<<(std::ostream& out, WalletTrackingMode mode) {
  switch (mode) {
  case WalletTrackingMode::TRACKING:
    return writeEnum(out, "TRACKING", mode);
  case WalletTrackingMode::NOT_TRACKING:
    return writeEnum(out, "NOT_TRACKING", mode);
  case WalletTrackingMode::NO_ADDRESSES:
    return writeEnum(out, "NO_ADDRESSES", mode);
  }
  return writeEnum(out, "<UNKNOWN>", mode);
}

std::ostream& operator<<(std::ostream& out, WalletTransactionState state) {
  switch (state) {
  case WalletTransactionState::SUCCEEDED:
    return writeEnum(out, "SUCCEEDED", state);
  case WalletTransactionState::FAILED:
    return writeEnum(out, "FAILED", state);
  case WalletTransactionState::CANCELLED:
    return writeEnum(out, "CANCELLED", state);
  case WalletTransactionState::CREATED:
    return writeEnum(out, "CREATED", state);
  case WalletTransactionState::DELETED:
    return writeEnum(out, "DELETED", state);
  }
  return writeEnum(out, "<UNKNOWN>", state);
}

// Returns string literals, so the pointer stays valid for the whole run and must not be freed.
const char* walletTransferTypeName(WalletTransferType type) {
  switch (type) {
  case WalletTransferType::USUAL:
    return "USUAL";
  case WalletTransferType::DONATION:
    return "DONATION";
  case WalletTransferType::CHANGE:
    return "CHANGE";
  }
  return "<UNKNOWN>";
}

}
