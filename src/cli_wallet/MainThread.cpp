#include "cli_wallet/MainThread.h"

#include <atomic>
#include <thread>

#include "system/Dispatcher.h"
#include "system/SleepTimer.h"

namespace Quorvane {

namespace {

std::atomic<System::Dispatcher*> dispatcherInUse{nullptr};
std::atomic<bool> stopping{false};

} // namespace

void setMainDispatcher(System::Dispatcher* dispatcher) {
  dispatcherInUse.store(dispatcher);
}

System::Dispatcher* mainDispatcher() {
  return dispatcherInUse.load();
}

void pauseMainThread(std::chrono::milliseconds duration) {
  System::Dispatcher* dispatcher = mainDispatcher();
  if (dispatcher == nullptr) {
    std::this_thread::sleep_for(duration);
  } else {
    System::SleepTimer(*dispatcher).sleep(duration);
  }
  parkIfStopping();
}

void markStopping() {
  stopping.store(true);
}

bool isStopping() {
  return stopping.load();
}

void parkIfStopping() {
  while (isStopping()) {
    System::Dispatcher* dispatcher = mainDispatcher();
    if (dispatcher == nullptr) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      System::SleepTimer(*dispatcher).sleep(std::chrono::seconds(1));
    }
  }
}

} // namespace Quorvane
