#include "system/SleepTimer.h"

#include <cstdint>

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"

namespace System {

struct SleepTimer::Sleep {
  std::uint64_t dueTime;
  FiberContext* context;
  bool interrupted;
};

SleepTimer::SleepTimer(Dispatcher& dispatcher) : dispatcher(&dispatcher), sleeping(nullptr) {
}

void SleepTimer::sleep(std::chrono::nanoseconds duration) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  // A negative duration would wrap the unsigned due time far into the future.
  std::int64_t milliseconds = duration.count() > 0 ? duration.count() / 1000000 : 0;
  FiberContext* context = dispatcher->currentContext();
  Sleep record{dispatcher->currentTime() + static_cast<std::uint64_t>(milliseconds), context, false};
  sleeping = &record;
  dispatcher->armTimer(record.dueTime, context);
  context->interruptProcedure = [this, &record] {
    if (!record.interrupted) {
      dispatcher->cancelTimer(record.dueTime, record.context);
      record.interrupted = true;
    }
  };

  dispatcher->dispatch();
  context->interruptProcedure = nullptr;
  sleeping = nullptr;
  if (record.interrupted) {
    throw InterruptedException();
  }
}

}
