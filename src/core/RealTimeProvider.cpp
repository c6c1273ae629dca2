/*
 * Gives callers of ITimeProvider the system time as unsigned whole seconds.
 */
#include "core/RealTimeProvider.h"

#include <ctime>

namespace Quorvane {

uint64_t RealTimeProvider::now() {
  return static_cast<uint64_t>(std::time(nullptr));
}

} // namespace Quorvane
