/*
 * Turns the callback of a node's initialization into a result that can be waited for.
 * NodeInitObserver does it with a promise and future, blocking its thread; createNodeRpcProxy does
 * it with a dispatcher event, so other contexts keep running and a stop can end the wait.
 */
#include "payment_gate/NodeFactory.h"

#include "node_access/NodeRpcProxy.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SpawnGroup.h"

namespace PaymentService {

NodeInitObserver::NodeInitObserver() : initFuture(initPromise.get_future()) {
}

void NodeInitObserver::initCompleted(std::error_code result) {
  initPromise.set_value(result);
}

// One use only: get leaves the future without a state, just as a second set_value would throw.
void NodeInitObserver::waitForInitEnd() {
  std::error_code result = initFuture.get();
  if (result) {
    throw std::system_error(result);
  }
}

namespace {

// Shared with the node's callback, which may arrive after the wait has ended.
struct InitOutcome {
  explicit InitOutcome(System::Dispatcher& dispatcher) : done(dispatcher) {}
  System::Event done;
  std::error_code result;
};

} // namespace

std::unique_ptr<Quorvane::INode> createNodeRpcProxy(const std::string& host, uint16_t port, Logging::ILogger& logger,
                                                    System::Dispatcher& dispatcher, System::Event& stopEvent) {
  auto node = std::make_unique<Quorvane::NodeRpcProxy>(host, port, logger);
  auto outcome = std::make_shared<InitOutcome>(dispatcher);
  node->init([&dispatcher, outcome](std::error_code result) {
    // Moves the result to the dispatcher's thread, where it is stored before done wakes the waiter
    // that reads it.
    dispatcher.remoteSpawn([outcome, result] {
      outcome->result = result;
      outcome->done.set();
    });
  });

  bool stopped = false;
  {
    System::SpawnGroup watcher(dispatcher);
    watcher.spawn([&] {
      try {
        stopEvent.wait();
        stopped = true;
        outcome->done.set();
      } catch (const System::InterruptedException&) {
      }
    });
    outcome->done.wait();
    // The watcher captures locals by reference, so it must have ended before they go.
    watcher.interrupt();
    watcher.wait();
  }

  if (stopped) {
    node->shutdown();
    throw System::InterruptedException();
  }
  if (outcome->result) {
    node->shutdown();
    throw std::system_error(outcome->result);
  }
  return node;
}

} // namespace PaymentService
