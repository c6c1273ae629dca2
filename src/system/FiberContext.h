#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace System {

struct ContextGroup;

// One cooperative context of a Dispatcher: an execution stack with the procedure it runs.
// The record lives on the context's own stack, so its address is stable for the life of the
// stack. Only the owning dispatcher's thread touches it.
struct FiberContext {
  // Saved machine state of a suspended context (written each time it switches away).
  void* fiber = nullptr;
  // An interruption is pending and no wait has consumed it yet.
  bool interrupted = false;
  // In the ready queue, or parked in a group's waiter list: must not be queued again.
  bool inReadyQueue = false;
  // Link of the ready queue, of a group's waiter list and of the reusable list; a context is
  // in at most one of them.
  FiberContext* next = nullptr;
  // Null for a context run by a TaskContext: its owner recycles it.
  ContextGroup* group = nullptr;
  FiberContext* groupPrev = nullptr;
  FiberContext* groupNext = nullptr;
  std::function<void()> procedure;
  // Installed by a wait while it waits; running it cancels exactly that wait.
  std::function<void()> interruptProcedure;

  // Where the dispatcher keeps this context's timer; a context sleeps on one timer at a time.
  std::size_t timerIndex = NoTimer;
  // The C++ runtime's per-thread exception state (caught-exception chain and uncaught count)
  // belongs to each context and is swapped with it.
  void* caughtExceptions = nullptr;
  unsigned int uncaughtExceptions = 0;
  // Usable stack memory; for the thread's own stack only known once it has switched away.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;

  static constexpr std::size_t NoTimer = static_cast<std::size_t>(-1);
};

// The members of a group of contexts (linked through groupPrev/groupNext) and the contexts
// waiting for the group to empty (linked through next). Waiters exist only while there are
// members.
struct ContextGroup {
  FiberContext* firstContext = nullptr;
  FiberContext* lastContext = nullptr;
  FiberContext* firstWaiter = nullptr;
  FiberContext* lastWaiter = nullptr;

  // Appends a context that is about to start; it must not be a member of any group.
  void addMember(FiberContext& context) {
    if (firstContext == nullptr) {
      firstContext = &context;
      firstWaiter = nullptr;
      lastWaiter = nullptr;
    } else {
      lastContext->groupNext = &context;
    }
    context.group = this;
    context.groupPrev = lastContext;
    context.groupNext = nullptr;
    lastContext = &context;
  }

  // Parks a context as a waiter. It is flagged as queued so that nothing else can queue it
  // before the last member leaves; the caller then dispatches.
  void addWaiter(FiberContext& context) {
    context.next = nullptr;
    context.inReadyQueue = true;
    if (firstWaiter == nullptr) {
      firstWaiter = &context;
    } else {
      lastWaiter->next = &context;
    }
    lastWaiter = &context;
  }
};

}
