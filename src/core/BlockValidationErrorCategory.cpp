/*
 * Turns block validation results into standard error codes: make_error_code pairs a value with the
 * one category object, and that object supplies the text when a message is asked for.
 */
#include "core/BlockValidationErrorCategory.h"

namespace Quorvane {
namespace error {

const BlockValidationErrorCategory& BlockValidationErrorCategory::instance() {
  // Built on the first call, once even if several threads call together. Handing out the same
  // object is what lets two codes compare equal.
  static const BlockValidationErrorCategory category;
  return category;
}

const char* BlockValidationErrorCategory::name() const noexcept {
  return "BlockValidationErrorCategory";
}

std::string BlockValidationErrorCategory::message(int value) const {
  // There is no default label, so a compiler can warn when a new enumerator has no text. A value
  // that matches no case reaches the last return.
  switch (static_cast<BlockValidationError>(value)) {
  case BlockValidationError::VALIDATION_SUCCESS:
    return "Block validated successfully";
  case BlockValidationError::WRONG_VERSION:
    return "Wrong block version";
  case BlockValidationError::PARENT_BLOCK_SIZE_TOO_BIG:
    return "Parent block size is too big";
  case BlockValidationError::PARENT_BLOCK_WRONG_VERSION:
    return "Parent block has wrong version";
  case BlockValidationError::TIMESTAMP_TOO_FAR_IN_FUTURE:
    return "Timestamp is too far in future";
  case BlockValidationError::TIMESTAMP_TOO_FAR_IN_PAST:
    return "Timestamp is too far in past";
  case BlockValidationError::CUMULATIVE_BLOCK_SIZE_TOO_BIG:
    return "Cumulative block size is too big";
  case BlockValidationError::DIFFICULTY_OVERHEAD:
    return "Block difficulty overhead occurred";
  case BlockValidationError::BLOCK_REWARD_MISMATCH:
    return "Block reward doesn't match expected reward";
  case BlockValidationError::CHECKPOINT_BLOCK_HASH_MISMATCH:
    return "Checkpoint block hash mismatch";
  case BlockValidationError::PROOF_OF_WORK_TOO_WEAK:
    return "Proof of work is too weak";
  case BlockValidationError::NO_TRANSACTIONS:
    return "New block must have at least one transaction";
  case BlockValidationError::TRANSACTION_ABSENT_IN_POOL:
    return "Block's transaction is absent in transaction pool";
  }

  return "Unknown error";
}

// The converting constructor of std::error_code finds this by argument-dependent lookup, so a
// BlockValidationError can be returned where an error_code is expected.
std::error_code make_error_code(BlockValidationError code) {
  return std::error_code(static_cast<int>(code), BlockValidationErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
