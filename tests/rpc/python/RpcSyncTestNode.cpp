// The node's RPC server over a testnet core whose chain holds spendable ring outputs, for the
// Python key-value binary decoder: prints what the client checks ("genesis <hex>", "top <index>",
// "ring <amount> <count>") and then "port <n>"; stops on SIGTERM, printing "stopped".

#include <iostream>

#include "common/StringTools.h"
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
  constexpr uint64_t RING_AMOUNT = 100;
  constexpr size_t RING_OUTPUTS = 14;
  constexpr uint64_t FEE = 10;
  CoreHarness harness([](Logging::ILogger& logger) { return testCoinParametersBuilder(logger).testnet(true).build(); },
                      std::nullopt);
  harness.startAboveTrustedBlocks(12);
  const ChainOutput funding = harness.chain.spendableOutputs().at(0);
  std::vector<uint64_t> amounts(RING_OUTPUTS, RING_AMOUNT);
  amounts.push_back(funding.amount - RING_OUTPUTS * RING_AMOUNT - FEE);
  harness.grow({harness.chain.spend({funding}, 1, amounts)});
  harness.growBy(static_cast<uint32_t>(harness.parameters.minedMoneyUnlockWindow()) + 1);

  p2p_endpoint_stub none;
  QuorvaneProtocolHandler protocol(harness.parameters, harness.dispatcher, *harness.core, &none, harness.logger);
  NodeServer p2p(harness.dispatcher, protocol, harness.logger);
  RpcServer server(harness.dispatcher, harness.logger, *harness.core, *harness.core, p2p, protocol);
  server.start("127.0.0.1", 0);

  System::Event stop(harness.dispatcher);
  if (!System::ConsoleSignal::install([&] { harness.dispatcher.remoteSpawn([&] { stop.set(); }); })) {
    std::cerr << "cannot wait for signals" << std::endl;
    return 1;
  }

  std::cout << "genesis " << hexOf(harness.parameters.genesisBlockHash()) << "\n";
  std::cout << "top " << harness.core->getTopBlockIndex() << "\n";
  std::cout << "ring " << RING_AMOUNT << " " << RING_OUTPUTS << "\n";
  std::cout << "port " << server.getPort() << std::endl;
  stop.wait();
  server.stop();
  std::cout << "stopped" << std::endl;
  return 0;
}
