#pragma once

#include <functional>

namespace Common {

// Runs a function when the scope that owns the guard is left, unless the guard has been
// cancelled. Used to undo partial work on every early exit. Not copyable: a copy would
// run the function twice. One guard belongs to one thread.
class ScopeGuard {
public:
  explicit ScopeGuard(std::function<void()>&& handler) : handler(std::move(handler)), cancelled(false) {}

  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // An empty function is a guard with nothing to undo, not a fault.
  ~ScopeGuard() {
    if (!cancelled && handler) {
      handler();
    }
  }

  void cancel() { cancelled = true; }

  void resume() { cancelled = false; }

private:
  std::function<void()> handler;
  bool cancelled;
};

}
