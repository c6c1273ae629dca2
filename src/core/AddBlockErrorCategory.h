#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Outcome of adding a block. There is no value 0: a successful add is one of 1 to 3, never a
// default-constructed code.
enum class AddBlockErrorCode {
  ADDED_TO_MAIN_CHAIN = 1,
  ADDED_TO_ALTERNATIVE_CHAIN = 2,
  CHAIN_SWITCHED = 3,
  ALREADY_EXISTS = 4,
  REJECTED_AS_ORPHANED = 5,
  DESERIALIZATION_ERROR = 6,
  // The block may be sound, but this node could not store it (its disk): no fault of the
  // sender, and in none of the conditions.
  NOT_STORED = 7
};

// The one instance lives for the whole program; codes compare by its address.
class AddBlockErrorCategory : public std::error_category {
public:
  static const AddBlockErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  AddBlockErrorCategory() = default;
};

std::error_code make_error_code(AddBlockErrorCode code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::AddBlockErrorCode> : true_type {};

} // namespace std
