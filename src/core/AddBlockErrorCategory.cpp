/*
 * Connects the block-adding outcomes to std::error_code. make_error_code pairs an outcome's number
 * with the single category object, and the standard library calls message on that object to get
 * the text.
 */
#include "core/AddBlockErrorCategory.h"

namespace Quorvane {
namespace error {

const AddBlockErrorCategory& AddBlockErrorCategory::instance() {
  // A function-local static is built on first use, with thread-safe initialization, and keeps one
  // address, on which category comparison depends.
  static const AddBlockErrorCategory category;
  return category;
}

const char* AddBlockErrorCategory::name() const noexcept {
  return "AddBlockErrorCategory";
}

std::string AddBlockErrorCategory::message(int value) const {
  // There is no default case, so compilers can warn about an unhandled enumerator; unknown numbers
  // fall through to the last return.
  switch (static_cast<AddBlockErrorCode>(value)) {
  case AddBlockErrorCode::ADDED_TO_MAIN_CHAIN:
    return "Block added to main chain";
  case AddBlockErrorCode::ADDED_TO_ALTERNATIVE_CHAIN:
    return "Block added to alternative chain";
  case AddBlockErrorCode::CHAIN_SWITCHED:
    return "Chain switched";
  case AddBlockErrorCode::ALREADY_EXISTS:
    return "Block already exists";
  case AddBlockErrorCode::REJECTED_AS_ORPHANED:
    return "Block rejected as orphaned";
  case AddBlockErrorCode::DESERIALIZATION_ERROR:
    return "Deserialization error";
  case AddBlockErrorCode::NOT_STORED:
    return "Block not stored: the node cannot write its chain";
  }

  return "Unknown error";
}

std::error_code make_error_code(AddBlockErrorCode code) {
  // The successful outcomes are nonzero too, so the resulting code tests true as a bool even when
  // the block was added. Compare it with a value or condition instead.
  return std::error_code(static_cast<int>(code), AddBlockErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
