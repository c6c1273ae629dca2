/*
 * Exercises the creation of a node proxy against a stub node that answers and against a port where
 * nothing does, then the observer that hands an initialization result to a waiter. The factory
 * blocks its caller, so the second case relies on another context of the same dispatcher to set
 * the stop event.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "logging/ConsoleLogger.h"
#include "node_access/StubNode.h"
#include "payment_gate/NodeFactory.h"
#include "support/NetTestSupport.h"
#include "system/Dispatcher.h"
#include "system/Event.h"
#include "system/InterruptedException.h"
#include "system/SleepTimer.h"
#include "system/SpawnGroup.h"

namespace {

using namespace std::chrono_literals;

class NodeFactoryTest : public testing::Test {
protected:
  Logging::ConsoleLogger logger{Logging::FATAL};
  System::Dispatcher dispatcher;
};

TEST_F(NodeFactoryTest, ReturnsTheNodeOnceItWasReached) {
  Quorvane::Testing::StubNode node;
  node.setStatus(3, 42, 1);
  System::Event stop(dispatcher);
  auto proxy = PaymentService::createNodeRpcProxy("127.0.0.1", node.port(), logger, dispatcher, stop);
  ASSERT_NE(nullptr, proxy);
  EXPECT_EQ(42u, proxy->getLastLocalBlockHeight());
  proxy->shutdown();
}

TEST_F(NodeFactoryTest, AStopEndsTheWaitForANodeThatIsDown) {
  // Nothing listens on the port, and nothing else takes it while the test runs.
  NetTest::HeldPort down;
  uint16_t port = down.port();
  System::Event stop(dispatcher);
  System::SpawnGroup stopper(dispatcher);
  bool dispatcherRan = false;
  // This context gets its turn only if the factory yields to the dispatcher while it waits; a
  // factory that blocked the thread would keep the event from being set.
  stopper.spawn([&] {
    System::SleepTimer(dispatcher).sleep(300ms);
    // The run's dispatcher keeps serving while the factory waits.
    dispatcherRan = true;
    stop.set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(PaymentService::createNodeRpcProxy("127.0.0.1", port, logger, dispatcher, stop),
               System::InterruptedException);
  EXPECT_TRUE(dispatcherRan);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  stopper.wait();
}

TEST(NodeInitObserver, CarriesTheCode) {
  PaymentService::NodeInitObserver success;
  success.initCompleted(std::error_code());
  EXPECT_NO_THROW(success.waitForInitEnd());
  PaymentService::NodeInitObserver failure;
  // The thread is joined before the wait begins, so the observer has to keep the code for a later
  // waiter and carry it across threads.
  std::thread([&] { failure.initCompleted(std::make_error_code(std::errc::connection_refused)); }).join();
  EXPECT_THROW(failure.waitForInitEnd(), std::system_error);
}

} // namespace
