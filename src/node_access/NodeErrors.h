#pragma once

#include <string>
#include <system_error>

namespace Quorvane {
namespace error {

// Errors of a node reached over RPC, reported through the callbacks of INode.
enum class NodeErrorCode {
  NotInitialized = 1,
  AlreadyInitialized,
  NetworkError,
  NodeBusy,
  InternalNodeError,
  RequestParameterError,
  CannotConnect
};

class NodeErrorCategory : public std::error_category {
public:
  // The one instance; codes compare by it.
  static NodeErrorCategory INSTANCE;

  const char* name() const noexcept override;
  std::string message(int code) const override;

private:
  NodeErrorCategory() = default;
};

std::error_code make_error_code(NodeErrorCode code);

} // namespace error
} // namespace Quorvane

namespace std {
template <> struct is_error_code_enum<Quorvane::error::NodeErrorCode> : true_type {};
} // namespace std
