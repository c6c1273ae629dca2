#include "system/EventGuard.h"

#include "system/Event.h"

namespace System {

EventGuard::EventGuard(Event& event) : event(event) {
  // Every waiter wakes on set; only the first to run finds it still set.
  while (!event.get()) {
    event.wait();
  }

  event.clear();
}

EventGuard::~EventGuard() {
  event.set();
}

}
