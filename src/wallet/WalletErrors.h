#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// The codes of every failure the wallet engine reports; the front ends show and compare
// their texts. 13 is a gap: it is never raised and the numbers after it do not move.
enum WalletErrorCodes {
  NOT_INITIALIZED = 1,
  ALREADY_INITIALIZED,
  WRONG_STATE,
  WRONG_PASSWORD,
  INTERNAL_WALLET_ERROR,
  MIXIN_COUNT_TOO_BIG,
  BAD_ADDRESS,
  TRANSACTION_SIZE_TOO_BIG,
  WRONG_AMOUNT,
  SUM_OVERFLOW,
  ZERO_DESTINATION,
  TX_CANCEL_IMPOSSIBLE,
  OPERATION_CANCELLED = 14,
  TX_TRANSFER_IMPOSSIBLE,
  WRONG_VERSION,
  FEE_TOO_SMALL,
  KEY_GENERATION_ERROR,
  INDEX_OUT_OF_RANGE,
  ADDRESS_ALREADY_EXISTS,
  TRACKING_MODE,
  WRONG_PARAMETERS,
  OBJECT_NOT_FOUND,
  WALLET_NOT_FOUND,
  CHANGE_ADDRESS_REQUIRED,
  CHANGE_ADDRESS_NOT_FOUND,
  DESTINATION_ADDRESS_REQUIRED,
  DESTINATION_ADDRESS_NOT_FOUND,
  BAD_PAYMENT_ID,
  BAD_TRANSACTION_EXTRA
};

// One process-wide, constant-initialised instance; every wallet error code is made from it.
class WalletErrorCategory : public std::error_category {
public:
  static WalletErrorCategory INSTANCE;

  constexpr WalletErrorCategory() = default;

  const char* name() const noexcept override;
  // The text of the code; "Unknown error" for 13 and every value outside 1 to 30.
  std::string message(int code) const override;
};

inline std::error_code make_error_code(WalletErrorCodes code) {
  return std::error_code(static_cast<int>(code), WalletErrorCategory::INSTANCE);
}

// Throws std::system_error with the code; its what() is the code's text alone, or the
// message, ": " and the code's text. Built out of line, where no other category is in view.
[[noreturn]] void throwWalletError(WalletErrorCodes code);
[[noreturn]] void throwWalletError(WalletErrorCodes code, const std::string& message);

}
}

namespace std {
template <> struct is_error_code_enum<Quorvane::error::WalletErrorCodes> : true_type {};
}
