#pragma once

#include <functional>

#include "system/FiberContext.h"

namespace System {

class Dispatcher;

// Contexts started together that can be interrupted and awaited together. Destroying a bound
// group interrupts its members and waits until they have ended: this is how service loops
// stop. Used on its dispatcher's thread only; neither copied nor moved.
class SpawnGroup {
public:
  explicit SpawnGroup(Dispatcher& dispatcher);
  SpawnGroup(const SpawnGroup&) = delete;
  SpawnGroup& operator=(const SpawnGroup&) = delete;
  ~SpawnGroup();

  // The new member runs when the caller next waits.
  void spawn(std::function<void()>&& procedure);
  void interrupt();
  // Returns once the group has no members; members spawned meanwhile are awaited too.
  // Not interruptible: an interruption stays pending for the caller's next wait.
  void wait();

private:
  Dispatcher* dispatcher;
  ContextGroup contextGroup;
};

}
