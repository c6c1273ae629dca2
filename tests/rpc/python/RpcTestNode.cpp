// The node's RPC server over a testnet core of the core tests' doubles, for the Python client
// test: prints "port <n>" once it listens and stops in order on SIGTERM, printing "stopped".

#include <iostream>

#include "core/CoreHarness.h"
#include "p2p/IP2pEndpoint.h"
#include "p2p/NodeServer.h"
#include "p2p/QuorvaneProtocolHandler.h"
#include "rpc/RpcServer.h"
#include "system/ConsoleSignal.h"
#include "system/Event.h"

using namespace Quorvane;
using namespace Quorvane::Testing;

int main() {
  CoreHarness harness([](Logging::ILogger& logger) { return testCoinParametersBuilder(logger).testnet(true).build(); });
  p2p_endpoint_stub none;
  QuorvaneProtocolHandler protocol(harness.parameters, harness.dispatcher, *harness.core, &none, harness.logger);
  NodeServer p2p(harness.dispatcher, protocol, harness.logger);
  RpcServer server(harness.dispatcher, harness.logger, *harness.core, *harness.core, p2p, protocol);
  server.start("127.0.0.1", 0);
  server.enableCors({"https://one.example", "https://two.example"});

  System::Event stop(harness.dispatcher);
  if (!System::ConsoleSignal::install([&] { harness.dispatcher.remoteSpawn([&] { stop.set(); }); })) {
    std::cerr << "cannot wait for signals" << std::endl;
    return 1;
  }

  std::cout << "port " << server.getPort() << std::endl;
  stop.wait();
  server.stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
