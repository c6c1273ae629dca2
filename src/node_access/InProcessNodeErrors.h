#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Errors of a node that runs in the wallet's own process. The numbering follows the remote
// node's codes; NetworkError and NodeBusy are never reported here.
enum class InProcessNodeErrorCode {
  NotInitialized = 1,
  AlreadyInitialized,
  NetworkError,
  NodeBusy,
  InternalNodeError,
  RequestParameterError
};

class InProcessNodeErrorCategory : public std::error_category {
public:
  // The one instance; codes compare by it.
  static InProcessNodeErrorCategory INSTANCE;

  const char* name() const noexcept override;
  std::string message(int code) const override;

private:
  InProcessNodeErrorCategory() = default;
};

std::error_code make_error_code(InProcessNodeErrorCode code);

} // namespace error
} // namespace Quorvane

namespace std {
template <> struct is_error_code_enum<Quorvane::error::InProcessNodeErrorCode> : true_type {};
} // namespace std
