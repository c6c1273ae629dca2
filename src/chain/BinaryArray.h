#pragma once

#include <cstdint>
#include <vector>

namespace Quorvane {

// The binary form of a record, and the type of every blob field.
using BinaryArray = std::vector<uint8_t>;

} // namespace Quorvane
