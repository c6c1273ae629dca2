#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Why a transaction was refused; VALIDATION_SUCCESS is the zero (false) code. The miner
// transaction's faults (WRONG_INPUT_COUNT, WRONG_INPUT_TYPE, BASE_INPUT_WRONG_BLOCK_INDEX,
// WRONG_UNLOCK_TIME) come back from block validation in this category too.
enum class TransactionValidationError {
  VALIDATION_SUCCESS = 0,
  NO_INPUTS = 1,
  INPUT_UNKNOWN_TYPE = 2,
  INPUT_USES_EMPTY_OUTPUT = 3,
  KEY_IMAGE_NOT_IN_VALID_DOMAIN = 4,
  IDENTICAL_KEY_IMAGES = 5,
  IDENTICAL_OUTPUT_INDEXES = 6,
  ALREADY_PRESENT_IN_QUEUE = 7,
  INPUT_INVALID_GLOBAL_INDEX = 8,
  INPUT_USES_LOCKED_OUTPUT = 9,
  INPUT_INVALID_SIGNATURE = 10,
  INPUT_WRONG_SIGNATURES_COUNT = 11,
  INPUTS_SUM_OVERFLOW = 12,
  WRONG_INPUT_COUNT = 13,
  WRONG_INPUT_TYPE = 14,
  BASE_INPUT_WRONG_BLOCK_INDEX = 15,
  ZERO_OUTPUT_AMOUNT = 16,
  OUTPUT_INVALID_KEY = 17,
  OUTPUT_INVALID_SIGNATURES_COUNT = 18,
  UNKNOWN_OUTPUT_TYPE = 19,
  OUTPUTS_AMOUNT_OVERFLOW = 20,
  WRONG_AMOUNT = 21,
  WRONG_UNLOCK_TIME = 22
};

// The one instance lives for the whole program; codes compare by its address.
class TransactionValidationErrorCategory : public std::error_category {
public:
  static const TransactionValidationErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  TransactionValidationErrorCategory() = default;
};

std::error_code make_error_code(TransactionValidationError code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::TransactionValidationError> : true_type {};

} // namespace std
