/*
 * Ties the transaction validation codes to the standard error_code machinery. A code is turned
 * into an error_code by make_error_code, which pairs its number with the single category object;
 * the category later turns that number back into text. A new enumerator needs a case in message,
 * or it will read as unknown.
 */
#include "core/TransactionValidationErrorCategory.h"

namespace Quorvane {
namespace error {

// A function-local static is built on first use, and the language guarantees this happens once
// even with several threads. Every error_code made here must refer to this object, since standard
// categories are equal only when their addresses are.
const TransactionValidationErrorCategory& TransactionValidationErrorCategory::instance() {
  static const TransactionValidationErrorCategory category;
  return category;
}

const char* TransactionValidationErrorCategory::name() const noexcept {
  return "TransactionValidationErrorCategory";
}

std::string TransactionValidationErrorCategory::message(int value) const {
  // The enumeration's underlying type is int, so casting any int is well defined; a value such as
  // 23 simply matches no case. There is no default label, which lets compilers warn when an
  // enumerator has no case.
  switch (static_cast<TransactionValidationError>(value)) {
  // Zero tests as false in an error_code, so success has a text but does not count as an error.
  case TransactionValidationError::VALIDATION_SUCCESS:
    return "Transaction successfully validated";
  case TransactionValidationError::NO_INPUTS:
    return "Transaction has no inputs";
  case TransactionValidationError::INPUT_UNKNOWN_TYPE:
    return "Transaction has input with unknown type";
  case TransactionValidationError::INPUT_USES_EMPTY_OUTPUT:
    return "Transaction's input uses empty output";
  case TransactionValidationError::KEY_IMAGE_NOT_IN_VALID_DOMAIN:
    return "Transaction uses key image not in the valid domain";
  case TransactionValidationError::IDENTICAL_KEY_IMAGES:
    return "Transaction has identical key images";
  case TransactionValidationError::IDENTICAL_OUTPUT_INDEXES:
    return "Transaction has identical output indexes";
  case TransactionValidationError::ALREADY_PRESENT_IN_QUEUE:
    return "Transaction is already present in the queue";
  case TransactionValidationError::INPUT_INVALID_GLOBAL_INDEX:
    return "Transaction has input with invalid global index";
  case TransactionValidationError::INPUT_USES_LOCKED_OUTPUT:
    return "Transaction uses locked input";
  case TransactionValidationError::INPUT_INVALID_SIGNATURE:
    return "Transaction has input with invalid signature";
  case TransactionValidationError::INPUT_WRONG_SIGNATURES_COUNT:
    return "Transaction has input with wrong signatures count";
  case TransactionValidationError::INPUTS_SUM_OVERFLOW:
    return "Transaction's inputs sum overflow";
  case TransactionValidationError::WRONG_INPUT_COUNT:
    return "Wrong input count";
  case TransactionValidationError::WRONG_INPUT_TYPE:
    return "Wrong input type";
  case TransactionValidationError::BASE_INPUT_WRONG_BLOCK_INDEX:
    return "Base input has wrong block index";
  case TransactionValidationError::ZERO_OUTPUT_AMOUNT:
    return "Transaction has zero output amount";
  case TransactionValidationError::OUTPUT_INVALID_KEY:
    return "Transaction has output with invalid key";
  case TransactionValidationError::OUTPUT_INVALID_SIGNATURES_COUNT:
    return "Transaction has output with invalid signatures count";
  case TransactionValidationError::UNKNOWN_OUTPUT_TYPE:
    return "Transaction has unknown output type";
  case TransactionValidationError::OUTPUTS_AMOUNT_OVERFLOW:
    return "Transaction has outputs amount overflow";
  case TransactionValidationError::WRONG_AMOUNT:
    return "Transaction wrong amount";
  case TransactionValidationError::WRONG_UNLOCK_TIME:
    return "Transaction has wrong unlock time";
  }

  // Reached only for numbers outside the enumeration, as each enumerator returns above.
  return "Unknown error";
}

// Found by argument-dependent lookup when a TransactionValidationError is converted to
// std::error_code, so it must stay in the enumeration's namespace. NO_INPUTS, for example, becomes
// value 1 in this category.
std::error_code make_error_code(TransactionValidationError code) {
  return std::error_code(static_cast<int>(code), TransactionValidationErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
