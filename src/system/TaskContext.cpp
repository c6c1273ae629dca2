#include "system/TaskContext.h"

#include "system/Dispatcher.h"
#include "system/InterruptedException.h"

namespace System {

TaskContext::TaskContext(Dispatcher& dispatcher, std::function<void()>&& target)
    : dispatcher(dispatcher), target(std::move(target)), ready(dispatcher), context(dispatcher.getReusableContext()) {
  context->interrupted = false;
  context->group = nullptr;
  context->groupPrev = nullptr;
  context->groupNext = nullptr;
  context->procedure = [this] {
    try {
      this->target();
    } catch (...) {
      exception = std::current_exception();
    }

    ready.set();
  };

  dispatcher.resumeContext(context);
}

TaskContext::~TaskContext() {
  interrupt();
  wait();
  // A context without a group is not recycled by its own procedure loop.
  dispatcher.recycleContext(*context);
}

void TaskContext::interrupt() {
  dispatcher.interruptContext(context);
}

void TaskContext::wait() {
  for (;;) {
    try {
      ready.wait();
      return;
    } catch (const InterruptedException&) {
      interrupt();
    }
  }
}

void TaskContext::get() {
  wait();
  if (exception) {
    std::rethrow_exception(exception);
  }
}

}
