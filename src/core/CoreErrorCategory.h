#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Faults of the core itself, thrown as std::system_error.
enum class CoreErrorCode { NOT_INITIALIZED = 0, CORRUPTED_BLOCKCHAIN = 1 };

// The one instance lives for the whole program; codes compare by its address.
class CoreErrorCategory : public std::error_category {
public:
  static const CoreErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  CoreErrorCategory() = default;
};

std::error_code make_error_code(CoreErrorCode code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::CoreErrorCode> : true_type {};

} // namespace std
