#include "cli_wallet/MainThread.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"

namespace Quorvane {

namespace {

std::atomic<System::Dispatcher*> dispatcherInUse{nullptr};
std::atomic<bool> stopping{false};
std::mutex stopPathLock;
std::function<void()> stopPath;

// The main context while it is in one of the waits at which a stop may be served. Read and
// written on the dispatcher's thread only.
System::FiberContext* waitingContext = nullptr;

class StopPoint {
public:
  explicit StopPoint(System::Dispatcher& dispatcher) { waitingContext = dispatcher.currentContext(); }
  ~StopPoint() { waitingContext = nullptr; }
  StopPoint(const StopPoint&) = delete;
  StopPoint& operator=(const StopPoint&) = delete;
};

struct BesideState {
  explicit BesideState(System::Dispatcher& dispatcher) : done(dispatcher) {}
  System::Event done;
  std::exception_ptr error;
};

} // namespace

void setMainDispatcher(System::Dispatcher* dispatcher) {
  dispatcherInUse.store(dispatcher);
}

System::Dispatcher* mainDispatcher() {
  return dispatcherInUse.load();
}

void setStopPath(std::function<void()> path) {
  std::lock_guard<std::mutex> lock(stopPathLock);
  stopPath = std::move(path);
}

void requestStop() {
  stopping.store(true);
  System::Dispatcher* dispatcher = mainDispatcher();
  if (dispatcher != nullptr) {
    dispatcher->remoteSpawn([dispatcher] {
      if (waitingContext != nullptr) {
        dispatcher->interruptContext(waitingContext);
      }
    });
  }
}

bool stopRequested() {
  return stopping.load();
}

void stopIfRequested() {
  if (!stopRequested()) {
    return;
  }
  std::function<void()> path;
  {
    std::lock_guard<std::mutex> lock(stopPathLock);
    path = stopPath;
  }
  if (!path) {
    return;
  }
  waitingContext = nullptr;
  if (System::Dispatcher* dispatcher = mainDispatcher()) {
    // The interruption that woke this context must not cut the shut-down's own waits short.
    dispatcher->takeInterruptFlag();
  }
  path();
}

void pauseMainThread(std::chrono::milliseconds duration) {
  System::Dispatcher* dispatcher = mainDispatcher();
  if (dispatcher == nullptr) {
    std::this_thread::sleep_for(duration);
    return;
  }
  stopIfRequested();
  {
    StopPoint point(*dispatcher);
    try {
      System::SleepTimer(*dispatcher).sleep(duration);
    } catch (const System::InterruptedException&) {
    }
  }
  stopIfRequested();
}

void runBesideMainThread(std::function<void()> procedure) {
  System::Dispatcher* dispatcher = mainDispatcher();
  if (dispatcher == nullptr) {
    procedure();
    return;
  }
  stopIfRequested();
  auto state = std::make_shared<BesideState>(*dispatcher);
  std::thread([dispatcher, state, procedure = std::move(procedure)]() mutable {
    try {
      procedure();
    } catch (...) {
      state->error = std::current_exception();
    }
    // The event belongs to the dispatcher: set and released on its thread.
    dispatcher->remoteSpawn([state = std::move(state)] { state->done.set(); });
  }).detach();

  {
    StopPoint point(*dispatcher);
    while (!state->done.get()) {
      try {
        state->done.wait();
      } catch (const System::InterruptedException&) {
      }
      stopIfRequested();
    }
  }
  if (state->error) {
    std::rethrow_exception(state->error);
  }
}

} // namespace Quorvane
