/*
 * Gives DataBaseErrorCode its messages and its category, so that failures of the database layer
 * travel as std::error_code values.
 */
#include "core/DataBaseErrorCategory.h"

namespace Quorvane {
namespace error {

const DataBaseErrorCategory& DataBaseErrorCategory::instance() {
  static const DataBaseErrorCategory category;
  return category;
}

const char* DataBaseErrorCategory::name() const noexcept {
  return "DataBaseErrorCategory";
}

std::string DataBaseErrorCategory::message(int value) const {
  switch (static_cast<DataBaseErrorCode>(value)) {
  case DataBaseErrorCode::NOT_INITIALIZED:
    return "Object was not initialized";
  case DataBaseErrorCode::ALREADY_INITIALIZED:
    return "Object has been already initialized";
  case DataBaseErrorCode::INTERNAL_ERROR:
    return "Internal error";
  case DataBaseErrorCode::IO_ERROR:
    return "IO error";
  }

  return "Unknown error";
}

// No enumerator is zero, so a code made here always tests as an error; IO_ERROR, for instance,
// becomes value 4 in this category.
std::error_code make_error_code(DataBaseErrorCode code) {
  return std::error_code(static_cast<int>(code), DataBaseErrorCategory::instance());
}

} // namespace error
} // namespace Quorvane
