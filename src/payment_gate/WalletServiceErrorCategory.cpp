/*
 * Turns WalletServiceError values into std::error_code: make_error_code pairs the number with one
 * shared category object, which later maps that number back to text.
 */
#include "payment_gate/WalletServiceErrorCategory.h"

namespace Quorvane {
namespace error {

// std::error_code compares categories by address, so codes match only while all of them refer to
// this one object, built on first call.
const WalletServiceErrorCategory& WalletServiceErrorCategory::instance() {
  static const WalletServiceErrorCategory category;
  return category;
}

const char* WalletServiceErrorCategory::name() const noexcept {
  return "WalletServiceErrorCategory";
}

std::string WalletServiceErrorCategory::message(int value) const {
  switch (static_cast<WalletServiceError>(value)) {
  case WalletServiceError::WRONG_KEY_FORMAT:
    return "Wrong key format";
  case WalletServiceError::WRONG_PAYMENT_ID_FORMAT:
    return "Wrong payment id format";
  case WalletServiceError::WRONG_HASH_FORMAT:
    return "Wrong block id format";
  case WalletServiceError::OBJECT_NOT_FOUND:
    return "Requested object not found";
  case WalletServiceError::DUPLICATE_KEY:
    return "Duplicate key";
  case WalletServiceError::KEYS_NOT_DETERMINISTIC:
    return "Keys not deterministic";
  case WalletServiceError::WRONG_FILE_NAME:
    return "Wrong file name";
  }
  // Reached by a number that matches no case, since an error_code can hold any int.
  return "Unknown error";
}

// An enumerator equal to 0 would test as success.
std::error_code make_error_code(WalletServiceError code) {
  return std::error_code(static_cast<int>(code), WalletServiceErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
