#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Failures of the chain database layer.
enum class DataBaseErrorCode { NOT_INITIALIZED = 1, ALREADY_INITIALIZED = 2, INTERNAL_ERROR = 3, IO_ERROR = 4 };

// The one instance lives for the whole program; codes compare by its address.
class DataBaseErrorCategory : public std::error_category {
public:
  static const DataBaseErrorCategory& instance();

  const char* name() const noexcept override;
  // Values outside the enumeration read "Unknown error".
  std::string message(int value) const override;

private:
  DataBaseErrorCategory() = default;
};

std::error_code make_error_code(DataBaseErrorCode code);

} // namespace error
} // namespace Quorvane

namespace std {

template <> struct is_error_code_enum<Quorvane::error::DataBaseErrorCode> : true_type {};

} // namespace std
