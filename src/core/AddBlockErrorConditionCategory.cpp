/*
 * Groups detailed error codes into broader conditions that callers can compare against. Comparing
 * a std::error_code with one of these conditions makes the standard library call equivalent, which
 * decides by the code's category and, for block-adding outcomes, also by its number. Validation
 * failures come from two other categories, each of which maps as a whole to one condition.
 */
#include "core/AddBlockErrorConditionCategory.h"

#include "core/AddBlockErrorCategory.h"
#include "core/BlockValidationErrorCategory.h"
#include "core/TransactionValidationErrorCategory.h"

namespace Quorvane {
namespace error {

namespace {

// Tests an inclusive range, so it relies on the numeric order of AddBlockErrorCode; renumbering or
// inserting values can change which condition matches. The category is compared as well, because
// equal numbers in other categories mean something else.
bool isAddBlockCode(const std::error_code& code, AddBlockErrorCode first, AddBlockErrorCode last) {
  return code.category() == AddBlockErrorCategory::instance() && code.value() >= static_cast<int>(first) &&
         code.value() <= static_cast<int>(last);
}

} // namespace

const AddBlockErrorConditionCategory& AddBlockErrorConditionCategory::instance() {
  // Conditions are compared by category address too, so all of them must refer to this one object.
  static const AddBlockErrorConditionCategory category;
  return category;
}

const char* AddBlockErrorConditionCategory::name() const noexcept {
  return "AddBlockErrorCondition";
}

std::string AddBlockErrorConditionCategory::message(int value) const {
  switch (static_cast<AddBlockErrorCondition>(value)) {
  case AddBlockErrorCondition::BLOCK_ADDED:
    return "Block successfully added";
  case AddBlockErrorCondition::BLOCK_REJECTED:
    return "Block rejected";
  case AddBlockErrorCondition::BLOCK_VALIDATION_FAILED:
    return "Block validation failed";
  case AddBlockErrorCondition::TRANSACTION_VALIDATION_FAILED:
    return "Transaction validation failed";
  case AddBlockErrorCondition::DESERIALIZATION_FAILED:
    break;
  }

  return "Unknown error condition";
}

bool AddBlockErrorConditionCategory::equivalent(const std::error_code& code, int condition) const noexcept {
  switch (static_cast<AddBlockErrorCondition>(condition)) {
  case AddBlockErrorCondition::BLOCK_ADDED:
    // The range covers 1 to 4, so a block that is already present (4) also matches BLOCK_ADDED.
    return isAddBlockCode(code, AddBlockErrorCode::ADDED_TO_MAIN_CHAIN, AddBlockErrorCode::ALREADY_EXISTS);
  case AddBlockErrorCondition::BLOCK_REJECTED:
    // First and last are the same, so this matches the value 5 alone. NOT_STORED (7) lies outside
    // every range used here and matches no condition.
    return isAddBlockCode(code, AddBlockErrorCode::REJECTED_AS_ORPHANED, AddBlockErrorCode::REJECTED_AS_ORPHANED);
  case AddBlockErrorCondition::BLOCK_VALIDATION_FAILED:
    // Any number in the category matches, so new block validation codes need no change here.
    return code.category() == BlockValidationErrorCategory::instance();
  case AddBlockErrorCondition::TRANSACTION_VALIDATION_FAILED:
    return code.category() == TransactionValidationErrorCategory::instance();
  case AddBlockErrorCondition::DESERIALIZATION_FAILED:
    return isAddBlockCode(code, AddBlockErrorCode::DESERIALIZATION_ERROR, AddBlockErrorCode::DESERIALIZATION_ERROR);
  }

  // Reached for a condition number outside the enumeration, which therefore equals no code through
  // this category.
  return false;
}

std::error_condition makeAddBlockErrorCondition(AddBlockErrorCondition condition) {
  return std::error_condition(static_cast<int>(condition), AddBlockErrorConditionCategory::instance());
}

} // namespace error
} // namespace Quorvane
