#pragma once

// One real node (a core over the core tests' memory segments, the chain protocol handler and
// a node server) on a dispatcher thread of its own, on a loopback address of its own, for the
// multi-node tests and the synchronization benchmark.

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/CoreHarness.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "support/NetTestSupport.h"
#include "support/TemporaryFolder.h"

namespace P2pTest {

using namespace Quorvane;
using namespace Quorvane::Testing;

// One node on its own thread. Everything of the node is made, used and destroyed on that
// thread; the test reaches it through `call`.
class NodeThread {
public:
  struct Options {
    uint8_t lastOctet;
    uint32_t trustedBlocks = 0;
    // A checkpoint at the leading node's trusted top, so other nodes take those blocks as
    // cheaply as it did.
    std::optional<std::pair<uint32_t, Crypto::Hash>> checkpoint;
    std::vector<PeerAddress> exclusiveNodes;
    // 0: the node's default.
    uint64_t receiveBudget = 0;
  };

  explicit NodeThread(Options options) : options(std::move(options)), port(0) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    thread = std::thread([this, &ready] {
      try {
        body(ready);
      } catch (...) {
        // A node that cannot start fails the test instead of ending the process.
        ready.set_exception(std::current_exception());
      }
    });
    try {
      started.get();
    } catch (...) {
      thread.join();
      throw;
    }
  }

  ~NodeThread() { stop(); }

  void stop() {
    if (thread.joinable()) {
      // Posted to the node's thread: the harness's logger takes calls from one thread only.
      dispatcher->remoteSpawn([this] { server->signalStop(); });
      thread.join();
    }
  }

  PeerAddress address() const {
    return PeerAddress{static_cast<uint32_t>(127) | (static_cast<uint32_t>(options.lastOctet) << 24), port};
  }

  // Runs the procedure on the node's thread and returns its result.
  template <typename Result> Result call(std::function<Result()> procedure) {
    std::promise<Result> result;
    std::future<Result> future = result.get_future();
    dispatcher->remoteSpawn([&] {
      try {
        result.set_value(procedure());
      } catch (...) {
        result.set_exception(std::current_exception());
      }
    });
    return future.get();
  }

  uint32_t topIndex() {
    return call<uint32_t>([this] { return harness->core->getTopBlockIndex(); });
  }

  Crypto::Hash topHash() {
    return call<Crypto::Hash>([this] { return harness->core->getTopBlockHash(); });
  }

  std::vector<Crypto::Hash> poolHashes() {
    return call<std::vector<Crypto::Hash>>([this] { return harness->core->getPoolTransactionHashes(); });
  }

  // The node's last log lines, shown when a check fails.
  std::string lastLog(size_t lines = 60) {
    return call<std::string>([this, lines] {
      const auto& messages = harness->logger.messages;
      std::string text;
      for (size_t i = messages.size() > lines ? messages.size() - lines : 0; i < messages.size(); ++i) {
        text += messages[i].category + " " + messages[i].body + "\n";
      }
      return text;
    });
  }

  size_t connections() {
    return call<size_t>([this] { return server->getConnectedPeers().size(); });
  }

  Options options;
  uint16_t port;
  std::unique_ptr<CoreHarness> harness;
  std::unique_ptr<QuorvaneProtocolHandler> handler;
  std::unique_ptr<NodeServer> server;
  System::Dispatcher* dispatcher = nullptr;

private:
  // Made before the thread starts and removed after it ended.
  Tests::TemporaryFolder folder{"p2p-nodes"};
  std::thread thread;

  void body(std::promise<void>& ready) {
    harness = std::make_unique<CoreHarness>(upgradesOff, std::nullopt);
    CoreOptions coreOptions;
    if (options.checkpoint) {
      coreOptions.checkpoints.push_back(*options.checkpoint);
    }
    if (options.trustedBlocks != 0) {
      harness->startAboveTrustedBlocks(options.trustedBlocks, std::move(coreOptions));
    } else {
      harness->start(std::move(coreOptions));
    }
    dispatcher = &harness->dispatcher;
    handler = std::make_unique<QuorvaneProtocolHandler>(harness->parameters, harness->dispatcher, *harness->core,
                                                        nullptr, harness->logger);

    P2pNodeSettings settings;
    settings.bindIp = "127.0.0." + std::to_string(options.lastOctet);
    settings.noUpnp = true;
    settings.configFolder = folder.path;
    settings.p2pStateFilename = "p2pstate.bin";
    settings.exclusiveNodes = options.exclusiveNodes;
    settings.receiveBudget = options.receiveBudget;
    // A node in step with a peer learns of the peer's later download only from the timed
    // sync, so the test runs it every second.
    settings.timedSyncInterval = 1000;
    // The system chooses the port; other nodes name it once this one is ready.
    settings.bindPort = 0;
    server = std::make_unique<NodeServer>(harness->dispatcher, *handler, harness->logger);
    handler->setP2pEndpoint(server.get());
    if (!server->init(settings)) {
      throw std::runtime_error("node init failed");
    }
    port = static_cast<uint16_t>(server->getListeningPort());
    ready.set_value();
    NetTest::runContexts(harness->dispatcher, {[this] { server->run(); }}, std::chrono::seconds(240));
    server->deinit();
    handler->setP2pEndpoint(nullptr);
    server.reset();
    handler.reset();
    harness.reset();
  }
};

} // namespace P2pTest
