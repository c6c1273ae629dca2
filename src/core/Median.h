#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Quorvane {

// The middle value; for an even count the mean of the two middle values, rounded down;
// 0 for none.
inline uint64_t median(std::vector<uint64_t> values) {
  if (values.empty()) {
    return 0;
  }

  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const uint64_t upper = values[middle];
  if (values.size() % 2 == 1) {
    return upper;
  }

  const uint64_t lower = *std::max_element(values.begin(), values.begin() + middle);
  // Halves first: the plain sum of two large values would wrap.
  return lower / 2 + upper / 2 + (lower % 2 + upper % 2) / 2;
}

} // namespace Quorvane
