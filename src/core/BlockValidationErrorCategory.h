#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Why a block was refused; VALIDATION_SUCCESS is the zero (false) code.
enum class BlockValidationError {
  VALIDATION_SUCCESS = 0,
  WRONG_VERSION = 1,
  PARENT_BLOCK_SIZE_TOO_BIG = 2,
  PARENT_BLOCK_WRONG_VERSION = 3,
  TIMESTAMP_TOO_FAR_IN_FUTURE = 4,
  TIMESTAMP_TOO_FAR_IN_PAST = 5,
  CUMULATIVE_BLOCK_SIZE_TOO_BIG = 6,
  DIFFICULTY_OVERHEAD = 7,
  BLOCK_REWARD_MISMATCH = 8,
  CHECKPOINT_BLOCK_HASH_MISMATCH = 9,
  PROOF_OF_WORK_TOO_WEAK = 10,
  NO_TRANSACTIONS = 11,
  TRANSACTION_ABSENT_IN_POOL = 12
};

// The one instance lives for the whole program; codes compare by its address.
class BlockValidationErrorCategory : public std::error_category {
public:
  static const BlockValidationErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  BlockValidationErrorCategory() = default;
};

std::error_code make_error_code(BlockValidationError code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::BlockValidationError> : true_type {};

} // namespace std
