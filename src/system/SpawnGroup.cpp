#include "system/SpawnGroup.h"

#include "system/Dispatcher.h"

namespace System {

SpawnGroup::SpawnGroup(Dispatcher& dispatcher) : dispatcher(&dispatcher) {
}

SpawnGroup::~SpawnGroup() {
  if (dispatcher != nullptr) {
    interrupt();
    wait();
  }
}

void SpawnGroup::spawn(std::function<void()>&& procedure) {
  FiberContext* context = dispatcher->getReusableContext();
  contextGroup.addMember(*context);
  context->interrupted = false;
  context->procedure = std::move(procedure);
  dispatcher->resumeContext(context);
}

void SpawnGroup::interrupt() {
  for (FiberContext* context = contextGroup.firstContext; context != nullptr; context = context->groupNext) {
    dispatcher->interruptContext(context);
  }
}

void SpawnGroup::wait() {
  if (contextGroup.firstContext != nullptr) {
    contextGroup.addWaiter(*dispatcher->currentContext());
    dispatcher->dispatch();
  }
}

}
