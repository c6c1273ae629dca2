#pragma once

#include "core/ITimeProvider.h"

namespace Quorvane {

// The system clock. Stateless; any thread.
class RealTimeProvider : public ITimeProvider {
public:
  uint64_t now() override;
};

} // namespace Quorvane
