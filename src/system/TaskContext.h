#pragma once

#include <exception>
#include <functional>

#include "system/Event.h"

namespace System {

class Dispatcher;
struct FiberContext;

// Runs one procedure on a context of its own and lets other contexts wait for it and pick up
// its exception. An interruption of a waiting context is passed on to the task instead of
// being thrown. Used on its dispatcher's thread only; neither copied nor moved. The
// destructor interrupts the task and waits for it.
class TaskContext {
public:
  // The procedure runs when the caller next waits.
  TaskContext(Dispatcher& dispatcher, std::function<void()>&& target);
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;
  ~TaskContext();

  void interrupt();
  void wait();
  // wait, then rethrow what the procedure threw, if anything.
  void get();

private:
  Dispatcher& dispatcher;
  std::function<void()> target;
  Event ready;
  FiberContext* context;
  std::exception_ptr exception;
};

}
