#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <system_error>

#include "node_access/INode.h"

namespace Logging {
class ILogger;
}

namespace System {
class Dispatcher;
class Event;
}

namespace PaymentService {

// Carries a node's initialization result from the node's thread to the waiting one.
class NodeInitObserver {
public:
  NodeInitObserver();
  void initCompleted(std::error_code result);
  // Throws std::system_error with the code when it is not zero.
  void waitForInitEnd();

private:
  std::promise<std::error_code> initPromise;
  std::future<std::error_code> initFuture;
};

// The remote node of a run, returned once its initialization has ended: once it has reached
// the node. The wait is a wait of the run's dispatcher, so the run goes on meanwhile, and the
// stop event ends it: the proxy is shut down and System::InterruptedException leaves. A
// failed initialization is thrown as std::system_error with its code, the proxy freed.
std::unique_ptr<Quorvane::INode> createNodeRpcProxy(const std::string& host, uint16_t port, Logging::ILogger& logger,
                                                    System::Dispatcher& dispatcher, System::Event& stopEvent);

} // namespace PaymentService
