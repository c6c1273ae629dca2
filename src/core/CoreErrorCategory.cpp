/*
 * Supplies the text and the category object behind CoreErrorCode, so that make_error_code can turn
 * an enumerator into a std::error_code that carries its number and the shared instance.
 */
#include "core/CoreErrorCategory.h"

namespace Quorvane {
namespace error {

const CoreErrorCategory& CoreErrorCategory::instance() {
  // Built on the first call; the language makes that initialization happen once even when threads
  // race to it.
  static const CoreErrorCategory category;
  return category;
}

const char* CoreErrorCategory::name() const noexcept {
  return "CoreErrorCategory";
}

std::string CoreErrorCategory::message(int value) const {
  switch (static_cast<CoreErrorCode>(value)) {
  case CoreErrorCode::NOT_INITIALIZED:
    return "Core is not initialized";
  case CoreErrorCode::CORRUPTED_BLOCKCHAIN:
    return "Blockchain storage is corrupted";
  }

  return "Unknown error";
}

std::error_code make_error_code(CoreErrorCode code) {
  return std::error_code(static_cast<int>(code), CoreErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
