#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Request-level failures of the payment gate's wallet service. Clients see only the text
// and the bare value, so values must never be renumbered.
enum class WalletServiceError {
  WRONG_KEY_FORMAT = 1,
  WRONG_PAYMENT_ID_FORMAT = 2,
  WRONG_HASH_FORMAT = 3,
  OBJECT_NOT_FOUND = 4,
  DUPLICATE_KEY = 5,
  KEYS_NOT_DETERMINISTIC = 6,
  // An export name that would leave the container's folder or replace a file.
  WRONG_FILE_NAME = 7
};

// The one instance lives for the whole program; codes compare by its address.
class WalletServiceErrorCategory : public std::error_category {
public:
  static const WalletServiceErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  WalletServiceErrorCategory() = default;
};

std::error_code make_error_code(WalletServiceError code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::WalletServiceError> : true_type {};

} // namespace std
