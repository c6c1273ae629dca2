// The assembly a wallet service with a local node makes: core, chain protocol handler, node
// server on loopback and the in-process node, fed by a second node on another thread.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "InProcessNodeSupport.h"
#include "core/CoreHarness.h"
#include "node_access/InProcessNode.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "support/NetTestSupport.h"
#include "support/TemporaryFolder.h"

namespace {

using namespace Quorvane;
using namespace Quorvane::Testing;
using namespace InProcessTest;

const uint32_t LOOPBACK = 0x0100007F;

// A node on 127.0.0.1 over a core of the test harness, UPnP off, with its own state folder.
struct LoopbackNode {
  explicit LoopbackNode(CoreHarness& harness)
      : handler(harness.parameters, harness.dispatcher, *harness.core, nullptr, harness.logger),
        server(harness.dispatcher, handler, harness.logger) {
    handler.setP2pEndpoint(&server);
    settings.bindIp = "127.0.0.1";
    // The system chooses the port; the server reports it after init.
    settings.bindPort = 0;
    settings.noUpnp = true;
    settings.configFolder = folder.path;
    settings.p2pStateFilename = "p2pstate.bin";
    settings.connectionTimeout = 1000;
  }

  Tests::TemporaryFolder folder{"in-process-node"};
  QuorvaneProtocolHandler handler;
  P2pNodeSettings settings;
  NodeServer server;
};

TEST(InProcessNodeAssemblyTest, aBlockFromAnotherNodeReachesTheWallet) {
  Watchdog watchdog(std::chrono::seconds(120));
  constexpr uint32_t BLOCKS_AHEAD = 3;

  // The other node, ahead by a few blocks, on a thread and dispatcher of its own.
  std::promise<uint16_t> otherPort;
  std::promise<NodeServer*> otherServer;
  std::promise<void> otherDone;
  std::thread other([&] {
    CoreHarness harness;
    harness.growBy(BLOCKS_AHEAD);
    LoopbackNode node(harness);
    if (!node.server.init(node.settings)) {
      otherPort.set_value(0);
      return;
    }
    otherPort.set_value(static_cast<uint16_t>(node.server.getListeningPort()));
    otherServer.set_value(&node.server);
    node.server.run();
    node.server.deinit();
    otherDone.get_future().wait();
  });

  const uint16_t port = otherPort.get_future().get();
  if (port == 0) {
    other.join();
    FAIL() << "the other node did not start";
  }
  NodeServer* ahead = otherServer.get_future().get();

  {
    CoreHarness harness;
    LoopbackNode local(harness);
    local.settings.exclusiveNodes.push_back(PeerAddress{LOOPBACK, port});
    ASSERT_TRUE(local.server.init(local.settings));
    InProcessNode node(*harness.core, local.handler, harness.dispatcher);
    RecordingObserver observer;
    observer.watch(&node);

    NetTest::runContexts(harness.dispatcher,
                         {[&] { local.server.run(); },
                          [&] {
                            std::vector<std::error_code> codes;
                            node.init([&](std::error_code code) { codes.push_back(code); });
                            EXPECT_EQ(std::vector<std::error_code>{std::error_code()}, codes);
                            EXPECT_TRUE(node.addObserver(&observer));
                            const std::string expected =
                                "local " + std::to_string(BLOCKS_AHEAD) + " header " + std::to_string(BLOCKS_AHEAD);
                            EXPECT_TRUE(waitFor(harness.dispatcher, [&] {
                              const std::vector<std::string> events = observer.events();
                              return std::find(events.begin(), events.end(), expected) != events.end();
                            })) << "the wallet was not told of the other node's blocks";

                            EXPECT_EQ(BLOCKS_AHEAD, node.getLastLocalBlockHeight());
                            EXPECT_EQ(1u, node.getPeerCount());
                            EXPECT_TRUE(node.shutdown());
                            local.server.signalStop();
                          }},
                         std::chrono::seconds(60));
    local.server.deinit();
  }

  ahead->signalStop();
  otherDone.set_value();
  other.join();
}

} // namespace
