/*
 * Binds the in-process node's error values to one shared category, so that they travel as
 * std::error_code, and supplies the English text for a value.
 */
#include "node_access/InProcessNodeErrors.h"

namespace Quorvane {
namespace error {

InProcessNodeErrorCategory InProcessNodeErrorCategory::INSTANCE;

const char* InProcessNodeErrorCategory::name() const noexcept {
  return "InProcessNodeErrorCategory";
}

std::string InProcessNodeErrorCategory::message(int code) const {
  // The switch has no default: an int outside 1 to 6, 0 included, matches no case and falls
  // through to the text after it.
  switch (static_cast<InProcessNodeErrorCode>(code)) {
  case InProcessNodeErrorCode::NotInitialized:
    return "Object was not initialized";
  case InProcessNodeErrorCode::AlreadyInitialized:
    return "Object has been already initialized";
  case InProcessNodeErrorCode::NetworkError:
    return "Network error";
  case InProcessNodeErrorCode::NodeBusy:
    return "Node is busy";
  case InProcessNodeErrorCode::InternalNodeError:
    return "Internal node error";
  case InProcessNodeErrorCode::RequestParameterError:
    return "Error in request parameters";
  }
  return "Unknown error";
}

std::error_code make_error_code(InProcessNodeErrorCode code) {
  return std::error_code(static_cast<int>(code), InProcessNodeErrorCategory::INSTANCE);
}

} // namespace error
} // namespace Quorvane
