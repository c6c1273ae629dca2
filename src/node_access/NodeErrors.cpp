/*
 * Turns node error codes into std::error_code values, so that they can be passed and compared like
 * system errors. make_error_code pairs the number with the single category instance, and that
 * category later supplies the text for it.
 */
#include "node_access/NodeErrors.h"

namespace Quorvane {
namespace error {

NodeErrorCategory NodeErrorCategory::INSTANCE;

const char* NodeErrorCategory::name() const noexcept {
  return "NodeErrorCategory";
}

std::string NodeErrorCategory::message(int code) const {
  switch (static_cast<NodeErrorCode>(code)) {
  case NodeErrorCode::NotInitialized:
    return "Object was not initialized";
  case NodeErrorCode::AlreadyInitialized:
    return "Object has been already initialized";
  case NodeErrorCode::NetworkError:
    return "Network error";
  case NodeErrorCode::NodeBusy:
    return "Node is busy";
  case NodeErrorCode::InternalNodeError:
    return "Internal node error";
  case NodeErrorCode::RequestParameterError:
    return "Error in request parameters";
  case NodeErrorCode::CannotConnect:
    return "Can't connect to daemon";
  }
  // Reached by numbers outside the enumeration, zero included, because message accepts any int.
  return "Unknown error";
}

std::error_code make_error_code(NodeErrorCode code) {
  return std::error_code(static_cast<int>(code), NodeErrorCategory::INSTANCE);
}

} // namespace error
} // namespace Quorvane
