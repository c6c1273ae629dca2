#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Coarse outcomes of adding a block. A result is tested with `==` against a condition:
// BLOCK_ADDED takes in a block that already existed; the two validation conditions take in
// every code of their category, the zero code included.
enum class AddBlockErrorCondition {
  BLOCK_ADDED = 0,
  BLOCK_REJECTED = 1,
  BLOCK_VALIDATION_FAILED = 2,
  TRANSACTION_VALIDATION_FAILED = 3,
  DESERIALIZATION_FAILED = 4
};

// The one instance lives for the whole program; conditions compare by its address.
class AddBlockErrorConditionCategory : public std::error_category {
public:
  static const AddBlockErrorConditionCategory& instance();

  const char* name() const noexcept override;
  // DESERIALIZATION_FAILED and values outside the enumeration read "Unknown error condition".
  std::string message(int value) const override;
  bool equivalent(const std::error_code& code, int condition) const noexcept override;

private:
  AddBlockErrorConditionCategory() = default;
};

std::error_condition makeAddBlockErrorCondition(AddBlockErrorCondition condition);

// Found by argument-dependent lookup when a condition converts implicitly.
inline std::error_condition make_error_condition(AddBlockErrorCondition condition) {
  return makeAddBlockErrorCondition(condition);
}

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_condition_enum<Quorvane::error::AddBlockErrorCondition> : true_type {};

} // namespace std
