/*
 * Contexts that wait are kept in a doubly linked list whose nodes live on their own stacks. wait
 * appends a node and parks in dispatch; set marks the event and queues every listed context, while
 * an interruption unlinks one node and queues its context. set leaves the nodes linked, and clear
 * drops them before a new wait can append.
 */
#include "system/Event.h"

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"

namespace System {

struct Event::Waiter {
  bool interrupted;
  Waiter* prev;
  Waiter* next;
  FiberContext* context;
};

Event::Event() : dispatcher(nullptr), state(false), first(nullptr), last(nullptr) {
}

Event::Event(Dispatcher& dispatcher) : dispatcher(&dispatcher), state(false), first(nullptr), last(nullptr) {
}

// Waiters of a set event have all been released, so no list travels with a move.
Event::Event(Event&& other) : dispatcher(other.dispatcher), state(false), first(nullptr), last(nullptr) {
  if (dispatcher != nullptr) {
    state = other.state;
    other.dispatcher = nullptr;
  }
}

Event& Event::operator=(Event&& other) {
  dispatcher = other.dispatcher;
  state = false;
  first = nullptr;
  last = nullptr;
  if (dispatcher != nullptr) {
    state = other.state;
    other.dispatcher = nullptr;
  }

  return *this;
}

bool Event::get() const {
  return state;
}

void Event::clear() {
  if (state) {
    // These pointers may lead into stack frames that released waiters have already left, so they
    // are reset without being followed.
    state = false;
    first = nullptr;
    last = nullptr;
  }
}

void Event::set() {
  if (state) {
    return;
  }

  state = true;
  for (Waiter* waiter = first; waiter != nullptr; waiter = waiter->next) {
    // The wait is over, so a later interruption must not unlink this node or queue the context as
    // cancelled.
    waiter->context->interruptProcedure = nullptr;
    dispatcher->resumeContext(waiter->context);
  }
}

void Event::wait() {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  if (state) {
    return;
  }

  FiberContext* context = dispatcher->currentContext();
  Waiter waiter{false, last, nullptr, context};
  context->interruptProcedure = [this, &waiter] {
    if (waiter.prev != nullptr) {
      waiter.prev->next = waiter.next;
    } else {
      first = waiter.next;
    }

    if (waiter.next != nullptr) {
      waiter.next->prev = waiter.prev;
    } else {
      last = waiter.prev;
    }

    waiter.interrupted = true;
    dispatcher->resumeContext(waiter.context);
  };

  if (last != nullptr) {
    last->next = &waiter;
  } else {
    first = &waiter;
  }

  last = &waiter;
  dispatcher->dispatch();
  // The node's own flag decides, not state, which a clear may have reset before this context ran
  // again.
  if (waiter.interrupted) {
    throw InterruptedException();
  }
}

}
